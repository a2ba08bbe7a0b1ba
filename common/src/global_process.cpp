/*
 * Runs command lines through a shell, and programs directly, for the rest of the toolbox. The
 * calls fill a CChildProcess::Options, run it and translate the Result; only the detached start
 * uses QProcess and has no time limit. The int-returning calls give an exit status or signal
 * number, with 1 for a child that never started. The bool-returning ones mostly tell whether the
 * child ran to its end, so success of the command itself has to be judged from the exit code or
 * the output.
 */
#include "common/src/global.h"

#include "common/src/childprocess.h"
#include "common/src/hostsettings.h"
#include "common/src/logger.h"

#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>

#include <cerrno>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {


#define GLOBAL_LOG(level, message) OXU_LOG_TAG(level, kToolboxLogTag, message)

// Command lines may carry a URI with a user name and password: only the
// credentials are replaced, the rest of the line stays readable.
QString masked(const QString& commandLine)
{
    static const QRegularExpression credentials(QStringLiteral("(htt[ps]+://)[^\\s]*:[^\\s]*@"));
    QString text = commandLine;
    text.replace(credentials, QStringLiteral("\\1<********>"));
    return text;
}

qint64 startTimeout()
{
    return CHostSettings::number(HostKey::ProcessStartTimeout);
}

qint64 systemCommandTimeout()
{
    return CHostSettings::number(HostKey::SystemCommandTimeout);
}

QList<QByteArray> encodedArgs(const QStringList& args)
{
    QList<QByteArray> out;
    for (const QString& a : args)
        out.append(a.toUtf8());
    return out;
}

QList<QByteArray> environmentWith(const QString& name, const QString& value)
{
    // Works on a copy, so this process's own environment stays as it is. The full list is
    // returned, because it replaces the child's environment instead of adding to it; a value
    // already set under this name is overwritten.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(name, value);
    QList<QByteArray> out;
    for (const QString& entry : env.toStringList())
        out.append(QFile::encodeName(entry));
    return out;
}

// Exit status, signal number, or 1 (what a system command line returns).
int systemResult(const CChildProcess::Result& r)
{
    if (!r.started)
        return 1;
    // Exit status 9 and death by signal 9 both come out as 9 here; only the raw status in the log
    // tells them apart, as 2304 and 9.
    if (WIFEXITED(r.waitStatus))
        return WEXITSTATUS(r.waitStatus);
    if (WIFSIGNALED(r.waitStatus)) {
        const int sig = WTERMSIG(r.waitStatus);
        if (sig >= 1 && sig <= 126)
            return sig;
    }
    return 1;
}

// A run that hit its limit was killed with its process group: it reads as
// ended by SIGKILL.
int systemStatusAfter(CChildProcess::Result& r, const QString& commandText)
{
    // The limit named in the message is the system command limit, so this fits only runs that were
    // started with that limit.
    if (r.started && !r.finished) {
        GLOBAL_LOG(LOG_ERROR, QStringLiteral("The command %1 did not end within %2 ms and was stopped")
                                  .arg(masked(commandText), QString::number(systemCommandTimeout())));
        // A raw wait status holding just a signal number reads as "ended by that signal", so
        // systemResult() returns 9. The change is made in the caller's Result, which is why this
        // has to run before logSystemStatus().
        r.waitStatus = SIGKILL;
    }
    return systemResult(r);
}

void logSystemStatus(const CChildProcess::Result& r, int result)
{
    // An exit status of 3 shows as 768 here and as 3 in the next entry; -1 marks a child that
    // never started.
    const int raw = r.started ? r.waitStatus : -1;
    GLOBAL_LOG(LOG_INFO, QStringLiteral("System command completed with return code (%1)").arg(raw));
    GLOBAL_LOG(LOG_INFO, QStringLiteral("The operation return code is : (%1)").arg(result));
}

CChildProcess::Options shellLine(const QByteArray& commandLine)
{
    CChildProcess::Options o;
    o.program = QFile::encodeName(CHostSettings::text(HostKey::SystemShell));
    // The whole line is one argument, which the shell then splits and expands, so quoting is up to
    // whoever builds the line. The three standard channels are left for the caller to set.
    o.args = {QByteArrayLiteral("-c"), commandLine};
    o.startTimeoutMs = startTimeout();
    o.timeoutMs = systemCommandTimeout();
    return o;
}

}  // namespace

int CGlobal::executeSystemCommand(QString command, bool log)
{
    CChildProcess::Options o = shellLine(command.toLatin1());
    o.input = CChildProcess::Input::Null;
    o.output = CChildProcess::Output::Inherit;
    o.error = CChildProcess::Output::Inherit;
    CChildProcess::Result r = CChildProcess::run(o);
    const int result = systemStatusAfter(r, command);
    if (log)
        logSystemStatus(r, result);
    return result;
}

