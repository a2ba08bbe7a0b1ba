/*
 * Checks a staged engine, the processes running from it and the bundle it came from, using free
 * functions that keep no state between calls. A version check runs the engine, cuts the version
 * out of its answer and holds that against two thresholds, the second depending on the security
 * state. The process checks read /proc and narrow a pid by program name, then folder, then user.
 * The bundle checks share one lookup of the description file, and two of them return true for
 * failure. Cache removal opens the top folder once and walks down from that descriptor.
 */
#include "src/engine/enginechecks.h"

#include "common/src/constants.h"
#include "common/src/engineworkfolder.h"
#include "common/src/fd.h"
#include "common/src/folderidentity.h"
#include "common/src/global.h"
#include "common/src/hostsettings.h"
#include "common/src/logger.h"
#include "common/src/stagingfolder.h"
#include "common/src/textcompare.h"
#include "intent/hintent.h"
#include "src/engine/enginehealthlog.h"
#include "src/engine/enginetrace.h"
#include "src/namespaces/risinterface.h"
#include "src/namespaces/stagingaccess.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const QString kNoBundleXml = QStringLiteral("Bundle XML file is not found in this ISO; ISO is not a valid QPK");
constexpr int kDepthLimit = 64;

// The cache files of the open folder (shown, as reached from the work
// folder's name) and of every folder below it, each folder entered by
// descriptor, never through a link and never into a mount; a mount, or an
// entry that cannot be looked at, is left alone and logged by its path. The
// result is that of the last step (the last subfolder's, else the last
// removal's).
bool removeCacheFilesAt(int folderFd, const folderidentity::Node& self, const QString& shown, int depth)
{
    // The names are collected before anything is unlinked, so the removals below cannot disturb
    // the listing.
    QList<QByteArray> names;
    if (!folderidentity::namesIn(folderFd, names)) {
        OXU_LOG(LOG_ERROR, QStringLiteral("%1 cannot be read: no cache file in it is removed")
                               .arg(CWalkStop::unreadable(shown, errno).described()));
        return false;
    }
    const QStringList patterns{QStringLiteral("*.pdb-wal"), QStringLiteral("*.pdb-shm")};
    QStringList files;
    // An entry whose look failed is kept in the same list as the real folders, so its log line and
    // its effect on the result come at its place in the name order.
    struct Folder {
        QString name;
        folderidentity::Node node;
        int error;  // of the look that failed, else 0
    };
    QList<Folder> folders;
    for (const QByteArray& native : names) {
        const QString name = QFile::decodeName(native);
        folderidentity::Node node;
        if (!folderidentity::nodeAt(folderFd, native.constData(), node)) {
            // Only errors that count as unreadable are kept for the log; after another error the
            // entry is passed over silently and does not touch the result.
            if (folderidentity::cannotBeRead(errno))
                folders.append({name, node, errno});
            continue;
        }
        // The type is tested along with the name: a folder called "a.pdb-wal" is entered, not
        // unlinked. QDir::match ignores case, so "A.PDB-WAL" is removed too.
        if (S_ISREG(node.mode) && QDir::match(patterns, name))
            files << name;
        else if (S_ISDIR(node.mode))
            folders.append({name, node, 0});
    }
    // The order matters because the last step decides the result: files go first, then folders,
    // each by name without regard to case.
    const auto byName = [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; };
    std::sort(files.begin(), files.end(), byName);
    std::sort(folders.begin(), folders.end(),
              [&byName](const Folder& a, const Folder& b) { return byName(a.name, b.name); });
    // Stays false when the folder holds neither a cache file nor a subfolder, so false does not by
    // itself mean that a removal failed.
    bool result = false;
    for (const QString& name : files)
        result = ::unlinkat(folderFd, QFile::encodeName(name).constData(), 0) == 0;
    for (const Folder& folder : folders) {
        const QString path = shown + QLatin1Char('/') + folder.name;
        if (folder.error != 0) {
            OXU_LOG(LOG_ERROR, QStringLiteral("%1 cannot be read: no cache file in it is removed")
                                   .arg(CWalkStop::unreadable(path, folder.error).described()));
            result = false;
            continue;
        }
        folderidentity::Node opened;
        bool mounted = false;
        // Opened relative to the parent's descriptor and with the node seen while listing; the
        // path text serves only the log.
        Fd sub(folderidentity::openSubfolder(folderFd, self, QFile::encodeName(folder.name).constData(), folder.node,
                                             opened, mounted));
        if (mounted)
            OXU_LOG(LOG_ERROR, QStringLiteral("%1 is a mount: no cache file in it is removed").arg(path));
        // The top folder has depth 0, so folders down to 64 levels below it are cleaned and deeper
        // ones give false without being listed. The child's own node is passed on as the parent
        // for the next level.
        result = sub.get() >= 0 && depth < kDepthLimit && removeCacheFilesAt(sub.get(), opened, path, depth + 1);
    }
    return result;
}

}  // namespace

