// Builders of the service commands, VERSION, ISSELFUPDATE, CLEARKELCREDS and
// IMPORTKEYS. Each graph gets a fresh service manager (or security utility).
#include "src/cli/commandexecutorfactory_service.h"

#include "intent/hintent.h"
#include "src/service/clearkelcredscommandexecutor.h"
#include "src/service/deregistercommandexecutor.h"
#include "src/service/isselfupdatecommandexecutor.h"
#include "src/service/linuxservicemanager.h"
#include "src/service/registercommandexecutor.h"
#include "src/service/startcommandexecutor.h"
#include "src/service/stopcommandexecutor.h"
#include "src/service/versioncommandexecutor.h"
#include "src/verify/importkeyscommandexecutor.h"
#include "src/verify/securityutilitylinux.h"

#include <QCoreApplication>

namespace servicebuilders {

namespace {

// Turns a service command's context into an executor with its follow-up step wired in. Registering
// carries a start step and deregistering a stop step, each sharing one service manager with its
// parent, while the standalone start and stop get a manager of their own. The version,
// self-update, credential and key commands take no manager. The builders only assemble and return;
// running the result is left to the caller.
QSharedPointer<CZQToolsServiceManager> newManager(const Context& c)
{
    return QSharedPointer<CZQToolsServiceManager>(new CZQToolsLinuxServiceManager(c.risInterface));
}

}  // namespace

QSharedPointer<CCommandExecutor> buildRegister(const Context& c)
{
    // Held in a variable because the start step and the register executor must share it; calling
    // newManager() twice would give each its own.
    const auto manager = newManager(c);
    QSharedPointer<CCommandExecutor> start(
        new CStartCommandExecutor(c.autoMode, c.silent, manager, c.risAdapter, c.risInterface, c.kestrelMode));
    // applicationFilePath() needs a live QCoreApplication, so this builder must not run before one
    // exists.
    return QSharedPointer<CCommandExecutor>(new CRegisterCommandExecutor(c.autoMode, c.silent, manager, start,
                                                                         QCoreApplication::applicationFilePath(),
                                                                         c.risAdapter, c.risInterface, false, false));
}

QSharedPointer<CCommandExecutor> buildDeregister(const Context& c)
{
    const auto manager = newManager(c);
    QSharedPointer<CCommandExecutor> stop(
        new CStopCommandExecutor(c.autoMode, c.silent, manager, c.risAdapter, c.risInterface));
    // This is the one place where the context's deleteLocks is passed on; the deregister steps
    // inside the set and verify graphs get false for both closing flags.
    return QSharedPointer<CCommandExecutor>(new CDeregisterCommandExecutor(
        c.autoMode, c.silent, manager, stop, c.risAdapter, c.risInterface, true, c.deleteLocks));
}

QSharedPointer<CCommandExecutor> buildStop(const Context& c)
{
    return QSharedPointer<CCommandExecutor>(
        new CStopCommandExecutor(c.autoMode, c.silent, newManager(c), c.risAdapter, c.risInterface));
}

QSharedPointer<CCommandExecutor> buildStart(const Context& c)
{
    return QSharedPointer<CCommandExecutor>(
        new CStartCommandExecutor(c.autoMode, c.silent, newManager(c), c.risAdapter, c.risInterface, c.kestrelMode));
}

QSharedPointer<CCommandExecutor> buildVersion(const Context& c)
{
    bool shortForm = false;
    // Only the first parameter counts: "short" or "SHORT" in first place selects the short form.
    // In second place it is ignored, and an empty list or a null first entry keeps the default.
    if (!c.parameters.isEmpty() && c.parameters.first()) {
        bool ok = false;
        shortForm = c.parameters.first()->gs(QStringLiteral("parameter_name"), ok)
                        .compare(QLatin1String("short"), Qt::CaseInsensitive) == 0;
    }
    return QSharedPointer<CCommandExecutor>(new CVersionCommandExecutor(c.autoMode, c.silent, c.risInterface, shortForm));
}

QSharedPointer<CCommandExecutor> buildIsSelfUpdate(const Context& c)
{
    return QSharedPointer<CCommandExecutor>(new CIsSelfUpdateCommandExecutor(c.autoMode, c.silent, c.risInterface));
}

QSharedPointer<CCommandExecutor> buildClearKelCreds(const Context& c)
{
    return QSharedPointer<CCommandExecutor>(
        new CClearKELCredsCommandExecutor(c.autoMode, c.silent, c.risInterface, c.risAdapter));
}

QSharedPointer<CCommandExecutor> buildImportKeys(const Context& c)
{
    return QSharedPointer<CCommandExecutor>(new CImportKeysCommandExecutor(
        c.autoMode, c.silent, c.risInterface, QSharedPointer<CSecurityUtilityLinux>::create(), c.parameters));
}

}  // namespace servicebuilders
