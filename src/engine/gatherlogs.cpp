/*
 * Runs a log-gathering script as a child process, finds the archive's name in what the script
 * printed, renames that archive with the caller's prefix and hands back its path. gatherStagedLogs
 * is the guarded way in: it checks the staging folder and the staged engine files, then passes
 * control to gatherLogs, which picks the script, builds its arguments and does the rest. An
 * optional copy goes to the logs folder under the engine's work folder, where older archives are
 * pruned.
 */
#include "src/engine/gatherlogs.h"

#include "common/src/constants.h"
#include "common/src/global.h"
#include "common/src/hostsettings.h"
#include "common/src/logger.h"
#include "common/src/stagingfolder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace {

constexpr int kArchivesKept = 6;

// The program's folder as the start-up recorded it (the executable's).
QString executableFolder()
{
    // A default QDir has the path ".", so an empty or "." value means no folder was recorded; Qt's
    // own lookup then serves, which needs a QCoreApplication to exist.
    const QString bin = CGlobal::g_oxuBinDir.path();
    if (!bin.isEmpty() && bin != QLatin1String("."))
        return CGlobal::g_oxuBinDir.absolutePath();
    return QCoreApplication::applicationDirPath();
}

void pruneArchives(const QString& folder)
{
    // QDir::Time lists the newest first, so takeLast() gives the oldest. Zip and tar.gz archives
    // share one limit: with five of one and three of the other, the two oldest of the eight go.
    // The list shrinks whether or not a deletion works, so the loop ends.
    QFileInfoList kept = QDir(folder).entryInfoList(
        QStringList{QStringLiteral("*_*PUX_OXU_Logs_*.zip"), QStringLiteral("*_*PUX_OXU_Logs_*.tar.gz")}, QDir::Files,
        QDir::Time);
    while (kept.size() > kArchivesKept)
        CGlobal::deleteFile(kept.takeLast().absoluteFilePath());
}

}  // namespace

QString gatheredArchiveName(const QString& scriptOutput)
{
    // A name never carries a folder: "/" ends the token as blanks do, and the
    // name must be followed by white space or the end of the output.
    static const QRegularExpression name(
        QStringLiteral("(?:ZQPUX_Logs_|PUX_OXU_Logs_)[^\\s/]+?(?:\\.zip|\\.tar\\.gz)(?=\\s|$)"));
    // The first match wins. "Saved /x/PUX_OXU_Logs_n1.tar.gz" gives PUX_OXU_Logs_n1.tar.gz, while
    // "PUX_OXU_Logs_n1.zip.bak" gives an empty text.
    return name.match(scriptOutput).captured(0);
}

