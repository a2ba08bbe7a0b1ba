// CStageCommandExecutor: the stage command of the engine road. Carries one
// update request from "Pending", "Staged" or "Scheduled" through "Staging" to
// "Staged", "Activated" or "StageFailed". Built for STAGE and held by the
// deploy and schedule executors, which run its execute().
// One class over several files: stagecommandexecutor_<concern>.cpp.
#pragma once

#include "src/cli/commandexecutor.h"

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
    // Results without a message name.
    static constexpr int kAdmissionRefused = 14;
    // The detail code that means "no detail".
    static constexpr RetCode kNoDetail = static_cast<RetCode>(109);

    CStageCommandExecutor(bool autoMode, bool silent, CRISAdapter& risAdapter, CRISInterface& risInterface,
                          QSharedPointer<CCommandExecutor> clearStagingExecutor,
                          QSharedPointer<CSecurityUtility> securityUtility, bool offlineEnvironment,
                          bool kelQueuedMode);
    ~CStageCommandExecutor() override;

    int execute() override;
    bool isCommandAllowed() override;

    // Every end of a stage run is reported here; the result is `code` when
    // the report was written, else the failed write's result.
    int updateRequestStatus(QString state, QString message, RetCode code, bool skipDependencyCheck,
                            RetCode additionalCode = kNoDetail, QStringList additionalArgs = QStringList(),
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
    // Handed to the bundle mounter and the engine adapter of a run.
    [[maybe_unused]] CRISAdapter& risAdapter;
    bool offlineEnvironment;
    bool kelQueuedMode;
    QSharedPointer<CCommandExecutor> clearStagingExecutor;
    QSharedPointer<CSecurityUtility> securityUtility;
};
