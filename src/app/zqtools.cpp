// zqtoolsMain: the start-up in its fixed order. A refusal ends the run "at
// once": it skips the end sequence, but is returned, never exited, so the
// application object and the guards of the entry still go. The other paths go
// through the end sequence, which copies logs in the offline environment,
// flushes the health log and closes the logger.
#include "src/app/zqtools.h"

#include "common/src/constants.h"
#include "common/src/global.h"
#include "common/src/hostsettings.h"
#include "common/src/logger.h"
#include "common/src/retcode.h"
#include "common/src/standarddescriptors.h"
#include "intent/migration/migrationsequence.h"
#include "src/app/commandlinesecrets.h"
#include "src/app/programhooks.h"
#include "src/app/serviceinstancelock.h"
#include "src/app/serviceloop.h"
#include "src/app/zqtoolsapplication.h"
#include "src/auditlog/auditloghealthsink.h"
#include "src/namespaces/blobofflinelogupload.h"

#include <QDir>
#include <QElapsedTimer>
#include <QRegularExpression>

#include <exception>
#include <optional>
#include <stdexcept>
#include <sys/stat.h>

namespace {

bool roleHas(const QString& role, const char* word)
{
    return role.contains(QLatin1String(word), Qt::CaseInsensitive);
}

void tellAndLog(const QString& text)
{
    CGlobal::printOnConsole(text, true);
    OXU_LOG(LOG_INFO, text);
}

// The outside installer's lock counts only as a regular file owned by root:
// anyone can create a file of that name in the temporary folder.
bool installerLockPresent(const QString& tempFolder)
{
    const QByteArray path =
        QFile::encodeName(QDir(tempFolder).absoluteFilePath(CHostSettings::text(HostKey::InstallerLockFile)));
    struct stat info {};
    return lstat(path.constData(), &info) == 0 && S_ISREG(info.st_mode) && info.st_uid == 0;
}

// Installs an upload for the scope and puts the previous one back after it.
class OfflineLogUploadInstall {
public:
    explicit OfflineLogUploadInstall(COfflineLogUpload* upload) : m_previous(COfflineLogUpload::install(upload)) {}
    ~OfflineLogUploadInstall() { COfflineLogUpload::install(m_previous); }
    OfflineLogUploadInstall(const OfflineLogUploadInstall&) = delete;
    OfflineLogUploadInstall& operator=(const OfflineLogUploadInstall&) = delete;

private:
    COfflineLogUpload* m_previous;
};

// The checks before the hand-over that can end the run at once: the wait for
// an upgrade, another instance, the installer at work and the installer's own
// migration. The status to end with, or none when the start goes on.
std::optional<int> refusalBeforeHandOver(const QString& role, bool service, CServiceInstanceLock& serviceLock)
{
    if (roleHas(role, "/waitforupgrade")) {
        QElapsedTimer timer;
        timer.start();
        const qint64 limit = CHostSettings::number(HostKey::WaitForUpgradeLimit);
        while (timer.elapsed() <= limit && CGlobal::isZQOXUOnDemandRunning())
            CGlobal::sleep(static_cast<int>(CHostSettings::number(HostKey::WaitForUpgradePause)));
        return 1;
    }
    if (service) {
        // One service at a time: a second one would walk the same
        // queue and take over the pid file.
        QString why;
        switch (serviceLock.take(why)) {
        case CServiceInstanceLock::Result::Taken:
            break;
        case CServiceInstanceLock::Result::HeldByAnother:
            tellAndLog(QStringLiteral("Another Instance of NOXU service is running already."));
            return 1;
        case CServiceInstanceLock::Result::Failed:
            tellAndLog(QStringLiteral("Unable to take the OXU service lock: %1").arg(why));
            return 1;
        }
    }
    QString tempFolder;
    if (!service && CGlobal::getTempPath(tempFolder)) {
        if (installerLockPresent(tempFolder) && !roleHas(role, "-installer") && !roleHas(role, "-migratedb")) {
            OXU_LOG(LOG_INFO, QStringLiteral("OXU installation is in progress, please retry the command later\n"));
            CGlobal::printOnConsole(QStringLiteral("OXU installation is in progress, please retry the command later."),
                                    true);
            return 1;
        }
        if (CGlobal::lockRunningZQToolsInstance(CGlobal::ONDEMAND_INSTANCE)) {
            tellAndLog(ANOTHER_ONDEMAND_INSTANCE_TEXT);
            return 1;
        }
    }
    // The first argument is the user's text: a password in it is never logged.
    QString shown = role;
    shown.replace(QRegularExpression(QStringLiteral("(KELPASSWORD=)\\S*"), QRegularExpression::CaseInsensitiveOption),
                  QStringLiteral("\\1") + REPLACINGSTRING);
    OXU_LOG(LOG_INFO, QStringLiteral("Arguments=%1").arg(shown));
    if (roleHas(role, "-migratedb")) {
        CMigrationSequence migration;
        if (migration.migrateDB())
            OXU_LOG(LOG_ERROR, QStringLiteral("Error While migrating database"));
        return 1;
    }
    return std::nullopt;
}

// The start-up migration and the database, then the service loop or the
// on-demand command; the run's status.
int handOver(CZQTOOLSApplication& app, bool service, bool& postHealthLog)
{
    {
        CMigrationSequence migration;
        if (migration.migrateDBESXi())
            OXU_LOG(LOG_ERROR, QStringLiteral("Error While migrating database"));
    }
    CGlobal::setDatabase();

    if (service)
        return startOnLinuxAsService();
    int status = 1;
    try {
        const int result = app.executeOnDemandMode();
        status = (result == RC_OK || result == RC_SUCCESS) ? 0 : 1;
    } catch (const std::exception& e) {
        OXU_LOG(LOG_ERROR, QStringLiteral("Application error: %1\n").arg(QString::fromUtf8(e.what())));
        CGlobal::printOnConsole(QString::fromUtf8(e.what()), true);
        postHealthLog = true;
    } catch (...) {
        OXU_LOG(LOG_ERROR, QStringLiteral("Unknown application error\n"));
        CGlobal::printOnConsole(QStringLiteral("Unknown application error"), true);
        postHealthLog = true;
    }
    if (CGlobal::unlockFileForConcurrency(CGlobal::ONDEMAND_INSTANCE) != 0)
        OXU_LOG(LOG_ERROR, QStringLiteral("Unable to release onDemand lock file\n"));
    return status;
}

}  // namespace

