/*
 * Finds the settings backup through the host settings, creates its folder when only the last part
 * of the path is missing, and lets the trusted-path checks decide on writing and reading.
 */
#include "src/settings/installingbackup.h"

#include "common/src/hostsettings.h"
#include "common/src/trustedpath.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <sys/stat.h>

namespace installingbackup {

QString requestedName()
{
    return QStringLiteral("../config/backup_cfg_installing.dat");
}

QString path()
{
    return CHostSettings::text(HostKey::InstallingBackupFile);
}

bool prepareFolder(QString& why)
{
    const QString folder = QFileInfo(path()).absolutePath();
    // EEXIST holds for a plain file too; the test below decides what is really there.
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0 && errno != EEXIST) {
        why = QStringLiteral("%1 cannot be made").arg(folder);
        return false;
    }
    return trustedpath::folderTrusted(folder, why);
}

bool readable(QString& why)
{
    why.clear();
    struct stat st {};
    if (::lstat(QFile::encodeName(path()).constData(), &st) != 0)
        return false;
    return trustedpath::fileTrusted(path(), why);
}

}  // namespace installingbackup
