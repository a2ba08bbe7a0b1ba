// CInstallFinishCommandExecutor: what a newly installed version finishes on
// its first run (provider registration, the configuration files that the
// installation left, the recovery marker) and the completion of a self-update
// in the inventory.
#include "src/update/installfinishcommandexecutor.h"

#include "common/src/constants.h"
#include "common/src/global.h"
#include "common/src/hostsettings.h"
#include "common/src/logger.h"
#include "common/src/stagingfolder.h"
#include "intent/hintent.h"
#include "intent/records/namespacerecords.h"
#include "src/namespaces/risinterface.h"
#include "src/namespaces/stagingaccess.h"
#include "src/ris/risadapter.h"
#include "src/update/putbackfile.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

int CInstallFinishCommandExecutor::importConfig(const QString& file)
{
    CInstallFinishApplication* application = CInstallFinishApplication::current();
    if (!application) {
        OXU_LOG(LOG_INFO, QStringLiteral("Unable to create import command executor object"));
        return RC_FAILURE;
    }
    return application->importSettingsFromBackup(autoMode, risInterface, risAdapter, offlineEnvironment, file, false);
}

bool CInstallFinishCommandExecutor::performInstallInitialization()
{
    OXU_LOG(LOG_INFO, QStringLiteral("Performing the initialization related to installation"));
    // A run cut off before it had written back all it owed left that in the
    // put-back file; it goes back first, before anything reads or resets it.
    bool restored = putBackLeftOwed();
    const int provider = restored ? registerAndPutBack() : RC_FAILURE;
    if (provider == 0)
        restored = CPutBackFile::remove() && restored;

    const QString backupFile = CHostSettings::text(HostKey::BackupConfigFile);
    const QString userFile = CHostSettings::text(HostKey::UserConfigFile);
    int backup = 0;
    if (QFileInfo::exists(backupFile)) {
        OXU_LOG(LOG_INFO, QStringLiteral("Importing backup config"));
        backup = importConfig(backupFile);
    }
    int user = 0;
    if (QFileInfo::exists(userFile)) {
        OXU_LOG(LOG_INFO, QStringLiteral("Importing user config"));
        user = importConfig(userFile);
    }
    // A file whose import failed stays for the next attempt.
    if (backup == 0 && CGlobal::deleteFile(backupFile))
        OXU_LOG(LOG_INFO, QStringLiteral("Backup config file successfully deleted after import"));
    if (user == 0 && CGlobal::deleteFile(userFile))
        OXU_LOG(LOG_INFO, QStringLiteral("User config file successfully deleted after import"));

    // The marker stays until the command has finished what it owes
    // (removeRecoveryMarker), so a run cut off before that is done again.
    return provider == 0 && restored && backup == 0 && user == 0 &&
           QFileInfo::exists(CHostSettings::text(HostKey::RecoveryMarkerFile));
}

int CInstallFinishCommandExecutor::registerAndPutBack()
{
    // The registration writes every namespace's defaults; the request the old
    // version left (state, engine pid, self-update marks) must survive it, or
    // nothing below could finish it. Members new to this version keep their
    // defaults. The copy waits on disk until it is back.
    const QJsonObject kept = readKeptNamespaces();
    if (!CPutBackFile::store(kept))
        OXU_LOG(LOG_ERROR, QStringLiteral("Could not keep the namespaces in %1").arg(CPutBackFile::path()));
    const int provider = registerProviderExecutor ? registerProviderExecutor->execute() : RC_FAILURE;
    if (provider == 0 && !putBack(kept))
        return RC_FAILURE;
    return provider;
}

bool CInstallFinishCommandExecutor::removeRecoveryMarker()
{
    const QString marker = CHostSettings::text(HostKey::RecoveryMarkerFile);
    if (!QFileInfo::exists(marker))
        return true;
    OXU_LOG(LOG_INFO, QStringLiteral("Recovery file exists, removing it"));
    if (!CGlobal::deleteFile(marker))
        return false;
    OXU_LOG(LOG_INFO, QStringLiteral("Recovery file successfully deleted after initialisation"));
    return true;
}

