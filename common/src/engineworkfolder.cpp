// The engine's work folder at the moment of use (see engineworkfolder.h). The
// chain above it and the folder itself are opened by the staging folder's own
// walk, so both folders follow one set of rules.
#include "common/src/engineworkfolder.h"

#include "common/src/fd.h"
#include "common/src/global.h"
#include "common/src/hostsettings.h"
#include "common/src/logger.h"
#include "common/src/stagingfolder_p.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Outcome = CStagingFolder::Outcome;

QString fault(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Refused: return QStringLiteral("it is a system folder");
    case Outcome::Symlink: return QStringLiteral("it is a symbolic link");
    case Outcome::NotAFolder: return QStringLiteral("it or a folder above it is not a folder");
    case Outcome::NotOwned: return QStringLiteral("it belongs to another user");
    case Outcome::Unsafe:
        return QStringLiteral("a folder above it belongs to another user or can be written by others");
    case Outcome::Shared: return QStringLiteral("others can write it");
    default: break;
    }
    return QStringLiteral("it cannot be opened");
}

bool nothingAt(const QString& clean)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(clean).constData(), &st) != 0 && errno == ENOENT;
}

}  // namespace

QString engineworkfolder::path()
{
    return CHostSettings::text(HostKey::EngineWorkFolder) + QLatin1Char('/');
}

QString engineworkfolder::reportFolder()
{
    return CHostSettings::text(HostKey::EngineReportFolder);
}

int engineworkfolder::openForUse(const QString& folder, QString& why, bool* absent)
{
    why.clear();
    if (absent)
        *absent = false;
    if (folder.trimmed().isEmpty() || !QDir::isAbsolutePath(folder)) {
        why = QStringLiteral("it is not an absolute path");
        OXU_LOG(LOG_ERROR, QStringLiteral("The engine's folder [%1] is not used: %2").arg(folder, why));
        return -1;
    }
    const QString clean = QDir::cleanPath(folder);
    if (nothingAt(clean)) {
        why = QStringLiteral("it does not exist");
        if (absent)
            *absent = true;
        return -1;
    }
    Outcome outcome = Outcome::Failed;
    const int fd = stagingfolder_p::openStagingFolder(clean, false, outcome);
    struct stat st {};
    if (fd >= 0 && (::fstat(fd, &st) != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0))
        outcome = Outcome::Shared;
    if (fd >= 0 && outcome == Outcome::Ready)
        return fd;
    if (fd >= 0)
        ::close(fd);
    why = fault(outcome);
    OXU_LOG(LOG_ERROR, QStringLiteral("The engine's folder %1 is not used: %2").arg(clean, why));
    return -1;
}

bool engineworkfolder::absentOrUsable(QString& why)
{
    bool absent = false;
    Fd fd(openForUse(path(), why, &absent));
    return fd.get() >= 0 || absent;
}

bool engineworkfolder::removeFrom(const QString& parent)
{
    const QString name = QFileInfo(CHostSettings::text(HostKey::EngineWorkFolder)).fileName();
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return true;
    // The folder that the lookup of its own name reaches, as the engine would
    // reach it: where names differ by case another case is another folder,
    // and where the file system ignores case it is this one.
    const QString folder = parent + QLatin1Char('/') + name;
    if (!QFileInfo(folder).isDir())
        return true;
    QString why;
    Fd fd(openForUse(folder, why));
    // Emptied through its descriptor; rmdir then takes only an empty folder
    // and never a link, in a chain no one else can change.
    return fd.get() >= 0 && CGlobal::clearFolderAt(fd.get(), folder) &&
           ::rmdir(QFile::encodeName(folder).constData()) == 0;
}
