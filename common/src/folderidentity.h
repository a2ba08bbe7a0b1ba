// Whether two names reach one folder, and whether one lies inside another, as
// the kernel resolves the names: a link on the way is followed, then folders
// are compared by device and inode where both exist (the named folder itself
// read without following a final link, as the staging-folder rules read a
// folder), by the exact name otherwise. A mount that ignores letter case, or
// a bind mount, gives one folder several names; on another, names that
// differ only in case are two folders. Used wherever the program asks whether a folder is, holds
// or lies inside a given one: SET and the imports, clear-staging, the stage,
// the staging folder's move and removal, the recursive copy, and the test
// whether a running engine is ours.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <cstdint>
#include <sys/stat.h>

namespace folderidentity {

// An entry as the kernel shows it, with the mount it lies in: a bind mount
// shows a folder of the same device, so only the mount tells the two apart.
struct Node {
    dev_t dev = 0;
    ino_t ino = 0;
    mode_t mode = 0;
    uid_t uid = 0;
    std::uint64_t mount = 0;  // the mount's id, where the kernel tells it
    bool mountKnown = false;
    bool mountRoot = false;   // the kernel says it is the root of a mount
};
// The open file itself.
bool nodeOf(int fd, Node& node);
// The entry name in the open folder, a final link not followed and no
// automount set off; an entry with a mount on it is what the mount shows.
bool nodeAt(int folderFd, const char* name, Node& node);
// child, an entry of the folder parent, is the root of a mount of its own:
// by the mount's id where the kernel tells it, else (a folder) by device.
bool isMountBelow(const Node& parent, const Node& child);
// Both are one entry of one mount.
bool sameNode(const Node& a, const Node& b);
// The folder name of the open folder parent, as a listing of parent saw it
// (listed), opened without following a link: the descriptor (the caller's to
// close), or -1 for a link, something else than a folder, an entry changed
// since the listing, or a mount on it (mounted set; looked at in listed and
// again on what was opened). On -1 errno tells why the open or the look at
// what was opened failed (ENOTDIR for what is no folder), and is 0 where the
// entry was other than the one listed. Every walk that must stay out of
// mounts below its top steps down through this.
int openSubfolder(int parentFd, const Node& parent, const char* name, const Node& listed, Node& opened,
                  bool& mounted);
// The error of a failed look at an entry (nodeAt) or of openSubfolder is one
// of an entry that cannot be read (a mount whose daemon or server is gone
// answers so): not one of an entry gone since the listing (ENOENT), of a link
// or a file swapped in (ELOOP, ENOTDIR), nor of another entry (0). Every walk
// that must not pass over such an entry asks this.
bool cannotBeRead(int error);
// Every name in the open folder but "." and "..", read to its end; false,
// errno set, when the folder cannot be listed or its listing breaks off.
bool namesIn(int folderFd, QList<QByteArray>& names);

// One entry by identity where both exist; otherwise the same text.
bool same(const QString& a, const QString& b);
// A folder strictly above inner is the folder outer reaches: each is read
// as the kernel passes through it, a link followed, and compared by identity
// where both exist, by the exact name otherwise.
bool isBelow(const QString& inner, const QString& outer);

// Where a folder of the identity target lies in the tree of folder, as a walk
// of its folders reaches it: by descriptor, no link followed, mounts inside it
// entered, each folder of each mount once. A folder is told apart by its
// mount too, so a view of a folder without its own mounts (a bind mount that
// is not recursive) never hides the folder itself and the mounts on it.
// Folders that cannot be opened are not entered (nor can anything else walk
// through them). Unknown: the tree changed under the walk.
enum class Found { No, AtTop, Below, Unknown };
Found findInTree(const QString& folder, const struct stat& target, bool hiddenToo);

// name, as the kernel resolves it, is a folder strictly inside folder, or
// would be made inside it: also through a link on its way, or a bind mount
// that shows a folder of folder's tree at another name. A walk that cannot
// tell, walked three times, counts as inside (logged). Another name of
// folder itself is not.
bool within(const QString& name, const QString& folder);

}  // namespace folderidentity
