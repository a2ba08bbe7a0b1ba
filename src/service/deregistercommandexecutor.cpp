// CDeregisterCommandExecutor: the service step (stop only a service that
// runs, then remove it), its texts and audit event, the provider removal and
// the lock files.
#include "src/service/deregistercommandexecutor.h"

#include "common/src/constants.h"
#include "common/src/global.h"
#include "common/src/hostsettings.h"
#include "common/src/logger.h"
#include "src/namespaces/risinterface.h"
#include "src/ris/risadapter.h"
#include "src/service/servicecommands.h"
#include "src/service/servicemanager.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace servicecommands;

// Takes the service off the machine and, as the two flags ask, removes the provider registration
// and the lock files. The steps run in that order and a failed one does not hold back the next,
// but only the service step decides the exit code. The service manager is passed through required,
// while the stop executor is stored as given.
CDeregisterCommandExecutor::CDeregisterCommandExecutor(bool autoMode, bool silent,
                                                       QSharedPointer<CZQToolsServiceManager> serviceManager,
                                                       QSharedPointer<CCommandExecutor> stopExecutor,
                                                       CRISAdapter& risAdapter, CRISInterface& risInterface,
                                                       bool removeProvider, bool deleteLockFiles)
    : CCommandExecutor(autoMode, silent, risInterface),
      m_serviceManager(required(serviceManager)),
      m_stopExecutor(stopExecutor),
      m_risAdapter(risAdapter),
      m_removeProvider(removeProvider),
      m_deleteLockFiles(deleteLockFiles)
{
}

int CDeregisterCommandExecutor::removeService()
{
    // A service that does not run has nothing to stop: stopService would
    // fail for want of a pid file and keep a stopped service installed.
    const int status = tolerantStatus(*m_serviceManager);
    bool stopFailed = false;
    // A pending stop is asked to stop again. With the Linux manager, 0 means the stop signal was
    // sent, not that the process has ended.
    if (status == SERVICE_RUNNING || status == SERVICE_STOP_PENDING)
        stopFailed = m_serviceManager->stopService() != 0;
    // After a failed stop the uninstall is not attempted, so a service that may still run keeps
    // its files.
    int result = stopFailed ? 1 : m_serviceManager->unInstallService();

    QString text = QStringLiteral("Service deregistration successful");
    QString audit = QStringLiteral("OXU service deregistration successful");
    // Tested before result, because a failed stop also sets result to 1 and would otherwise be
    // reported as a failed uninstall.
    if (stopFailed) {
        text = QStringLiteral("Failed to stop service. Service deregistration failed");
        audit = QStringLiteral("OXU failed to stop its service. Service deregistration failed");
    } else if (result != 0) {
        text = QStringLiteral("Service deregistration failed");
        audit = QStringLiteral("OXU service deregistration failed");
    }
    printUserMessage(text, true, true, MSG_INFO, 7);
    postAudit(audit);
    return result;
}

int CDeregisterCommandExecutor::execute()
{
    if (!isCommandAllowed())
        return 1;
    const int result = removeService();
    if (m_removeProvider) {
        // A removed provider does not make a failed service step a success.
        if (m_risAdapter.deregisterZQToolsNS() == RC_OK) {
            printUserMessage(QStringLiteral("Successfully removed OXU RIS Provider"), true, true, MSG_INFO, 0);
            // Done only once the provider is gone; after a failed removal these namespaces are
            // left alone.
            for (const QString& ns : {ZQTOOLS_NS, ZQTOOLS_SETTINGS_NS, ZQTOOLS_SYSTEM_INVENTORY_NS})
                risInterface.unInitialize(ns);
        } else {
            printUserMessage(QStringLiteral("Failed to remove the OXU RIS Provider"), true, true, MSG_ERROR, 0);
        }
    }
    if (m_deleteLockFiles)
        deleteLocks();
    return result;
}

void CDeregisterCommandExecutor::deleteLocks()
{
    // The locks lie one level above the program folder: for /opt/x/bin the first one is
    // /opt/x/kelrest.lock. cdUp moves this local copy only, so the global folder stays unchanged.
    QDir folder(CGlobal::g_oxuBinDir);
    if (!folder.cdUp()) {
        OXU_LOG(LOG_INFO, QStringLiteral("Unable to access folder  %1").arg(CGlobal::g_oxuBinDir.absolutePath()));
        return;
    }
    const QStringList names{QStringLiteral("kelrest.lock"), CHostSettings::text(HostKey::OnDemandLockFile),
                            CHostSettings::text(HostKey::ServiceLockFile)};
    for (const QString& name : names) {
        // A configured name that is already an absolute path is used as it is, without the folder
        // before it.
        const QString path = folder.absoluteFilePath(name);
        if (!QFileInfo::exists(path))
            continue;
        // A lock that cannot be deleted is logged and the loop goes on; the command's result does
        // not change.
        OXU_LOG(LOG_INFO, (QFile::remove(path) ? QStringLiteral("Deleted %1") : QStringLiteral("Failed to delete %1"))
                              .arg(path));
    }
}
