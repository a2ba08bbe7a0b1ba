// CQueueWalkLock: one walk of the processor's update task queue at a time.
// A walk (the service's pass, an on-demand deploy in a queued mode) holds it
// exclusively from before it settles an earlier installer or clears the
// staging folder until it has written its last item; another walk that finds
// it held steps aside. The lock is an open-file-description lock on a file in
// the program's own work folder: the kernel drops it when the holder ends,
// however it ends. Taken by CKELQueuedUpdateExecutor; probed by
// CGlobal::isZQOXUOnDemandRunning.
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
    bool held() const { return m_fd >= 0; }

    // Another process holds the lock now; this process's own hold never counts.
    static bool heldByOthers();
    static QString path();

private:
    int m_fd = -1;
};
