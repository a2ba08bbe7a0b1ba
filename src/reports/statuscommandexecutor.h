// CStatusCommandExecutor: the STATUS command outside the queued-update mode.
// Prints the status and inventory report, or with "serversettings" the short
// offline status: the console's request in the production security state, the
// offline install set on the virtual floppy in the higher ones. Built by the
// executor factory; run once by the on-demand flow.
#pragma once

#include "src/executor/commandexecutor.h"

#include <QString>

class CRISAdapter;

class CStatusCommandExecutor : public CCommandExecutor {
public:
    CStatusCommandExecutor(bool autoMode, bool silent, CRISInterface& risInterface, CRISAdapter& risAdapter,
                           bool offlineEnvironment, bool serverSettings);
    ~CStatusCommandExecutor() override = default;

    // The report: 0. The production-state offline status: 0 when something
    // is pending for an offline update, 1 when nothing is.
    int execute() override;
    // STATUS is allowed in every state.
    bool isCommandAllowed() override { return true; }

    // Prints the console's request; true when nothing is pending.
    bool displayServerSettingsOnlyStatus();
    // Prints whether an offline install set lies on the virtual floppy.
    void displayHighSecurityOfflineStatus();

private:
    CRISInterface& m_risInterface;
    CRISAdapter& m_risAdapter;
    bool m_offlineEnvironment;
    bool m_serverSettings;
    // What the production-state status shows as the security mode.
    QString m_securityMode = QStringLiteral("Production");
};
