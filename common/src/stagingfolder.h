// CStagingFolder: the one set of rules for the staging folder, used by every
// operation that makes, adopts or clears it (stage, component download,
// REGISTER, queued-update preparation, SET, the imports, clear-staging,
// CONFIGURE, deploy-finish).
//
// The folder is the program's own: made 0700 by the effective user with the
// program's marker in it. Every folder above it must belong to root (or the
// effective user) and be writable by nobody else, a sticky folder such as
// /tmp aside; missing ones are made 0700. An existing folder is taken over
// only when it is a real folder of that user that is empty (or already
// marked); its mode is then tightened and the marker written, so an empty
// folder of an older version is adopted. A folder that holds something and
// was not made by the program is never changed. System folders, "", relative
// paths (such as "null") are never a staging folder, nor is a shared folder
// (sticky, setgid, or open to group or others) ever adopted, and only a
// marked folder is ever emptied.
//
// Every operation here that makes, adopts, clears, moves or removes takes the
// queue hold (CQueueWalkLock) for its step and is refused (Held) while a walk
// of another run holds it: a walk installs from the folder. A command takes
// the same hold before its first change so that a refusal leaves everything
// as it was; within the process the holds count, so the operations below
// still run under it (and under a walk's own hold).
//
// A road that reads, runs or installs from the folder, or writes into it,
// asks checkForUse at that moment: the folder must be ours, 0700 and marked
// below trusted folders, and nothing below it a pipe, device, socket or link,
// or owned by anyone but root or us, or writable by anyone but its owner, nor
// a mount (what a mount shows is not the program's to read or change), nor
// an entry that cannot be looked at. The folder itself may be a mount, a disk
// of its own. No clear or removal ever enters a mount below the folder, nor
// passes over an entry it cannot look at.
#pragma once

#include "common/src/walkstop.h"

#include <QString>

#include <sys/types.h>

class CQueueWalkLock;

class CStagingFolder {
public:
    enum class Outcome {
        Ready,       // made or adopted: 0700, marker written
        Refused,     // "", a relative path, "/", a top-level or a system folder
        Symlink,     // the path is a symbolic link
        NotAFolder,  // something other than a folder lies there (or above it)
        NotOwned,    // the folder belongs to another user
        Failed,      // it could not be made, tightened or marked
        NotEmpty,    // an unmarked folder that holds something: not the program's
        Unsafe,      // a folder above belongs to another user or others can write it
        Shared,      // an existing folder that is sticky, setgid or open to group or others
        Unmarked,    // the folder does not carry the program's marker
        UnsafeEntry, // something below is a pipe, device, socket, link or another user's
        Held,        // a walk of another run holds the queue: nothing is changed
        TooDeep,     // folders below it are nested 64 deep or more: not checked
        MountInside, // something below it is the root of a mount
        UnreadableEntry  // something below it cannot be looked at (a mount whose daemon is gone)
    };

    // The path decision alone, without touching the file system beyond
    // resolving the part of the path that exists.
    static bool isRefusedPath(const QString& path);
    // Makes the folder (and missing parents, 0700) or adopts an existing one.
    static Outcome prepare(const QString& path);
    // Empties the folder and keeps the marker; refused (false) unless the
    // folder is ours, carries the marker and lies below trusted folders.
    // Nothing below it is followed, and a mount below it, or an entry that
    // cannot be looked at, is left whole: the clear fails, and stop (when
    // given) names the first one met.
    static bool clear(const QString& path, CWalkStop* stop = nullptr);
    static bool hasMarker(const QString& path);
    // An existing folder (not a link) that holds something and does not
    // carry the marker: it can never become the staging folder (prepare
    // refuses it as NotEmpty). Told from its own listing alone, so nothing
    // below it is looked at: a folder of someone's may be huge or hold a
    // mount whose server is gone.
    static bool isUnmarkedAndFull(const QString& path);
    // The rules for using the folder now (see above): Ready, or why not;
    // for MountInside and UnreadableEntry, stop (when given) names the entry.
    // Nothing is changed.
    static Outcome checkForUse(const QString& path, CWalkStop* stop = nullptr);
    // Removes the regular file name directly inside the folder (ours, marked,
    // below trusted folders); a name with "/" or "..", the marker, a link or
    // a folder is never removed. True when the file was removed.
    static bool removeFile(const QString& path, const QString& name);
    // Removes the entry name directly inside the folder (ours, marked, below
    // trusted folders): a regular file, or a folder of ours with all below it,
    // never followed through a link. True when nothing of that name is left.
    static bool removeEntry(const QString& path, const QString& name);
    // Copies everything in the folder from (which must pass checkForUse) into
    // the prepared folder to; from is left as it is until remove. Refused,
    // with nothing written, when the two are one folder or one lies inside
    // the other, by whatever name (folderidentity::within). A mount or an
    // entry that cannot be looked at in either is named in stop.
    static Outcome move(const QString& from, const QString& to, CWalkStop* stop = nullptr);
    // Empties the folder (as clear) and removes it with its marker.
    static bool remove(const QString& path, CWalkStop* stop = nullptr);
    // Gives back a folder that prepare adopted for a move that failed: what
    // the move put there goes, and so does the marker unless it was there
    // before; the folder gets back the mode it had.
    static bool restoreAdopted(const QString& path, mode_t mode, bool keepMarker);
    // Takes the queue hold for a change of the folder; false only while a
    // walk of another run holds it (a lock file that cannot be had is logged
    // and counts as taken: no walk can hold it either).
    static bool takeHold(CQueueWalkLock& hold);
    // A file name that stays inside a folder: not empty, no "/", not "." or "..".
    static bool isPlainName(const QString& name);

    static QString markerName();
    static QString outcomeText(Outcome outcome);
    // outcomeText, with the entry named for MountInside and UnreadableEntry.
    static QString reasonText(Outcome outcome, const CWalkStop& stop);
    // The reason a clear or removal stopped at: a mount, or an entry that
    // cannot be looked at, named; empty when nothing stopped it.
    static QString stopText(const CWalkStop& stop);
};
