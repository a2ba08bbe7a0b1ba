// CStopCommandExecutor: the STOP command. Asks the running service to stop
// (SIGUSR1 through the service manager), waits for it and records the new
// "ServiceState" of the root namespace. Built by the factory for STOP and
// chained by the commands that stop the service first.
#pragma once

#include "src/executor/commandexecutor.h"

#include <QSharedPointer>

class CRISAdapter;
class CZQToolsServiceManager;

class CStopCommandExecutor : public CCommandExecutor {
public:
    CStopCommandExecutor(bool autoMode, bool silent, QSharedPointer<CZQToolsServiceManager> serviceManager,
                         CRISAdapter& risAdapter, CRISInterface& risInterface);
    // 0 stopped, not running, or still busy past the wait; 1 not stopped;
    // RC_COMMAND_NOT_ALLOWED refused.
    int execute() override;
    bool isCommandAllowed() override;

private:
    int finish(const QString& mode);
    // Polls a service that accepted the stop but is still up.
    int waitForStop(const QString& mode);

    QSharedPointer<CZQToolsServiceManager> m_serviceManager;
    CRISAdapter& m_risAdapter;
    bool m_kelAccessible = false;
};
