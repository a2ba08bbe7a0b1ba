/*
 * Runs external tools with a time limit and does the file work around them. run() drives one child
 * process; runRpm() adds the configured rpm command, logging and a single false for a failed start
 * or a timeout. packageSignerId() and installedKeyPackages() build on runRpm() and turn rpm's text
 * into full key ids in lower case, the form used for comparing keys. Both file writers end in
 * writeExclusive(), which creates a file and never opens an existing one.
 */
#include "src/verify/verifytools.h"

#include "common/src/childprocess.h"
#include "common/src/constants.h"
#include "common/src/fd.h"
#include "common/src/global.h"
#include "common/src/hostsettings.h"
#include "common/src/logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace verifytools {

ToolRun run(const QString& program, const QStringList& args, const QString& workDir, qint64 timeoutMs,
            bool mergeErrors, const std::optional<QByteArray>& input)
{
    CChildProcess::Options o;
    o.program = QFile::encodeName(program);
    for (const QString& a : args)
        o.args.append(QFile::encodeName(a));
    o.workDir = QFile::encodeName(workDir);
    o.startTimeoutMs = CHostSettings::number(HostKey::ProcessStartTimeout);
    o.timeoutMs = timeoutMs;
    o.input = input ? CChildProcess::Input::Pipe : CChildProcess::Input::Null;
    // An empty but present input still gets a pipe that is closed after the data, so a tool
    // reading to the end of its input can stop; no input at all selects Null.
    if (input) {
        o.inputData = *input;
        o.closeInputAfterData = true;
    }
    o.output = CChildProcess::Output::Capture;
    // Without merging, error text is dropped, so warnings cannot mix with output that a caller
    // parses.
    o.error = mergeErrors ? CChildProcess::Output::Merge : CChildProcess::Output::Null;
    const CChildProcess::Result r = CChildProcess::run(o);
    ToolRun result;
    result.started = r.started;
    result.finished = r.finished;
    // An end other than a normal exit becomes -1, so a test against 0 fails. Callers check
    // finished first, as the code is not set here after a timeout.
    if (r.finished)
        result.exitCode = r.exitedNormally() ? r.exitCode() : -1;
    result.output = r.output;
    return result;
}

// For log lines only: arguments are joined without quoting, so one that contains a blank cannot be
// told from two.
QString commandText(const QString& program, const QStringList& args)
{
    return (QStringList{program} + args).join(QLatin1Char(' '));
}

// Cuts at the first zero byte and folds white space: "a\n b\0c" becomes "a b".
QString simplified(const QByteArray& output)
{
    const int zero = output.indexOf('\0');
    return QString::fromUtf8(zero < 0 ? output : output.left(zero)).simplified();
}

// The folder is open to its owner only and is deleted with its contents when the pointer goes, so
// the caller must hold it as long as the files are in use. Null when it cannot be created.
std::unique_ptr<QTemporaryDir> privateFolder()
{
    auto dir = std::make_unique<QTemporaryDir>(CHostSettings::text(HostKey::TempFolder) +
                                               QStringLiteral("/oxu-verify-XXXXXX"));
    if (!dir->isValid()) {
        OXU_LOG(LOG_ERROR, QStringLiteral("Unable to create a private folder for the verification"));
        return nullptr;
    }
    return dir;
}

namespace {

bool writeFd(int fd, const QByteArray& content)
{
    return writeAll(fd, content.constData(), content.size());
}

bool writeExclusive(const QString& path, const QByteArray& content)
{
    const QByteArray native = QFile::encodeName(path);
    // O_EXCL makes an existing name fail, even a dangling link, so nothing already there is
    // written through or overwritten.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    const bool written = writeFd(fd, content);
    // Closing can report a late write error, so it counts as part of the write; a file that may be
    // incomplete is removed again.
    const bool closed = ::close(fd) == 0;
    if (!written || !closed) {
        ::unlink(native.constData());
        return false;
    }
    return true;
}

}  // namespace

bool writeReplacing(const QString& path, const QByteArray& content)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st;
    // lstat looks at the name itself, so a link is removed and its target left alone. A folder is
    // refused. If the name reappears before the create, writeExclusive() returns false.
    if (::lstat(native.constData(), &st) == 0) {
        if (S_ISDIR(st.st_mode) || ::unlink(native.constData()) != 0)
            return false;
    }
    return writeExclusive(path, content);
}

bool writeNew(const QString& path, const QByteArray& content)
{
    return writeExclusive(path, content);
}

bool readWhole(const QString& path, QByteArray& content)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    content = file.readAll();
    return true;
}

// Returns bare names, sorted without regard to case; callers put the folder in front again. A
// missing folder gives an empty list.
QStringList listFiles(const QString& folder, const QStringList& patterns)
{
    QDir dir(folder);
    dir.setNameFilters(patterns);
    dir.setFilter(QDir::Files | QDir::NoDotAndDotDot);
    dir.setSorting(QDir::Name | QDir::IgnoreCase);
    return dir.entryList();
}

