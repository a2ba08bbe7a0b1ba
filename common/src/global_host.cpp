// Host, version and generation queries.
#include "common/src/global.h"

#include "common/src/constants.h"
#include "common/src/engineworkfolder.h"
#include "common/src/fd.h"
#include "common/src/hostsettings.h"
#include "common/src/logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// This program's own version, 2.5.0.
constexpr int kOwnMajor = 2;
constexpr int kOwnMinor = 5;
constexpr int kOwnSubVersion = 0;

// A part that is absent or not a number reads as 0, since toInt() gives 0 for it, so "2.5" parses
// the same as "2.5.0".
struct Version {
    int major = 0;
    int minor = 0;
    int sub = 0;
};

// Up to three numbers separated by "."; the third ends at its first "-".
Version parseVersion(const QString& text)
{
    Version v;
    v.major = text.section(QLatin1Char('.'), 0, 0).toInt();
    v.minor = text.section(QLatin1Char('.'), 1, 1).toInt();
    // The part after the second "." is cut at its first "-" because toInt() would reject the
    // suffix: "2.5.0-12" gives "0-12", then "0", so the build number takes no part in a version
    // comparison.
    v.sub = text.section(QLatin1Char('.'), 2, 2).section(QLatin1Char('-'), 0, 0).toInt();
    return v;
}

// The limit of a system command line, for the host tools run in its place.
int systemCommandTimeout()
{
    return static_cast<int>(CHostSettings::number(HostKey::SystemCommandTimeout));
}

// A command line as the log shows it: program, arguments and the shell
// redirection of the command's shell form.
QString shownCommand(const QString& program, const QStringList& args, const QString& redirection)
{
    return (QStringList(program) << args << redirection).join(QLatin1Char(' '));
}

// Writes a file afresh: whatever entry had the name (a link included) is
// removed first and the new file is created exclusively, never through a link.
bool writeFresh(const QString& path, const QByteArray& content)
{
    const QByteArray name = QFile::encodeName(path);
    // A missing entry is fine. Failing to remove one for another reason ends the write here, as
    // the exclusive open below would fail on the existing name anyway.
    if (unlink(name.constData()) != 0 && errno != ENOENT)
        return false;
    const int fd = open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const bool written = writeAll(fd, content.constData(), content.size());
    // The close comes first in the expression so that the descriptor is released even after a
    // failed write; an error reported by close itself also counts as failure.
    return close(fd) == 0 && written;
}

}  // namespace

// The answer is left in g_isMk10orHigher, which is reset first, so a failed run or an empty id
// list reads as "not Mk10 or higher".
void CGlobal::isMk10orHigher()
{
    g_isMk10orHigher = false;
    // "lspci -p | grep '<ids>' > /dev/null": the ids in order on one line.
    QStringList ids = CHostSettings::list(HostKey::KelPciIds);
    // Each id is escaped to match literally; the ".*" put between them below is the sole wildcard.
    // Ids "a" and "b" become "a.*b", which matches "x a y b" but not "b a".
    for (QString& id : ids)
        id = QRegularExpression::escape(id);
    const QRegularExpression pattern(ids.join(QStringLiteral(".*")));
    QByteArray listing;
    // The check for an empty id list matters: joined, it would give an empty pattern, which
    // matches every line and would set the flag on any host.
    if (!runProcess(QString(), CHostSettings::text(HostKey::LspciCommand), QStringList{QStringLiteral("-p")}, listing,
                    systemCommandTimeout()) ||
        ids.isEmpty())
        return;
    for (const QByteArray& line : listing.split('\n')) {
        if (pattern.match(QString::fromLatin1(line)).hasMatch()) {
            g_isMk10orHigher = true;
            return;
        }
    }
}

