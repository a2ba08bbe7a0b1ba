// What the staging-folder rules share between their files: the marker, the
// owner test and the folder opened below a trusted chain.
#pragma once

#include "common/src/stagingfolder.h"

#include <QString>
#include <sys/types.h>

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

}  // namespace stagingfolder_p
