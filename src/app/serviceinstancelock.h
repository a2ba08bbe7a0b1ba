// CServiceInstanceLock: the one-service-at-a-time lock of "oxu /svc". main
// takes it before the service starts and holds it until the process ends; a
// second service finds it held and ends. An flock on a file in the program's
// work folder, which only root owns and writes, so no other user can hold or
// replace it; the kernel lets go of it when the service ends, however it ends.
#pragma once

#include <QString>

class CServiceInstanceLock {
public:
    enum class Result { Taken, HeldByAnother, Failed };

    CServiceInstanceLock() = default;
    ~CServiceInstanceLock();
    CServiceInstanceLock(const CServiceInstanceLock&) = delete;
    CServiceInstanceLock& operator=(const CServiceInstanceLock&) = delete;

    // Takes the lock without waiting; on Failed, error says why.
    Result take(QString& error);
    // The lock file: the host setting's name in the work folder.
    static QString path();

private:
    int m_fd = -1;
};
