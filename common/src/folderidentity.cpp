// Folder identity (see folderidentity.h).
#include "common/src/folderidentity.h"

#include "common/src/fd.h"
#include "common/src/global.h"
#include "common/src/logger.h"
#include "common/src/subfolderopenhook.h"

#include <QDir>
#include <QFile>
#include <QList>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <sys/sysmacros.h>
#include <tuple>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

std::atomic<SubfolderOpenHook> g_subfolderOpenHook{nullptr};

using Id = std::pair<dev_t, ino_t>;
// A folder of the walk: the same inode shown by two mounts is two folders.
using WalkId = std::tuple<std::uint64_t, dev_t, ino_t>;

Id idOf(const struct stat& st)
{
    return {st.st_dev, st.st_ino};
}

Id idOf(const folderidentity::Node& node)
{
    return {node.dev, node.ino};
}

WalkId walkIdOf(const folderidentity::Node& node)
{
    return WalkId{node.mountKnown ? node.mount : 0, node.dev, node.ino};
}

// The entry at (folderFd, name) with flags as for statx; where the kernel or
// a system-call filter has no statx, fstatat (no mount id then).
bool readNode(int folderFd, const char* name, int flags, folderidentity::Node& node)
{
    node = folderidentity::Node();
    struct statx sx {};
    if (::statx(folderFd, name, flags | AT_STATX_SYNC_AS_STAT,
                STATX_TYPE | STATX_MODE | STATX_UID | STATX_INO | STATX_MNT_ID, &sx) == 0) {
        node.dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
        node.ino = ino_t(sx.stx_ino);
        node.mode = sx.stx_mode;
        node.uid = sx.stx_uid;
        node.mountKnown = (sx.stx_mask & STATX_MNT_ID) != 0;
        node.mount = node.mountKnown ? sx.stx_mnt_id : 0;
        node.mountRoot =
            (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) && (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT);
        return true;
    }
    struct stat st {};
    if ((errno != ENOSYS && errno != EPERM) || ::fstatat(folderFd, name, &st, flags) != 0)
        return false;
    node.dev = st.st_dev;
    node.ino = st.st_ino;
    node.mode = st.st_mode;
    node.uid = st.st_uid;
    return true;
}

// The mount of an open descriptor where statx does not tell it (kernels
// before 5.8): the kernel's own listing of the descriptor.
bool mountFromFdInfo(int fd, std::uint64_t& mount)
{
    char name[64];
    std::snprintf(name, sizeof name, "/proc/self/fdinfo/%d", fd);
    QByteArray text;
    if (!readPlainFile(QByteArray(name), 4096, text))
        return false;
    for (const QByteArray& line : text.split('\n')) {
        if (line.startsWith("mnt_id:")) {
            bool ok = false;
            mount = line.mid(7).trimmed().toULongLong(&ok);
            return ok;
        }
    }
    return false;
}

bool identity(const QString& path, struct stat& st)
{
    return !path.isEmpty() && ::lstat(QFile::encodeName(path).constData(), &st) == 0;
}

// The names of what may be a folder in the open folder; what is one is
// decided when it is opened.
QList<QByteArray> subfoldersAt(int folderFd, bool hiddenToo)
{
    QList<QByteArray> names;
    DIR* listing = openListing(folderFd);
    if (!listing)
        return names;
    while (const dirent* entry = ::readdir(listing)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == ".." || (!hiddenToo && name.startsWith('.')))
            continue;
        if (entry->d_type == DT_DIR || entry->d_type == DT_UNKNOWN)
            names.append(name);
    }
    ::closedir(listing);
    return names;
}

// The folder that holds the clean path: "/" for a top-level name, empty for
// "/" itself or a relative name without a folder.
QString parentOf(const QString& path)
{
    const int cut = path.lastIndexOf(QLatin1Char('/'));
    if (cut < 0 || path == QLatin1String("/"))
        return QString();
    return cut == 0 ? QStringLiteral("/") : path.left(cut);
}

}  // namespace

void setSubfolderOpenHook(SubfolderOpenHook hook)
{
    g_subfolderOpenHook.store(hook);
}

bool folderidentity::nodeOf(int fd, Node& node)
{
    if (fd < 0 || !readNode(fd, "", AT_EMPTY_PATH, node))
        return false;
    if (!node.mountKnown)
        node.mountKnown = mountFromFdInfo(fd, node.mount);
    return true;
}

bool folderidentity::nodeAt(int folderFd, const char* name, Node& node)
{
    return readNode(folderFd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, node);
}

bool folderidentity::isMountBelow(const Node& parent, const Node& child)
{
    if (parent.mountKnown && child.mountKnown)
        return parent.mount != child.mount || child.mountRoot;
    if (child.mountRoot)
        return true;
    // Without the mount's id only a folder is judged by its device: a file of
    // an overlay may carry its lower layer's device in the same mount.
    return S_ISDIR(child.mode) && parent.dev != child.dev;
}

bool folderidentity::sameNode(const Node& a, const Node& b)
{
    return a.dev == b.dev && a.ino == b.ino && (!a.mountKnown || !b.mountKnown || a.mount == b.mount);
}

