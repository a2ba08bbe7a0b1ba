// Builders of the update-carrying rows (see the header). The road is the
// queued-update one in the managed modes, the engine road otherwise; the
// "Verify" member is written while building, before either road is chosen.
#include "src/cli/commandexecutorfactory_deploy.h"

#include "common/src/global.h"
#include "common/src/logger.h"
#include "intent/hintent.h"
#include "src/namespaces/risinterface.h"
#include "src/queued/highsecurityofflinedeploycommandexecutor.h"
#include "src/queued/kelqueuedupdateexecutor.h"
#include "src/queued/schedulecommandexecutor.h"
#include "src/service/deregistercommandexecutor.h"
#include "src/service/linuxservicemanager.h"
#include "src/service/registercommandexecutor.h"
#include "src/service/registerprovidercommandexecutor.h"
#include "src/service/startcommandexecutor.h"
#include "src/service/stopcommandexecutor.h"
#include "src/update/clearstagingcommandexecutor.h"
#include "src/update/installcommandexecutor.h"
#include "src/update/installfinishcommandexecutor.h"
#include "src/update/rebootcommandexecutor.h"
#include "src/update/recovercommandexecutor.h"
#include "src/update/stagecommandexecutor.h"
#include "src/update/verifycommandexecutor.h"
#include "src/verify/securityutilitylinux.h"

#include <QCoreApplication>

#include <stdexcept>

