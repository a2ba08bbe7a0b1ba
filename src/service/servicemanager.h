// CZQToolsServiceManager: the program's control of its own operating-system
// service. The factory makes one per executor graph (start, stop, register,
// deregister and verify commands) and hands it out as a shared pointer; the
// one implementation is CZQToolsLinuxServiceManager.
#pragma once

#include <QString>

// The answer of getServiceStatus. 11 is not used.
enum ServiceStatus : int {
    SERVICE_RUNNING = 8,
    SERVICE_STOPPED = 9,
    SERVICE_NOT_INSTALLED = 10,
    SERVICE_START_PENDING = 12,
    SERVICE_STOP_PENDING = 13,
};

class CZQToolsServiceManager {
public:
    // The operations give 0 for success and 1 for failure.
    virtual int getServiceStatus() = 0;
    virtual int startService() = 0;
    virtual int stopService() = 0;
    virtual int installService(QString programPath) = 0;
    virtual int unInstallService() = 0;
    // The status by the host's files alone, without the namespace read that
    // getServiceStatus makes first: what the service commands fall back on
    // while the processor cannot be reached.
    virtual int getLocalServiceStatus() { return getServiceStatus(); }
    // Held through shared pointers to this interface.
    virtual ~CZQToolsServiceManager() = default;
};
