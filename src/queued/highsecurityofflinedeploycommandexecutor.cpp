// CHighSecurityOfflineDeployCommandExecutor: admission, the floppy search, the
// copy into the staging folder and the walk of the sequence.
#include "src/queued/highsecurityofflinedeploycommandexecutor.h"

#include "common/src/constants.h"
#include "common/src/global.h"
#include "common/src/hostsettings.h"
#include "common/src/logger.h"
#include "common/src/stagingfolder.h"
#include "src/engine/isomounter.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QThread>

namespace {

// Walks a deployment sequence found on a mounted floppy: it reads the entries, makes the staging
// folder ready, copies the listed files there and goes through the entries in order. The steps
// depend on each other, because the copy needs a prepared folder and the walk looks only at what
// the copy put there. Each failed step before the walk ends the command, while a file missing
// during the walk costs only its own entry.
const QString kInstallSetFile = QStringLiteral("installset.json");

// Information that also goes to the server health log.
void logForHealthLog(const QString& message)
{
    if (CGlobal::gp_logger)
        CGlobal::gp_logger->postLog(CGlobal::g_gLogFilepath, CLogger::LOG_INFO, QByteArray(__FILE__), __LINE__,
                                    message, 7);
}

bool isPlainName(const QString& name)
{
    // A name with a slash, or one of the two dot names, would lead out of the folder it is joined
    // to. The stale-copy removal relies on this test before it deletes anything.
    return !name.isEmpty() && name != QLatin1String(".") && name != QLatin1String("..")
        && !name.contains(QLatin1Char('/'));
}

}  // namespace

CHighSecurityOfflineDeployCommandExecutor::CHighSecurityOfflineDeployCommandExecutor(bool autoMode, bool silent,
                                                                                     CRISInterface& risInterface,
                                                                                     bool offlineEnvironment)
    : CCommandExecutor(autoMode, silent, risInterface), m_offlineEnvironment(offlineEnvironment)
{
}

bool CHighSecurityOfflineDeployCommandExecutor::isCommandAllowed()
{
    if (m_offlineEnvironment)
        return true;
    OXU_LOG(LOG_INFO, QStringLiteral("This command is not supported; it is supported only in offline mode"));
    return false;
}

qint64 CHighSecurityOfflineDeployCommandExecutor::waitMilliseconds(int seconds)
{
    // Zero and negative seconds give 0, which the caller takes as no wait. The widening comes
    // before the multiplication: 3000000 seconds become 3000000000 ms, which a 32-bit int cannot
    // hold.
    return seconds > 0 ? static_cast<qint64>(seconds) * 1000 : 0;
}

void CHighSecurityOfflineDeployCommandExecutor::wait(qint64 ms)
{
    QElapsedTimer timer;
    timer.start();
    // The time left is measured anew on each pass, so time spent in event handlers counts towards
    // the wait. With ms = 120 and idle events the sleeps are about 50, 50 and 20.
    for (qint64 left = ms; left > 0; left = ms - timer.elapsed()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, static_cast<int>(qMin<qint64>(left, 50)));
        // A handler may run past the end of the wait; the lower bound 0 keeps the negative
        // remainder from turning into a huge unsigned sleep.
        QThread::msleep(static_cast<unsigned long>(qBound<qint64>(0, ms - timer.elapsed(), 50)));
    }
}

void CHighSecurityOfflineDeployCommandExecutor::deployComponent(QString stagingDir, QString fileName,
                                                                QStringList parameters)
{
    Q_UNUSED(stagingDir)
    logForHealthLog(
        QStringLiteral("Deploying component (%1) with parameters (%2)").arg(fileName, parameters.join(QLatin1Char(' '))));
}

bool CHighSecurityOfflineDeployCommandExecutor::copyComponents(const QString& source, const QString& staging,
                                                               const QList<InstallSetEntry>& entries)
{
    QStringList names;
    for (const InstallSetEntry& entry : entries) {
        // The name joins the copy list before the checks below, which decide only whether a stale
        // copy is removed.
        names.append(entry.fileName);
        // A copy left by an earlier run would make the copy fail (copies do not
        // overwrite); it is replaced only when the source still has the file.
        if (!isPlainName(entry.fileName) || !QFileInfo(QDir(source).filePath(entry.fileName)).isFile())
            continue;
        // A link is tested for on its own because exists() follows it and is false for a dangling
        // one. Removing a link takes away the link and not its target; a real folder of that name
        // stays.
        const QFileInfo stale(QDir(staging).filePath(entry.fileName));
        if (stale.isSymLink() || (stale.exists() && !stale.isDir()))
            QFile::remove(stale.filePath());
    }
    return CGlobal::copyFolder(source, staging, names, false, false, false, QStringList(),
                               static_cast<int>(CHostSettings::number(HostKey::OfflineDeployCopyLimit)));
}

