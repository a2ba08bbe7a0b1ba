// CInstall, the component logs and exit codes: the shared component log that
// the agent and the components' installers write, the per-component log files
// under the work folder, the maps from installer exit codes to outcomes, and
// the firmware package's entry point.
#include "src/queued/install.h"

#include "common/src/childprocess.h"
#include "common/src/constants.h"
#include "common/src/global.h"
#include "common/src/hostsettings.h"
#include "common/src/logger.h"
#include "src/queued/install_paths.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QProcess>
#include <QTextStream>

namespace {

// The one place that names the shared log, so configureComponentLog, which adds to it, and
// getCompUpdateLog, which reads it back, work on the same file. The path is taken from the host
// settings at each call and not kept.
QString componentLogPath()
{
    return CHostSettings::text(HostKey::ComponentLog);
}

// Control characters that would garble a log shown in the processor's pages;
// backspace, tab, line feed, vertical tab and carriage return stay.
bool isDroppedControl(ushort c)
{
    return c <= 7 || c == 12 || (c >= 14 && c <= 31) || c == 127;
}

}  // namespace

// Must run before the installer writes: getCompUpdateLog cuts the log at the last mark, so without
// a new one it would return the previous component's section as well. The file is opened for
// appending, which keeps the earlier sections.
int CInstall::configureComponentLog(QString componentFile)
{
    int result = 0;
    const QString path = componentLogPath();
    const QString folder = QFileInfo(path).absolutePath();
    // A folder that cannot be made does not end the call. The open is still tried, and result
    // keeps the 1 whatever comes of it.
    if (!QDir(folder).exists() && !QDir().mkpath(folder)) {
        OXU_LOG(LOG_ERROR, QStringLiteral("Unable to create directory path %1.").arg(folder));
        result = 1;
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text)) {
        OXU_LOG(LOG_ERROR, QStringLiteral("Unable to open/create file %1.").arg(path));
        return 1;
    }
    QString mark = LOG_ENTRY_TAG;
    // Only a package file gets the source and date lines; for other components the mark stands
    // alone.
    if (componentFile.endsWith(QLatin1String(".rpm"), Qt::CaseInsensitive))
        mark += QStringLiteral("\n\nSource:   %1\nLog Date: %2\n\n")
                    .arg(componentFile, QLocale::system().toString(QDateTime::currentDateTime(), QLocale::ShortFormat));
    const QByteArray bytes = mark.toUtf8();
    // QFile buffers what it is given, so a full disk may show only at the flush. The size is
    // compared in UTF-8 bytes, not characters, because a file name may hold characters of several
    // bytes.
    const bool written = file.write(bytes) == bytes.size() && file.flush();
    file.close();
    if (!written || file.error() != QFileDevice::NoError) {
        OXU_LOG(LOG_ERROR, QStringLiteral("Unable to open/create file %1.").arg(path));
        return 1;
    }
    return result;
}

// Returns what follows the last mark, so it belongs after the installer has ended. The whole log
// is read into memory first, and the control characters are filtered from the result whichever way
// it came about.
QString CInstall::getCompUpdateLog()
{
    QString text = NO_LOG_TAG;
    QFile file(componentLogPath());
    // Read as it stands: a carriage return is one of the characters kept.
    if (file.open(QIODevice::ReadOnly)) {
        const QString all = QString::fromUtf8(file.readAll());
        // Without a mark the whole log is returned with the mark put in front, so the text of a
        // readable log starts with LOG_ENTRY_TAG in both cases.
        const int at = all.lastIndexOf(LOG_ENTRY_TAG);
        text = LOG_ENTRY_TAG + (at < 0 ? all : all.mid(at + LOG_ENTRY_TAG.size()));
    }
    QString clean;
    clean.reserve(text.size());
    for (const QChar c : text)
        if (!isDroppedControl(c.unicode()))
            clean.append(c);
    return clean;
}

