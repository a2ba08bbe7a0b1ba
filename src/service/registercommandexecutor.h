// CRegisterCommandExecutor: the REGISTER command and the register step that
// other commands chain. Installs the program as an operating-system service
// and runs a start executor on the same service manager; in the onDemand
// mode it only prepares the staging folder.
#pragma once

#include "src/executor/commandexecutor.h"

#include <QSharedPointer>
#include <QString>

class CRISAdapter;
class CZQToolsServiceManager;

class CRegisterCommandExecutor : public CCommandExecutor {
public:
    CRegisterCommandExecutor(bool autoMode, bool silent, QSharedPointer<CZQToolsServiceManager> serviceManager,
                             QSharedPointer<CCommandExecutor> startExecutor, QString programPath,
                             CRISAdapter& risAdapter, CRISInterface& risInterface, bool skipAutoModeTest,
                             bool installOnly);
    // 0 registered (or nothing to do in the onDemand mode); RC_COMMAND_NOT_ALLOWED refused;
    // otherwise the failing install or start result.
    int execute() override;
    bool isCommandAllowed() override;

private:
    // Install and start as the status asks; 0 or the failing result.
    int registerService();

    QSharedPointer<CZQToolsServiceManager> m_serviceManager;
    QSharedPointer<CCommandExecutor> m_startExecutor;
    QString m_programPath;
    CRISAdapter& m_risAdapter;
    bool m_kelAccessible = false;
    bool m_skipAutoModeTest;
    bool m_installOnly;
};
