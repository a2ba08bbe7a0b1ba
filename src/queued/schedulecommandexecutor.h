// CScheduleCommandExecutor: carries a console-scheduled request through its
// schedule state (kept by the namespace interface) one run at a time. It
// stages and deploys nothing itself: it runs the held stage and deploy
// executors when the processor's clock says the time has come, and gives the
// schedule up when it is missed or overtaken by an on-demand run. Run by the
// legacy automatic flow; prints nothing.
#pragma once

#include "src/executor/commandexecutor.h"
#include "src/namespaces/risinterface.h"

#include <QList>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

class CScheduleCommandExecutor : public CCommandExecutor {
public:
    CScheduleCommandExecutor(bool autoMode, bool silent, CRISInterface& risInterface,
                             QSharedPointer<CCommandExecutor> stageExecutor,
                             QSharedPointer<CCommandExecutor> deployExecutor, bool offlineEnvironment);
    ~CScheduleCommandExecutor() override = default;

    // The held executor's result when one ran, else 1 in states 2, 4, 5, 6 and 0 otherwise.
    int execute() override;
    // "RequestStatus" is one a schedule may still start from.
    bool isCommandAllowed() override;

    RetCode stage();
    RetCode deploy();
    // Whole minutes from the processor's time to the schedule time; false
    // when the processor's time is not known.
    bool canWeGetMinutesLeft(int& minutesLeft);
    bool isScheduleTimePassed();
    bool isScheduleTimeArrived();
    bool ifCurrentModeSupportsSchedule();
    bool isBaselineChangedByOnDemandCommand();
    bool isOnDemandStageDeployExecuted();
    int setStatusAndMessageIDAndAdditionalMessageIds(RequestState status, ScheduleState state, RetCode code,
                                                     QList<RetCode> codes, QList<QStringList> args);
    RetCode checkAndExecSchedulePending();
    RetCode checkAndExecStageDeployPending();
    RetCode checkAndExecDeployPending();

private:
    // After a scheduled deploy run: a self-update keeps the deploy in progress.
    void afterScheduledDeploy();
    // States 4, 5 and 6 before the schedule time.
    void checkWhileWaiting();
    // "ScheduleFailed" with the code as its own additional message id; state 3.
    void reportFailure(RetCode code, QList<QStringList> args = QList<QStringList>());
    void giveUp();

    QSharedPointer<CCommandExecutor> m_stageExecutor;
    QSharedPointer<CCommandExecutor> m_deployExecutor;
    QString m_kelCurrentTime;
    [[maybe_unused]] bool m_offlineEnvironment;  // kept for the graph; nothing here depends on it
};
