// Whether two names reach one folder, as the file system says: by device and
// inode where both names exist (read without following a final link, as the
// staging-folder rules read a folder), by the exact name otherwise. A mount
// that ignores letter case, or a bind mount, gives one folder several names;
// on another, names that differ only in case are two folders. Used wherever
// the program asks whether a folder is, or lies below, a given one: SET and
// the imports, clear-staging, the stage, the staging folder's move and
// removal, and the test whether a running engine is ours.
#pragma once

#include <QString>

namespace folderidentity {

// One entry by identity where both exist; otherwise the same text.
bool same(const QString& a, const QString& b);
// A folder strictly above inner is outer (each step compared as same does).
bool isBelow(const QString& inner, const QString& outer);

}  // namespace folderidentity
