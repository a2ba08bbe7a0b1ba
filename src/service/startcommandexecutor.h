// CStartCommandExecutor: the START command. Starts the installed service as
// a detached "oxu /svc" and waits for it to come up. Built by the factory for
// START and as the register command's start step.
#pragma once

#include "src/executor/commandexecutor.h"

#include <QSharedPointer>

class CRISAdapter;
class CZQToolsServiceManager;

class CStartCommandExecutor : public CCommandExecutor {
public:
    CStartCommandExecutor(bool autoMode, bool silent, QSharedPointer<CZQToolsServiceManager> serviceManager,
                          CRISAdapter& risAdapter, CRISInterface& risInterface, bool kestrelMode);
    // 0 started, accepted or already running; 1 otherwise.
    int execute() override;
    bool isCommandAllowed() override;

private:
    int started();

    QSharedPointer<CZQToolsServiceManager> m_serviceManager;
    CRISAdapter& m_risAdapter;
    bool m_kelAccessible = false;
    bool m_kestrelMode;
};
