// Folder identity (see folderidentity.h).
#include "common/src/folderidentity.h"

#include "common/src/fd.h"
#include "common/src/global.h"
#include "common/src/logger.h"

#include <QDir>
#include <QFile>
#include <QList>

#include <dirent.h>
#include <fcntl.h>
#include <set>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

using Id = std::pair<dev_t, ino_t>;

Id idOf(const struct stat& st)
{
    return {st.st_dev, st.st_ino};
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
    struct stat st {};
    if (current.get() < 0 || ::fstat(current.get(), &st) != 0)
        return Found::No;
    const Id wanted = idOf(target);
    if (idOf(st) == wanted)
        return Found::AtTop;
    // Depth first with one descriptor held, whatever the depth: the walk goes
    // back up by "..", which across a mount leads to the folder it came from,
    // and checks that it did.
    struct Frame {
        Id id;
        QList<QByteArray> subfolders;
        int next;
    };
    std::vector<Frame> path;
    std::set<Id> seen{idOf(st)};
    path.push_back({idOf(st), subfoldersAt(current.get(), hiddenToo), 0});
    while (!path.empty()) {
        Frame& frame = path.back();
        if (frame.next < frame.subfolders.size()) {
            const QByteArray name = frame.subfolders.at(frame.next++);
            Fd child(::openat(current.get(), name.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            struct stat cs {};
            if (child.get() < 0 || ::fstat(child.get(), &cs) != 0)
                continue;  // a link, a file, gone, or not ours to read: not entered
            if (idOf(cs) == wanted)
                return Found::Below;
            if (!seen.insert(idOf(cs)).second)
                continue;
            QList<QByteArray> below = subfoldersAt(child.get(), hiddenToo);
            current.reset(child.release());
            path.push_back({idOf(cs), std::move(below), 0});
            continue;
        }
        path.pop_back();
        if (path.empty())
            break;
        Fd up(::openat(current.get(), "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat us {};
        if (up.get() < 0 || ::fstat(up.get(), &us) != 0 || idOf(us) != path.back().id)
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
