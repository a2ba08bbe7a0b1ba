// The staging-folder rules (see stagingfolder.h). Every check that guards a
// change is made on an open descriptor: the folders above the staging folder
// are walked from "/" one descriptor at a time without following a link, so a
// folder swapped for a link or for another user's folder after the check is
// not followed, and a folder someone else made first is never taken over.
#include "common/src/stagingfolder.h"

#include "common/src/fd.h"
#include "common/src/folderidentity.h"
#include "common/src/stagingfolder_p.h"
#include "common/src/global.h"
#include "common/src/hostsettings.h"
#include "common/src/logger.h"
#include "common/src/queuewalklock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace stagingfolder_p {

const char kMarkerName[] = ".oxu_staging";

bool trustedOwner(uid_t uid)
{
    return uid == 0 || uid == ::geteuid();
}

bool markedAt(int folderFd)
{
    struct stat st {};
    return ::fstatat(folderFd, kMarkerName, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

bool holdForChange(CQueueWalkLock& hold, const QString& path, CStagingFolder::Outcome& outcome)
{
    if (CStagingFolder::takeHold(hold))
        return true;
    outcome = CStagingFolder::Outcome::Held;
    OXU_LOG(LOG_ERROR, QStringLiteral("Staging directory %1 is left as it is: %2")
                           .arg(path, CStagingFolder::outcomeText(outcome)));
    return false;
}

}  // namespace stagingfolder_p

namespace {

using Outcome = CStagingFolder::Outcome;
using stagingfolder_p::holdForChange;
using stagingfolder_p::kMarkerName;
using stagingfolder_p::markedAt;
using stagingfolder_p::openStagingFolder;
using stagingfolder_p::trustedOwner;
const char kMarkerText[] = "OXU staging folder\n";
constexpr int kLinkLimit = 40;

bool refusedByName(const QString& clean)
{
    if (clean == QLatin1String("/") || clean.count(QLatin1Char('/')) <= 1)
        return true;  // the root and every top-level folder
    for (const QString& entry : CHostSettings::list(HostKey::StagingRefusedFolders)) {
        const QString system = QDir::cleanPath(entry.trimmed());
        if (system.isEmpty() || system == QLatin1String("."))
            continue;
        if (clean == system || clean.startsWith(system + QLatin1Char('/')))
            return true;
    }
    // The hierarchy's shared folders themselves: others keep things there.
    for (const QString& entry : CHostSettings::list(HostKey::StagingSharedFolders)) {
        if (clean == QDir::cleanPath(entry.trimmed()))
            return true;
    }
    return false;
}

// The path with the part that exists resolved: a link on the way (for
// example /tmp/x -> /etc) must not carry the folder into a refused tree.
QString resolved(const QString& clean)
{
    QString existing = clean;
    QString rest;
    while (!QFileInfo::exists(existing) && existing != QLatin1String("/")) {
        const QFileInfo info(existing);
        rest = rest.isEmpty() ? info.fileName() : info.fileName() + QLatin1Char('/') + rest;
        existing = info.path();
    }
    QString real = QFileInfo(existing).canonicalFilePath();
    if (real.isEmpty())
        real = existing;
    return QDir::cleanPath(rest.isEmpty() ? real : real + QLatin1Char('/') + rest);
}

// A folder above the staging folder: root's (or ours), and nobody else may
// rename what is in it. A sticky folder such as /tmp lets others add entries
// but not move ours.
bool trustedAbove(const struct stat& st)
{
    if (!S_ISDIR(st.st_mode) || !trustedOwner(st.st_uid))
        return false;
    return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (st.st_mode & S_ISVTX) != 0;
}

// The real path of the staging folder's parent: links on the way are
// followed only when they lie in a trusted folder and belong to root or us
// (whoever owns a link decides where it leads). The part that does not exist
// is kept as given. Outcome Ready, or Unsafe / NotAFolder / Failed.
Outcome realParent(const QString& cleanParent, QString& real)
{
    QStringList pending = cleanParent.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString at = QStringLiteral("/");
    int links = 0;
    struct stat st {};
    if (::lstat("/", &st) != 0 || !trustedAbove(st))
        return Outcome::Unsafe;
    while (!pending.isEmpty()) {
        const QString step = pending.takeFirst();
        if (step == QLatin1String("..")) {
            at = QFileInfo(at).path();
            continue;
        }
        if (step == QLatin1String("."))
            continue;
        const QString next = at == QLatin1String("/") ? at + step : at + QLatin1Char('/') + step;
        const QByteArray native = QFile::encodeName(next);
        if (::lstat(native.constData(), &st) != 0) {
            if (errno != ENOENT)
                return Outcome::Failed;
            pending.prepend(step);
            real = QDir::cleanPath(at + QLatin1Char('/') + pending.join(QLatin1Char('/')));
            return Outcome::Ready;
        }
        if (S_ISLNK(st.st_mode)) {
            if (!trustedOwner(st.st_uid) || ++links > kLinkLimit)
                return Outcome::Unsafe;
            QByteArray buffer(4096, '\0');
            const ssize_t n = ::readlink(native.constData(), buffer.data(), size_t(buffer.size() - 1));
            if (n <= 0)
                return Outcome::Failed;
            const QString text = QFile::decodeName(buffer.left(int(n)));
            if (text.startsWith(QLatin1Char('/')))
                at = QStringLiteral("/");
            pending = text.split(QLatin1Char('/'), Qt::SkipEmptyParts) + pending;
            continue;
        }
        if (!S_ISDIR(st.st_mode))
            return Outcome::NotAFolder;
        if (!trustedAbove(st))
            return Outcome::Unsafe;
        at = next;
    }
    real = at;
    return Outcome::Ready;
}

// Descends the real parent path from "/" by descriptor without following a
// link, making missing folders owner-only when asked, and checks every
// folder again on its open descriptor. Returns the parent's descriptor.
int openParent(const QString& real, bool make, Outcome& outcome)
{
    int fd = ::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        outcome = Outcome::Failed;
        return -1;
    }
    for (const QString& step : real.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        const QByteArray name = QFile::encodeName(step);
        int next = ::openat(fd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (next < 0 && errno == ENOENT && make) {
            if (::mkdirat(fd, name.constData(), 0700) != 0 && errno != EEXIST) {
                ::close(fd);
                outcome = Outcome::Failed;
                return -1;
            }
            next = ::openat(fd, name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        }
        const int failure = errno;
        ::close(fd);
        if (next < 0) {
            // A link or a file where a folder was: put there since the walk.
            outcome = (failure == ELOOP || failure == ENOTDIR) ? Outcome::Unsafe : Outcome::Failed;
            return -1;
        }
        struct stat st {};
        if (::fstat(next, &st) != 0 || !trustedAbove(st)) {
            ::close(next);
            outcome = Outcome::Unsafe;
            return -1;
        }
        fd = next;
    }
    outcome = Outcome::Ready;
    return fd;
}

bool writeMarker(int folderFd)
{
    int fd = ::openat(folderFd, kMarkerName, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == ELOOP && ::unlinkat(folderFd, kMarkerName, 0) == 0)
        fd = ::openat(folderFd, kMarkerName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    Fd marker(fd);
    const ssize_t length = static_cast<ssize_t>(sizeof kMarkerText - 1);
    if (::write(marker.get(), kMarkerText, static_cast<size_t>(length)) != length)
        return false;
    return marker.close();
}

// Nothing in the folder but, at most, a stray entry of the marker's name
// (which the marker replaces).
bool emptyAt(int folderFd)
{
    DIR* listing = openListing(folderFd);
    if (!listing)
        return false;
    bool empty = true;
    while (const dirent* entry = ::readdir(listing)) {
        const QByteArray name(entry->d_name);
        if (name != "." && name != ".." && name != kMarkerName) {
            empty = false;
            break;
        }
    }
    ::closedir(listing);
    return empty;
}

}  // namespace

int stagingfolder_p::openStagingFolder(const QString& clean, bool make, Outcome& outcome, bool* created)
{
    if (created)
        *created = false;
    QString real;
    outcome = realParent(QFileInfo(clean).path(), real);
    if (outcome != Outcome::Ready)
        return -1;
    if (refusedByName(QDir::cleanPath(real + QLatin1Char('/') + QFileInfo(clean).fileName()))) {
        outcome = Outcome::Refused;
        return -1;
    }
    Fd parent(openParent(real, make, outcome));
    if (parent.get() < 0)
        return -1;
    const QByteArray name = QFile::encodeName(QFileInfo(clean).fileName());
    if (make) {
        if (::mkdirat(parent.get(), name.constData(), 0700) == 0) {
            if (created)
                *created = true;
        } else if (errno != EEXIST) {
            outcome = Outcome::Failed;
            return -1;
        }
    }
    struct stat st {};
    if (::fstatat(parent.get(), name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        outcome = Outcome::Failed;
        return -1;
    }
    if (S_ISLNK(st.st_mode)) {
        outcome = Outcome::Symlink;
        return -1;
    }
    if (!S_ISDIR(st.st_mode)) {
        outcome = Outcome::NotAFolder;
        return -1;
    }
    const int fd = ::openat(parent.get(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        outcome = errno == ELOOP ? Outcome::Symlink : Outcome::Failed;
        return -1;
    }
    if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid()) {
        outcome = Outcome::NotOwned;
        ::close(fd);
        return -1;
    }
    outcome = Outcome::Ready;
    return fd;
}


QString CStagingFolder::markerName()
{
    return QString::fromLatin1(kMarkerName);
}

QString CStagingFolder::outcomeText(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Ready: return QStringLiteral("ready");
    case Outcome::Refused: return QStringLiteral("a system folder cannot be the staging directory");
    case Outcome::Symlink: return QStringLiteral("the staging directory is a symbolic link");
    case Outcome::NotAFolder: return QStringLiteral("the staging directory is not a directory");
    case Outcome::NotOwned: return QStringLiteral("the staging directory belongs to another user");
    case Outcome::NotEmpty:
        return QStringLiteral("the staging directory holds files and was not made by OXU");
    case Outcome::Unsafe:
        return QStringLiteral("a folder above the staging directory belongs to another user or can be written by "
                              "others");
    case Outcome::Shared:
        return QStringLiteral("the staging directory is a shared folder (sticky, setgid or writable by others)");
    case Outcome::Unmarked: return QStringLiteral("the staging directory does not carry the OXU marker");
    case Outcome::UnsafeEntry:
        return QStringLiteral("the staging directory holds a link, pipe, device, socket or a file another user owns "
                              "or can write");
    case Outcome::Held: return QStringLiteral("a queue walk of another run is using the staging directory");
    case Outcome::TooDeep: return QStringLiteral("the staging directory is nested too deep to be checked");
    case Outcome::MountInside: return QStringLiteral("the staging directory holds a mount");
    case Outcome::UnreadableEntry: return QStringLiteral("the staging directory holds an entry that cannot be read");
    case Outcome::Failed: break;
    }
    return QStringLiteral("the staging directory could not be prepared");
}

bool CStagingFolder::isRefusedPath(const QString& path)
{
    if (path.trimmed().isEmpty() || !QDir::isAbsolutePath(path))
        return true;
    const QString clean = QDir::cleanPath(path);
    return refusedByName(clean) || refusedByName(resolved(clean));
}

CStagingFolder::Outcome CStagingFolder::prepare(const QString& path)
{
    if (isRefusedPath(path)) {
        OXU_LOG(LOG_ERROR, QStringLiteral("Staging directory %1 refused: %2").arg(path, outcomeText(Outcome::Refused)));
        return Outcome::Refused;
    }
    const QString clean = QDir::cleanPath(path);
    Outcome outcome = Outcome::Failed;
    CQueueWalkLock hold;
    if (!holdForChange(hold, clean, outcome))
        return outcome;
    bool created = false;
    Fd folder(openStagingFolder(clean, true, outcome, &created));
    if (folder.get() < 0) {
        if (outcome == Outcome::Failed)
            OXU_LOG(LOG_ERROR, QStringLiteral("Staging directory %1 could not be created").arg(clean));
        else
            OXU_LOG(LOG_ERROR, QStringLiteral("Staging directory %1 refused: %2").arg(clean, outcomeText(outcome)));
        return outcome;
    }
    // Only a folder made now, one already marked, or an empty one of ours
    // becomes the staging folder: what someone keeps elsewhere is never taken.
    // Nor a shared folder: what others may add to or keep there is theirs.
    struct stat st {};
    if (!created && (::fstat(folder.get(), &st) != 0 || (st.st_mode & (S_ISVTX | S_ISGID | S_IWGRP | S_IWOTH)))) {
        OXU_LOG(LOG_ERROR, QStringLiteral("Staging directory %1 refused: %2").arg(clean, outcomeText(Outcome::Shared)));
        return Outcome::Shared;
    }
    if (!created && !markedAt(folder.get()) && !emptyAt(folder.get())) {
        OXU_LOG(LOG_ERROR,
                QStringLiteral("Staging directory %1 refused: %2").arg(clean, outcomeText(Outcome::NotEmpty)));
        return Outcome::NotEmpty;
    }
    if (::fchmod(folder.get(), 0700) != 0 || !writeMarker(folder.get())) {
        OXU_LOG(LOG_ERROR, QStringLiteral("Staging directory %1 could not be secured").arg(clean));
        return Outcome::Failed;
    }
    return Outcome::Ready;
}

bool CStagingFolder::hasMarker(const QString& path)
{
    if (path.trimmed().isEmpty() || !QDir::isAbsolutePath(path))
        return false;
    Outcome outcome = Outcome::Failed;
    Fd folder(openStagingFolder(QDir::cleanPath(path), false, outcome));
    return folder.get() >= 0 && markedAt(folder.get());
}

bool CStagingFolder::isUnmarkedAndFull(const QString& path)
{
    if (path.trimmed().isEmpty() || !QDir::isAbsolutePath(path))
        return false;
    Fd folder(::open(QFile::encodeName(QDir::cleanPath(path)).constData(),
                     O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    return folder.get() >= 0 && !markedAt(folder.get()) && !emptyAt(folder.get());
}

bool CStagingFolder::clear(const QString& path, CWalkStop* stop)
{
    if (isRefusedPath(path)) {
        OXU_LOG(LOG_ERROR, QStringLiteral("Staging directory %1 refused: %2").arg(path, outcomeText(Outcome::Refused)));
        return false;
    }
    const QString clean = QDir::cleanPath(path);
    Outcome outcome = Outcome::Failed;
    CQueueWalkLock hold;
    if (!holdForChange(hold, clean, outcome))
        return false;
    Fd folder(openStagingFolder(clean, false, outcome));
    if (folder.get() < 0 || !markedAt(folder.get())) {
        OXU_LOG(LOG_ERROR, QStringLiteral("Staging directory %1 is not cleared: %2")
                               .arg(clean, folder.get() < 0 ? outcomeText(outcome)
                                                            : QStringLiteral("it does not carry the OXU marker")));
        return false;
    }
    folderidentity::Node self;
    QList<QByteArray> names;
    CWalkStop found;
    if (!folderidentity::nodeOf(folder.get(), self)) {
        found.note(CWalkStop::Kind::Unreadable, clean, errno);
        OXU_LOG(LOG_ERROR, QStringLiteral("Staging directory %1 is not cleared: %2").arg(clean, stopText(found)));
        if (stop)
            *stop = found;
        return false;
    }
    if (!folderidentity::namesIn(folder.get(), names)) {
        found.note(CWalkStop::Kind::Unreadable, clean, errno);
        names.clear();
    }
    QList<QByteArray> files;
    QList<QByteArray> folders;
    for (const QByteArray& name : names) {
        if (name == kMarkerName)
            continue;
        const QString entry = clean + QLatin1Char('/') + QFile::decodeName(name);
        folderidentity::Node node;
        if (!folderidentity::nodeAt(folder.get(), name.constData(), node)) {
            // Gone since the listing; anything else cannot be told from a
            // mount whose daemon or server is gone, and is left as it is.
            if (folderidentity::cannotBeRead(errno))
                found.note(CWalkStop::Kind::Unreadable, entry, errno);
        } else if (folderidentity::isMountBelow(self, node)) {
            // A mount here (a file's too) shows what is not ours: left whole.
            found.note(CWalkStop::Kind::Mount, entry);
        } else {
            (S_ISDIR(node.mode) ? folders : files).append(name);
        }
    }
    if (found.isSet())
        OXU_LOG(LOG_ERROR, QStringLiteral("Staging directory %1 is not cleared completely: %2")
                               .arg(clean, stopText(found)));
    bool cleared = !found.isSet();
    for (const QByteArray& name : files)
        cleared = ::unlinkat(folder.get(), name.constData(), 0) == 0 && cleared;
    // Each folder by descriptor: never through a link, never into a mount.
    for (const QByteArray& name : folders)
        cleared = CGlobal::removeFolderAt(folder.get(), name, clean, &found) && cleared;
    if (!cleared)
        OXU_LOG(LOG_ERROR, QStringLiteral("Staging directory %1 could not be cleared completely").arg(clean));
    if (stop && found.isSet())
        *stop = found;
    return cleared;
}

bool CStagingFolder::takeHold(CQueueWalkLock& hold)
{
    QString why;
    switch (hold.take(why)) {
    case CQueueWalkLock::Result::Taken:
        return true;
    case CQueueWalkLock::Result::HeldByAnother:
        return false;
    case CQueueWalkLock::Result::Failed:
        break;
    }
    // Every walk takes this same lock file: one that cannot be had is held by
    // no walk either.
    OXU_LOG(LOG_WARN, QStringLiteral("The staging directory is changed without the queue lock: %1").arg(why));
    return true;
}

CStagingFolder::Outcome CStagingFolder::move(const QString& from, const QString& to, CWalkStop* stop)
{
    Outcome outcome = Outcome::Failed;
    CQueueWalkLock hold;
    if (!holdForChange(hold, from, outcome))
        return outcome;
    // Staged files are moved only out of a folder no one else could have
    // changed, and only into one the program made or adopted.
    outcome = checkForUse(from, stop);
    if (outcome == Outcome::Ready)
        outcome = checkForUse(to, stop);
    if (outcome != Outcome::Ready)
        return outcome;
    // One folder under two names, or one inside the other (also through a
    // link or a bind mount): a copy would overwrite the files it reads or
    // never end, and the removal of from that follows a move would take to
    // with it.
    if (folderidentity::same(from, to) || folderidentity::within(to, from) || folderidentity::within(from, to)) {
        OXU_LOG(LOG_ERROR, QStringLiteral("Staged files of %1 are not copied to %2: it is the same folder or one "
                                          "holds the other")
                               .arg(from, to));
        return Outcome::Refused;
    }
    if (!CGlobal::copyFolder(from, to, QStringList(), true, false, false, QStringList(), -1)) {
        OXU_LOG(LOG_ERROR, QStringLiteral("Staged files of %1 could not be copied to %2").arg(from, to));
        return Outcome::Failed;
    }
    return Outcome::Ready;
}

bool CStagingFolder::remove(const QString& path, CWalkStop* stop)
{
    Outcome outcome = Outcome::Failed;
    CQueueWalkLock hold;
    if (!holdForChange(hold, path, outcome))
        return false;
    // Only a folder the program marked as its own is ever removed.
    return clear(path, stop) && QFile::remove(QDir(path).absoluteFilePath(markerName())) && QDir().rmdir(path);
}

bool CStagingFolder::restoreAdopted(const QString& path, mode_t mode, bool keepMarker)
{
    Outcome outcome = Outcome::Failed;
    CQueueWalkLock hold;
    if (!holdForChange(hold, path, outcome) || !clear(path))
        return false;
    Fd folder(openStagingFolder(QDir::cleanPath(path), false, outcome));
    if (folder.get() < 0)
        return false;
    if (!keepMarker && ::unlinkat(folder.get(), kMarkerName, 0) != 0 && errno != ENOENT)
        return false;
    return ::fchmod(folder.get(), mode & 07777) == 0;
}

QString CStagingFolder::reasonText(Outcome outcome, const CWalkStop& stop)
{
    if ((outcome == Outcome::MountInside || outcome == Outcome::UnreadableEntry) && !stop.path.isEmpty())
        return QStringLiteral("%1 at %2").arg(outcomeText(outcome), stop.described());
    return outcomeText(outcome);
}

QString CStagingFolder::stopText(const CWalkStop& stop)
{
    switch (stop.kind) {
    case CWalkStop::Kind::Mount: return reasonText(Outcome::MountInside, stop);
    case CWalkStop::Kind::Unreadable: return reasonText(Outcome::UnreadableEntry, stop);
    case CWalkStop::Kind::None: break;
    }
    return QString();
}
