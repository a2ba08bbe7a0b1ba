// CInstallCommandExecutor: the deploy command of the engine road. Carries one
// update request from "Pending", "Staged" or "Scheduled" (staging it first
// when needed) through "Installing" to the state the engine's result decides,
// or hands over to a self-update of the program. Built for DEPLOY and
// DEPLOYREBOOT and held as the install continuation of deploy-finish, recover
// and the schedule executor.
// The operations after the engine's deploy run are static so that deploy-finish
// shares them: they report through the executor handed in.
// One class over several files: installcommandexecutor_<concern>.cpp.
#pragma once

#include "src/executor/commandexecutor.h"

#include <QSharedPointer>
#include <QString>
#include <QStringList>

class CRISAdapter;
class CRISInterface;
class CSecurityUtility;
class CZQPUXAdapter;

class CInstallCommandExecutor : public CCommandExecutor {
public:
    CInstallCommandExecutor(bool autoMode, bool silent, CRISInterface& risInterface, CRISAdapter& risAdapter,
                            QSharedPointer<CCommandExecutor> stageExecutor,
                            QSharedPointer<CCommandExecutor> rebootExecutor,
                            QSharedPointer<CCommandExecutor> registerExecutor,
                            QSharedPointer<CCommandExecutor> verifyExecutor,
                            QSharedPointer<CSecurityUtility> securityUtility, bool rebootAfterDeploy,
                            bool offlineEnvironment);
    ~CInstallCommandExecutor() override;

    int execute() override;
    bool isCommandAllowed() override;
    // The result of a refused deploy: RC_PUX_RUNNING_INSTANCE_FOUND while an
    // engine runs, else RC_COMMAND_NOT_ALLOWED.
    int checkIfPUXisRunningAndUpdate();

    // ---- after the engine's deploy run (shared with deploy-finish)
    static int postPUXExecute(CCommandExecutor* reporter, CRISInterface& risInterface, CRISAdapter& risAdapter,
                              bool offlineEnvironment, bool autoMode, bool rebootAfterDeploy,
                              QSharedPointer<CCommandExecutor> registerExecutor,
                              QSharedPointer<CCommandExecutor> rebootExecutor,
                              QSharedPointer<CCommandExecutor> verifyExecutor);
    static int setDeployFailed(CCommandExecutor* reporter, bool debranded, RetCode engineResult,
                               QStringList failedComponents);
    static int updatePUXTimeOut(CCommandExecutor* reporter, bool debranded);

    // ---- deploy and activation results
    static RetCode updateDeployResults(QString stagingDir, bool offlineEnvironment, CRISInterface& risInterface,
                                       CRISAdapter& risAdapter, QString& userText, QStringList& failedComponents);
    static int updateActivationResults(QString stagingDir, CRISInterface& risInterface, CRISAdapter& risAdapter,
                                       QString& userText);
    static void printStatusToFile(CRISInterface& risInterface, CRISAdapter& risAdapter, QString& userText);
    // Where printStatusToFile writes.
    static QString deployReportPath();

    // ---- reboot registration and log gathering
    static void setLastRebootTime(CRISInterface& risInterface);
    static void registerServiceForVerification(CRISInterface& risInterface, QString& userText,
                                               QSharedPointer<CCommandExecutor> registerExecutor);
    static void waitForOffline(CRISInterface& risInterface);
    void collectLogsAndWriteToBlobIfNeeded(bool debranded);

    // ---- self-update hand-over
    int triggerSelfUpdate(QString stagingDir);
    int runSelfUpdate(QString stagingDir);

    // ---- the deploy sequence
    int doStagingIfNeeded(RequestState state, QStringList additionalMessageIds);
    bool checkPUXAndComponentsIntegrity(CZQPUXAdapter& adapter);
    int handlePUXCheckErrors(RetCode versionCheckResult);
    void deletePUXPDB(QString stagingDir, CZQPUXAdapter& adapter);
    int runPUXForDeployment(CZQPUXAdapter& adapter);

private:
    // A success report that could not be written comes back as its own code
    // (33): passed on, it would read as a deploy that succeeded.
    static int notWritten(int written) { return written == RC_SUCCESS ? RC_FAILURE : written; }
    // The steps of execute() once the request is "Installing".
    // The staging folder is taken through its accessor at the moment of use.
    int deployStaged(bool& debranded);
    // The staged engine and components verified again right before the
    // engine runs from them; 0 when both pass.
    int verifyStagedFiles(QString stagingDir, bool debranded);
    void backupSettings();

    CRISAdapter& risAdapter;
    QSharedPointer<CCommandExecutor> stageExecutor;
    QSharedPointer<CCommandExecutor> rebootExecutor;
    QSharedPointer<CCommandExecutor> registerExecutor;
    QSharedPointer<CCommandExecutor> verifyExecutor;
    QSharedPointer<CSecurityUtility> securityUtility;
    bool rebootAfterDeploy;
    bool offlineEnvironment;
};