namespace deployrows {

namespace {

using Context = CCommandExecutorFactory::Context;
using Step = QSharedPointer<CCommandExecutor>;

const QString kRootNs = QStringLiteral("ZQOXU");
const QString kVerify = QStringLiteral("Verify");

// The road is the caller's decision, never the interface's last update mode:
// a long-lived service keeps that from its previous pass, and its recovery of
// an initialisation must not become a queue walk.
bool queuedMode(const Context& c)
{
    return c.kestrelMode;
}

QString parameterName(const QSharedPointer<CHIntent>& p)
{
    bool ok = false;
    return p ? p->gs(QStringLiteral("parameter_name"), ok) : QString();
}

bool named(const QSharedPointer<CHIntent>& p, const char* name)
{
    return parameterName(p).compare(QLatin1String(name), Qt::CaseInsensitive) == 0;
}

// Writes "Verify"; a failed write is not reported and building goes on.
void writeVerify(const Context& c, const QString& value, const QString& logged)
{
    if (c.risInterface.setString(kRootNs, kVerify, value) == 0)
        OXU_LOG(LOG_INFO, logged);
}

// DEPLOYFINISH and the queued update: the first record's "oxureturncode".
QString selfUpdateResult(const Context& c, const QString& fallback)
{
    if (!c.parameters.isEmpty() && named(c.parameters.first(), "oxureturncode")) {
        bool ok = false;
        return c.parameters.first()->gs(QStringLiteral("parameter_value"), ok).trimmed();
    }
    return fallback;
}

QSharedPointer<CSecurityUtility> security()
{
    return QSharedPointer<CSecurityUtility>(new CSecurityUtilityLinux());
}

Step clearStaging(const Context& c)
{
    return Step(new CClearStagingDirectoryCommandExecutor(c.autoMode, c.silent, c.risInterface, true, c.kestrelMode));
}

Step reboot(const Context& c, bool askConfirmation, bool kestrel)
{
    return Step(new CRebootCommandExecutor(c.autoMode, c.silent, c.risInterface, askConfirmation, kestrel));
}

Step queuedGraph(const Context& c, bool rebootAllowed, bool offline, const QString& returnCode)
{
    return Step(new CKELQueuedUpdateExecutor(c.autoMode, c.silent, c.risInterface, c.risAdapter, clearStaging(c),
                                             reboot(c, false, true), security(), rebootAllowed, offline,
                                             returnCode));
}

// The steps of an engine-road graph; the service manager serves all of them.
struct EngineGraph {
    QSharedPointer<CSecurityUtility> securityUtility;
    Step stage;
    Step reboot;
    Step registration;
    Step verify;
    Step deploy;
};

struct EngineFlags {
    bool stageOffline;
    bool askConfirmation;
    bool rebootKestrel;
    bool registerSkipAutoModeTest;
    bool registerInstallOnly;
    bool verifySkipRebootCheck;
    bool rebootAfterDeploy;
    bool deployOffline;
};

EngineGraph engineGraph(const Context& c, const EngineFlags& f)
{
    EngineGraph g;
    const QSharedPointer<CZQToolsServiceManager> manager(new CZQToolsLinuxServiceManager(c.risInterface));
    g.securityUtility = security();
    g.stage = Step(new CStageCommandExecutor(c.autoMode, c.silent, c.risAdapter, c.risInterface, clearStaging(c),
                                             g.securityUtility, f.stageOffline, false));
    g.reboot = reboot(c, f.askConfirmation, f.rebootKestrel);
    const Step start(
        new CStartCommandExecutor(c.autoMode, c.silent, manager, c.risAdapter, c.risInterface, c.kestrelMode));
    g.registration = Step(new CRegisterCommandExecutor(c.autoMode, c.silent, manager, start,
                                                       QCoreApplication::applicationFilePath(), c.risAdapter,
                                                       c.risInterface, f.registerSkipAutoModeTest,
                                                       f.registerInstallOnly));
    const Step stop(new CStopCommandExecutor(c.autoMode, c.silent, manager, c.risAdapter, c.risInterface));
    const Step deregister(new CDeregisterCommandExecutor(c.autoMode, c.silent, manager, stop, c.risAdapter,
                                                         c.risInterface, false, false));
    g.verify = Step(new CVerifyCommandExecutor(c.autoMode, c.silent, c.risInterface, c.risAdapter, deregister, manager,
                                               f.verifySkipRebootCheck, false));
    g.deploy = Step(new CInstallCommandExecutor(c.autoMode, c.silent, c.risInterface, c.risAdapter, g.stage, g.reboot,
                                                g.registration, g.verify, g.securityUtility, f.rebootAfterDeploy,
                                                f.deployOffline));
    return g;
}

Step deployFinish(const Context& c, const EngineGraph& g, const QString& result, bool runInitialization)
{
    const Step provider(new CRegisterProviderCommandExecutor(c.autoMode, c.silent, c.risAdapter, c.risInterface));
    return Step(new CInstallFinishCommandExecutor(c.autoMode, c.silent, c.risInterface, c.risAdapter, g.reboot,
                                                  g.registration, g.verify, provider, g.deploy, result,
                                                  runInitialization, false, false));
}

}  // namespace

QSharedPointer<CCommandExecutor> buildStage(const Context& c)
{
    return Step(new CStageCommandExecutor(c.autoMode, c.silent, c.risAdapter, c.risInterface, clearStaging(c),
                                          security(), c.offlineEnvironment, c.kestrelMode));
}

QSharedPointer<CCommandExecutor> buildDeploy(const Context& c)
{
    bool noAutoVerify = false;
    bool offlineHighSecurity = false;
    for (const auto& p : c.parameters) {
        if (named(p, "noautoverify"))
            noAutoVerify = true;
        else if (named(p, "offlinehighsecurity"))
            offlineHighSecurity = true;
    }
    if (offlineHighSecurity)
        return Step(new CHighSecurityOfflineDeployCommandExecutor(c.autoMode, c.silent, c.risInterface,
                                                                 c.offlineEnvironment));
    const QString verify = noAutoVerify ? QStringLiteral("noAutoVerify") : QStringLiteral("autoVerify");
    writeVerify(c, verify, QStringLiteral("successfully set verify field to %1\n").arg(verify));
    if (queuedMode(c))
        return queuedGraph(c, false, c.offlineEnvironment, QString());
    return engineGraph(c, {c.offlineEnvironment, true, c.kestrelMode, true, true, true, false, c.offlineEnvironment})
        .deploy;
}

QSharedPointer<CCommandExecutor> buildDeployReboot(const Context& c)
{
    const QString lineEnd = c.kestrelMode ? QStringLiteral("\n") : QString();
    if (c.parameters.isEmpty())
        writeVerify(c, QStringLiteral("autoVerify"), "successfully set verify field to autoverify" + lineEnd);
    else if (named(c.parameters.first(), "noautoverify"))
        writeVerify(c, QStringLiteral("noAutoVerify"), "successfully set verify field to noautoverify" + lineEnd);
    if (queuedMode(c))
        return queuedGraph(c, true, false, QString());
    return engineGraph(c, {false, false, false, true, true, true, true, false}).deploy;
}

QSharedPointer<CCommandExecutor> buildDeployFinish(const Context& c)
{
    const QString result = selfUpdateResult(c, QStringLiteral("1"));
    if (queuedMode(c))
        return queuedGraph(c, false, false, result);
    const EngineGraph g = engineGraph(c, {false, false, c.kestrelMode, true, true, true, true, false});
    return deployFinish(c, g, result, true);
}

QSharedPointer<CCommandExecutor> buildRecover(const Context& c)
{
    // Its deploy-finish records a finished engine deploy as the deploy does:
    // the verify after a run that needed no reboot skips the reboot check.
    const EngineGraph g = engineGraph(c, {false, false, c.kestrelMode, false, false, true, true, false});
    return Step(new CRecoverCommandExecutor(c.autoMode, c.silent, c.risInterface, c.risAdapter,
                                            deployFinish(c, g, QStringLiteral("1"), false), c.offlineEnvironment));
}

QSharedPointer<CCommandExecutor> buildSchedule(const Context& c)
{
    if (c.parameters.isEmpty())
        writeVerify(c, QStringLiteral("autoVerify"), QStringLiteral("successfully set verify field to autoverify\n"));
    // An unreadable "Mode" throws out of the factory, as every read of it does.
    const bool rebootAfterDeploy = scheduledRunReboots(c.risInterface);
    const EngineGraph g =
        engineGraph(c, {c.offlineEnvironment, true, c.kestrelMode, true, true, true, rebootAfterDeploy,
                        c.offlineEnvironment});
    return Step(new CScheduleCommandExecutor(c.autoMode, c.silent, c.risInterface, g.stage, g.deploy,
                                             c.offlineEnvironment));
}

bool scheduledRunReboots(CRISInterface& risInterface)
{
    return risInterface.getString(kRootNs, QStringLiteral("Mode"))
               .compare(QLatin1String("autodeployreboot"), Qt::CaseInsensitive) == 0;
}

QSharedPointer<CCommandExecutor> buildQueuedUpdate(const Context& c)
{
    if (!queuedMode(c))
        throw std::runtime_error("Failed to initialize command execution object; unsupported command");
    return queuedGraph(c, false, false, selfUpdateResult(c, QString()));
}

}  // namespace deployrows
