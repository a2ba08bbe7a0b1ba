// Runs a host tool for the toolbox's host queries, instance checks, mounts and
// free-space test: the program with an argument list, never through a shell,
// always within a time limit, and never left running afterwards.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

namespace hostrun {

struct Result {
    bool started = false;
    bool finished = false;  // ended within the limit
    bool crashed = false;   // ended by a signal; exitCode is then its number
    int exitCode = -1;
    QByteArray output;  // standard output (with standard error when merged), as written
    QByteArray error;
};

enum Channels { Separate, Merged, Discarded };

Result run(const QString& program, const QStringList& args, int timeoutMs, Channels channels = Separate);

// The status a shell would have reported for the run: the exit status, the
// signal's number, 127 for a tool that could not be started, 9 (killed) for
// one that outlived its limit.
int status(const Result& result);

// The raw wait status behind status(): exit status times 256, or the signal.
int rawStatus(const Result& result);

// The two entries that a logged system command writes at its end.
void logStatus(const Result& result);

// A command line as the log shows it: the program and its arguments joined by
// blanks, with the redirection the shell form of the command had.
QString displayText(const QString& program, const QStringList& args, const QString& redirection = QString());

}  // namespace hostrun
