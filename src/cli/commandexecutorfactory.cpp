// CCommandExecutorFactory: the table of command ids. Later commands add one
// builder and one row each; an id without a row is refused.
#include "src/cli/commandexecutorfactory.h"

#include "intent/hintent.h"
#include "src/executor/command.h"
#include "src/cli/commandexecutorfactory_configure.h"
#include "src/cli/commandexecutorfactory_status.h"
#include "src/cli/commandexecutorfactory_settings.h"
#include "src/cli/commandexecutorfactory_deploy.h"
#include "src/cli/commandexecutorfactory_service.h"
#include "src/cli/commandexecutorfactory_update.h"
#include "src/cli/helpcommandexecutor.h"

#include <stdexcept>

namespace {

using Context = CCommandExecutorFactory::Context;
using Builder = QSharedPointer<CCommandExecutor> (*)(const Context&);

QSharedPointer<CCommandExecutor> buildHelp(const Context& c)
{
    return QSharedPointer<CCommandExecutor>(new CHelpCommandExecutor(c.autoMode, c.silent, c.risInterface));
}

struct Row {
    int id;
    Builder build;
};

const Row kRows[] = {
    {CMD_HELP, buildHelp},
    {CMD_STATUS, buildStatusExecutor},
    {CMD_SET, settingsrows::buildSet},
    {CMD_STAGE, deployrows::buildStage},
    {CMD_IMPORTCONFIG, settingsrows::buildImportConfig},
    {CMD_EXPORTCONFIG, settingsrows::buildExportConfig},
    {CMD_DEPLOY, deployrows::buildDeploy},
    {CMD_DEPLOYREBOOT, deployrows::buildDeployReboot},
    {CMD_DEPLOYFINISH, deployrows::buildDeployFinish},
    {CMD_RECOVER, deployrows::buildRecover},
    {CMD_SCHEDULE, deployrows::buildSchedule},
    {CMD_KELQUEUEDUPDATE, deployrows::buildQueuedUpdate},
    {CMD_REGISTER, servicebuilders::buildRegister},
    {CMD_DEREGISTER, servicebuilders::buildDeregister},
    {CMD_STOP, servicebuilders::buildStop},
    {CMD_START, servicebuilders::buildStart},
    {CMD_VERSION, servicebuilders::buildVersion},
    {CMD_ISSELFUPDATE, servicebuilders::buildIsSelfUpdate},
    {CMD_IMPORTKEYS, servicebuilders::buildImportKeys},
    {CMD_CLEARKELCREDS, servicebuilders::buildClearKelCreds},
    {CMD_IMPORTCONFIGFROMQPK, settingsrows::buildImportConfigFromQPK},
    {CMD_ADDCERTIFICATE, settingsrows::buildAddCertificate},
    {CMD_CLEARCERTIFICATE, settingsrows::buildClearCertificate},
    {CMD_CONFIGURE, configurerows::buildConfigure},
    {CMD_CLEARSTAGING, updaterows::buildClearStaging},
    {CMD_ACTIVATE, updaterows::buildActivate},
    {CMD_VERIFY, updaterows::buildVerify},
};

const Row* findRow(int commandId)
{
    for (const Row& row : kRows) {
        if (row.id == commandId)
            return &row;
    }
    return nullptr;
}

bool anyNamed(const QList<QSharedPointer<CHIntent> >& parameters, const char* name)
{
    for (const auto& p : parameters) {
        bool ok = false;
        const QString n = p ? p->gs(QStringLiteral("parameter_name"), ok) : QString();
        if (n.compare(QLatin1String(name), Qt::CaseInsensitive) == 0 && !n.isEmpty())
            return true;
    }
    return false;
}

}  // namespace

CCommandExecutorFactory::CCommandExecutorFactory(CRISAdapter& risAdapter, CRISInterface& risInterface, bool autoMode,
                                                 bool offlineEnvironment, bool silent, bool kestrelMode)
    : m_risAdapter(risAdapter),
      m_risInterface(risInterface),
      m_autoMode(autoMode),
      m_offlineEnvironment(offlineEnvironment),
      m_silent(silent),
      m_kestrelMode(kestrelMode)
{
}

bool CCommandExecutorFactory::hasExecutor(int commandId)
{
    return findRow(commandId) != nullptr;
}

bool CCommandExecutorFactory::create(int commandId, QList<QSharedPointer<CHIntent> > parameters,
                                     QSharedPointer<CCommandExecutor>& executor, bool deleteLocks)
{
    if (commandId == CMD_KELQUEUEDUPDATE && !m_kestrelMode)
        return false;
    const Row* row = findRow(commandId);
    if (!row)
        throw std::runtime_error("Failed to initialize command execution object; unsupported command");
    const Context context{m_risAdapter,   m_risInterface, m_autoMode,
                          m_offlineEnvironment, m_silent, m_kestrelMode,
                          parameters,     anyNamed(parameters, "serversettings"), deleteLocks,
                          m_restoreCaller};
    // Built first, assigned last: a throwing builder leaves `executor` as it was.
    QSharedPointer<CCommandExecutor> built = row->build(context);
    executor = built;
    return true;
}