// Each call replaces the component's earlier log file instead of adding to it.
int CInstall::generateComponentLogFile(QString componentFile, QString logText)
{
    // The name is cut at the first ".zip", in lower case only: "fw.zip" gives "fw.log", while
    // "fw.ZIP" gives "fw.ZIP.log". Names that are equal up to that point share one log file.
    const int zip = componentFile.indexOf(QLatin1String(".zip"));
    const QString name = (zip < 0 ? componentFile : componentFile.left(zip)) + QStringLiteral(".log");
    const QString work = CGlobal::g_engineTmpDir.absolutePath();
    QString folder = QDir(work).filePath(QStringLiteral("localhost"));
    // When the subfolder cannot be made the log goes straight into the work folder, and the
    // containment check below then uses that folder.
    if (!QDir().mkpath(folder))
        folder = work;
    const QString path = QDir(folder).absoluteFilePath(name);
    // The name comes with the component: it must not lead out of the folder.
    if (!installpaths::isPlainFileName(componentFile) || !installpaths::liesStrictlyInside(path, folder)) {
        OXU_LOG(LOG_WARN, QStringLiteral("Not able to open component log file [%1] to write the log").arg(path));
        return 1;
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        OXU_LOG(LOG_WARN, QStringLiteral("Not able to open component log file [%1] to write the log").arg(path));
        return 1;
    }
    QTextStream out(&file);
    // Without a set codec the stream would encode by the locale, and characters outside it would
    // be lost.
    out.setCodec("UTF-8");
    out << logText;
    // The stream has a buffer of its own, which must reach the file before the file is closed.
    // Both are then asked for errors, as either may hold the failed write.
    out.flush();
    file.close();
    if (out.status() != QTextStream::Ok || file.error() != QFileDevice::NoError) {
        OXU_LOG(LOG_WARN, QStringLiteral("Not able to write the component log file [%1]").arg(path));
        return 1;
    }
    return 0;
}

// The enum has int as its fixed underlying type, so a cast exit code without an enumerator is
// still a valid value: 5 matches no case and falls through to the failure below the switch.
QString CInstall::mapReturnCode(eCompExitStatus code, commonExitStatus& status)
{
    switch (code) {
    case COMP_SUCCESS: status = SUCCESS; return UpdateSuccessOnly;
    case COMP_REBOOT_REQUIRED: status = SUCCESS_REBOOT_REQUIRED; return UpdateRebootRequired;
    case COMP_UP_TO_DATE: status = ALREADY_UP_TO_DATE; return UpToDate;
    }
    status = FAILED;
    return UpdateFailed;
}

// Kept apart from mapReturnCode because the same number differs in meaning: 2 is "reboot required"
// here but "up to date" there, and 1 is a failure here but "reboot required" there.
QString CInstall::mapReturnCodeSWRPM(eCompExitStatusSwRpm code, commonExitStatus& status)
{
    switch (code) {
    case SWRPM_SUCCESS: status = SUCCESS; return UpdateSuccessOnly;
    case SWRPM_REBOOT_REQUIRED: status = SUCCESS_REBOOT_REQUIRED; return UpdateRebootRequired;
    }
    status = FAILED;
    return UpdateFailed;
}

// Sets the outcome only; unlike the two maps above it yields no message id.
void CInstall::mapESXiReturnCode(int code, commonExitStatus& status)
{
    switch (code) {
    case 0: status = SUCCESS; break;
    case 1: status = SUCCESS_REBOOT_REQUIRED; break;
    // 3 is up to date too (the parser names it so): not a failure.
    case 2:
    case 3: status = ALREADY_UP_TO_DATE; break;
    default: status = FAILED; break;
    }
}

