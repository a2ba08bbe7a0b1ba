// CInstallFinishCommandExecutor: the deploy-finish command (DEPLOYFINISH). Run
// once after the program was replaced by a newer version: it finishes the new
// installation's initialisation, then hands over to the queued walk, waits for
// the engine's interrupted deploy run, or completes a self-update and goes on
// with the deploy. Built for DEPLOYFINISH and for the application's recovery
// of an interrupted initialisation; held by the recover executor.
// One class over several files: installfinishcommandexecutor_<concern>.cpp.
#pragma once

#include "src/executor/commandexecutor.h"

#include <QJsonObject>
#include <QSharedPointer>
#include <QString>

class CRISAdapter;
class CZQToolsSystemInventoryNS;

// What deploy-finish needs of the application object, which lives above this
// layer: the configuration import and the hand-over to the queued walk. The
// application installs its own; without one both report failure.
class CInstallFinishApplication {
public:
    virtual ~CInstallFinishApplication() = default;
    // The import command on a configuration file; 0 = imported.
    virtual int importSettingsFromBackup(bool autoMode, CRISInterface& risInterface, CRISAdapter& risAdapter,
                                         bool offlineEnvironment, QString file, bool importEverything) = 0;
    // The queued-update executor with "oxureturncode"; its result.
    virtual int deployFinishForKestrel(bool kestrelMode, CRISInterface& risInterface, CRISAdapter& risAdapter,
                                       bool offlineEnvironment, QString returnCode) = 0;

    // The installed one, or null.
    static CInstallFinishApplication* current();
    // Installs one (null removes it) and gives the previous.
    static CInstallFinishApplication* install(CInstallFinishApplication* application);
};

class CInstallFinishCommandExecutor : public CCommandExecutor {
public:
    CInstallFinishCommandExecutor(bool autoMode, bool silent, CRISInterface& risInterface, CRISAdapter& risAdapter,
                                  QSharedPointer<CCommandExecutor> rebootExecutor,
                                  QSharedPointer<CCommandExecutor> registerExecutor,
                                  QSharedPointer<CCommandExecutor> verifyExecutor,
                                  QSharedPointer<CCommandExecutor> registerProviderExecutor,
                                  QSharedPointer<CCommandExecutor> installExecutor, QString selfUpdateResult,
                                  bool runInitialization, bool rebootAfterDeploy, bool offlineEnvironment);
    ~CInstallFinishCommandExecutor() override;

    int execute() override;
    // No starting-state test: the branches of execute decide by state.
    bool isCommandAllowed() override;

    // Waits for the engine's interrupted deploy run and records its outcome.
    RetCode waitForPUXAndFinalize();
    // Records the outcome of an engine deploy run that has ended, from its
    // reports, as the deploy does after its own run (the stale-run recovery).
    int recordEngineOutcome();
    // Clears the immutable attribute older versions left on their staging folder.
    void removeStagingDirectoryLock();

    // True only when every step succeeded and the recovery marker is there;
    // the marker is left for execute to remove once nothing more is owed.
    bool performInstallInitialization();
    // Records the program's own installation and marks the self-update done.
    void finalizeSelfUpdate();
    // The program's own components of `inventory` get the outcome (in memory).
    void updateOXUStatus(CZQToolsSystemInventoryNS& inventory, bool success);

private:
    int importConfig(const QString& file);
    // The registration, with the program's namespaces kept in the put-back
    // file across it and written back after; its RetCode, a failure when the
    // write-back failed.
    int registerAndPutBack();
    // The program's namespaces as the processor holds them: name -> members.
    QJsonObject readKeptNamespaces();
    // Merges `owed` (namespace name -> members) into the program's namespaces.
    bool putBack(const QJsonObject& owed);
    // Writes back what a cut-off run left in the put-back file and removes
    // the file; true when there was none or all of it went back.
    bool putBackLeftOwed();
    // Removes the recovery marker (there or not); false when it stays.
    bool removeRecoveryMarker();
    // The marker's removal when this run did the initialisation.
    bool markerDone();

    CRISAdapter& risAdapter;
    QSharedPointer<CCommandExecutor> rebootExecutor;
    QSharedPointer<CCommandExecutor> registerProviderExecutor;
    QSharedPointer<CCommandExecutor> verifyExecutor;
    QSharedPointer<CCommandExecutor> registerExecutor;
    QSharedPointer<CCommandExecutor> installExecutor;
    QString selfUpdateResult;
    bool runInitialization;
    bool rebootAfterDeploy;
    bool offlineEnvironment;
};