// The command text serves only the log entries; what runs is the program with its argument list,
// without a shell. A given output array is overwritten on failure too, and its content is not
// trimmed.
int CGlobal::executeProgram(const QString& commandText, const QString& program, const QStringList& args, bool log,
                            QByteArray* output, bool quiet, bool mergeErrors)
{
    CChildProcess::Options o;
    o.program = QFile::encodeName(program);
    o.args = encodedArgs(args);
    o.startTimeoutMs = startTimeout();
    o.timeoutMs = systemCommandTimeout();
    o.input = CChildProcess::Input::Null;
    o.output = output ? CChildProcess::Output::Capture
                      : (quiet ? CChildProcess::Output::Null : CChildProcess::Output::Inherit);
    o.error = quiet ? CChildProcess::Output::Null : CChildProcess::Output::Inherit;
    // Set last so that it overrides quiet: with both given, standard error still lands in the
    // captured output. Without an output array the merge request has no effect.
    if (output && mergeErrors)
        o.error = CChildProcess::Output::Merge;
    CChildProcess::Result r = CChildProcess::run(o);
    if (!r.started)
        GLOBAL_LOG(LOG_ERROR, QStringLiteral("Could not start %1").arg(masked(commandText)));
    const int result = systemStatusAfter(r, commandText);
    if (output)
        *output = r.output;
    if (log)
        logSystemStatus(r, result);
    return result;
}

// Returns false only when the output file cannot be opened. A command that fails, or is stopped at
// its limit, still gives true with whatever it had written by then. The string list is ignored.
bool CGlobal::execute(QString command, QByteArray& output, QString outputFile, QStringList, bool removeFile)
{
    // The null device must never be deleted, even when the caller asks for removal.
    const bool ownFile = removeFile && !outputFile.endsWith(QLatin1String("/dev/null"));
    if (ownFile && QFile::exists(outputFile))
        QFile::remove(outputFile);

    // The shell's standard output goes to the file, which is read back through
    // the same descriptor; the file name never becomes part of the command
    // line, and a symlink in its place is not followed.
    const QByteArray native = QFile::encodeName(outputFile);
    // Mode 0600 applies only to a file created here; one that is kept from before has its old
    // content cut but keeps its permissions.
    const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        GLOBAL_LOG(LOG_ERROR, QStringLiteral("Could not open the file : ") + outputFile);
        return false;
    }
    CChildProcess::Options o = shellLine(command.toUtf8());
    o.input = CChildProcess::Input::Null;
    o.output = CChildProcess::Output::Descriptor;
    o.outputDescriptor = fd;
    o.error = CChildProcess::Output::Inherit;
    CChildProcess::Result r = CChildProcess::run(o);
    // Called for its log entry on a timeout; the status itself is dropped.
    systemStatusAfter(r, command + QStringLiteral(" > ") + outputFile);

    QByteArray content;
    // The child wrote through the same open file and moved the shared offset to the end, so
    // without going back to the start the read would find nothing.
    if (::lseek(fd, 0, SEEK_SET) == 0) {
        char buffer[8192];
        for (;;) {
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            // An interrupted read is tried again. End of file or another error ends the loop and
            // keeps what has been read so far.
            if (n > 0)
                content.append(buffer, static_cast<int>(n));
            else if (n < 0 && errno == EINTR)
                continue;
            else
                break;
        }
    }
    ::close(fd);
    content.replace('\r', QByteArray());  // read as text
    output = content;
    if (ownFile)
        QFile::remove(outputFile);
    return true;
}

// Succeeds only for exit code 0 with some output: a command that ends well but prints nothing but
// blanks counts as failed. It has its own shell setting and time limit, apart from those of
// shellLine().
bool CGlobal::execCmdWithOutput(const QString& command, QByteArray& output)
{
    GLOBAL_LOG(LOG_DEBUG, QStringLiteral("exec command: %1").arg(masked(command)));
    CChildProcess::Options o;
    o.program = QFile::encodeName(CHostSettings::text(HostKey::ShellCommand));
    o.args = {QByteArrayLiteral("-c"), command.toUtf8()};
    o.startTimeoutMs = startTimeout();
    o.timeoutMs = CHostSettings::number(HostKey::CommandOutputTimeout);
    o.input = CChildProcess::Input::Null;
    o.output = CChildProcess::Output::Capture;
    o.error = CChildProcess::Output::Capture;  // read and dropped, so the child never blocks on it
    const CChildProcess::Result r = CChildProcess::run(o);
    if (!r.finished) {
        GLOBAL_LOG(LOG_ERROR, QStringLiteral("Failed to exec %1.").arg(masked(command)));
        return false;
    }
    // Assigned before the check, so a failing command still replaces the caller's output; a run
    // that did not finish leaves it untouched.
    output = r.output.trimmed();
    if (r.exitCode() != 0 || output.isEmpty()) {
        GLOBAL_LOG(LOG_ERROR, QStringLiteral("The command %1 failed with return code (%2)")
                                  .arg(masked(command), QString::number(r.exitCode())));
        return false;
    }
    return true;
}

