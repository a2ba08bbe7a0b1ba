// CZQTOOLSApplication: the provider registration across versions and offline
// runs. Backups are written and read only through the export and import
// commands, so they always have the configuration-file format.
#include "src/app/zqtoolsapplication.h"

#include "common/src/constants.h"
#include "common/src/global.h"
#include "common/src/hostsettings.h"
#include "common/src/logger.h"
#include "intent/hintent.h"
#include "src/cli/commandexecutorfactory.h"
#include "src/executor/command.h"
#include "src/executor/commandexecutor.h"
#include "src/settings/installingbackup.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <sys/stat.h>

namespace {

// The work folder should exist: canonicalPath resolves links and returns an empty string for a
// missing folder. The callers test that the resulting file exists before they import it.
QString workFolderFile(const QString& name)
{
    return CGlobal::g_engineTmpDir.canonicalPath() + QLatin1Char('/') + name;
}

// The self-update export writes into the work folder; made as the start-up
// makes it, private to this user.
bool ensureWorkFolder()
{
    // absolutePath is used because the folder may not exist yet, and canonicalPath would then be
    // empty.
    const QString path = CGlobal::g_engineTmpDir.absolutePath();
    if (QFileInfo(path).isDir())
        return true;
    // Creates the parents only. The last folder is left to mkdir below, which sets its mode at
    // creation, so it is never open to others for a moment.
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    const QByteArray native = QFile::encodeName(path);
    // EEXIST is accepted because another process may have made the folder since the check above.
    // The final isDir then decides, and a plain file of that name gives false.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    return QFileInfo(path).isDir();
}

// Builds the kind of record that handleKELCredentials reads from the command line list. Without
// withValue the parameter_value entry is absent, which a reader can tell from an empty value; a
// bare switch such as importeverything is passed this way.
QSharedPointer<CHIntent> parameter(const QString& name, const QString& value, bool withValue)
{
    auto p = QSharedPointer<CHIntent>::create();
    p->amm(QStringLiteral("parameter_name"), name);
    if (withValue)
        p->amm(QStringLiteral("parameter_value"), value);
    return p;
}

}  // namespace

// Only major and minor decide: "2.4.9" gives true, "2.5.0-12" gives false. The third field is just
// logged. Missing or non-numeric fields count as 0, so an empty version becomes 0.0.0 and is
// treated as lower than 2.5.
bool CZQTOOLSApplication::isProviderOXULowerThan250(QString version)
{
    const QStringList fields = version.split(QLatin1Char('.'));
    auto number = [&fields](int i) {
        if (i >= fields.size())
            return 0;
        QString f = fields.at(i);
        // The third field can carry a build suffix. "0-12" would fail toInt as a whole, so only
        // the part before the dash is converted.
        if (i == 2)
            f = f.section(QLatin1Char('-'), 0, 0);
        bool ok = false;
        const int n = f.toInt(&ok);
        return ok ? n : 0;
    };
    const int major = number(0), minor = number(1), submajor = number(2);
    OXU_LOG(LOG_INFO, QStringLiteral("major = %1 minor=%2 submajor=%3 ").arg(major).arg(minor).arg(submajor));
    return major < 2 || (major == 2 && minor < 5);
}

// Runs the import command on the given file through the objects passed in. FILENAME carries the
// path, and importEverything adds the valueless switch. Returns the executor's result, or 1 when
// none could be created; callers treat only 0 as imported.
int CZQTOOLSApplication::importSettingsFromBackup(bool serviceMode, CRISInterface& risInterface,
                                                  CRISAdapter& risAdapter, bool offlineEnvironment, QString file,
                                                  bool importEverything)
{
    CCommandExecutorFactory factory(risAdapter, risInterface, serviceMode, offlineEnvironment, true, false);
    factory.setRestoreCaller(true);
    QList<QSharedPointer<CHIntent> > list{parameter(QStringLiteral("FILENAME"), file, true)};
    if (importEverything)
        list.append(parameter(QStringLiteral("importeverything"), QString(), false));
    QSharedPointer<CCommandExecutor> executor;
    int result = 1;
    if (factory.create(CMD_IMPORTCONFIG, list, executor, false) && executor)
        result = executor->execute();
    else
        OXU_LOG(LOG_INFO, QStringLiteral("Unable to create import command executor object"));
    if (result != 0)
        OXU_LOG(LOG_INFO, QStringLiteral("Unable to import settings from backup"));
    return result;
}

