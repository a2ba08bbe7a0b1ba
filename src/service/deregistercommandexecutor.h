// CDeregisterCommandExecutor: the DEREGISTER command and the deregister step
// other commands chain. Stops and removes the operating-system service,
// then (for the command) removes the provider registration and, for an
// installer run, the lock files beside the installation.
#pragma once

#include "src/executor/commandexecutor.h"

#include <QSharedPointer>

class CRISAdapter;
class CZQToolsServiceManager;

class CDeregisterCommandExecutor : public CCommandExecutor {
public:
    CDeregisterCommandExecutor(bool autoMode, bool silent, QSharedPointer<CZQToolsServiceManager> serviceManager,
                               QSharedPointer<CCommandExecutor> stopExecutor, CRISAdapter& risAdapter,
                               CRISInterface& risInterface, bool removeProvider, bool deleteLockFiles);
    // 0 when the service step succeeded (a service not installed counts).
    int execute() override;
    bool isCommandAllowed() override { return true; }

private:
    int removeService();
    void deleteLocks();

    QSharedPointer<CZQToolsServiceManager> m_serviceManager;
    QSharedPointer<CCommandExecutor> m_stopExecutor;  // held for the graph, not run here
    CRISAdapter& m_risAdapter;
    bool m_removeProvider;
    bool m_deleteLockFiles;
};
