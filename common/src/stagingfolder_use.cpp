// The staging folder at the moment of use (see stagingfolder.h): whatever a
// road reads, runs or installs from it was put there by the program and can
// be changed by no one else. A digest proves nothing about a file someone
// else may swap or feed through a pipe, so the folder and everything below it
// are checked on descriptors, without following a link.
#include "common/src/stagingfolder.h"
#include "common/src/stagingfolder_p.h"

#include "common/src/fd.h"
#include "common/src/folderidentity.h"
#include "common/src/global.h"
#include "common/src/logger.h"
#include "common/src/queuewalklock.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Outcome = CStagingFolder::Outcome;
constexpr int kDepthLimit = 64;

// A regular file or a folder of root or ours that no one else may write.
bool safeEntry(const folderidentity::Node& node)
{
    if (!S_ISREG(node.mode) && !S_ISDIR(node.mode))
        return false;  // a link, pipe, device or socket
    return stagingfolder_p::trustedOwner(node.uid) && (node.mode & (S_IWGRP | S_IWOTH)) == 0;
}

// Every entry below the open folder, folders descended by descriptor:
// Ready, UnsafeEntry (offending names it), MountInside (the mount),
// UnreadableEntry (the entry that cannot be looked at, its errno in error),
// or TooDeep where the folders go 64 deep or more.
Outcome checkBelow(int folderFd, const folderidentity::Node& self, int depth, QString& offending, int& error)
{
    if (depth >= kDepthLimit)
        return Outcome::TooDeep;
    QList<QByteArray> names;
    if (!folderidentity::namesIn(folderFd, names)) {
        error = errno;
        return Outcome::UnreadableEntry;  // the folder itself: offending stays empty here
    }
    Outcome outcome = Outcome::Ready;
    for (const QByteArray& name : names) {
        folderidentity::Node node;
        if (!folderidentity::nodeAt(folderFd, name.constData(), node)) {
            // Gone since the listing, as before; any other failure is an
            // entry that cannot be told from a mount whose daemon is gone.
            error = errno;
            outcome = folderidentity::cannotBeRead(error) ? Outcome::UnreadableEntry : Outcome::UnsafeEntry;
        } else if (folderidentity::isMountBelow(self, node)) {
            outcome = Outcome::MountInside;
        } else if (!safeEntry(node)) {
            outcome = Outcome::UnsafeEntry;
        }
        if (outcome == Outcome::Ready && S_ISDIR(node.mode)) {
            folderidentity::Node again;
            bool mounted = false;
            Fd sub(folderidentity::openSubfolder(folderFd, self, name.constData(), node, again, mounted));
            const int failure = errno;
            if (mounted) {
                outcome = Outcome::MountInside;  // mounted since the look above
            } else if (sub.get() < 0) {
                outcome = folderidentity::cannotBeRead(failure) ? Outcome::UnreadableEntry : Outcome::UnsafeEntry;
                error = failure;
            } else if (!safeEntry(again)) {
                outcome = Outcome::UnsafeEntry;
            } else {
                QString below;
                outcome = checkBelow(sub.get(), again, depth + 1, below, error);
                offending = below;
            }
        }
        if (outcome == Outcome::Ready)
            continue;
        // The path of the entry at fault, built on the way back up.
        if (offending.isEmpty())
            offending = QFile::decodeName(name);
        else
            offending = QFile::decodeName(name) + QLatin1Char('/') + offending;
        break;
    }
    return outcome;
}

