#include "src/engine/enginerun.h"

#include "common/src/constants.h"
#include "common/src/engineworkfolder.h"
#include "common/src/global.h"
#include "common/src/hostsettings.h"
#include "common/src/logger.h"
#include "common/src/stagingfolder.h"
#include "src/engine/enginerecord.h"
#include "src/engine/enginetrace.h"
#include "src/engine/executiondetails.h"
#include "src/engine/inventory.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QRegularExpression>
#include <memory>

RetCode validateCommandResponse(int exitStatus)
{
    logEngineEntry("validateCommandResponse");
    switch (exitStatus) {
    case 0: return RC_ENGINE_SUCCESS;
    case 1: return RC_ENGINE_SUCCESS_REBOOT_REQUIRED;
    case 3: return RC_ENGINE_ALREADY_UP_TO_DATE;
    case 255:
    case -1: return RC_ENGINE_GENERAL_FAILURE;
    case 254:
    case -2: return RC_ENGINE_BAD_PARAMETER;
    case 253:
    case -3: return RC_COMPONENT_FAILED_TO_DEPLOY;
    default: return RC_FAILURE;
    }
}

QString maskEngineOutput(QString text, const QStringList& secrets)
{
    static const QRegularExpression uriCredentials(QStringLiteral("(htt[ps]+://)[^\\s/]*:[^\\s]*@"));
    static const QRegularExpression credentialKeys(
        QStringLiteral("((?:KEL_USERNAME|KEL_PASSWORD)\\s*=)[^\\r\\n]*"), QRegularExpression::CaseInsensitiveOption);
    text.replace(uriCredentials, QStringLiteral("\\1") + REPLACINGSTRING);
    text.replace(credentialKeys, QStringLiteral("\\1") + REPLACINGSTRING);
    for (const QString& secret : secrets)
        if (!secret.isEmpty())
            text.replace(secret, REPLACINGSTRING);
    return text;
}

namespace {

// Stops the watcher, takes the pause, waits for its thread; also on an early exit.
struct WatcherGuard {
    std::unique_ptr<CPuxGranularUpdate> watcher;
    ~WatcherGuard()
    {
        if (watcher)
            watcher->StopFileWatcher();
        CGlobal::sleep(static_cast<int>(CHostSettings::number(HostKey::EnginePostRunPause)));
        if (watcher)
            watcher->wait();
    }
};

}  // namespace

bool settleEarlierEngineRun(qint64 waitLimitMs)
{
    EngineRunRecord earlier;
    if (!enginerecord::read(earlier))
        return true;
    // A run of the program that is still alive looks after its own engine.
    const QList<qint64> live = earlier.ownerRuns() ? QList<qint64>() : enginerecord::liveProcesses(earlier);
    if (live.isEmpty())
        return true;
    if (earlier.isDeploy()) {
        // A deploy that outlived its caller is still changing the server: never cut it off.
        OXU_LOG(LOG_INFO, QStringLiteral("The engine's deploy run that an earlier run of the program started is "
                                         "still running (pid %1); waiting for it to end")
                              .arg(enginerecord::pidText(live)));
        const bool ended = enginerecord::waitForEnd(earlier, waitLimitMs);
        OXU_LOG(LOG_INFO, ended ? QStringLiteral("The earlier engine deploy run has ended")
                                : QStringLiteral("The earlier engine deploy run still runs"));
        return ended;
    }
    // Nobody waits for that dry run's report any more.
    const bool ended = enginerecord::end(earlier);
    OXU_LOG(LOG_INFO, QStringLiteral("Ended the engine's %1 run (pid %2) that an earlier run of the program left "
                                     "behind%3")
                          .arg(earlier.mode, enginerecord::pidText(live),
                               ended ? QString() : QStringLiteral("; it could not be ended")));
    return ended;
}

RetCode runZQPUX(const EngineRun& run)
{
    logEngineEntry("runZQPUX");
    if (!settleEarlierEngineRun(run.timeoutMs)) {
        OXU_LOG(LOG_ERROR, QStringLiteral("An engine run of an earlier run of the program still runs; the engine is "
                                          "not started"));
        return RC_FAILURE;
    }
    // The engine runs as root from the staging folder: only from one that no
    // one else could have changed since its files were checked.
    if (CStagingFolder::checkForUse(run.stagingDir) != CStagingFolder::Outcome::Ready) {
        OXU_LOG(LOG_ERROR, QStringLiteral("The staging directory is not trusted; the engine is not started"));
        return RC_FAILURE;
    }
    // Nor beside a work folder someone else made or linked elsewhere: the
    // engine would write there as root.
    QString why;
    if (!engineworkfolder::absentOrUsable(why)) {
        OXU_LOG(LOG_ERROR, QStringLiteral("The engine's work folder is not trusted (%1); the engine is not started")
                               .arg(why));
        return RC_FAILURE;
    }
    const QString folder = QDir(engineFolder(run.stagingDir)).absolutePath();
    const QString program = folder + QLatin1Char('/') + run.build.programFile();
    OXU_LOG(LOG_INFO, QStringLiteral("In runZQPUX(); programName=%1 argList=%2")
                          .arg(program, maskEngineOutput(run.args.join(QLatin1Char(' ')), run.secrets)));

    QByteArray output, error;
    int exitStatus = 0;
    bool ended = false;
    {
        WatcherGuard guard;
        if (run.post) {
            guard.watcher.reset(new CPuxGranularUpdate(executionDetailsNames(), run.post));
            guard.watcher->start(QThread::InheritPriority);
        }
        // A stage's own record, put back once its dry run is over.
        EngineRunRecord stage;
        const bool inStage =
            enginerecord::read(stage) && stage.pid == 0 && stage.owner == QCoreApplication::applicationPid();
        EngineRunRecord record;
        record.owner = QCoreApplication::applicationPid();
        record.startedMs = QDateTime::currentMSecsSinceEpoch();
        record.mode = run.mode;
        record.stagingDir = run.stagingDir;
        // Taken before the start: the engine writes its report only as it ends.
        record.reportBefore = enginerecord::reportIdentity(getPathToInstallDetailsXML(run.build.debranded));
        const auto started = [&record](qint64 pid) {
            record.pid = pid;
            enginerecord::write(record);
        };
        QByteArray key = run.stdinText.toUtf8();
        ended = CGlobal::runProcess(folder, program, run.args, key, output, error, exitStatus, run.timeoutMs,
                                    run.rootDir, run.build.debranded, started);
        key.fill('\0');
        // A dry run's record has served once its processes are gone; a
        // deploy's stays until its outcome is written.
        if (record.pid > 0 && !record.isDeploy() && enginerecord::liveProcesses(record).isEmpty()) {
            if (inStage)
                enginerecord::write(stage);
            else
                enginerecord::clear();
        }
    }
    const RetCode result = ended ? validateCommandResponse(exitStatus) : RC_FAILURE;
    QStringList secrets = run.secrets;
    secrets << run.stdinText;
    OXU_LOG(LOG_INFO, QStringLiteral("output = [%1] error = [%2]")
                          .arg(maskEngineOutput(QString::fromUtf8(output), secrets),
                               maskEngineOutput(QString::fromUtf8(error), secrets)));
    return result;
}
