// Builders of CLEARSTAGING, ACTIVATE and VERIFY. Each call builds fresh
// collaborators; VERIFY gets its own service manager and deregister step.
#include "src/cli/commandexecutorfactory_update.h"

#include "intent/hintent.h"
#include "src/service/deregistercommandexecutor.h"
#include "src/service/linuxservicemanager.h"
#include "src/service/stopcommandexecutor.h"
#include "src/update/clearstagingcommandexecutor.h"
#include "src/update/rebootcommandexecutor.h"
#include "src/update/verifycommandexecutor.h"

namespace updaterows {

namespace {

// Assembles the executors for clearing the staging folder, activating and verifying. A "force"
// parameter changes how the last two are built; both recognise it through named(), but they look
// for it in different positions. Verification also carries a deregister step, which in turn holds
// a stop step.
bool named(const QSharedPointer<CHIntent>& parameter, const char* name)
{
    // The flag is tested last in the chain, after gs() has set it, so a name that gs() does not
    // report as read is no match. A null parameter ends the chain before gs() is called.
    bool ok = false;
    return parameter && parameter->gs(QStringLiteral("parameter_name"), ok)
                                .compare(QLatin1String(name), Qt::CaseInsensitive) == 0 && ok;
}

}  // namespace

QSharedPointer<CCommandExecutor> buildClearStaging(const Context& c)
{
    // The command itself never carries the managed-mode flag.
    return QSharedPointer<CCommandExecutor>(
        new CClearStagingDirectoryCommandExecutor(c.autoMode, c.silent, c.risInterface, false, false));
}

QSharedPointer<CCommandExecutor> buildActivate(const Context& c)
{
    // Only a "force" in first place skips the question.
    const bool askConfirmation = c.parameters.isEmpty() || !named(c.parameters.first(), "force");
    return QSharedPointer<CCommandExecutor>(
        new CRebootCommandExecutor(c.autoMode, c.silent, c.risInterface, askConfirmation, c.kestrelMode));
}

QSharedPointer<CCommandExecutor> buildVerify(const Context& c)
{
    bool force = false;
    // Any position counts here: with "other" first and "force" second this gives true, while
    // buildActivate() would still ask.
    for (const auto& p : c.parameters)
        force = force || named(p, "force");
    // The stop step, the deregister step and the verify executor all share this manager.
    const QSharedPointer<CZQToolsServiceManager> manager(new CZQToolsLinuxServiceManager(c.risInterface));
    QSharedPointer<CCommandExecutor> stop(
        new CStopCommandExecutor(c.autoMode, c.silent, manager, c.risAdapter, c.risInterface));
    QSharedPointer<CCommandExecutor> deregister(new CDeregisterCommandExecutor(
        c.autoMode, c.silent, manager, stop, c.risAdapter, c.risInterface, false, false));
    return QSharedPointer<CCommandExecutor>(new CVerifyCommandExecutor(
        c.autoMode, c.silent, c.risInterface, c.risAdapter, deregister, manager, false, force));
}

}  // namespace updaterows
