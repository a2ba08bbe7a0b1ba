// Trusted paths: the test for a folder or file whose content the program
// acts on as root (a settings backup it reads back, key files it imports,
// its work folder). Whoever can write a folder on the way can swap what lies
// below it, so every folder from "/" down is checked, by descriptor and
// without following a link, at the moment of use.
//
// A folder on the way must be a real folder of root or of the effective user
// that nobody else may write; a sticky folder above the last (such as /tmp)
// is accepted, since others cannot move or replace our entries in it. The
// last folder itself must be writable by nobody else, sticky or not. A file
// must be a plain file (no link, pipe or device) of root or the effective
// user that nobody else may write. Links on the way to the folder are
// resolved first; the folders of the resolved path are the ones checked.
#pragma once

#include <QString>

namespace trustedpath {

// True when folder and every folder above it pass; otherwise why names the
// folder that does not and what is wrong with it.
bool folderTrusted(const QString& folder, QString& why);

// True when path is such a file in a trusted folder.
bool fileTrusted(const QString& path, QString& why);

}  // namespace trustedpath
