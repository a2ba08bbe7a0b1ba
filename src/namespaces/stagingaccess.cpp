// The staging folder's one accessor (see stagingaccess.h).
#include "src/namespaces/stagingaccess.h"

#include "common/src/constants.h"
#include "common/src/folderidentity.h"
#include "common/src/global.h"
#include "common/src/logger.h"
#include "common/src/stagingfolder.h"
#include "src/namespaces/risinterface.h"

#include <QDir>

namespace {

// Reads, writes and checks one member of the program's namespace, the setting that holds the
// staging path. The functions here fetch its name from one place, so the presence test, the read
// and the write cannot drift apart. For use, the value goes through the folder check first and
// comes back only when that check says Ready.
const QString& member()
{
    static const QString name = QStringLiteral("StagingDirectory");
    return name;
}

}  // namespace

QString stagingaccess::valueToPrepare(CRISInterface& risInterface)
{
    return risInterface.getString(ZQTOOLS_NS, member());
}

int stagingaccess::setValue(CRISInterface& risInterface, const QString& value)
{
    return risInterface.setString(ZQTOOLS_NS, member(), value);
}

bool stagingaccess::isOlderVersionsFolder(const QString& path)
{
    // Built from the older version's folder each time, then compared by folder identity, so two
    // spellings of one folder still match.
    const QString old = QDir(CGlobal::g_oldZQOXUDir.absolutePath()).absoluteFilePath(STAGING_DIRECTORY_NAME);
    return folderidentity::same(path, old);
}

bool stagingaccess::isConfigured(CRISInterface& risInterface)
{
    return risInterface.hasMember(ZQTOOLS_NS, member());
}

QString stagingaccess::folderForUse(CRISInterface& risInterface, QString* why)
{
    const QString folder = valueToPrepare(risInterface);
    CWalkStop stop;
    const CStagingFolder::Outcome outcome = CStagingFolder::checkForUse(folder, &stop);
    if (outcome == CStagingFolder::Outcome::Ready)
        return folder;
    // Written only on refusal; after a success the caller's text keeps whatever it held before.
    if (why)
        *why = CStagingFolder::reasonText(outcome, stop);
    return QString();
}

QString stagingaccess::clearFailedText(const CWalkStop& stop)
{
    // Without a recorded stop there is nothing to name, so the plain sentence goes out.
    if (!stop.isSet())
        return QStringLiteral("Failed to clear staging directory");
    return QStringLiteral("Failed to clear staging directory: %1").arg(CStagingFolder::stopText(stop));
}

bool stagingaccess::holdForChange(CQueueWalkLock& hold)
{
    if (CStagingFolder::takeHold(hold))
        return true;
    // A walk installs from the folder: the same answer as a second walk gets.
    CGlobal::printOnConsole(ANOTHER_ONDEMAND_INSTANCE_TEXT, true);
    OXU_LOG(LOG_INFO, ANOTHER_ONDEMAND_INSTANCE_TEXT);
    return false;
}
