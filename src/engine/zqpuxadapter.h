// CZQPUXAdapter: the program's side of the update engine. One adapter serves
// one use by a command of the engine road (stage, deploy, deploy-finish,
// verify): it checks the staged engine and the bundle, runs the engine's dry
// runs and deploy run with options read from the namespaces, and turns the
// engine's reports into the system inventory. The work itself is done by the
// engine units beside this file; the adapter holds their state and reads what
// they need through the namespace interface and the processor access.
//
// Split by concern: zqpuxadapter.cpp (construction, checks, class
// operations), zqpuxadapter_runs.cpp (stage, install, verify and the
// progress post), zqpuxadapter_results.cpp (inventory and deploy results).
#pragma once

#include "common/src/retcode.h"
#include "intent/hintent.h"
#include "intent/records/namespacerecords.h"
#include "src/engine/engineoperations.h"

#include <QList>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QTime>

class CRISAdapter;
class CRISInterface;

class CZQPUXAdapter {
public:
    CZQPUXAdapter(QString stagingDir, QString sourcePath, CRISInterface& risInterface, CRISAdapter& risAdapter,
                  bool offlineEnvironment, bool debranded);
    ~CZQPUXAdapter();
    CZQPUXAdapter(const CZQPUXAdapter&) = delete;
    CZQPUXAdapter& operator=(const CZQPUXAdapter&) = delete;

    // ---- engine location and checks (true answers of the checks mean failure)
    static bool isPUXDebranded(QString engineDir);
    bool compareZQPUXFiles();
    RetCode checkZQPUXVersion();
    bool checkZQPUXVersionForHighSecurityMode();
    bool isPUX820OrHigher(QString version);
    bool isZQPUXRunning();
    bool getBPXMLFile(QString dir, QString& file);
    bool isQPKValid(QString dir);
    bool readQPKVersion(QString& version);
    bool removeDbCacheFiles(QString dir);
    bool getZqpuxDirPath(bool unused, QString& dir);
    static QString getDefaultDirectoryFilePath(bool debranded);

    // ---- engine runs
    RetCode stage(QList<QSharedPointer<CHIntent> >& components, bool& selfUpdate, QString& ownComponentName,
                  int timeoutMs);
    RetCode install();
    RetCode verify(QList<QSharedPointer<CHIntent> >& components);
    RetCode validateCommandResponse(int exitStatus);
    bool compareComponents(CZQToolsSystemInventoryNS& inventory, QStringList& exclusions);
    bool getFailedDependencyCompFlag();
    QList<QSharedPointer<CHIntent> > getFailedDependencyCompList();

    // ---- inventory and deploy results
    RetCode getInventoryResults(CZQToolsSystemInventoryNS& inventory);
    RetCode updateDeployResults(CZQToolsSystemInventoryNS& inventory);
    int updateActivationResults(CZQToolsSystemInventoryNS& inventory, bool markAll);
    QString convertToRISNodeStatus(int exitCode);
    RetCode getDeploymentResults(CZQToolsDeployResultNS& deployResults);
    bool writeComponentMappingToXML(QList<QSharedPointer<CHIntent> > components);
    static QString getPathToInstallDetailsXML(bool debranded);
    static bool removeInstallDetailsXML(bool debranded);
    static QString getMessageIDFromPUXExecutionDetailsXML();
    static bool removeExecutionDetailsXMLs();

    // ---- log gathering
    static bool gatherLogs(QString prefix, bool preferEngineScript, bool keepCopy, QString engineDir,
                           QString& archivePath, bool oxuLogs, bool debranded);

    // The engine version of the last successful query ("major.minor").
    QString zqpuxVersion() const { return m_context.zqpuxVersion; }

private:
    // What a run reads of the namespaces and the processor; install adds
    // its own TPM condition and "IgnoreWarnings".
    EngineRunValues runValues(bool tpmStep);
    // Posts a watcher status as the first AdditionalMessageIDs entry.
    void postProgress(const QString& messageId, const QString& args);

    EngineContext m_context;
    CRISInterface& m_risInterface;
    CRISAdapter& m_risAdapter;
    QTime m_traceTime;  // never started: the entry lines show it empty
    QStringList m_requiredFiles;
};