bool compareZQPUXFiles(const QString& stagingDir, const QStringList& requiredFiles)
{
    logEngineEntry("compareZQPUXFiles");
    const QString x64 = engineFolder(stagingDir);
    // A folder that does not exist lists as empty, so its files simply count as missing. The three
    // listings are merged: a required file may lie in whichever of them, and its place is not
    // checked.
    QStringList present = QDir(stagingDir).entryList();
    present << QDir(x64).entryList() << QDir(x64 + QStringLiteral("/rest")).entryList();
    // Stops at the first missing name, which makes that name the last one logged. An empty list of
    // required files gives false.
    for (const QString& name : requiredFiles) {
        OXU_LOG(LOG_INFO, QStringLiteral("PUX Files : %1\n").arg(name));
        if (!containsText(present, name))
            return true;
    }
    return false;
}

bool runsOurProgramFrom(qint64 pid, const QStringList& folders)
{
    if (pid <= 1)
        return false;
    // A program file deleted since the start reads "<path> (deleted)": still
    // below its folder.
    const QString exe = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
    // The link reads as empty when the process has ended or may not be inspected; such a process
    // is not ours.
    if (exe.isEmpty())
        return false;
    bool inFolder = false;
    for (const QString& folder : folders) {
        // QDir takes an empty name for the current directory, so without this skip an unset folder
        // would accept programs below wherever this process happens to run.
        if (folder.isEmpty())
            continue;
        // Below the folder as the file system sees it (the folder its name
        // reaches, links followed): where it ignores case the program may
        // have been started under another name of it.
        if (folderidentity::isBelow(exe, QDir::cleanPath(QDir(folder).absolutePath())))
            inFolder = true;
    }
    if (!inFolder)
        return false;
    return CGlobal::isLiveProcessOfOurUser(pid);
}

// Tests the program's name before its folder and user, so most foreign processes drop out after
// one read of the link.
bool isOurEngineProcess(qint64 pid, const QStringList& folders)
{
    // An engine whose file was replaced or removed while it runs reads
    // "<path> (deleted)": still the same program by its name.
    static const QString deleted = QStringLiteral(" (deleted)");
    QString exe = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
    // Only the copy used for the name is shortened, so "engine (deleted)" compares as "engine";
    // runsOurProgramFrom reads the link again for itself.
    if (exe.endsWith(deleted))
        exe.chop(deleted.size());
    return !exe.isEmpty() &&
           CHostSettings::list(HostKey::EngineServiceProcesses).contains(QFileInfo(exe).fileName()) &&
           runsOurProgramFrom(pid, folders);
}

