// Builders of the settings commands' rows.
#include "src/cli/commandexecutorfactory_settings.h"

#include "common/src/global.h"
#include "common/src/hostsettings.h"
#include "common/src/logger.h"
#include "intent/hintent.h"
#include "src/settings/addcertificatecommandexecutor.h"
#include "src/settings/deletecertificatecommandexecutor.h"
#include "src/settings/exportconfigcommandexecutor.h"
#include "src/settings/importconfigcommandexecutor.h"
#include "src/settings/importconfigfromqpkcommandexecutor.h"
#include "src/settings/installingbackup.h"
#include "src/service/deregistercommandexecutor.h"
#include "src/service/linuxservicemanager.h"
#include "src/service/registercommandexecutor.h"
#include "src/service/startcommandexecutor.h"
#include "src/service/stopcommandexecutor.h"
#include "src/settings/setcommandexecutor.h"

#include <QCoreApplication>

namespace {

using Context = CCommandExecutorFactory::Context;

// Assembles the executors that change, import and export settings and handle certificates. The set
// command and both imports rest on setGraph(), which ties a set executor to its register,
// deregister and backup steps. The imports give that set executor an empty parameter list and pass
// the command's own parameters to the import executor around it. The plain export takes the
// command's parameters as they are, while formExportConfigCommandExecutorObject() builds an export
// from a file name, as setGraph() needs for its backup.
bool anyNamed(const QList<QSharedPointer<CHIntent> >& parameters, const char* name)
{
    for (const auto& p : parameters) {
        bool ok = false;
        // A null entry reads as an empty name, and empty names are passed over before the
        // comparison.
        const QString n = p ? p->gs(QStringLiteral("parameter_name"), ok) : QString();
        if (!n.isEmpty() && n.compare(QLatin1String(name), Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// The silent argument stands apart from c.silent so that a caller can quiet the whole graph, as
// buildImportConfigFromQPK() does. The concrete type is returned so that the caller can still
// change whether internal keys are admitted.
QSharedPointer<CSetCommandExecutor> setGraph(const Context& c, bool fromImport, bool silent,
                                             const QList<QSharedPointer<CHIntent> >& parameters)
{
    // One service manager for the whole graph; the set executor decides when
    // the register and deregister follow-ups run.
    const QSharedPointer<CZQToolsServiceManager> manager(new CZQToolsLinuxServiceManager(c.risInterface));
    QSharedPointer<CCommandExecutor> start(
        new CStartCommandExecutor(c.autoMode, silent, manager, c.risAdapter, c.risInterface, c.kestrelMode));
    QSharedPointer<CCommandExecutor> stop(
        new CStopCommandExecutor(c.autoMode, silent, manager, c.risAdapter, c.risInterface));
    // The start step must exist before the register executor that holds it, just as the stop step
    // must precede the deregister executor.
    QSharedPointer<CCommandExecutor> registerExecutor(
        new CRegisterCommandExecutor(c.autoMode, silent, manager, start, QCoreApplication::applicationFilePath(),
                                     c.risAdapter, c.risInterface, false, false));
    QSharedPointer<CCommandExecutor> deregisterExecutor(
        new CDeregisterCommandExecutor(c.autoMode, silent, manager, stop, c.risAdapter, c.risInterface, false, false));
    // The backup is silent even when the set command is not. This file name takes the
    // host-settings branch, which has no failure return, so the pointer is not null here.
    QSharedPointer<CCommandExecutor> backup = CCommandExecutorFactory::formExportConfigCommandExecutorObject(
        c.autoMode, true, QStringLiteral("backup_cfg.dat"), c.risInterface, false);
    auto set = QSharedPointer<CSetCommandExecutor>::create(c.autoMode, silent, c.risInterface, parameters,
                                                           registerExecutor, deregisterExecutor, backup,
                                                           QCoreApplication::applicationFilePath(), fromImport);
    // Both conditions must hold: a plain set by a restore caller gives false && true, so the
    // internal keys stay out.
    set->setInternalKeysAdmitted(fromImport && c.restoreCaller);
    return set;
}

}  // namespace

namespace settingsrows {

QSharedPointer<CCommandExecutor> buildSet(const Context& c)
{
    return setGraph(c, false, c.silent, c.parameters);
}

QSharedPointer<CCommandExecutor> buildImportConfig(const Context& c)
{
    // The set executor starts with no parameters of its own; "importeverything" counts at any
    // position in the command's list.
    QSharedPointer<CCommandExecutor> set = setGraph(c, true, c.silent, QList<QSharedPointer<CHIntent> >());
    return QSharedPointer<CCommandExecutor>(new CImportConfigCommandExecutor(
        c.autoMode, c.silent, c.risInterface, c.parameters, set, anyNamed(c.parameters, "importeverything"),
        c.offlineEnvironment));
}

QSharedPointer<CCommandExecutor> buildExportConfig(const Context& c)
{
    // The first false is skipSelfUpdateData and the last is backupMode, in the order that
    // formExportConfigCommandExecutorObject() passes them.
    return QSharedPointer<CCommandExecutor>(
        new CExportConfigCommandExecutor(c.autoMode, c.silent, false, c.risInterface, c.parameters, false));
}

QSharedPointer<CCommandExecutor> buildImportConfigFromQPK(const Context& c)
{
    // Silent throughout; the bundle's file is outside input, so it never
    // gets the internal keys whoever the caller is.
    QSharedPointer<CSetCommandExecutor> set = setGraph(c, true, true, QList<QSharedPointer<CHIntent> >());
    // Must follow setGraph(), because for a restore caller that has just set true && true; this
    // call turns it back to false.
    set->setInternalKeysAdmitted(false);
    return QSharedPointer<CCommandExecutor>(
        new CImportConfigFromQPKCommandExecutor(c.autoMode, true, c.risAdapter, c.risInterface, c.parameters, set));
}

QSharedPointer<CCommandExecutor> buildAddCertificate(const Context& c)
{
    return QSharedPointer<CCommandExecutor>(
        new CAddCertificateCommandExecutor(c.autoMode, c.silent, c.risInterface, c.risAdapter, c.parameters));
}

QSharedPointer<CCommandExecutor> buildClearCertificate(const Context& c)
{
    return QSharedPointer<CCommandExecutor>(
        new CDeleteCertificateCommandExecutor(c.autoMode, c.silent, c.risInterface, c.risAdapter));
}

}  // namespace settingsrows

// Wraps the chosen path in a FILENAME parameter, so the export executor receives it in the same
// form as a command's parameter. The export is always silent. The result is null when the folder
// for the installing backup cannot be prepared, so a caller that passes that name must check the
// pointer.
QSharedPointer<CCommandExecutor> CCommandExecutorFactory::formExportConfigCommandExecutorObject(
    bool autoMode, bool skipSelfUpdateData, QString fileName, CRISInterface& risInterface, bool backupMode)
{
    // The engine's temporary folder is the default place, and the two reserved names below replace
    // the whole path. They are compared with case, so "Backup_cfg.dat" does not select the first
    // branch.
    QString path = CGlobal::g_engineTmpDir.canonicalPath() + QLatin1Char('/') + fileName;
    if (fileName == QLatin1String("backup_cfg.dat")) {
        path = CHostSettings::text(HostKey::ConfigBackupFile);
    } else if (fileName == installingbackup::requestedName()) {
        QString why;
        // Preparing the folder comes before the executor is made, so a failure is logged here with
        // its reason and no export is built.
        if (!installingbackup::prepareFolder(why)) {
            OXU_LOG(LOG_ERROR, QStringLiteral("The settings backup %1 is not written: %2")
                                   .arg(installingbackup::path(), why));
            return QSharedPointer<CCommandExecutor>();
        }
        path = installingbackup::path();
    }
    auto p = QSharedPointer<CHIntent>::create();
    p->amm(QStringLiteral("parameter_name"), QStringLiteral("FILENAME"));
    p->amm(QStringLiteral("parameter_value"), path);
    return QSharedPointer<CCommandExecutor>(new CExportConfigCommandExecutor(
        autoMode, true, skipSelfUpdateData, risInterface, QList<QSharedPointer<CHIntent> >{p}, backupMode));
}