bool offlineEnvironmentFromEnvironment()
{
    const QByteArray value = qgetenv("MORAINE");
    bool ok = false;
    const int number = QString::fromLatin1(value).toInt(&ok, 10);
    return ok && number == 1;
}

int zqtoolsMain(int argc, char** argv)
{
    // Before any file is opened: a closed 0 to 2 would make that file the console.
    openMissingStandardDescriptors();
    // Before any child runs: a parent's ignored SIGCHLD would hide every child's end.
    restoreDefaultChildSignal();
    // Before anything else: another user can read the arguments from the process list.
    CCommandLineSecrets::take(argc, argv);
    installProgramHooks();
    CGlobal::isMk10orHigher();
    if (!CGlobal::g_isMk10orHigher) {
        CGlobal::printOnConsole(QStringLiteral("OXU is not supported on pre-Mk10(Mk9/Mk8) systems."), true);
        return 1;
    }
    const QString role = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QString();
    qputenv("LANG", "en_US.utf8");
    const bool service = roleHas(role, "/svc");
    CGlobal::isAuto = service;
    // A work folder that is not the program's own stops every command; one
    // that cannot be made leaves the run without a logger, and each road that
    // needs a file there fails at that step.
    if (!CGlobal::setAppSettings(service ? QStringLiteral("oxuservice") : QStringLiteral("oxu")))
        return 1;
    if (CGlobal::gp_logger)
        CAuditLogHealthSink::installProcessSink();
    const bool offlineEnvironment = offlineEnvironmentFromEnvironment();
    // The log copy at exit reaches the BLOB store through this upload.
    CBlobOfflineLogUpload logUpload;
    const OfflineLogUploadInstall logUploadInstalled(&logUpload);

    int status = 1;
    bool postHealthLog = false;
    // Held by the service role from its check until the process ends.
    CServiceInstanceLock serviceLock;
    {
        CZQTOOLSApplication app(argc, argv, offlineEnvironment, CGlobal::g_isMk10orHigher);
        if (CGlobal::setupCryptoLibraryFunctions() != 0) {
            OXU_LOG(LOG_ERROR, QStringLiteral("Error While loading OpenSSL library"));
            CGlobal::printOnConsole(QStringLiteral("Error While loading OpenSSL library"), true);
            CGlobal::g_writeToBlob = true;
            postHealthLog = true;
        } else {
            try {
                // At once: past the end sequence, but through the scopes above.
                if (const std::optional<int> refused = refusalBeforeHandOver(role, service, serviceLock))
                    return *refused;
                status = handOver(app, service, postHealthLog);
            } catch (const std::runtime_error& e) {
                OXU_LOG(LOG_ERROR, QStringLiteral("Caught runtime error: %1").arg(QString::fromUtf8(e.what())));
                postHealthLog = true;
                status = 1;
            }
        }
        if (CGlobal::g_writeToBlob)
            CGlobal::writeLogsToBlobForOffline(QCoreApplication::applicationDirPath(), offlineEnvironment,
                                               CGlobal::g_isMk10orHigher);
        if (postHealthLog && CGlobal::gp_logger)
            CGlobal::gp_logger->postLogsToVTL();
        CGlobal::cleanUp();
    }
    return status;
}