// Availability is judged by the exit status of the package query alone: 0 means the package is
// installed. Its output is not looked at.
bool CGlobal::isCHIFDriverAvailable()
{
    // "esxcli software vib get -n kel &>/dev/null"
    const QStringList args{QStringLiteral("software"), QStringLiteral("vib"), QStringLiteral("get"),
                           QStringLiteral("-n"), QStringLiteral("kel")};
    const QString program = CHostSettings::text(HostKey::EsxcliCommand);
    return executeProgram(shownCommand(program, args, QStringLiteral("&>/dev/null")), program, args, true, nullptr,
                          true) == 0;
}

// Derives the boot time by subtracting the reported uptime from the current clock, so the result
// shifts with any error in that clock. The command's output goes through the uptime file and is
// read back from there.
bool CGlobal::getLastBootTime(QDateTime& bootTime)
{
    const QString uptimeFile = QDir(g_engineTmpDir.absolutePath()).absoluteFilePath(CHostSettings::text(HostKey::UptimeFile));
    const QString program = CHostSettings::text(HostKey::EsxcliCommand);
    const QStringList args{QStringLiteral("system"), QStringLiteral("stats"), QStringLiteral("uptime"),
                           QStringLiteral("get")};
    const QString command = shownCommand(program, args, QStringLiteral(">& ") + uptimeFile);
    OXU_LOG(LOG_INFO, QStringLiteral("Executing the command %1").arg(command));

    // The shell form sent both channels into the file; so does this one.
    QByteArray output;
    const int status = executeProgram(command, program, args, true, &output, false, true);
    // Written before the status is checked, so the file also holds what a failing command printed.
    // It must come before readFromFile below, which takes the value from this file.
    writeFresh(uptimeFile, output);
    if (status != 0) {
        OXU_LOG(LOG_ERROR, QStringLiteral("system call failed to execute %1 command").arg(command));
        return false;
    }
    QString content;
    if (!readFromFile(content, uptimeFile)) {
        OXU_LOG(LOG_ERROR, QStringLiteral("Failed to read contents from file %1").arg(uptimeFile));
        return false;
    }
    // The uptime is in microseconds: 3600000000 becomes 3600 seconds, a boot one hour ago. Text
    // that is not a number gives 0, so bootTime is then set to the present time but the method
    // returns false; callers must check the result before using bootTime.
    const qint64 microseconds = content.simplified().toLongLong();
    const qint64 uptimeSeconds = microseconds / 1000000;
    bootTime = QDateTime::currentDateTime().addSecs(-uptimeSeconds);
    return uptimeSeconds > 0;
}

bool CGlobal::getOSDetails(QString& osName, QString& osVersion)
{
    // The name comes from the settings, not from the host, and is set even when the version cannot
    // be found and false is returned.
    osName = CHostSettings::text(HostKey::OsName);
    // "vmware -v > /tmp/output.txt": the standard output, captured directly.
    QByteArray output;
    runProcess(QString(), CHostSettings::text(HostKey::VmwareCommand), QStringList{QStringLiteral("-v")}, output,
               systemCommandTimeout());
    QString text = QString::fromLatin1(output);
    text.remove(QLatin1Char('\r'));
    const QStringList pieces = text.trimmed().split(QLatin1Char(' '), Qt::KeepEmptyParts);
    // The version is the third word: "VMware ESXi 7.0.3 build-1" gives "7.0.3". A run that yields
    // no output ends here too, having fewer than three pieces, which is why the result of
    // runProcess is not tested.
    if (pieces.size() < 3)
        return false;
    osVersion = pieces.at(2);
    return true;
}

// The first part that differs from this program's own version decides, compared as numbers:
// against 2.5.0, "2.10.0" is higher although it sorts lower as text, "2.4.9" is not, and an equal
// version is not.
bool CGlobal::isHigherVersion(QString version)
{
    const Version v = parseVersion(version);
    OXU_LOG(LOG_INFO, QStringLiteral("major = %1 minor=%2 submajor=%3 ").arg(v.major).arg(v.minor).arg(v.sub));
    if (v.major != kOwnMajor)
        return v.major > kOwnMajor;
    if (v.minor != kOwnMinor)
        return v.minor > kOwnMinor;
    return v.sub > kOwnSubVersion;
}