int CHighSecurityOfflineDeployCommandExecutor::execute()
{
    if (!isCommandAllowed())
        return 1;

    QString mountPath;
    // Two different failures: false means the search itself failed, while true with an empty path
    // means that no mount had the file.
    if (!CISOMounter::findFloppyMountedPath(mountPath, {kInstallSetFile})) {
        OXU_LOG(LOG_ERROR, QStringLiteral("Unable to detect floppy mount location"));
        return 1;
    }
    if (mountPath.isEmpty()) {
        OXU_LOG(LOG_ERROR, QStringLiteral("Could not find the %1 file in all available mount paths").arg(kInstallSetFile));
        return 1;
    }
    logForHealthLog(QStringLiteral("Floppy mounted at %1").arg(mountPath));

    const QString installSet = QDir(mountPath).filePath(kInstallSetFile);
    QList<InstallSetEntry> entries;
    getComponentListFromInstallSet(installSet, entries);
    if (entries.isEmpty()) {
        // An empty list does not tell an unreadable file from one without usable entries, so the
        // file is read a second time to choose the message.
        QString content;
        if (CGlobal::readFromFile(content, installSet))
            OXU_LOG(LOG_ERROR, QStringLiteral("No component found in installset.json or error while parsing file; "
                                              "file content: %1")
                                   .arg(content));
        else
            OXU_LOG(LOG_ERROR, QStringLiteral("Could not read the file %1").arg(installSet));
        return 1;
    }

    const QDir boot(CHostSettings::text(HostKey::OfflineBootMount));
    const QString packages = boot.filePath(QStringLiteral("packages"));
    const QString source =
        QFileInfo(packages).isDir() ? packages : boot.filePath(QStringLiteral("zq/swpackages"));
    QString work;
    CGlobal::getTempDir(work);
    const QString staging = QDir(work).filePath(STAGING_DIRECTORY_NAME);
    // The components run from here: the folder is made or adopted by the
    // staging-folder rules, and checked again before each one runs.
    const CStagingFolder::Outcome prepared = CStagingFolder::prepare(staging);
    if (prepared != CStagingFolder::Outcome::Ready) {
        OXU_LOG(LOG_ERROR, QStringLiteral("The staging directory %1 cannot be used: %2")
                               .arg(staging, CStagingFolder::outcomeText(prepared)));
        return 1;
    }
    if (!copyComponents(source, staging, entries)) {
        OXU_LOG(LOG_ERROR, QStringLiteral("Unable to copy folder"));
        return 1;
    }

    for (const InstallSetEntry& entry : entries) {
        // The test comes before the wait, so an entry whose file is absent is neither logged as
        // deployed nor waited for.
        if (!QFileInfo(QDir(staging).filePath(entry.fileName)).isFile()) {
            OXU_LOG(LOG_ERROR,
                    QStringLiteral("Component %1 do not exist in the staging directory").arg(entry.fileName));
            continue;
        }
        // Repeated for every entry because waits of earlier entries may lie between, and the
        // folder can change meanwhile. A refusal here ends the whole walk, not just this entry.
        const CStagingFolder::Outcome usable = CStagingFolder::checkForUse(staging);
        if (usable != CStagingFolder::Outcome::Ready) {
            OXU_LOG(LOG_ERROR, QStringLiteral("The staging directory %1 cannot be used: %2")
                                   .arg(staging, CStagingFolder::outcomeText(usable)));
            return 1;
        }
        deployComponent(staging, entry.fileName, entry.executionParameters.split(QLatin1Char(' ')));
        const qint64 ms = waitMilliseconds(entry.waitTimeSeconds);
        if (ms > 0)
            wait(ms);
    }
    return 1;
}
