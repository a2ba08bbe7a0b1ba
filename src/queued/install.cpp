// CInstall, deploying one component: the payload search through the nested
// zips, the bundle and ".vmexe" runs with their one retry, the outcome and the
// clean-up of the staging folder. Called by the queued-update executor.
#include "src/queued/install.h"

#include "common/src/childprocess.h"
#include "common/src/constants.h"
#include "common/src/fd.h"
#include "common/src/global.h"
#include "common/src/hostsettings.h"
#include "common/src/logger.h"
#include "src/engine/esxclioutputparser.h"
#include "src/queued/install_paths.h"
#include "src/queued/installerrun.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using installpaths::isPlainFileName;
using installpaths::liesStrictlyInside;

// Entries that also go to the server health log (category 7).
#define INSTALL_LOG_HEALTH(level, message)                                                                \
    do {                                                                                                  \
        if (CGlobal::gp_logger)                                                                           \
            CGlobal::gp_logger->postLog(CGlobal::g_gLogFilepath, CLogger::level, QByteArray(__FILE__), __LINE__, \
                                        (message), 7, 3);                                                 \
    } while (0)

namespace {

// Deploys one component from its downloaded zip. The search unpacks the zip level by level until
// it meets an installer or a zip that passes validation, then the matching run method carries it
// out, at most twice, and an Attempt record takes the outcome back to the close of the run. Child
// processes started here go through one recording wrapper, and the parser member is shared by the
// runs, so it is cleared before each result is read. Extracted files and console logs lie below
// the first extraction folder, so the clean-up has to come last.
QString withoutAll(QString text, const QString& piece)
{
    return text.remove(piece);
}

// Every run is recorded while it lasts, so a later process finds what an
// ended one left running; none starts while such a run still goes on.
CChildProcess::Result runRecorded(CChildProcess::Options o)
{
    // An interrupted settling means that nothing may be started now, so the caller gets a default
    // Result and the program is not launched.
    if (CInstallerRun::settleEarlier() == CInstallerRun::Settled::Interrupted)
        return CChildProcess::Result();
    const qint64 limit = o.timeoutMs;
    // The record is made from the start callback, when the pid is first known, and carries the
    // time limit along with it. It is dropped only after run() has returned, so it covers the
    // whole life of the child.
    o.onStarted = [limit](long pid) { CInstallerRun::record(pid, limit); };
    const CChildProcess::Result r = CChildProcess::run(o);
    CInstallerRun::forget();
    return r;
}

// A run of a tool with standard output and error in a log file (the ">&" of
// the command's display form); not started when the file cannot be made.
CChildProcess::Result runIntoFile(const QString& program, const QStringList& args, const QString& logPath,
                                  qint64 timeoutMs)
{
    CChildProcess::Result none;
    // O_NOFOLLOW makes the open fail when the log's name is a symbolic link, so the truncation
    // cannot empty a file elsewhere. O_TRUNC drops the output of an earlier attempt, which would
    // otherwise be parsed together with the new one.
    Fd fd(::open(QFile::encodeName(logPath).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (fd.get() < 0) {
        OXU_LOG(LOG_ERROR, QStringLiteral("Unable to create the log file %1").arg(logPath));
        return none;
    }
    CChildProcess::Options o;
    o.program = QFile::encodeName(program);
    for (const QString& a : args)
        o.args.append(a.toUtf8());
    o.input = CChildProcess::Input::Null;
    o.output = CChildProcess::Output::Descriptor;
    // The descriptor is only lent to the run: fd stays in scope until runRecorded returns. Merging
    // standard error into it keeps both streams in the one file that is read back later.
    o.outputDescriptor = fd.get();
    o.error = CChildProcess::Output::Merge;
    o.startTimeoutMs = CHostSettings::number(HostKey::ProcessStartTimeout);
    o.timeoutMs = timeoutMs;
    return runRecorded(o);
}

// Logs why a run gave no result; true when it ended in time.
bool ranToEnd(const CChildProcess::Result& r, const QString& shown, qint64 timeoutMs)
{
    // Tested before finished, since a run that did not start has not finished either and would get
    // the wrong message. True says nothing about success: a run that ended with a non-zero code
    // also passes, and the caller looks at the code.
    if (!r.started) {
        OXU_LOG(LOG_ERROR, QStringLiteral("Unable to start the command (%1)").arg(shown));
        return false;
    }
    if (!r.finished) {
        OXU_LOG(LOG_ERROR, QStringLiteral("The command (%1) did not end within %2 ms and was stopped")
                               .arg(shown)
                               .arg(timeoutMs));
        return false;
    }
    return true;
}

// Leaves the owner-execute bit alone on every entry below folder (not on
// folder itself); links are left as they are.
void restrictToOwnerExecute(const QString& folder)
{
    // The names are gathered before any mode changes. Taking the read permission from a folder
    // while the iterator is still walking could hide the entries below it.
    QStringList entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        entries.append(it.next());
    // Deepest first, so a folder is still readable while its entries change.
    for (auto e = entries.crbegin(); e != entries.crend(); ++e) {
        const QByteArray name = QFile::encodeName(*e);
        struct stat st;
        // chmod follows links, so without this test a link in the unpacked component would change
        // the mode of its target, which may lie outside the folder. An entry that cannot be
        // examined is skipped as well.
        if (::lstat(name.constData(), &st) != 0 || S_ISLNK(st.st_mode))
            continue;
        // The mode is replaced, not added to: a file with 0755 ends with 0100, so only the owner's
        // execute bit is left.
        if (::chmod(name.constData(), S_IXUSR) != 0)
            OXU_LOG(LOG_ERROR, QStringLiteral("Failed to set the permissions of %1").arg(*e));
    }
}

// The installer's arguments: the bundle words followed by the passed
// parameters, or for a ".vmexe" installer the passed parameters or its defaults.
QStringList installArguments(bool installer, const QStringList& parameters)
{
    QStringList args;
    if (!installer) {
        args = CHostSettings::list(HostKey::ComponentBundleInstallArgs) + parameters;
        const QString joined = args.join(QLatin1Char(' '));
        OXU_LOG(LOG_INFO, parameters.isEmpty()
                              ? QStringLiteral("Setting the default sw component parameters %1").arg(joined)
                              : QStringLiteral("Appending passed parameters to defualt sw component parameters %1").arg(joined));
    } else if (parameters.isEmpty()) {
        // Passed parameters replace these defaults completely, unlike the bundle case above, where
        // the configured words stay in front.
        args = CHostSettings::list(HostKey::ComponentInstallerArgs);
        OXU_LOG(LOG_INFO, QStringLiteral("Setting the default hw component parameters %1").arg(args.join(QLatin1Char(' '))));
    } else {
        args = parameters;
        OXU_LOG(LOG_INFO, QStringLiteral("Setting the passed parameters %1").arg(args.join(QLatin1Char(' '))));
    }
    return args;
}

// Nothing of the component stays in the staging folder: the downloaded file
// and its first extraction folder, which holds every nested one.
void removeComponent(const QString& location, const QString& componentFile)
{
    // A failure is only logged and the folder below is still tried, so one stuck file does not
    // keep the unpacked tree in place.
    if (!CGlobal::deleteFile(QDir(location).filePath(componentFile)))
        OXU_LOG(LOG_ERROR, QStringLiteral("Failed to remove the file %1").arg(componentFile));
    const QString unpacked = location + QLatin1Char('/') + withoutAll(componentFile, QStringLiteral(".zip"));
    // For a component named ".zip" the remaining name is empty and the path would be the staging
    // folder itself; the test keeps the recursive removal away from it.
    if (!liesStrictlyInside(unpacked, location)) {
        OXU_LOG(LOG_ERROR, QStringLiteral("Not removing %1: it does not lie inside %2").arg(unpacked, location));
    } else if (QFileInfo::exists(unpacked) && !CGlobal::removeFolder(unpacked)) {
        OXU_LOG(LOG_ERROR, QStringLiteral("Failed to remove the folder %1").arg(unpacked));
    }
}

}  // namespace

// What the attempts of one component leave for the close of the run.
struct CInstall::Attempt {
    // The defaults describe a failure, so a run that returns early on the first attempt is
    // reported as failed without setting anything.
    int result = RC_QUEUE_ITEM_FAILED;
    // 100 stands for no usable result: runBundle leaves result alone when the parser hands back
    // this value.
    int resultCode = 100;
    QString messageId = UpdateFailed;
    QString consoleOutput;  // the console output last read (bundles)
    // Set back to false before each attempt; otherwise a second attempt that returns early would
    // still carry the request of the first.
    bool retryDue = false;
};

CInstall::CInstall() : m_parser(new CEsxcliOutputParser()) {}

CInstall::~CInstall()
{
    delete m_parser;
}

int CInstall::deployVMwareComponent(QString location, QString componentFile, QStringList parameters, bool,
                                    QString& componentLog, QString& messageId, long long&, int)
{
    OXU_LOG(LOG_INFO, QStringLiteral("Deploying component %1 at location %2 with parameters %3")
                          .arg(componentFile, location, parameters.join(QLatin1Char(' '))));
    // The name becomes paths inside location (and the clean-up removes them).
    if (!isPlainFileName(componentFile)) {
        // This return comes before the clean-up on purpose: removeComponent would build its paths
        // from the very name that was just refused.
        OXU_LOG(LOG_ERROR, QStringLiteral("Refusing the component %1: its name is not a plain file name").arg(componentFile));
        return RC_QUEUE_ITEM_FAILED;
    }

    int result = RC_QUEUE_ITEM_FAILED;
    // Copies of the arguments, because the search overwrites them with the payload's name and
    // folder, while the logs and the clean-up still need the component's own name and location.
    QString payloadName = componentFile;
    QString folder = location;
    if (!getOfflineBundleZip(payloadName, folder)) {
        OXU_LOG(LOG_ERROR, QStringLiteral("Failed to get the bundle zip from the component %1 located at %2")
                               .arg(payloadName, folder));
    } else {
        OXU_LOG(LOG_INFO, QStringLiteral("Component bundle identified is %1 at location %2").arg(payloadName, folder));
        const bool installer = payloadName.trimmed().endsWith(QLatin1String(".vmexe"), Qt::CaseInsensitive);
        // The piece removed is "zip" without its dot, so "comp.zip" becomes "comp." and then
        // "comp.log". The file goes into the payload's folder, below the first extraction folder,
        // and disappears with it in the clean-up.
        const QString consoleLog =
            QDir(folder).filePath(withoutAll(componentFile, QStringLiteral("zip")) + QStringLiteral("log"));
        const QString payloadPath = QDir(folder).absoluteFilePath(payloadName);

        const QStringList args = installArguments(installer, parameters);

        int attempts = 1;
        Attempt attempt;
        // Runs once, and once more if the first attempt asks for it. With code 6 both times, the
        // first pass sets attempts to 2 and the second leaves the loop although retryDue is true
        // again.
        for (;;) {
            attempt.retryDue = false;
            if (installer)
                runInstaller(componentFile, payloadPath, args, consoleLog, attempt);
            else
                runBundle(payloadPath, args, consoleLog, attempt);
            if (!attempt.retryDue || attempts == 2)
                break;
            INSTALL_LOG_HEALTH(LOG_INFO, QStringLiteral("Retrying the deployment of %1").arg(componentFile));
            attempts = 2;
        }

        INSTALL_LOG_HEALTH(LOG_INFO, QStringLiteral("Component %1 had been attempted to install %2 time(s)")
                                         .arg(componentFile)
                                         .arg(attempts));
        // The mapping works on the code of the last attempt that set one. Its status then decides
        // the item: FAILED overrides a result of 0, and any other status lets the attempt's result
        // through.
        commonExitStatus status = FAILED;
        mapESXiReturnCode(attempt.resultCode, status);
        if (installer) {
            componentLog = getCompUpdateLog();
        } else {
            // A bundle's log entry is put together here from the console output, while an
            // installer's comes from the component log that was set up before its run. The return
            // code shown is the mapped status, not the raw code.
            componentLog = LOG_ENTRY_TAG + QStringLiteral("\nComponent name : %1\n").arg(componentFile) +
                           attempt.consoleOutput + QStringLiteral("Return Code : %1").arg(static_cast<int>(status)) +
                           LOG_END_TAG;
        }
        messageId = attempt.messageId;
        if (CGlobal::gp_logger)
            CGlobal::gp_logger->postEventLog(componentLog, status, componentFile, true, 3, 1);
        // A failed outcome is a failed item, whatever the run returned.
        result = status == FAILED ? RC_QUEUE_ITEM_FAILED : attempt.result;
    }

    // Reached after success and failure alike, and only after the logs have been read, since the
    // removal takes the console log away too.
    removeComponent(location, componentFile);
    return result;
}

void CInstall::runBundle(const QString& bundlePath, const QStringList& args, const QString& consoleLog,
                         Attempt& attempt)
{
    const QString program = CHostSettings::text(HostKey::EsxcliCommand);
    // Each element is handed over as an argument of its own, so a path with spaces stays whole.
    // The joined text with ">&" is for the log only; the redirection itself is done by
    // runIntoFile.
    const QStringList all = args + QStringList{CHostSettings::text(HostKey::ComponentBundleOption), bundlePath};
    const QString shown = (QStringList(program) + all + QStringList{QStringLiteral(">&"), consoleLog}).join(QLatin1Char(' '));
    OXU_LOG(LOG_INFO, QStringLiteral("Deploying component (%1) using command (%2)").arg(bundlePath, shown));
    const qint64 limit = CHostSettings::number(HostKey::ComponentInstallTimeout);
    // An early return here or below leaves the code and message in attempt as they were: the
    // failure defaults on a first attempt, the values of the first run on a second one.
    if (!ranToEnd(runIntoFile(program, all, consoleLog, limit), shown, limit))
        return;

    QString output;
    if (!CGlobal::readFromFile(output, consoleLog)) {
        OXU_LOG(LOG_ERROR, QStringLiteral("Unable to read from console log file : [%1]").arg(consoleLog));
        return;
    }
    attempt.consoleOutput = output;
    OXU_LOG(LOG_INFO, QStringLiteral("Console output is : [%1]").arg(output));
    // The parser outlives the attempt, so results of the run before would otherwise mix with this
    // output.
    m_parser->clearResults();
    int code = 100;
    QString id;
    // The second call depends on the first: the results can be fetched only once the output has
    // been processed. The exit code of the tool is not looked at; the outcome comes from the
    // parsed text alone.
    if (m_parser->process(output, CEsxcliOutputParser::COMPONENT_INSTALL_OUTPUT) != 0 ||
        m_parser->getDeployResults(code, id) != 0) {
        OXU_LOG(LOG_ERROR, QStringLiteral("Processing esxcli console output failed"));
        return;
    }
    attempt.resultCode = code;
    attempt.messageId = id;
    // Codes other than 100 mean that a result was parsed, not that the install succeeded. With
    // code 6, result is 0 as well, and the status mapped from the code settles the item.
    if (code != 100)
        attempt.result = 0;
    // 6 and 7 ask for another attempt; whether there is one is up to the loop in
    // deployVMwareComponent, which stops after the second.
    attempt.retryDue = code == 6 || code == 7;
}

void CInstall::runInstaller(const QString& componentFile, const QString& installerPath, const QStringList& args,
                            const QString& consoleLog, Attempt& attempt)
{
    // Comes before the run because getCompUpdateLog is read afterwards, here and by the caller. If
    // it fails, the installer is not started and attempt stays unchanged.
    if (configureComponentLog(componentFile) == 1) {
        OXU_LOG(LOG_ERROR, QStringLiteral("Unable to configure component log"));
        return;
    }
    const QString shown = (QStringList(installerPath) + args + QStringList(QStringLiteral("&>/dev/null"))).join(QLatin1Char(' '));
    OXU_LOG(LOG_INFO, QStringLiteral("Deploying component (%1) using command (%2)")
                          .arg(QFileInfo(installerPath).fileName(), shown));

    // The installer runs in its own folder; the agent's working folder stays.
    CChildProcess::Options o;
    o.program = QFile::encodeName(installerPath);
    for (const QString& a : args)
        o.args.append(a.toUtf8());
    o.workDir = QFile::encodeName(QFileInfo(installerPath).absolutePath());
    o.input = CChildProcess::Input::Null;
    o.output = CChildProcess::Output::Null;
    o.error = CChildProcess::Output::Null;
    o.startTimeoutMs = CHostSettings::number(HostKey::ProcessStartTimeout);
    o.timeoutMs = CHostSettings::number(HostKey::ComponentInstallTimeout);
    const CChildProcess::Result r = runRecorded(o);

    int code = -1;  // no exit code: a plain failure, not one worth a retry
    if (ranToEnd(r, shown, o.timeoutMs)) {
        if (r.exitedNormally())
            code = r.exitCode();
        else if (!r.statusUnknown)  // the run's own log says why it is unknown
            OXU_LOG(LOG_ERROR, QStringLiteral("The command (%1) was ended by signal %2").arg(shown).arg(r.exitCode()));
    }
    m_parser->clearResults();
    // Also called with -1 after a run without an exit code, so the message is set on every path
    // that gets this far.
    m_parser->calculateMessageId(code, attempt.messageId);
    attempt.resultCode = code;
    // The exit code itself becomes the item's result, unlike a bundle, where a parsed result
    // becomes 0. An installer that exits with 3 returns 3, unless its mapped status is FAILED.
    attempt.result = code;
    attempt.retryDue = code == 6 || code == 7;

    // The installer's own output is discarded, so the console log is filled from the component log
    // instead. A failed write is logged and does not change the outcome.
    QString section = getCompUpdateLog();
    if (!CGlobal::writeToFile(section, consoleLog))
        OXU_LOG(LOG_ERROR, QStringLiteral("Unable to write the console log file %1").arg(consoleLog));
}

bool CInstall::getOfflineBundleZip(QString& payloadName, QString& folder)
{
    QString parent = folder;
    QString archive = payloadName;
    // Worked out once from the component's own name and looked for at each level: "comp.zip" gives
    // "comp.vmexe", even inside a nested zip with another name.
    const QString installerName = withoutAll(archive, QStringLiteral("zip")) + QStringLiteral("vmexe");
    // At most three levels are unpacked. If "a.zip" holds "b.zip" and that holds "c.zip", the
    // folders are "a", "a/b" and "a/b/c", each inside the one before, so removing "a" removes them
    // all.
    for (int level = 1; level < 4; ++level) {
        const QString sub = withoutAll(archive, QStringLiteral(".zip"));
        const QString extraction = QDir(parent).filePath(sub);
        const QString archivePath = QDir(parent).filePath(archive);
        // A name like ".zip" would unpack into (and later remove) parent itself.
        if (!isPlainFileName(sub) || !liesStrictlyInside(extraction, parent)) {
            OXU_LOG(LOG_ERROR, QStringLiteral("Refusing to unpack %1: its folder %2 does not lie inside %3")
                                   .arg(archivePath, extraction, parent));
            return false;
        }
        if (!QDir(parent).mkpath(sub)) {
            OXU_LOG(LOG_ERROR, QStringLiteral("Failed to create a sub directory %1 inside %2 directory %2")
                                   .arg(sub, QDir(parent).absolutePath()));
            return false;
        }
        if (CGlobal::unzipComponent(archivePath, extraction) != 0) {
            OXU_LOG(LOG_ERROR, QStringLiteral("Failed to unzip the component %1 to directory %2").arg(archivePath, extraction));
            return false;
        }
        // The installer is looked for before a nested zip, so it wins when a level holds both, and
        // no validation is run for it.
        if (QFileInfo(QDir(extraction).filePath(installerName)).isFile()) {
            payloadName = installerName;
            folder = extraction;
            // Changes the entries below the folder but not the folder itself, where the console
            // log still has to be created.
            restrictToOwnerExecute(extraction);
            return true;
        }
        QString zipName;
        if (CGlobal::getBundleZip(extraction, zipName) != 0) {
            OXU_LOG(LOG_ERROR, QStringLiteral("Unable find bundle zip file at location[%1]").arg(extraction));
            return false;
        }

        const QString zipPath = QDir(extraction).absoluteFilePath(zipName);
        // Written beside the zip under a name of its own: "b.zip" gets "b_validate.log", apart
        // from the console log of the later install.
        const QString validateLog =
            QDir(extraction).filePath(withoutAll(zipName, QStringLiteral(".zip")) + QStringLiteral("_validate.log"));
        const QString shown = QStringList{validateVIBCommand, zipPath, QStringLiteral(">&"), validateLog}.join(QLatin1Char(' '));
        OXU_LOG(LOG_INFO, QStringLiteral("Running command [%1] to validate the bundle file").arg(shown));
        const qint64 limit = CHostSettings::number(HostKey::ComponentValidateTimeout);
        const CChildProcess::Result r =
            runIntoFile(CHostSettings::text(HostKey::EsxcliCommand),
                        CHostSettings::list(HostKey::ComponentBundleValidateArgs) + QStringList(zipPath), validateLog, limit);
        const bool ended = ranToEnd(r, shown, limit);
        QString output;
        if (CGlobal::readFromFile(output, validateLog))
            OXU_LOG(LOG_INFO, QStringLiteral("Console output on validating bundle file is : [%1]").arg(output));
        // Exit code 0 is the only proof of a bundle. A validation that did not start, ran out of
        // time, was ended by a signal or returned another code sends the search one level deeper
        // into the same zip.
        if (ended && r.exitedNormally() && r.exitCode() == 0) {
            payloadName = zipName;
            folder = extraction;
            return true;
        }
        OXU_LOG(LOG_INFO, QStringLiteral("Zip file [%1] is not a bundle zip file").arg(zipPath));
        // The zip that did not validate becomes the archive of the next pass. payloadName and
        // folder stay untouched until something is found, so the failure messages name the
        // component as it was passed in.
        parent = extraction;
        archive = zipName;
    }
    OXU_LOG(LOG_ERROR, QStringLiteral("Component %1 at location %2 has %3 number zip nesting levels, expected zip "
                                      "nesting level is %4")
                           .arg(payloadName, folder)
                           .arg(4)
                           .arg(3));
    return false;
}