// Passes returnCode on as the oxureturncode parameter of the queued update command and returns
// that command's result. A result of 1 can also mean that the executor was not created.
int CZQTOOLSApplication::deployFinishForKestrel(bool kestrelMode, CRISInterface& risInterface, CRISAdapter& risAdapter,
                                                bool offlineEnvironment, QString returnCode)
{
    const QList<QSharedPointer<CHIntent> > list{parameter(QStringLiteral("oxureturncode"), returnCode, true)};
    CCommandExecutorFactory factory(risAdapter, risInterface, false, offlineEnvironment, false, kestrelMode);
    QSharedPointer<CCommandExecutor> executor;
    if (!factory.create(CMD_KELQUEUEDUPDATE, list, executor, false) || !executor) {
        OXU_LOG(LOG_INFO, QStringLiteral("kelqueuedupdate command executor object creation failed"));
        return 1;
    }
    OXU_LOG(LOG_INFO, QStringLiteral("kelqueuedupdate object creation successful"));
    return executor->execute();
}

// Returns 0 only when a backup was really imported. An unreadable backup and a namespace that
// already exists both give 1, so 1 doesn't have to mean an error.
int CZQTOOLSApplication::restoreProvider(bool serviceMode, CRISInterface& risInterface, CRISAdapter& risAdapter,
                                         bool offlineEnvironment)
{
    // Imported with every internal entry: never a file another user could
    // have put there or changed.
    const QString file = installingbackup::path();
    QString why;
    if (!installingbackup::readable(why)) {
        // An empty reason means there is nothing to report, and the method leaves without a log
        // line.
        if (!why.isEmpty())
            OXU_LOG(LOG_ERROR, QStringLiteral("The settings backup %1 is not read back: %2").arg(file, why));
        return 1;
    }
    int result = 1;
    // An existing namespace is left as it is, so the backup can't overwrite live settings.
    if (!risAdapter.doesZQOXUNameSpaceExists()) {
        result = importSettingsFromBackup(serviceMode, risInterface, risAdapter, offlineEnvironment, file, true);
    }
    // Done whatever the import returned and also when none was needed, so that a later start
    // doesn't bring back outdated settings.
    CGlobal::deleteFile(file);
    return result;
}

