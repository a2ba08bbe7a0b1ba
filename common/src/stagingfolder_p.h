// What the staging-folder rules share between their files: the marker, the
// owner test and the folder opened below a trusted chain.
#pragma once

#include "common/src/stagingfolder.h"

#include <QString>
#include <sys/types.h>

class CQueueWalkLock;

namespace stagingfolder_p {

extern const char kMarkerName[];

// Root or the effective user.
bool trustedOwner(uid_t uid);
// The marker is a regular file in the folder.
bool markedAt(int folderFd);
// The staging folder itself, opened below a trusted chain without following
// a link, when it is ours. With make set, missing folders are made 0700 and
// created tells whether the folder itself was made now.
int openStagingFolder(const QString& clean, bool make, CStagingFolder::Outcome& outcome, bool* created = nullptr);
// The queue hold for one change of the folder at path: false (outcome Held,
// logged) while a walk of another run holds it. A lock file that cannot be
// had is logged and the change goes on: no walk can hold it either.
bool holdForChange(CQueueWalkLock& hold, const QString& path, CStagingFolder::Outcome& outcome);

}  // namespace stagingfolder_p