// The folder opened below a trusted chain, ours, 0700 and marked.
int openForUse(const QString& path, Outcome& outcome)
{
    if (CStagingFolder::isRefusedPath(path)) {
        outcome = Outcome::Refused;
        return -1;
    }
    const int fd = stagingfolder_p::openStagingFolder(QDir::cleanPath(path), false, outcome);
    if (fd < 0)
        return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || (st.st_mode & 07777) != 0700)
        outcome = Outcome::Shared;
    else if (!stagingfolder_p::markedAt(fd))
        outcome = Outcome::Unmarked;
    if (outcome != Outcome::Ready) {
        ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

CStagingFolder::Outcome CStagingFolder::checkForUse(const QString& path, CWalkStop* stop)
{
    Outcome outcome = Outcome::Failed;
    Fd folder(openForUse(path, outcome));
    QString offending;
    int error = 0;
    folderidentity::Node self;
    if (folder.get() >= 0)
        outcome = folderidentity::nodeOf(folder.get(), self) ? checkBelow(folder.get(), self, 0, offending, error)
                                                             : Outcome::Failed;
    const QString at = offending.isEmpty() ? QDir::cleanPath(path) : QDir::cleanPath(path) + QLatin1Char('/') + offending;
    CWalkStop found;
    if (outcome == Outcome::MountInside)
        found.note(CWalkStop::Kind::Mount, at);
    else if (outcome == Outcome::UnreadableEntry)
        found.note(CWalkStop::Kind::Unreadable, at, error);
    if (outcome != Outcome::Ready)
        OXU_LOG(LOG_ERROR, QStringLiteral("Staging directory %1 is not used: %2%3")
                               .arg(path, outcomeText(outcome),
                                    found.isSet() ? QStringLiteral(" (%1)").arg(found.described())
                                    : offending.isEmpty() ? QString()
                                                          : QStringLiteral(" (%1)").arg(offending)));
    if (stop && found.isSet())
        *stop = found;
    return outcome;
}

bool CStagingFolder::isPlainName(const QString& name)
{
    return !name.isEmpty() && !name.contains(QLatin1Char('/')) && name != QLatin1String(".")
           && name != QLatin1String("..") && !name.contains(QChar::Null);
}

namespace {

// The staging folder opened for removing name directly inside it, under the
// queue hold (kept in hold); -1 (logged) for a name that leaves the folder,
// the marker, a walk of another run, or a folder not fit for use.
int openForRemoval(CQueueWalkLock& hold, const QString& path, const QString& name, const char* what)
{
    if (!CStagingFolder::isPlainName(name) || name == CStagingFolder::markerName()) {
        OXU_LOG(LOG_ERROR, QStringLiteral("[%1] names no %2 inside the staging directory; nothing removed")
                               .arg(name, QLatin1String(what)));
        return -1;
    }
    CStagingFolder::Outcome outcome = CStagingFolder::Outcome::Failed;
    if (!stagingfolder_p::holdForChange(hold, path, outcome))
        return -1;
    const int folder = openForUse(path, outcome);
    if (folder < 0)
        OXU_LOG(LOG_ERROR, QStringLiteral("Staging directory %1: %2; %3 not removed")
                               .arg(path, CStagingFolder::outcomeText(outcome), name));
    return folder;
}

}  // namespace

bool CStagingFolder::removeFile(const QString& path, const QString& name)
{
    CQueueWalkLock hold;
    Fd folder(openForRemoval(hold, path, name, "file"));
    if (folder.get() < 0)
        return false;
    const QByteArray native = QFile::encodeName(name);
    struct stat st {};
    if (::fstatat(folder.get(), native.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) {
        OXU_LOG(LOG_INFO, QStringLiteral("No regular file %1 in the staging directory; nothing removed").arg(name));
        return false;
    }
    return ::unlinkat(folder.get(), native.constData(), 0) == 0;
}

bool CStagingFolder::removeEntry(const QString& path, const QString& name)
{
    CQueueWalkLock hold;
    Fd folder(openForRemoval(hold, path, name, "entry"));
    if (folder.get() < 0)
        return false;
    const QByteArray native = QFile::encodeName(name);
    struct stat st {};
    if (::fstatat(folder.get(), native.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT;
    if (S_ISREG(st.st_mode))
        return ::unlinkat(folder.get(), native.constData(), 0) == 0;
    if (S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()) {
        // Emptied and removed through descriptors: a link put in its place
        // after the look above is never followed, nor a mount entered.
        return CGlobal::removeFolderAt(folder.get(), native, QDir::cleanPath(path), nullptr);
    }
    OXU_LOG(LOG_ERROR, QStringLiteral("%1 in the staging directory is not a file or folder of ours; not removed")
                           .arg(name));
    return false;
}
