// CStagingFolder: the one set of rules for the staging folder, used by every
// operation that makes, adopts or clears it (stage, component download,
// REGISTER, queued-update preparation, SET, clear-staging).
//
// The folder is the program's own: made 0700 by the effective user with the
// program's marker in it. An existing folder is taken over only when it is a
// real folder of that user; its mode is then tightened and the marker
// written, so the folder of an older version is adopted. System folders are
// never a staging folder, and only a marked folder is ever emptied.
#pragma once

#include <QString>

class CStagingFolder {
public:
    enum class Outcome {
        Ready,       // made or adopted: 0700, marker written
        Refused,     // the path is "/", a top-level or a system folder (or not absolute)
        Symlink,     // the path is a symbolic link
        NotAFolder,  // something other than a folder lies there
        NotOwned,    // the folder belongs to another user
        Failed       // it could not be made, tightened or marked
    };

    // The path decision alone, without touching the file system beyond
    // resolving the part of the path that exists.
    static bool isRefusedPath(const QString& path);
    // Makes the folder (and missing parents, 0700) or adopts an existing one.
    static Outcome prepare(const QString& path);
    // Empties the folder and keeps the marker; refused (false) unless the
    // folder is ours and carries the marker. Nothing below it is followed.
    static bool clear(const QString& path);
    static bool hasMarker(const QString& path);

    static QString markerName();
    static QString outcomeText(Outcome outcome);
};