void CInstallFinishCommandExecutor::finalizeSelfUpdate()
{
    const bool queuedWalk = static_cast<int>(risInterface.checkUpdateMode()) == UPDATE_MODE_QUEUED_IN_PROGRESS;
    CZQToolsSystemInventoryNS inventory;
    bool recordInventory = false;
    if (queuedWalk) {
        // The queued walk clears the flag when it completes the program's own item.
        OXU_LOG(LOG_INFO, QStringLiteral("OXU is in kestrel mode, not setting self-update flag to false"));
    } else if (risInterface.getZQToolsSystemInventoryNS(inventory) != 0) {
        OXU_LOG(LOG_ERROR, QStringLiteral("Failed to read the System Inventory name space"));
    } else {
        bool ok = false;
        const int code = selfUpdateResult.toInt(&ok, 10);
        updateOXUStatus(inventory, ok && code == 1);
        if (!(ok && code == 1))
            OXU_LOG(LOG_INFO, QStringLiteral("OXU installation failed"));
        recordInventory = true;
    }

    // The package goes before the outcome is recorded: once "Completed" is
    // written nothing comes back for it, while a run cut off before finds
    // the file gone and records the same outcome.
    const QString name = risInterface.getString(ZQTOOLS_NS, QStringLiteral("OXUCompName"));
    // Only the package itself, a plain file inside the staging folder: a
    // value from the namespace never chooses what else root deletes.
    if (!name.isEmpty())
        CStagingFolder::removeFile(stagingaccess::valueToPrepare(risInterface), name);

    // The outcome is owed on disk until every write of it is done: the
    // inventory must not be worked out again from one already updated.
    QJsonObject own{{QStringLiteral("SelfUpdateStatus"), QStringLiteral("Completed")}};
    if (!queuedWalk)
        own.insert(QStringLiteral("IsSelfUpdate"), false);
    QJsonObject owed{{QString(), own}};
    const QJsonObject record = QJsonDocument::fromJson(inventory.toJsonFromHIntent().toUtf8()).object();
    if (recordInventory)
        owed.insert(QStringLiteral("systeminventory"),
                    QJsonObject{{QStringLiteral("ComponentInventory"), record.value(QStringLiteral("ComponentInventory"))}});
    if (!CPutBackFile::store(owed))
        OXU_LOG(LOG_ERROR, QStringLiteral("Could not keep the self-update outcome in %1").arg(CPutBackFile::path()));

    if (recordInventory && risInterface.setZQToolsSystemInventoryNS(inventory) != 0) {
        printUserMessage(QStringLiteral("Failed to update deploy results"), true, true, MSG_INFO, 0);
        OXU_LOG(LOG_ERROR, QStringLiteral("Failed to update the OXU deployment result in System Inventory namespace"));
    }
    if (!queuedWalk)
        risInterface.setBool(ZQTOOLS_NS, QStringLiteral("IsSelfUpdate"), false);
    risInterface.setString(ZQTOOLS_NS, QStringLiteral("SelfUpdateStatus"), QStringLiteral("Completed"));
    CPutBackFile::remove();
}

void CInstallFinishCommandExecutor::updateOXUStatus(CZQToolsSystemInventoryNS& inventory, bool success)
{
    OXU_LOG(LOG_INFO, QStringLiteral("In CInstallFinishCommandExecutor::updateOXUStatus()"));
    bool ok = false;
    const QList<QSharedPointer<CHIntent> > components = inventory.ghl(QStringLiteral("ComponentInventory"), ok);
    if (!ok || components.isEmpty()) {
        OXU_LOG(LOG_ERROR, QStringLiteral("Component inventory is empty"));
        return;
    }
    const QString ownName = risInterface.getString(ZQTOOLS_NS, QStringLiteral("OXUCompName"));
    QList<QSharedPointer<CHIntent> > updated;
    for (const QSharedPointer<CHIntent>& component : components) {
        const QString file = component->gs(QStringLiteral("ComponentFileName"), ok);
        // An empty name is in every file name: it names no component.
        if (!ownName.isEmpty() && file.contains(ownName, Qt::CaseSensitive)) {
            const QString installed = component->gs(QStringLiteral("InstalledVersion"), ok);
            const QString baseline = component->gs(QStringLiteral("VersionInBaseline"), ok);
            if (success) {
                component->amm(QStringLiteral("PreviousInstalledVersion"),
                               installed.isEmpty() ? QStringLiteral("NotInstalled") : installed);
                component->amm(QStringLiteral("InstalledVersion"), baseline);
                component->amm(QStringLiteral("DeploymentResult"), QStringLiteral("Success"));
            } else {
                component->amm(QStringLiteral("InstalledVersion"), QString());
                component->amm(QStringLiteral("DeploymentResult"), QStringLiteral("Failed"));
            }
        }
        updated.append(component);
    }
    inventory.amm(QStringLiteral("ComponentInventory"), updated, true);
}
