// CQueueWalkLock: one walk of the processor's update task queue at a time,
// and the hold every change of the staging folder takes.
// A walk (the service's pass, an on-demand deploy in a queued mode) holds it
// exclusively from before it settles an earlier installer or clears the
// staging folder until it has written its last item; another walk that finds
// it held steps aside. CStagingFolder takes it for every prepare, clear, move
// and removal, and a command that changes the folder takes it before its
// first change, so nothing a walk installs from is cleared, moved or removed.
// The lock is an open-file-description lock on a file in the program's own
// work folder: the kernel drops it when the holder ends, however it ends.
// Within one process the holds count: a second take while the process holds
// it is granted (a walk's own clear runs under the walk's hold), and the file
// is let go when the last hold of the process ends. Another process is
// refused for as long as any hold of this one lasts.
#pragma once

#include <QString>

class CQueueWalkLock {
public:
    enum class Result { Taken, HeldByAnother, Failed };

    CQueueWalkLock() = default;
    ~CQueueWalkLock();
    CQueueWalkLock(const CQueueWalkLock&) = delete;
    CQueueWalkLock& operator=(const CQueueWalkLock&) = delete;

    // Never waits. Failed: the lock file could not be had (why says what).
    Result take(QString& why);
    bool held() const { return m_held; }

    // Another process holds the lock now; this process's own hold never counts.
    static bool heldByOthers();
    static QString path();

private:
    bool m_held = false;
};
