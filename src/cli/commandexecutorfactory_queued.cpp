// Builders of the queued-update rows. Outside the queued-update modes the
// deploy ids belong to the engine road, which this table does not build yet.
#include "src/cli/commandexecutorfactory_queued.h"

#include "intent/hintent.h"
#include "src/namespaces/risinterface.h"
#include "src/queued/kelqueuedupdateexecutor.h"
#include "src/verify/securityutility.h"

#include <stdexcept>

namespace queuedrows {

namespace {

// Builds the one executor type that serves both deploy requests and the follow-up after a
// self-update, provided the update mode allows it. The three public builders go through build(),
// which checks the mode and then hands over the return code found in the request's parameters.
// They differ only in the reboot permission they pass.
bool queuedMode(const CCommandExecutorFactory::Context& c)
{
    const int mode = c.risInterface.getUpdateMode();
    // Either the context's flag or a mode from 83 to 86, both ends included, is enough: 86 passes
    // alone, 87 needs the flag.
    return c.kestrelMode || (mode >= 83 && mode <= 86);
}

QString returnCode(const CCommandExecutorFactory::Context& c)
{
    // The first match wins; null entries are skipped, and no match gives a null string.
    for (const auto& p : c.parameters) {
        bool ok = false;
        if (p && p->gs(QStringLiteral("parameter_name"), ok).compare(QLatin1String("oxureturncode"),
                                                                     Qt::CaseInsensitive) == 0) {
            return p->gs(QStringLiteral("parameter_value"), ok);
        }
    }
    return QString();
}

QSharedPointer<CCommandExecutor> build(const CCommandExecutorFactory::Context& c, bool rebootAllowed)
{
    // A refusal is an exception, so callers never get a null pointer for it.
    if (!queuedMode(c))
        throw std::runtime_error("Failed to initialize command execution object; unsupported command");
    return QSharedPointer<CCommandExecutor>(new CKELQueuedUpdateExecutor(
        c.autoMode, c.silent, c.risInterface, c.risAdapter, QSharedPointer<CCommandExecutor>(),
        QSharedPointer<CCommandExecutor>(), QSharedPointer<CSecurityUtility>(), rebootAllowed, c.offlineEnvironment,
        returnCode(c)));
}

}  // namespace

QSharedPointer<CCommandExecutor> buildQueuedDeploy(const CCommandExecutorFactory::Context& c)
{
    return build(c, false);
}

QSharedPointer<CCommandExecutor> buildQueuedDeployReboot(const CCommandExecutorFactory::Context& c)
{
    return build(c, true);
}

QSharedPointer<CCommandExecutor> buildQueuedUpdate(const CCommandExecutorFactory::Context& c)
{
    return build(c, false);
}

}  // namespace queuedrows