bool isOurEngineRunning(const QString& stagingDir)
{
    const QStringList folders{engineFolder(stagingDir), CHostSettings::text(HostKey::InstallFolder)};
    for (const QString& name : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        // /proc also holds folders such as "self" and "sys"; the conversion fails for them and
        // leaves this false.
        bool number = false;
        const qint64 pid = name.toLongLong(&number);
        if (number && isOurEngineProcess(pid, folders)) {
            OXU_LOG(LOG_INFO, QStringLiteral("The update engine runs as process %1").arg(pid));
            return true;
        }
    }
    return false;
}

bool isOurEngineRunning(CRISInterface& risInterface)
{
    // Without a configured staging directory an empty one is passed, and the install folder is
    // still searched.
    return isOurEngineRunning(stagingaccess::isConfigured(risInterface) ? stagingaccess::valueToPrepare(risInterface)
                                                                        : QString());
}

bool queryEngineVersion(const QString& stagingDir, const EngineBuild& build, QString& answer)
{
    // The folder is checked before a program in it is started; on each failure path answer keeps
    // its old value.
    if (CStagingFolder::checkForUse(stagingDir) != CStagingFolder::Outcome::Ready)
        return false;
    const QString folder = QDir(engineFolder(stagingDir)).absolutePath();
    QByteArray out;
    if (!CGlobal::runProcess(folder, folder + QLatin1Char('/') + build.programFile(), QStringList{ZQPUX_VERSION},
                             out, static_cast<int>(CHostSettings::number(HostKey::EngineVersionTimeout))))
        return false;
    answer = QString::fromUtf8(out).trimmed();
    return true;
}

// Drops whatever precedes the description together with the description itself: for a description
// D, the answer "note D 8.2.1" gives "8.2.1".
QString engineVersionFromAnswer(const QString& answer)
{
    const QString trimmed = answer.trimmed();
    const int at = trimmed.indexOf(ZQPUX_DESC, 0, Qt::CaseInsensitive);
    const QString behind = at >= 0 ? trimmed.mid(at).trimmed() : trimmed;
    return behind.mid(ZQPUX_DESC.size()).trimmed();
}

RetCode evaluateEngineVersion(const QString& answer, bool mk10OrHigher, const SecurityStateReader& securityState,
                              QString& zqpuxVersion)
{
    const QString version = engineVersionFromAnswer(answer);
    OXU_LOG(LOG_INFO, QStringLiteral("PUX version : %1").arg(version));
    // With empty parts kept, even an empty version yields one part, so at(0) is valid; it converts
    // to 0 and ends as a version mismatch.
    const QStringList parts = version.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    const int major = parts.at(0).toInt();
    int minor = 0;
    // "8.2.1" is handed back as "8.2". Without a minor part zqpuxVersion is not written and keeps
    // what the caller passed in.
    if (parts.size() >= 2) {
        zqpuxVersion = parts.at(0) + QLatin1Char('.') + parts.at(1);
        minor = parts.at(1).toInt();
    }
    // The lowest accepted version is 7.4: "7.3" and a bare "7" fail, "7.10" passes because the
    // minor is compared as a whole number, and a bare "8" passes.
    const bool recentEnough = major >= 8 || (major == 7 && parts.size() >= 2 && minor >= 4);
    if (!recentEnough)
        return RC_ZQPUX_VERSION_MISMATCH;
    // Below mk10 the security state is not read at all.
    if (!mk10OrHigher)
        return RC_OK;
    return checkZQPUXVersionForHighSecurityMode(zqpuxVersion, securityState)
               ? RC_OK
               : RC_PUX_VERSION_MISMATCH_IN_HIGH_SECURITY_MODE;
}

RetCode checkZQPUXVersion(const QString& stagingDir, const EngineBuild& build, bool mk10OrHigher,
                          const SecurityStateReader& securityState, QString& zqpuxVersion)
{
    QString answer;
    // A query that fails is reported with the build's own code, which keeps it apart from a
    // version that was read and found too old.
    if (!queryEngineVersion(stagingDir, build, answer))
        return build.versionFailureCode();
    return evaluateEngineVersion(answer, mk10OrHigher, securityState, zqpuxVersion);
}

