// CRecoverCommandExecutor: closes a request that an interrupted run left in
// "Staging" or "Installing". Built for the application's stale-run recovery
// (the on-demand flow and the service's pass) and its legacy automatic flow;
// a finished self-update deploy is handed to the held deploy-finish
// executor, and the outcome of another finished engine deploy is recorded
// through it from the engine's report.
#pragma once

#include "src/engine/enginerecord.h"
#include "src/executor/commandexecutor.h"

#include <QSharedPointer>

class CRISAdapter;

class CRecoverCommandExecutor : public CCommandExecutor {
public:
    CRecoverCommandExecutor(bool autoMode, bool silent, CRISInterface& risInterface, CRISAdapter& risAdapter,
                            QSharedPointer<CCommandExecutor> deployFinishExecutor, bool offlineEnvironment);
    ~CRecoverCommandExecutor() override;

    // 56 a stage, 57 a deploy was recorded as interrupted; 27 nothing was.
    int execute() override;
    // Always admitted: only "Staging" and "Installing" are acted on.
    bool isCommandAllowed() override;

private:
    int recoverStaging(const QString& stagingDir);
    int recoverInstalling(bool selfUpdate, const QString& stagingDir, const EngineRunRecord* record);
    void tell(const QString& text);

    CRISAdapter& m_risAdapter;
    QSharedPointer<CCommandExecutor> m_installFinishExecutor;
    bool m_offlineEnvironment;
};