namespace {

// Common setup of the runProcess() overloads, which then change only what differs. Both channels
// are captured even where an overload drops them.
CChildProcess::Options programRun(const QString& workDir, const QString& program, const QStringList& args,
                                  int timeoutMs)
{
    CChildProcess::Options o;
    o.program = QFile::encodeName(program);
    o.args = encodedArgs(args);
    o.workDir = QFile::encodeName(workDir);
    o.startTimeoutMs = startTimeout();
    o.timeoutMs = timeoutMs < 0 ? systemCommandTimeout() : timeoutMs;  // never without a limit
    o.input = CChildProcess::Input::Null;
    o.output = CChildProcess::Output::Capture;
    o.error = CChildProcess::Output::Capture;
    return o;
}

// The results of the exit-code overloads, set only for a child that ended in time.
bool handOver(const CChildProcess::Result& r, int timeoutMs, QByteArray& output, QByteArray& error, int& exitCode)
{
    // On either failure the three results keep the caller's values, so they may be read only after
    // true. True says that the child ended, not that it succeeded; that is for exitCode to tell.
    if (!r.started)
        return false;
    if (!r.finished) {
        GLOBAL_LOG(LOG_INFO, QStringLiteral("Timeout occurred = %1 \n").arg(timeoutMs));
        return false;
    }
    output = r.output.trimmed();
    error = r.error.trimmed();
    exitCode = r.exitCode();
    return true;
}

}  // namespace

// The captured output is dropped and the exit status is not reported: a program that ends with an
// error still gives true.
bool CGlobal::runProcess(QString workDir, QString program, QStringList args, int timeoutMs)
{
    CChildProcess::Options o = programRun(workDir, program, args, timeoutMs);
    o.replaceEnvironment = true;
    o.environment = environmentWith(QStringLiteral("TERM"), QStringLiteral("vt100"));
    const CChildProcess::Result r = CChildProcess::run(o);
    return r.started && r.finished;
}

bool CGlobal::runProcess(QString workDir, QString program, QStringList args, QByteArray& output, int timeoutMs)
{
    const CChildProcess::Result r = CChildProcess::run(programRun(workDir, program, args, timeoutMs));
    if (!r.started || !r.finished)
        return false;
    // Trimming also removes blanks at the start of the first line, which matters for
    // column-aligned listings. Standard error is dropped.
    output = r.output.trimmed();
    return true;
}

bool CGlobal::runProcess(QString workDir, QString program, QStringList args, QByteArray& output,
                         QByteArray& error, int timeoutMs)
{
    CChildProcess::Options o = programRun(workDir, program, args, timeoutMs);
    // Standard error goes into output, in contrast to the overloads with an exit code, which keep
    // the two apart.
    o.error = CChildProcess::Output::Merge;
    const CChildProcess::Result r = CChildProcess::run(o);
    if (!r.started || !r.finished)
        return false;
    output = r.output.trimmed();
    error = r.error.trimmed();
    return true;
}

bool CGlobal::runProcess(QString workDir, QString program, QStringList args, QByteArray& output,
                         QByteArray& error, int& exitCode, int timeoutMs)
{
    return handOver(CChildProcess::run(programRun(workDir, program, args, timeoutMs)), timeoutMs, output, error,
                    exitCode);
}

bool CGlobal::runProcess(QString workDir, QString program, QStringList args, QByteArray input,
                         QByteArray& output, QByteArray& error, int& exitCode, int timeoutMs, QString engineRoot,
                         bool debranded, const std::function<void(qint64)>& onStarted)
{
    CChildProcess::Options o = programRun(workDir, program, args, timeoutMs);
    o.onStarted = onStarted;
    // Without an engine root the environment is not replaced. With one, only the variable chosen
    // by debranded is set, and the other keeps any value it had.
    if (!engineRoot.isEmpty()) {
        o.replaceEnvironment = true;
        o.environment = environmentWith(debranded ? QStringLiteral("PUX_ROOT") : QStringLiteral("ZQPUX_ROOT"),
                                        engineRoot);
    }
    o.input = CChildProcess::Input::Pipe;
    // The line end completes the input for a program that reads whole lines: "y" arrives as "y\n",
    // and empty input as a single line end.
    o.inputData = input + '\n';
    return handOver(CChildProcess::run(o), timeoutMs, output, error, exitCode);
}

bool CGlobal::runProcessDetached(QString workDir, QString program, QStringList args, qint64& pid)
{
    QProcess process;
    process.setProgram(program);
    process.setArguments(args);
    process.setWorkingDirectory(workDir);
    // The child may outlive this process, so its output must not depend on a channel that this
    // process holds open.
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    // A local variable takes the id first, so the caller's pid changes only when the start
    // succeeded.
    qint64 started = 0;
    if (!process.startDetached(&started))
        return false;
    pid = started;
    return true;
}