bool checkZQPUXVersionForHighSecurityMode(const QString& zqpuxVersion, const SecurityStateReader& securityState)
{
    QString state;
    // An unreadable state never blocks the engine.
    if (!securityState || securityState(state) != 0)
        return true;
    // In this state the version sets no further limit; each other state that was read needs at
    // least 8.1.
    if (state.compare(QLatin1String("Production"), Qt::CaseInsensitive) == 0)
        return true;
    // The text is compared as a decimal number: "7.5" fails, "8.1" and "10.0" pass, and a text
    // that is no number counts as 0 and fails.
    return zqpuxVersion.toDouble() >= 8.1;
}

bool isPUX820OrHigher(const QString& version)
{
    const QStringList parts = version.split(QLatin1Char('.'));
    const int major = parts.at(0).toInt();
    const int minor = parts.size() > 1 ? parts.at(1).toInt() : 0;
    // The second term is needed for a higher major with a small minor: "9.0" fails the first term
    // but passes here, while "8.1" and "8" (minor taken as 0) fail both.
    return (minor >= 2 && major >= 8) || major > 8;
}

bool getBPXMLFile(const QString& dir, QString& file)
{
    QDir folder(dir);
    folder.setNameFilters(QStringList{QStringLiteral("bp*.xml")});
    // Sorting makes the choice repeatable when several descriptions match, since callers take the
    // first one.
    folder.setSorting(QDir::Name | QDir::IgnoreCase);
    const QFileInfoList found = folder.entryInfoList();  // wildcards match without regard to case
    if (found.isEmpty())
        return false;
    file = found.first().absoluteFilePath();
    return true;
}

bool isQPKValid(const QString& dir)
{
    QString file;
    if (getBPXMLFile(dir, file))
        return false;
    OXU_LOG(LOG_ERROR, kNoBundleXml);
    return true;
}

// version is written only on the path that returns false; after a failure the caller still holds
// its old text.
bool readQPKVersion(const QString& sourcePath, QString& version)
{
    QString file;
    if (!getBPXMLFile(sourcePath, file)) {
        OXU_LOG(LOG_ERROR, kNoBundleXml);
        return true;
    }
    const QSharedPointer<CHIntent> bundle = CHIntent::toHIntentFromNormalXMLFile(file);
    if (!bundle) {
        OXU_LOG(LOG_ERROR, QStringLiteral("Failed to read the contents of file %1").arg(file));
        return true;
    }
    bool ok = false;
    const QSharedPointer<CHIntent> element = bundle->gh(QStringLiteral("version"), ok);
    if (!ok || !element) {
        OXU_LOG(LOG_INFO, QStringLiteral("version field is empty in xml file %1").arg(file));
        return true;
    }
    QString text = element->gs(QStringLiteral("value__attr"), ok);
    const QString revision = element->gs(QStringLiteral("revision__attr"), ok);
    // An empty revision adds nothing, so the version never ends in a stray blank.
    if (!revision.isEmpty())
        text += QLatin1Char(' ') + revision;
    version = text;
    logEngineHealth(QStringLiteral("Bundle XML file is : %1 and QPK version is : %2").arg(file, version));
    return false;
}

bool removeDbCacheFiles(const QString& dir)
{
    QString why;
    Fd folder(engineworkfolder::openForUse(dir, why));
    folderidentity::Node top;
    // The node is taken from the opened descriptor, not from the name, so the walk starts from the
    // very folder that was let through. The cleaned path is used only in log lines.
    return folderidentity::nodeOf(folder.get(), top) && removeCacheFilesAt(folder.get(), top, QDir::cleanPath(dir), 0);
}

bool getZqpuxDirPath(bool, QString& dir)
{
    // The flag has no influence, and the call cannot fail.
    dir = engineworkfolder::path();
    return true;
}

QString getDefaultDirectoryFilePath(bool debranded)
{
    return EngineBuild(debranded).installDetailsFolder();
}