// An absolute path starts with "/", so a file "-x.rpm" in /tmp becomes "/tmp/-x.rpm" and cannot be
// taken for an option. ".." is resolved in the text alone, without following links.
QString fileArgument(const QString& path)
{
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

// Returns the signer's full key id, or an empty string when the query fails, the package is
// unsigned or the line has another form. query receives the command text in each case.
QString packageSignerId(const QString& package, QString& query)
{
    // The signature tags in the order rpm's own "Signature" field shows them:
    // text the package carries in its own fields never reaches this output.
    static const QString format = QStringLiteral(
        "%|DSAHEADER?{%{DSAHEADER:pgpsig}}:{%|RSAHEADER?{%{RSAHEADER:pgpsig}}:{%|SIGGPG?{%{SIGGPG:pgpsig}}:"
        "{%|SIGPGP?{%{SIGPGP:pgpsig}}:{(none)}|}|}|}|\\n");
    // rpm's query expands macros and globs in a package's name: "%(...)"
    // would run a command. Without globbing and with "%" doubled the name
    // stands for itself.
    const QString literal = fileArgument(package).replace(QLatin1Char('%'), QStringLiteral("%%"));
    ToolRun r;
    if (!runRpm({QStringLiteral("-qp"), QStringLiteral("--noglob"), QStringLiteral("--qf"), format, QStringLiteral("--"),
                 literal},
                CHostSettings::number(HostKey::PackageToolTimeout), false, r, query) ||
        r.exitCode != 0)
        return QString();
    // One line: "(none)", or the algorithm, the time and "Key ID <id>".
    const QString line = QString::fromUtf8(r.output).trimmed();
    // The whole output must be one line ending in 16 hex digits: "RSA/SHA256, <time>, Key ID
    // 0123456789ABCDEF" gives "0123456789abcdef", while "(none)" or a second line gives no match.
    static const QRegularExpression keyId(QStringLiteral("^[^\\n]*, Key ID ([0-9a-fA-F]{16})$"));
    const QRegularExpressionMatch m = keyId.match(line);
    return m.hasMatch() ? m.captured(1).toLower() : QString();
}

// True means only that rpm ran to its end; a non-zero exit code is left for the caller to judge.
// command is filled before the start, so it can be logged after a failure too.
bool runRpm(const QStringList& args, qint64 limitMs, bool mergeErrors, ToolRun& r, QString& command)
{
    const QString program = CHostSettings::text(HostKey::RpmCommand);
    command = commandText(program, args);
    OXU_LOG(LOG_DEBUG, QStringLiteral("command : [%1]").arg(command));
    r = run(program, args, QString(), limitMs, mergeErrors);
    if (!r.started) {
        OXU_LOG(LOG_ERROR, QStringLiteral("Process start failed with command : %1").arg(command));
        return false;
    }
    if (!r.finished) {
        OXU_LOG(LOG_ERROR, QStringLiteral("RPM query [%1] timed out").arg(command));
        return false;
    }
    return true;
}

bool installedKeyPackages(QMap<QString, QStringList>& byFullId, QString& query)
{
    // Prints one line per package: its name, then each provided name after a tab. The square
    // brackets repeat their content for every entry of PROVIDES.
    const QStringList args{Q, QStringLiteral("--qf"), QStringLiteral("%{NAME}-%{VERSION}-%{RELEASE}[\\t%{PROVIDES}]\\n"),
                           GPG_GPGKEY};
    ToolRun r;
    // On failure byFullId keeps what it held; it is cleared only once there is output to read.
    if (!runRpm(args, CHostSettings::number(HostKey::PackageToolTimeout), false, r, query))
        return false;
    // "package gpg-pubkey is not installed" goes to standard output with
    // status 1: it names no key and so lists none.
    static const QRegularExpression fullId(QStringLiteral("^gpg\\(([0-9a-f]{16})\\)$"));
    byFullId.clear();
    for (const QByteArray& line : r.output.split('\n')) {
        const QStringList fields = QString::fromUtf8(line).split(QLatin1Char('\t'));
        const QString name = fields.value(0).trimmed();
        if (!name.startsWith(GPG_GPGKEY + QLatin1Char('-')))
            continue;
        // Field 0 is the package name, so the provided names start at 1. "gpg(0123456789abcdef)"
        // yields the id inside the brackets; an entry with only eight digits does not match.
        for (int i = 1; i < fields.size(); ++i) {
            const QRegularExpressionMatch m = fullId.match(fields.at(i).trimmed().toLower());
            // Several packages can hold the same key, so an id maps to a list, with each package
            // name entered once.
            if (m.hasMatch() && !byFullId.value(m.captured(1)).contains(name))
                byFullId[m.captured(1)].append(name);
        }
    }
    return true;
}

}  // namespace verifytools