bool gatherLogs(QString prefix, bool preferEngineScript, bool keepCopy, QString engineDir, QString& archivePath,
                bool oxuLogs, bool debranded)
{
    const QString engineScript = engineDir + QLatin1Char('/') + GATHERLOGS_SCRIPT;
    const QString appFolder = executableFolder();
    const QString appScript = appFolder + QLatin1Char('/') + GATHERLOGS_SCRIPT;
    const bool engineExists = QFileInfo(engineScript).isFile();
    const bool appExists = QFileInfo(appScript).isFile();
    OXU_LOG(LOG_INFO, QStringLiteral("file exists %1\n").arg(engineExists ? 1 : 0));
    OXU_LOG(LOG_INFO, QStringLiteral("app file exists %1").arg(appExists ? 1 : 0));
    QString script, folder;
    // An engine script that exists but is not preferred is never a fallback: without a script
    // beside the executable, nothing runs.
    if (engineExists && preferEngineScript) {
        script = engineScript;
        folder = engineDir;
    } else if (appExists) {
        script = appScript;
        folder = appFolder;
    } else {
        OXU_LOG(LOG_WARN, QStringLiteral("Unable to collect logs ; gatherlogs file doesn't exist \n"));
        return false;
    }
    // Made absolute so that the script, the archive and the path handed back do not depend on the
    // current directory.
    folder = QDir(folder).absolutePath();
    script = folder + QLatin1Char('/') + GATHERLOGS_SCRIPT;

    QStringList args;
    if (debranded) {
        // canonicalPath() is empty when the folder does not exist; the engine's folder then takes
        // its place.
        QString logDir = CGlobal::g_tmpDir.canonicalPath();
        if (logDir.isEmpty()) {
            OXU_LOG(LOG_INFO, QStringLiteral("TEMP path is empty passing %1 as debuglogdir to gatherlog").arg(engineDir));
            logDir = engineDir;
        }
        logDir += QStringLiteral("/pux");
        OXU_LOG(LOG_INFO, QStringLiteral("Path for pux debug log directory: %1").arg(logDir));
        args << QStringLiteral("--debuglogdir") << logDir;
    }
    if (oxuLogs)
        args << QStringLiteral("-oxulogs");
    OXU_LOG(LOG_INFO, QStringLiteral("In gatherlogs(); programName=%1 argList=%2").arg(script, args.join(QLatin1Char(' '))));

    QByteArray out, err;
    int exitStatus = 0;
    if (!CGlobal::runProcess(folder, script, args, out, err, exitStatus,
                             static_cast<int>(CHostSettings::number(HostKey::GatherLogsTimeout)))) {
        OXU_LOG(LOG_WARN, QStringLiteral("Error while running gatherlogs process"));
        return false;
    }
    const QString archive = gatheredArchiveName(QString::fromUtf8(out));
    if (archive.isEmpty()) {
        OXU_LOG(LOG_WARN, QStringLiteral("Error while locating logs file \n"));
        return false;
    }
    const QString renamed = QStringLiteral("%1_%2").arg(prefix, archive);
    // The archive is expected directly in the script's folder, since its name was cut free of any
    // path. QFile::rename does not overwrite, so an existing file of the target name also ends in
    // failure.
    const QString target = folder + QLatin1Char('/') + renamed;
    // A name the archive did not take means there is no archive to hand on.
    if (!QFile::rename(folder + QLatin1Char('/') + archive, target)) {
        OXU_LOG(LOG_ERROR, QStringLiteral("Failed to rename the gathered logs %1 to %2").arg(archive, renamed));
        return false;
    }
    archivePath = target;
    OXU_LOG(LOG_INFO, QStringLiteral("Logs file name: %1").arg(archivePath));

    // The copy is an extra: if it fails, that is logged, the pruning still runs and the result
    // stays true, because the archive itself is in place.
    if (keepCopy) {
        const QString logs = CGlobal::g_engineTmpDir.absoluteFilePath(QStringLiteral("logs"));
        if (CGlobal::copyFolder(folder, logs, QStringList{prefix + QStringLiteral("_*PUX_OXU_Logs_*.tar.gz")}, false,
                                false, true, QStringList(), 0))
            OXU_LOG(LOG_INFO, QStringLiteral("Gatherlogs copied to %1 directory successfully\n").arg(logs));
        else
            OXU_LOG(LOG_ERROR, QStringLiteral("Gatherlogs copy failed\n"));
        pruneArchives(logs);
    }
    return true;
}

bool gatherStagedLogs(const StagedEngineCheck& check, QString prefix, bool keepCopy, QString stagingDir,
                      QString& archivePath, bool debranded)
{
    // The staged script is one of the engine's digested files: it runs only
    // after they pass again, since the staging folder may have changed since
    // the last check.
    const QFileInfo staged(stagingDir + QLatin1Char('/') + GATHERLOGS_SCRIPT);
    // exists() follows links and is false for a dangling one, so isSymLink() makes such a link go
    // through the checks too.
    const bool engineScript = staged.exists() || staged.isSymLink();
    // Nor from a folder someone else could have changed under the digest.
    if (engineScript && CStagingFolder::checkForUse(stagingDir) != CStagingFolder::Outcome::Ready) {
        OXU_LOG(LOG_ERROR, QStringLiteral("The staging directory is not trusted; engine logs not gathered"));
        return false;
    }
    // An empty check function counts as a failed verification.
    if (engineScript && (!check || check(stagingDir) != 0)) {
        OXU_LOG(LOG_ERROR, QStringLiteral("Signature verification of PUX files failed; engine logs not gathered"));
        return false;
    }
    return gatherLogs(prefix, true, keepCopy, stagingDir, archivePath, false, debranded);
}