// flag is only ever raised here, never cleared, so the caller has to start it as false.
QString CInstall::getReturnCode(QSharedPointer<QProcess> process, commonExitStatus& status, bool& flag,
                                bool softwareRpm)
{
    // This exit leaves status and flag as the caller set them, so status must already hold a
    // fitting value before the call.
    if (!process || process->exitStatus() == QProcess::CrashExit || process->exitCode() == -1)
        return UpdateFailed;
    int code = process->exitCode();
    if (softwareRpm) {
        if (code == 1)
            flag = true;
        const QString marker = CHostSettings::text(HostKey::RpmRebootRequiredFlag);
        // A package can exit with 0 and ask for the reboot through the marker file. The marker is
        // removed once seen, or the next package that exits with 0 would be reported as needing a
        // reboot too. Code 0 with the marker becomes 2, which maps to SUCCESS_REBOOT_REQUIRED.
        if (code == 0 && QFileInfo::exists(marker)) {
            QFile::remove(marker);
            code = SWRPM_REBOOT_REQUIRED;
        }
        return mapReturnCodeSWRPM(static_cast<eCompExitStatusSwRpm>(code), status);
    }
    // These codes raise flag and are still mapped as failures: 3 gives flag true, status FAILED
    // and UpdateFailed.
    if (code == 3 || code == 7)
        flag = true;
    return mapReturnCode(static_cast<eCompExitStatus>(code), status);
}

// Lists the package's files with rpm, without installing it, and picks the entry point by the
// ending of the path. entryKind and entryPath are written only when one is found.
bool CInstall::getFWRPMEntryPoint(QString rpmFile, QString& entryKind, QString& entryPath)
{
    const QString program = CHostSettings::text(HostKey::RpmCommand);
    const QString shown = QStringLiteral("%1 -qlp %2").arg(program, rpmFile);
    CChildProcess::Options o;
    o.program = QFile::encodeName(program);
    // rpm's query expands macros and globs in a name: taken literally.
    const QString literal = QFileInfo(rpmFile).absoluteFilePath().replace(QLatin1Char('%'), QStringLiteral("%%"));
    o.args = {QByteArrayLiteral("-qlp"), QByteArrayLiteral("--noglob"), QByteArrayLiteral("--"), literal.toUtf8()};
    o.input = CChildProcess::Input::Null;
    o.error = CChildProcess::Output::Null;
    o.startTimeoutMs = CHostSettings::number(HostKey::ProcessStartTimeout);
    o.timeoutMs = CHostSettings::number(HostKey::ComponentRpmListTimeout);
    const CChildProcess::Result r = CChildProcess::run(o);
    // Started but not finished is told apart from a failed start or an abnormal end only by the
    // logged message; the caller gets true for both.
    if (r.started && !r.finished) {
        OXU_LOG(LOG_ERROR, QStringLiteral("Firmware RPM's zqsetup determination has failed for the package %1").arg(rpmFile));
        return true;
    }
    if (!r.started || !r.exitedNormally()) {
        OXU_LOG(LOG_ERROR, QStringLiteral("%1 failed ").arg(shown));
        return true;
    }

    // The last line of each kind; the kinds rank in this order.
    const QStringList kinds{QStringLiteral("setup"), QStringLiteral(".setup"), QStringLiteral("zqsetup"),
                            QStringLiteral(".zqsetup")};
    QString found[4];
    for (const QString& raw : QString::fromUtf8(r.output).split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        // The longest ending is tested first, since a path ending in ".zqsetup" also ends in
        // "zqsetup" and "setup" and would otherwise be filed under the wrong kind.
        if (line.endsWith(QLatin1String(".zqsetup")))
            found[3] = line;
        else if (line.endsWith(QLatin1String("zqsetup")))
            found[2] = line;
        else if (line.endsWith(QLatin1String(".setup")))
            found[1] = line;
        else if (line.endsWith(QLatin1String("setup")))
            found[0] = line;
    }
    // Rank decides, not the order of the listing: with "/a/zqsetup" and "/a/setup" both present,
    // "/a/setup" is returned with the kind "setup".
    for (int i = 0; i < 4; ++i) {
        if (!found[i].isEmpty()) {
            entryKind = kinds[i];
            entryPath = found[i];
            return false;
        }
    }
    OXU_LOG(LOG_ERROR, QStringLiteral("Firmware RPM's entry point is missing in the package %1.").arg(rpmFile));
    return true;
}
