/*
 * Runs a program to its end with QProcess and records the outcome in a Result, from which status()
 * and rawStatus() derive the numbers a shell or a wait call would give. run() sets started,
 * finished and crashed in that order, and both status functions test them in the same order,
 * because exitCode means nothing until finished is set. logStatus() writes both numbers.
 */
#include "common/src/global_hostrun.h"

#include "common/src/global.h"
#include "common/src/hostsettings.h"
#include "common/src/logger.h"

#include <QProcess>

namespace hostrun {

Result run(const QString& program, const QStringList& args, int timeoutMs, Channels channels)
{
    Result result;
    QProcess child;
    switch (channels) {
    case Separate:
        child.setProcessChannelMode(QProcess::SeparateChannels);
        break;
    case Merged:
        child.setProcessChannelMode(QProcess::MergedChannels);
        break;
    case Discarded:
        child.setStandardOutputFile(QProcess::nullDevice());
        child.setStandardErrorFile(QProcess::nullDevice());
        break;
    }
    child.setStandardInputFile(QProcess::nullDevice());
    child.start(program, args, QIODevice::ReadOnly);
    // Starting has its own limit from the host settings; timeoutMs covers only the wait after it.
    if (!child.waitForStarted(static_cast<int>(CHostSettings::number(HostKey::HostQueryTimeout))))
        return result;
    result.started = true;
    if (!child.waitForFinished(timeoutMs)) {
        // kill() only sends the signal. The unbounded wait after it reaps the child before the
        // Result goes back with started set and finished still false.
        child.kill();
        child.waitForFinished(-1);
        return result;
    }
    result.finished = true;
    result.crashed = child.exitStatus() == QProcess::CrashExit;
    result.exitCode = child.exitCode();
    if (channels != Discarded) {
        result.output = child.readAllStandardOutput();
        result.error = child.readAllStandardError();
    }
    return result;
}

int status(const Result& result)
{
    if (!result.started)
        return 127;
    if (!result.finished)
        return 9;
    // Signal 15 gives 15; a number outside 1 to 126 gives 1, so a crash never reads as success.
    if (result.crashed)
        return (result.exitCode >= 1 && result.exitCode <= 126) ? result.exitCode : 1;
    return result.exitCode & 0xff;
}

int rawStatus(const Result& result)
{
    if (!result.started)
        return 127 << 8;
    if (!result.finished)
        return 9;
    if (result.crashed)
        return result.exitCode & 0x7f;
    // Exit status 3 becomes 768, which keeps the low seven bits free for a signal number.
    return (result.exitCode & 0xff) << 8;
}

void logStatus(const Result& result)
{
    OXU_LOG(LOG_INFO, QStringLiteral("System command completed with return code (%1)").arg(rawStatus(result)));
    OXU_LOG(LOG_INFO, QStringLiteral("The operation return code is : (%1)").arg(status(result)));
}

QString displayText(const QString& program, const QStringList& args, const QString& redirection)
{
    // Nothing is quoted, so an argument with blanks in it looks like several in the log.
    QStringList words{program};
    words += args;
    if (!redirection.isEmpty())
        words << redirection;
    return words.join(QLatin1Char(' '));
}

}  // namespace hostrun
