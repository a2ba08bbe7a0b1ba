// The three engine jobs of the engine road, composed from the run's pieces:
// the stage dry run, the deploy run and the verify dry run. The adapter holds
// an EngineContext as its members and fills EngineRunValues from the
// namespaces and the management processor before each job.
#pragma once

#include "common/src/retcode.h"
#include "src/engine/combinedreport.h"
#include "src/engine/granularupdate.h"

#include <QList>
#include <QSharedPointer>
#include <QString>

class CHIntent;

// The adapter's members these jobs use.
struct EngineContext {
    QString stagingDir;
    QString sourcePath;
    bool offlineEnvironment = false;
    bool debranded = false;
    QString zqpuxVersion;  // set by the version check
    DryRunState dryRun;
};

// What one job reads of the namespaces and the management processor.
struct EngineRunValues {
    // Whether to take the TPM step: always for stage and verify; for deploy
    // when "TpmByPassFlag" is set or the requestor is the console.
    bool tpmStep = true;
    bool tpmEnabledAndPresent = false;  // CRISAdapter::tpmCheck() == 0
    bool directDeploy = false;
    bool ignoreWarnings = false;
    bool softwareOnly = false;
    bool firmwareOnly = false;
    bool rewrite = false;
    bool downgrade = false;
    QString userName;  // stored credentials, plain text for this run only
    QString password;
    EngineProgressPost post;  // the watcher's post hook
};

RetCode stageOperation(EngineContext& context, const EngineRunValues& values,
                       QList<QSharedPointer<CHIntent> >& components, bool& selfUpdate, QString& ownComponentName,
                       int timeoutMs);
RetCode installOperation(EngineContext& context, const EngineRunValues& values);
RetCode verifyOperation(EngineContext& context, const EngineRunValues& values,
                        QList<QSharedPointer<CHIntent> >& components);
