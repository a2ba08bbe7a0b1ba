// CStageCommandExecutor: the stage command of the engine road. Carries one
// update request from "Pending", "Staged" or "Scheduled" through "Staging" to
// "Staged", "Activated" or "StageFailed". Built for STAGE and held by the
// deploy and schedule executors, which run its execute().
// One class over several files: stagecommandexecutor_<concern>.cpp.
#pragma once

#include "src/executor/commandexecutor.h"

#include <QList>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

class CHIntent;
class CRISAdapter;
class CRISInterface;
class CSecurityUtility;

class CStageCommandExecutor : public CCommandExecutor {
public:
    CStageCommandExecutor(bool autoMode, bool silent, CRISAdapter& risAdapter, CRISInterface& risInterface,
                          QSharedPointer<CCommandExecutor> clearStagingExecutor,
                          QSharedPointer<CSecurityUtility> securityUtility, bool offlineEnvironment,
                          bool kelQueuedMode);
    ~CStageCommandExecutor() override;

    int execute() override;
    bool isCommandAllowed() override;

    // Every end of a stage run is reported here; the result is `code` when
    // the report was written, else the failed write's result.
    int updateRequestStatus(RequestState state, QString message, RetCode code, bool skipDependencyCheck,
                            RetCode additionalCode = RC_NO_DETAIL, QStringList additionalArgs = QStringList(),
                            QString engineMessageId = QString());

    // Free-space checks before each large copy; `needed` is written only on
    // failure. A failed measurement lets the check pass.
    bool checkFreeSpaceZqpux(QString sourceFolder, QStringList nameFilters, QString stagingFolder,
                             quint64& needed);
    bool checkFreeSpaceComp(QString sourceFolder, QStringList componentFileNames, QString stagingFolder,
                            quint64& needed);
    bool checkFreeSpaceZqpuxComp(QString sourceFolder, QList<QSharedPointer<CHIntent> > components,
                                 QString stagingFolder);

    // Copies the signature files of the rpm components named; true also when
    // there is nothing to copy.
    bool copyCompsigFiles(QString sourceFolder, QString stagingFolder, QStringList componentFileNames);
    // The engine's main files (0, 1 for a failed engine copy, else the
    // failure report's result) and its remaining files.
    int copyRequiredFiles(QString sourceFolder, QString stagingFolder, bool debranded, QStringList engineFiles,
                          QStringList restToolFiles);
    int copyRemainingFiles(QString sourceFolder, QString stagingFolder, bool debranded, QStringList fileNames);
    // The dry run's applicable components, one by one: 0, 1 for too little
    // room, 44 for a failed copy.
    RetCode copyApplicableComponents(QList<QSharedPointer<CHIntent> >& components, QString stagingFolder,
                                     QString sourceFolder, QString ownComponentName, bool& isSelfUpdate,
                                     bool& ownComponentAvailable);

    // The bundle catalogue's self-discovery components, reconciled with the
    // bundle folder's files (0), or 1 when the catalogue cannot be read.
    int getSelfDiscoveryComponentList(QStringList& components, QString catalogueFile, QString bundleFolder);
    // Copies the chosen components into the staging folder (33) or reports
    // why not and returns the report's result.
    RetCode downloadComponents(QString sourceFolder, QString stagingFolder,
                               QList<QSharedPointer<CHIntent> >& components, QStringList& selfDiscoveryList,
                               bool directDeploy, bool debranded, bool& nothingToStage);
    // Deletes what the dry run did not choose: 0 when anything went, else 1.
    int removeInApplicableComponents(QString stagingFolder, QList<QSharedPointer<CHIntent> >& components);
    // The self-extracting packages staged beside every rpm when nothing
    // else narrows the selection.
    static QStringList fixedComponentList();

    // The self-update decision: the program's own package is staged only
    // when it is newer than the running program (or a rewrite of it).
    bool isSelfUpdateAllowed(QString stagingFolder, QString fileName, bool& ownPackage);
    bool getSelfUpdateDetails(QList<QSharedPointer<CHIntent> > components, QString stagingFolder,
                              QString& ownComponentName);
    bool selfUpgradeCalculate(bool& isSelfUpdate, QString& ownComponentName,
                              QList<QSharedPointer<CHIntent> >& components, QString stagingFolder,
                              bool& ownComponentAvailable);
    // The version text of an own package's file name ("" when none).
    static QString ownPackageVersion(const QString& lowerCaseName);

    // Set by the dry run; kept from the last run.
    bool hasFailedDependencies = false;
    QList<QSharedPointer<CHIntent> > failedDependencyComponents;

private:
    struct Run;  // the values one execute() keeps (stagecommandexecutor_p.h)
    // The frame's steps before the bundle mount; the run's result when the
    // phases end there, else 0.
    int prelude(Run& run);
    // Phases of a run: each returns 0 to go on, else the run's result after
    // it reported the status itself.
    int mountBundle(Run& run);
    int prepareEngine(Run& run);
    int selectAndAnalyse(Run& run);
    int analysisOutcome(Run& run, RetCode engineResult);
    void releaseBundle(Run& run, int result);
    void endOfRun(Run& run);
    // A staged component failed its signature check: "StageFailed" 79 and the
    // staging folder cleared; `force` writes and clears whatever the write gave.
    int componentSignatureFailure(bool force);
    // The staged engine files' signatures: 0, else "StageFailed" 72 and the
    // staging folder cleared.
    int engineSignatureCheck(Run& run);
    // Runs the clear-staging step (or clears the folder itself when the graph
    // holds none): 0 when cleared.
    int clearStaging();
    // Reports a failure of the run with its RetCode, detail and message.
    int fail(RetCode code, const QString& message, RetCode detail = RC_NO_DETAIL,
             const QStringList& detailArgs = QStringList(), const QString& engineMessageId = QString());

    // Handed to the bundle mounter and the engine adapter of a run.
    CRISAdapter& risAdapter;
    bool offlineEnvironment;
    bool kelQueuedMode;
    QSharedPointer<CCommandExecutor> clearStagingExecutor;
    QSharedPointer<CSecurityUtility> securityUtility;
};
