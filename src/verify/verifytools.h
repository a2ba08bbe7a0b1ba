// Helpers of the security utility: bounded tool runs in a given folder, fresh
// private folders, file writes that never follow a link, package listings and
// the installed rpm key packages.
#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <optional>

namespace verifytools {

struct ToolRun {
    bool started = false;
    bool finished = false;  // ended within its limit
    int exitCode = -1;
    QByteArray output;      // standard output (with standard error when merged)
};

// Runs program with args in workDir (empty: the current folder) within
// timeoutMs; standard error is merged into the output or dropped. Given
// input is the tool's whole standard input; otherwise it reads nothing.
ToolRun run(const QString& program, const QStringList& args, const QString& workDir, qint64 timeoutMs,
            bool mergeErrors, const std::optional<QByteArray>& input = std::nullopt);
// The command as a log line names it: program and arguments joined by blanks.
QString commandText(const QString& program, const QStringList& args);
// Runs the rpm tool with args within limitMs and logs the command; false
// (logged) when it did not start or end in time. command receives its text.
bool runRpm(const QStringList& args, qint64 limitMs, bool mergeErrors, ToolRun& r, QString& command);
// Text up to the first zero byte, white space simplified.
QString simplified(const QByteArray& output);

// A file as a tool's argument: its absolute path, which no tool reads as an
// option whatever the name (tools are also given "--" before it).
QString fileArgument(const QString& path);
// The signer's full key id (16 lower-case hexadecimal digits) read from the
// package's signature tags, never from its own text; empty when the package
// carries no signature or the query failed (logged). query receives the
// command text.
QString packageSignerId(const QString& package, QString& query);

// A fresh folder of mode 0700 in the host's temporary folder, removed with
// the object; null when it cannot be made.
std::unique_ptr<QTemporaryDir> privateFolder();
// Writes content to path, replacing a file (or link) of that name; the
// write never follows a link.
bool writeReplacing(const QString& path, const QByteArray& content);
// Writes content to path only when nothing is there yet.
bool writeNew(const QString& path, const QByteArray& content);
bool readWhole(const QString& path, QByteArray& content);

// Plain files of folder whose names match one of patterns in any letter
// case, hidden files left out, in name order ignoring case.
QStringList listFiles(const QString& folder, const QStringList& patterns);

// The installed rpm key packages by the full key id they carry
// ("gpg(<16 hex digits>)" among their provides): one query of the package
// tool. False when the tool did not run; query receives its command text.
bool installedKeyPackages(QMap<QString, QStringList>& byFullId, QString& query);

}  // namespace verifytools
