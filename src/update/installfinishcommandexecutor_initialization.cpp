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

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

// The program's namespaces that the overwriting registration resets to defaults.
const char* const kKeptNamespaces[] = {"", "settings", "systeminventory", "tasksettings"};

QJsonObject readNamespace(CRISAdapter& adapter, const QString& path)
{
    QSharedPointer<CHIntent> record;
    if (adapter.executeRawGetCommand(path, record) != RC_OK || !record)
        return QJsonObject();
    return QJsonDocument::fromJson(record->toJsonFromHIntent().toUtf8()).object();
}

}  // namespace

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
    // The registration writes every namespace's defaults; the request the old
    // version left (state, engine pid, self-update marks) must survive it, or
    // nothing below could finish it. Members new to this version keep their defaults.
    QList<QPair<QString, QJsonObject> > kept;
    for (const char* ns : kKeptNamespaces) {
        const QString path = risAdapter.namespacePath(QString::fromLatin1(ns), QString(), false);
        const QJsonObject content = readNamespace(risAdapter, path);
        if (!content.isEmpty())
            kept.append(qMakePair(path, content));
    }
    const int provider = registerProviderExecutor ? registerProviderExecutor->execute() : RC_FAILURE;
    if (provider == 0) {
        for (const auto& ns : kept) {
            QJsonObject merged = readNamespace(risAdapter, ns.first);
            for (auto it = ns.second.begin(); it != ns.second.end(); ++it)
                merged.insert(it.key(), it.value());
            const QSharedPointer<CHIntent> body = CHIntent::toHIntentFromJson(
                QString::fromUtf8(QJsonDocument(merged).toJson(QJsonDocument::Compact)));
            if (!body || risAdapter.executeRawPutCommand(body, ns.first) != RC_OK)
                OXU_LOG(LOG_ERROR, QStringLiteral("Could not restore %1 after the registration").arg(ns.first));
        }
    }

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

    const QString marker = CHostSettings::text(HostKey::RecoveryMarkerFile);
    if (provider != 0 || backup != 0 || user != 0 || !QFileInfo::exists(marker))
        return false;
    OXU_LOG(LOG_INFO, QStringLiteral("Recovery file exists, removing it"));
    if (!CGlobal::deleteFile(marker))
        return false;
    OXU_LOG(LOG_INFO, QStringLiteral("Recovery file successfully deleted after initialisation"));
    return true;
}

void CInstallFinishCommandExecutor::finalizeSelfUpdate()
{
    const bool queuedWalk = static_cast<int>(risInterface.checkUpdateMode()) == UPDATE_MODE_QUEUED_IN_PROGRESS;
    if (queuedWalk) {
        // The queued walk clears the flag when it completes the program's own item.
        OXU_LOG(LOG_INFO, QStringLiteral("OXU is in kestrel mode, not setting self-update flag to false"));
    } else {
        CZQToolsSystemInventoryNS inventory;
        if (risInterface.getZQToolsSystemInventoryNS(inventory) != 0) {
            OXU_LOG(LOG_ERROR, QStringLiteral("Failed to read the System Inventory name space"));
        } else {
            bool ok = false;
            const int code = selfUpdateResult.toInt(&ok, 10);
            if (ok && code == 1) {
                risInterface.setBool(ZQTOOLS_NS, QStringLiteral("IsSelfUpdate"), false);
                risInterface.setString(ZQTOOLS_NS, QStringLiteral("SelfUpdateStatus"), QStringLiteral("Completed"));
                updateOXUStatus(inventory, true);
            } else {
                updateOXUStatus(inventory, false);
                OXU_LOG(LOG_INFO, QStringLiteral("OXU installation failed"));
            }
            if (risInterface.setZQToolsSystemInventoryNS(inventory) != 0) {
                printUserMessage(QStringLiteral("Failed to update deploy results"), true, true, MSG_INFO, 0);
                OXU_LOG(LOG_ERROR,
                        QStringLiteral("Failed to update the OXU deployment result in System Inventory namespace"));
            }
        }
    }

    risInterface.setString(ZQTOOLS_NS, QStringLiteral("SelfUpdateStatus"), QStringLiteral("Completed"));
    if (!queuedWalk)
        risInterface.setBool(ZQTOOLS_NS, QStringLiteral("IsSelfUpdate"), false);
    const QString name = risInterface.getString(ZQTOOLS_NS, QStringLiteral("OXUCompName"));
    // Only the package itself, a plain file inside the staging folder: a
    // value from the namespace never chooses what else root deletes.
    if (!name.isEmpty())
        CStagingFolder::removeFile(stagingaccess::valueToPrepare(risInterface), name);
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