bool CGlobal::isOXUSameVersion(QString version)
{
    const Version v = parseVersion(version);
    return v.major == kOwnMajor && v.minor == kOwnMinor && v.sub == kOwnSubVersion;
}

bool CGlobal::isOXURewriteRequested(QString componentPath)
{
    // Once a decision has been reached it holds for the life of the process, and componentPath is
    // then ignored, even if a later call passes another file.
    if (g_oxuRewriteCalculated)
        return g_oxuRewriteFlag;

    const QString fileName = componentPath.section(QLatin1Char('/'), -1);
    const QString prefix = ZQOXUNAME + QLatin1Char('-');
    // Takes what lies between the name prefix and ".linux": a file name of the prefix followed by
    // "2.5.0-12.linux.rpm" gives "2.5.0-12", and the next line takes build 12 from it. Without the
    // prefix the text is empty and the build 0, which the check further down rejects.
    const QString versionAndBuild = fileName.section(prefix, 1, 1).section(QStringLiteral(".linux"), 0, 0);
    const int availableBuild = versionAndBuild.section(QLatin1Char('-'), 1, 1).toInt();
    OXU_LOG(LOG_INFO,
            QStringLiteral("Component version is %1 and available Build is %2").arg(versionAndBuild).arg(availableBuild));

    // "rpm -q --qf '%{VERSION}\n%{RELEASE}\n' oxu"; rpm itself reads the "\n".
    const QString program = CHostSettings::text(HostKey::RpmCommand);
    const QStringList args{QStringLiteral("-q"), QStringLiteral("--qf"), QStringLiteral("%{VERSION}\\n%{RELEASE}\\n"),
                           ZQOXUNAME};
    const QString query = program + QStringLiteral(" -q --qf '%{VERSION}\\n%{RELEASE}\\n' ") + ZQOXUNAME;
    OXU_LOG(LOG_DEBUG, QStringLiteral("exec command: %1").arg(query));
    QByteArray output;
    QByteArray error;
    int exitCode = -1;
    if (!runProcess(QString(), program, args, output, error, exitCode,
                    static_cast<int>(CHostSettings::number(HostKey::CommandOutputTimeout))) ||
        exitCode != 0 || output.isEmpty()) {
        OXU_LOG(LOG_ERROR, QStringLiteral("Failed to run the command %1").arg(query));
    } else {
        const QList<QByteArray> lines = output.split('\n');
        const QString installedVersion = QString::fromUtf8(lines.value(0));
        // The release is cut at its first ".", so "12.el7" counts as build 12; a missing second
        // line gives 0.
        const int installedBuild = QString::fromUtf8(lines.value(1)).section(QLatin1Char('.'), 0, 0).toInt();
        OXU_LOG(LOG_INFO, QStringLiteral("Current Component version is %1 and current Build is %2")
                              .arg(installedVersion)
                              .arg(installedBuild));
        // Both builds must be known before the answer is stored. Otherwise control falls to the
        // end, nothing is marked as calculated, and the next call queries again.
        if (installedBuild > 0 && availableBuild > 0 && !versionAndBuild.isEmpty()) {
            // The file's version is compared with this program's own constants; the installed
            // version is just logged. With 2.5.0 on both sides, available build 12 over installed
            // build 10 requests a rewrite, while 10 over 10 does not.
            if (isOXUSameVersion(versionAndBuild) && availableBuild > installedBuild)
                g_oxuRewriteFlag = true;
            g_oxuRewriteCalculated = true;
            return g_oxuRewriteFlag;
        }
    }
    OXU_LOG(LOG_INFO, QStringLiteral("Could not detect the component build numbers"));
    return g_oxuRewriteFlag;
}