// Handles two cases. A provider that is not 2.5.0 is removed and its settings are imported again
// from a backup. With a current provider, a host that is online but still has OperationMode
// "Offline" gets its backup back and is set to "Online". When neither applies it returns 1.
int CZQTOOLSApplication::migrateProvider(bool serviceMode)
{
    const QString type = m_risInterface.getZQOXUProviderType();
    if (type.isEmpty()) {
        OXU_LOG(LOG_INFO, QStringLiteral("Could not read provider type from KEL"));
        return 1;
    }
    // The version may be written with dots or with underscores inside the type string; both count
    // as current.
    const bool current = type.contains(QLatin1String("2.5.0")) || type.contains(QLatin1String("2_5_0"));
    if (!current) {
        // Has to be read while the old provider is still registered, like the export that depends
        // on it.
        const bool selfUpdate = m_risInterface.getBool(ZQTOOLS_NS, QStringLiteral("IsSelfUpdate"));
        OXU_LOG(LOG_INFO, QStringLiteral("Self Update flag on RIS is %1").arg(selfUpdate ? 1 : 0));
        if (selfUpdate) {
            // The old namespaces are read before the removal drops them.
            if (ensureWorkFolder()) {
                QSharedPointer<CCommandExecutor> exporter =
                    CCommandExecutorFactory::formExportConfigCommandExecutorObject(
                        serviceMode, true, QStringLiteral("backup_cfg_selfupdate.dat"), m_risInterface, true);
                if (exporter)
                    exporter->execute();
            } else {
                // Without the folder the export's target would be outside it.
                OXU_LOG(LOG_INFO, QStringLiteral("Unable to create the work folder for the self-update backup"));
            }
        }
        OXU_LOG(LOG_INFO, QStringLiteral("Provider Migration: Removing OXU external provider"));
        // Read before the removal for the same reason: it later decides which backup file is used.
        const QString oldVersion = m_risInterface.getString(ZQTOOLS_NS, QStringLiteral("ServiceVersion"));
        const RetCode removed = m_risAdapter.deregisterZQToolsNS();
        if (removed != 0) {
            // A failed removal ends the migration with the adapter's code, before any namespace is
            // uninitialised or any backup imported.
            OXU_LOG(LOG_ERROR, QStringLiteral("Failed to remove the OXU external Provider"));
            return removed;
        }
        OXU_LOG(LOG_INFO, QStringLiteral("Successfully removed OXU external Provider"));
        m_risInterface.unInitialize(ZQTOOLS_NS);
        m_risInterface.unInitialize(ZQTOOLS_SETTINGS_NS);
        m_risInterface.unInitialize(ZQTOOLS_SYSTEM_INVENTORY_NS);
        OXU_LOG(LOG_INFO, QStringLiteral("Importing settings from backup"));
        // A self-update backup in the work folder goes before the configured one. Its existence
        // alone decides, not the flag read above, because the export may have been skipped or have
        // failed.
        const QString selfUpdateBackup = workFolderFile(QStringLiteral("backup_cfg_selfupdate.dat"));
        if (QFileInfo::exists(selfUpdateBackup)) {
            const int result = importSettingsFromBackup(serviceMode, m_risInterface, m_risAdapter,
                                                        m_offlineEnvironment, selfUpdateBackup, false);
            // The flag is cleared whatever the import returned, so the next migration doesn't take
            // itself for a self-update.
            m_risInterface.setBool(ZQTOOLS_NS, QStringLiteral("IsSelfUpdate"), false);
            return result;
        }
        QString file = CHostSettings::text(HostKey::ConfigBackupFile);
        // For an old version such as 2.4.1, backup_cfg.dat in the work folder is preferred if it
        // exists; otherwise the configured backup file stays the choice.
        if (isProviderOXULowerThan250(oldVersion)) {
            OXU_LOG(LOG_INFO, QStringLiteral("Provider version is lower than 250"));
            const QString older = workFolderFile(QStringLiteral("backup_cfg.dat"));
            if (QFileInfo::exists(older))
                file = older;
        }
        return importSettingsFromBackup(serviceMode, m_risInterface, m_risAdapter, m_offlineEnvironment, file, false);
    }

    const QString operationMode = m_risInterface.getString(ZQTOOLS_SETTINGS_NS, QStringLiteral("OperationMode"));
    // Everything below is meant for a host that has come back online with "Offline" still stored.
    // An offline environment, or any other stored mode, has nothing to restore.
    if (m_offlineEnvironment || operationMode.compare(QLatin1String("Offline"), Qt::CaseInsensitive) != 0)
        return 1;
    QString backup = CHostSettings::text(HostKey::ConfigBackupFile);
    QString content;
    // A configured backup that is missing, unreadable or empty is replaced by the one in the work
    // folder. The content is read only for this test; the import opens the file by its path.
    if (!QFileInfo::exists(backup) || !CGlobal::readFromFile(content, backup) || content.isEmpty())
        backup = workFolderFile(QStringLiteral("backup_cfg.dat"));
    if (!QFileInfo::exists(backup)) {
        // No backup anywhere: the namespaces are initialised instead, the settings one only if the
        // root succeeded. The result is still 1, since nothing was imported.
        CZQToolsNS root;
        if (m_risAdapter.initZQToolsNS(root) != 0) {
            OXU_LOG(LOG_ERROR, QStringLiteral("Failed to initiate ZQToolsNS"));
        } else {
            CZQToolsSettingsNS settings;
            if (m_risAdapter.initZQToolsSettingsNS(settings) != 0)
                OXU_LOG(LOG_ERROR, QStringLiteral("Failed to initiate ZQToolsSettingsNS"));
        }
        return 1;
    }
    OXU_LOG(LOG_INFO, QStringLiteral("Importing settings from backup"));
    m_risInterface.setRequestState(RequestState::Idle);
    const int result =
        importSettingsFromBackup(serviceMode, m_risInterface, m_risAdapter, m_offlineEnvironment, backup, false);
    // Only a successful import switches the mode. After a failure this step leaves "Offline" in
    // place, so a later call can try again.
    if (result == 0)
        m_risInterface.setString(ZQTOOLS_SETTINGS_NS, QStringLiteral("OperationMode"), QStringLiteral("Online"));
    return result;
}