int folderidentity::openSubfolder(int parentFd, const Node& parent, const char* name, const Node& listed, Node& opened,
                                  bool& mounted)
{
    mounted = isMountBelow(parent, listed);
    if (mounted || !S_ISDIR(listed.mode)) {
        errno = mounted ? 0 : ENOTDIR;
        return -1;
    }
    if (SubfolderOpenHook hook = g_subfolderOpenHook.load())
        hook(parentFd, name);
    Fd child(::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (child.get() < 0 || !nodeOf(child.get(), opened))
        return -1;
    // Looked at again on what was opened: a mount made since the listing.
    mounted = isMountBelow(parent, opened);
    if (mounted || !sameNode(listed, opened)) {
        errno = 0;
        return -1;
    }
    return child.release();
}

bool folderidentity::cannotBeRead(int error)
{
    return error != 0 && error != ENOENT && error != ELOOP && error != ENOTDIR;
}

bool folderidentity::namesIn(int folderFd, QList<QByteArray>& names)
{
    DIR* listing = openListing(folderFd);
    if (!listing)
        return false;
    // A listing shares its offset with the descriptor it was made from.
    ::rewinddir(listing);
    int failure = 0;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(listing);
        if (!entry) {
            failure = errno;
            break;
        }
        const QByteArray name(entry->d_name);
        if (name != "." && name != "..")
            names.append(name);
    }
    ::closedir(listing);
    errno = failure;
    return failure == 0;
}

bool folderidentity::same(const QString& a, const QString& b)
{
    struct stat first {}, second {};
    if (identity(a, first) && identity(b, second))
        return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
    return a == b;
}

bool folderidentity::isBelow(const QString& inner, const QString& outer)
{
    if (inner.isEmpty() || outer.isEmpty())
        return false;
    // Each folder above inner is one the kernel passes through on its way,
    // so a link there is followed (stat): a link that leads into outer is the
    // folder it leads to. Outer is the folder its name reaches.
    const QString folder = QDir::cleanPath(outer);
    struct stat wanted {};
    const bool exists = ::stat(QFile::encodeName(folder).constData(), &wanted) == 0;
    for (QString above = parentOf(QDir::cleanPath(inner)); !above.isEmpty(); above = parentOf(above)) {
        struct stat st {};
        if (exists && ::stat(QFile::encodeName(above).constData(), &st) == 0 ? idOf(st) == idOf(wanted)
                                                                             : above == folder)
            return true;
    }
    return false;
}

folderidentity::Found folderidentity::findInTree(const QString& folder, const struct stat& target, bool hiddenToo)
{
    Fd current(::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    Node top;
    if (current.get() < 0 || !nodeOf(current.get(), top))
        return Found::No;
    const Id wanted = idOf(target);
    if (idOf(top) == wanted)
        return Found::AtTop;
    // Depth first with one descriptor held, whatever the depth: the walk goes
    // back up by "..", which across a mount leads to the folder it came from,
    // and checks that it did.
    struct Frame {
        WalkId id;
        QList<QByteArray> subfolders;
        int next;
    };
    std::vector<Frame> path;
    std::set<WalkId> seen{walkIdOf(top)};
    path.push_back({walkIdOf(top), subfoldersAt(current.get(), hiddenToo), 0});
    while (!path.empty()) {
        Frame& frame = path.back();
        if (frame.next < frame.subfolders.size()) {
            const QByteArray name = frame.subfolders.at(frame.next++);
            Fd child(::openat(current.get(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            Node cn;
            if (child.get() < 0 || !nodeOf(child.get(), cn))
                continue;  // a link, a file, gone, or not ours to read: not entered
            if (idOf(cn) == wanted)
                return Found::Below;
            if (!seen.insert(walkIdOf(cn)).second)
                continue;
            QList<QByteArray> below = subfoldersAt(child.get(), hiddenToo);
            current.reset(child.release());
            path.push_back({walkIdOf(cn), std::move(below), 0});
            continue;
        }
        path.pop_back();
        if (path.empty())
            break;
        Fd up(::openat(current.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        Node un;
        if (up.get() < 0 || !nodeOf(up.get(), un) || walkIdOf(un) != path.back().id)
            return Found::Unknown;  // moved while walked
        current.reset(up.release());
    }
    return Found::No;
}

bool folderidentity::within(const QString& name, const QString& folder)
{
    if (name.isEmpty() || folder.isEmpty())
        return false;
    // Along the name, links followed: cheap, and exact where no mount shows
    // a folder of the tree elsewhere.
    if (isBelow(name, folder))
        return true;
    // A bind mount shows a folder of folder's tree at a name that passes
    // nowhere near it: the folder the name reaches, or the nearest one above
    // it that it would be made in, is looked for by identity in the tree.
    QString at = QDir::cleanPath(name);
    bool itself = true;
    struct stat st {};
    while (::stat(QFile::encodeName(at).constData(), &st) != 0) {
        at = parentOf(at);
        if (at.isEmpty())
            return false;
        itself = false;
    }
    if (!S_ISDIR(st.st_mode))
        return false;
    // A folder moved or removed under the walk (a run beside this one at
    // work in the tree) is walked again; only a tree that keeps changing is
    // taken as holding the name.
    for (int attempt = 0; attempt < 3; ++attempt) {
        switch (findInTree(folder, st, true)) {
        case Found::No:
            return false;
        case Found::AtTop:
            return !itself;
        case Found::Below:
            return true;
        case Found::Unknown:
            break;
        }
    }
    OXU_LOG(LOG_ERROR,
            QStringLiteral("%1 changed while it was walked: %2 is taken as lying inside it").arg(folder, name));
    return true;
}