RetCode CGlobal::readPUXVersion(QString stagingDir, QStringList& versions)
{
    const QStringList names = QDir(stagingDir).entryList(QStringList{CHostSettings::text(HostKey::EngineBuildFiles)},
                                                         QDir::Files, QDir::Name | QDir::IgnoreCase);
    OXU_LOG(LOG_INFO, QStringLiteral("Staging directory: %1 and fileList is [%2]")
                          .arg(stagingDir, names.join(QStringLiteral("||"))));
    OXU_LOG(LOG_INFO, QStringLiteral("Number of build files available are: %1 ").arg(names.size()));

    QStringList collected;
    for (const QString& name : names) {
        // The number is what follows the PUX marker in the part before the first "_": the marker
        // followed by "800_x" gives "800". A name without the marker there yields a single piece
        // and is skipped.
        const QStringList pieces = name.section(QLatin1Char('_'), 0, 0).split(PUX, Qt::KeepEmptyParts, Qt::CaseSensitive);
        if (pieces.size() >= 2)
            collected << pieces.at(1);
    }
    // Replaces whatever the caller's list held, also with an empty list when no build file
    // matched.
    versions = collected;

    RetCode result = RC_PUX_PREVIOUS_VERSION;
    for (const QString& number : collected) {
        OXU_LOG(LOG_INFO, QStringLiteral("Version value is: %1 ").arg(number));
        // One number from 800 up settles the result for the whole folder. Text that is not a
        // number counts as 0, and with no numbers at all the previous-version code stands.
        if (number.toInt() > 799) {
            result = RC_PUX_DEBRANDED_VERSION;
            break;
        }
    }
    OXU_LOG(LOG_INFO, QStringLiteral("RetCode from readPUXVersion is: %1 ").arg(static_cast<int>(result)));
    return result;
}

bool CGlobal::removeZqpuxDir(bool fromTmp)
{
    QString parent;
    if (fromTmp)
        getTempPath(parent);
    else
        getZQPUXTempDir(parent);
    // The engine's work folder lies in the temporary folder; only one that
    // may be used is removed.
    return engineworkfolder::removeFrom(parent);
}

// Works in two steps: the product name is cut from the whole dmidecode output, then the generation
// from that name, so a match elsewhere in the output cannot be mistaken for it. Returns 0 on
// success and 1 on failure, leaving generation untouched in the latter case.
int CGlobal::getSystemGeneration(QString& generation)
{
    QByteArray output;
    if (!runProcess(QString(), CHostSettings::text(HostKey::DmidecodeCommand),
                    QStringList{QStringLiteral("-t"), QStringLiteral("1")}, output,
                    static_cast<int>(CHostSettings::number(HostKey::DmidecodeTimeout))))
        return 1;
    const QString text = QString::fromLatin1(output);
    const QRegularExpressionMatch product =
        QRegularExpression(REGEX_PRODUCT_NAME, QRegularExpression::DotMatchesEverythingOption).match(text);
    if (!product.hasMatch())
        return 1;
    const QRegularExpressionMatch mk = QRegularExpression(REGEX_SYSTEM_GENERATION).match(product.captured(1));
    if (!mk.hasMatch())
        return 1;
    generation = mk.captured(1);
    return 0;
}

// The result is inverted compared with the other bool methods here: false means exactly one
// package was found and name is set, true means none or several were found and name is unchanged.
bool CGlobal::getvmexeName(QString dir, QString& name)
{
    const QStringList names =
        QDir(dir).entryList(CHostSettings::list(HostKey::VmwareComponentPackages), QDir::Files, QDir::Name | QDir::IgnoreCase);
    if (names.size() == 1) {
        name = names.first();
        return false;
    }
    OXU_LOG(LOG_ERROR,
            QStringLiteral("One vmexe file is expected in path %1, but %2 number vmexe files found").arg(dir).arg(names.size()));
    return true;
}
