// Whole-file reads and writes, copies, deletion of trees, folder sizes and free space.
#include "common/src/global.h"

#include "common/src/copystephook.h"
#include "common/src/fd.h"
#include "common/src/folderidentity.h"
#include "common/src/hostsettings.h"
#include "common/src/logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPair>
#include <QTextCodec>
#include <QTextStream>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The toolbox's operations log under its one source tag.
#define GLOBAL_LOG(level, message) OXU_LOG_TAG(level, kToolboxLogTag, message)

// Listing order of every folder walk: by name, compared in lower case.
constexpr QDir::SortFlags kListingOrder = QDir::Name | QDir::IgnoreCase;

// Links are listed too, dangling ones included: the copy refuses them.
QStringList filesOf(const QDir& dir)
{
    return dir.entryList(QDir::Files | QDir::System, kListingOrder);
}

bool isLink(const QString& path)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

// Copies one plain file, never through a link at either end: the source is
// opened without following one and must be a regular file; the target is
// made new, with the source's permission bits.
bool copyPlainFile(const QString& from, const QString& to)
{
    // Nothing but a plain file is opened (a pipe or a device could block or
    // act), and the open itself never waits.
    struct stat before;
    if (::lstat(QFile::encodeName(from).constData(), &before) == 0 && !S_ISREG(before.st_mode)) {
        GLOBAL_LOG(LOG_ERROR, QStringLiteral("%1 is not a plain file: not copied").arg(from));
        return false;
    }
    const int in = ::open(QFile::encodeName(from).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (in < 0) {
        if (errno == ELOOP)
            GLOBAL_LOG(LOG_ERROR, QStringLiteral("%1 is a link: not copied").arg(from));
        return false;
    }
    struct stat st;
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        GLOBAL_LOG(LOG_ERROR, QStringLiteral("%1 is not a plain file: not copied").arg(from));
        ::close(in);
        return false;
    }
    const QByteArray target = QFile::encodeName(to);
    const mode_t mode = st.st_mode & 0777;
    const int out = ::open(target.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (out < 0) {
        ::close(in);
        return false;
    }
    bool ok = true;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n == 0)
            break;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            ok = false;
            break;
        }
        if (!writeAll(out, buffer, static_cast<qint64>(n))) {
            ok = false;
            break;
        }
    }
    ok = ::fchmod(out, mode) == 0 && ok;
    ok = ::close(out) == 0 && ok;
    ::close(in);
    if (!ok)
        ::unlink(target.constData());
    return ok;
}

QStringList subfoldersOf(const QString& path)
{
    return QDir(path).entryList(QDir::Dirs | QDir::NoDotAndDotDot, kListingOrder);
}

// The process stopwatch is a QTime, whose elapsed() Qt marks as deprecated.
qint64 stopwatchElapsed()
{
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    return CGlobal::g_timer.elapsed();
    QT_WARNING_POP
}

bool hidden(const char* name)
{
    return name[0] == '.';
}

// The name of an entry of the folder shown as folder, for the log and the
// caller: relative to the top where the top has no name.
QString entryName(const QString& folder, const QByteArray& name)
{
    const QString entry = QFile::decodeName(name);
    return folder.isEmpty() ? entry : folder + QLatin1Char('/') + entry;
}

// A mount met below the top of a removal: never entered, never unlinked, and
// the removal fails naming it.
bool stopAtMount(const QString& shown, CWalkStop* stop)
{
    GLOBAL_LOG(LOG_ERROR, QStringLiteral("%1 is a mount: nothing it shows is removed").arg(shown));
    if (stop)
        stop->note(CWalkStop::Kind::Mount, shown);
    return false;
}

// An entry the removal cannot look at (a mount whose daemon or server is
// gone answers so): what it is cannot be told, so it stops the removal as a
// mount does.
bool stopAtUnreadable(const QString& shown, int error, CWalkStop* stop)
{
    GLOBAL_LOG(LOG_ERROR, QStringLiteral("%1 cannot be read: nothing of the folder holding it is removed")
                              .arg(CWalkStop::unreadable(shown, error).described()));
    if (stop)
        stop->note(CWalkStop::Kind::Unreadable, shown, error);
    return false;
}

bool removeContentAt(int dirFd, const folderidentity::Node& self, const QString& shown, CWalkStop* stop);

// Removes the folder name of the open folder parent, as its listing saw it,
// with all below it: a link is refused (never followed), and so is a mount on
// it.
bool removeFolderAt(int parentFd, const folderidentity::Node& parent, const QByteArray& name,
                    const folderidentity::Node& listed, const QString& shown, CWalkStop* stop)
{
    folderidentity::Node opened;
    bool mounted = false;
    Fd child(folderidentity::openSubfolder(parentFd, parent, name.constData(), listed, opened, mounted));
    if (mounted)
        return stopAtMount(entryName(shown, name), stop);
    if (child.get() < 0) {
        // A link or a folder swapped in since the listing only fails; a
        // folder that cannot be opened is named.
        const int failure = errno;
        if (folderidentity::cannotBeRead(failure))
            return stopAtUnreadable(entryName(shown, name), failure, stop);
        return false;
    }
    return removeContentAt(child.get(), opened, entryName(shown, name), stop) &&
           ::unlinkat(parentFd, name.constData(), AT_REMOVEDIR) == 0;
}

// Removes what the open folder holds, depth first, by descriptor so that a
// symbolic link is only ever unlinked and the walk cannot be led out of the
// folder by a link swapped in meanwhile, nor into a mount below it. Every
// entry is looked at before anything goes: a mount, or an entry that cannot
// be looked at, hidden names too, leaves the whole folder as it is. Hidden
// entries stay; the result says whether every other entry went.
bool removeContentAt(int dirFd, const folderidentity::Node& self, const QString& shown, CWalkStop* stop)
{
    QList<QByteArray> names;
    if (!folderidentity::namesIn(dirFd, names)) {
        const int failure = errno;
        return stopAtUnreadable(shown, failure, stop);
    }
    QList<QByteArray> files;
    QList<QPair<QByteArray, folderidentity::Node>> folders;
    for (const QByteArray& name : names) {
        folderidentity::Node node;
        if (!folderidentity::nodeAt(dirFd, name.constData(), node)) {
            const int failure = errno;
            if (!folderidentity::cannotBeRead(failure))
                continue;  // gone since the listing
            return stopAtUnreadable(entryName(shown, name), failure, stop);
        }
        // Nothing of a folder that holds a mount is removed.
        if (folderidentity::isMountBelow(self, node))
            return stopAtMount(entryName(shown, name), stop);
        if (hidden(name.constData()))
            continue;
        if (S_ISDIR(node.mode))
            folders.append({name, node});
        else
            files.append(name);
    }
    for (const QByteArray& name : files) {
        if (unlinkat(dirFd, name.constData(), 0) != 0)
            return false;
    }
    for (const auto& folder : folders) {
        if (!removeFolderAt(dirFd, self, folder.first, folder.second, shown, stop))
            return false;
    }
    return true;
}

// Empties the open folder, the top of a removal: it may be a mount itself.
bool clearAt(int folderFd, const QString& shown, CWalkStop* stop)
{
    folderidentity::Node self;
    return folderFd >= 0 && folderidentity::nodeOf(folderFd, self) && removeContentAt(folderFd, self, shown, stop);
}

// Opens a folder for removal of its content; a symbolic link is refused.
int openFolderNoFollow(const QString& path)
{
    return open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

}  // namespace

bool CGlobal::readFromFile(QString& content, QString path)
{
    QFile file(path);
    if (!file.exists() || !file.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    QTextStream stream(&file);
    stream.setCodec(QTextCodec::codecForLocale());
    stream.setAutoDetectUnicode(true);
    content = stream.readAll();
    file.close();
    return true;
}

bool CGlobal::writeToFile(QString& content, QString path)
{
    const int nul = content.indexOf(QChar(0));
    const QByteArray bytes = (nul < 0 ? content : content.left(nul)).toUtf8();
    // Made new beside it and renamed into place: never written through a
    // link or into a file someone else put there first. A file of ours keeps
    // its mode.
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    const bool keepMode = ::lstat(native.constData(), &st) == 0 && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
    return replacePlainFile(native, bytes, keepMode ? (st.st_mode & 07777) : mode_t(0644));
}

int CGlobal::readLinuxFile(QString path, QStringList& lines)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        GLOBAL_LOG(LOG_INFO, QStringLiteral("Failed to open file [%1] in read only mode").arg(path));
        return 1;
    }
    QTextStream stream(&file);
    while (!stream.atEnd()) {
        const QString line = stream.readLine().simplified();
        if (!line.isEmpty())
            lines << line;
    }
    file.close();
    if (lines.isEmpty()) {
        GLOBAL_LOG(LOG_INFO, QStringLiteral("Failed to read file [%1] or file is empty").arg(path));
        return 1;
    }
    return 0;
}

int CGlobal::readFromZipFile(QString path, char** data, int& length)
{
    FILE* file = std::fopen(QFile::encodeName(path).constData(), "rb");
    if (!file) {
        GLOBAL_LOG(LOG_ERROR, QStringLiteral("Could not open the file %1").arg(path));
        return 1;
    }
    if (std::fseek(file, 0, SEEK_END) != 0) {
        GLOBAL_LOG(LOG_ERROR, QStringLiteral("Failed during fseek to the end of the file"));
        std::fclose(file);
        return 1;
    }
    const long size = std::ftell(file);
    // The length is an int and the buffer carries one byte more.
    char* buffer = (size < 0 || size >= INT_MAX) ? nullptr : static_cast<char*>(std::calloc(size + 1, 1));
    if (!buffer) {
        GLOBAL_LOG(LOG_ERROR, QStringLiteral("Error in allocating memory"));
        std::fclose(file);
        return 1;
    }
    if (std::fseek(file, 0, SEEK_SET) != 0) {
        GLOBAL_LOG(LOG_ERROR, QStringLiteral("Failed during fseek to the start of the file"));
        std::free(buffer);
        std::fclose(file);
        return 1;
    }
    const size_t count = std::fread(buffer, 1, static_cast<size_t>(size), file);
    std::fclose(file);
    length = static_cast<int>(count);
    if (count < static_cast<size_t>(size)) {
        GLOBAL_LOG(LOG_INFO, QStringLiteral("Length of the file read is : %1").arg(count));
        std::free(buffer);
        return 1;
    }
    *data = buffer;
    return 0;
}

bool CGlobal::deleteFile(QString path)
{
    if (path.isEmpty())
        return false;
    const QByteArray name = QFile::encodeName(path);
    struct stat st;
    if (lstat(name.constData(), &st) != 0)
        return errno == ENOENT;
    // The entry itself goes, a link as a link; its mode is left as it is.
    return unlink(name.constData()) == 0;
}

bool CGlobal::copyFile(QString src, QString dst, bool overwrite)
{
    if (!QFile::exists(src))
        return false;
    if (overwrite)
        deleteFile(dst);
    const qint64 retryPause = CHostSettings::number(HostKey::CopyRetryPause);
    for (int attempt = 1; attempt <= 3; ++attempt) {
        if (copyPlainFile(src, dst))
            return true;
        if (isLink(src))
            return false;  // a link is refused, not retried
        if (attempt < 3)
            CGlobal::sleep(static_cast<int>(retryPause));
    }
    return false;
}

namespace {

std::atomic<CopyStepHook> g_copyStepHook{nullptr};

}  // namespace

void setCopyStepHook(CopyStepHook hook)
{
    g_copyStepHook.store(hook);
}

namespace {

// The copy itself (see copyFolder); root is the identity of the top
// destination once it exists: no source folder of that identity is entered.
bool copyTree(const QString& src, const QString& dst, const QStringList& nameFilters, bool recursive,
              bool makeExecutable, bool moveFiles, const QStringList& exclusionList, int timeoutMs,
              const struct stat* root)
{
    QDir source(src);
    source.setNameFilters(nameFilters);
    // A copy never follows a link: not the folder's, not an entry's.
    if (isLink(src)) {
        GLOBAL_LOG(LOG_ERROR, QStringLiteral("%1 is a link: not copied").arg(src));
        return false;
    }
    if (!source.exists())
        return false;
    if (!QFileInfo::exists(dst) && !QDir().mkdir(dst))
        return false;
    struct stat top {};
    if (!root) {
        if (::stat(QFile::encodeName(dst).constData(), &top) != 0)
            return false;
        root = &top;
    }

    const QStringList files = filesOf(source);
    bool result = true;
    if (files.isEmpty() && !recursive)
        return true;

    int counter = 0;
    // True when the time budget, measured on the process stopwatch, is spent.
    auto budgetSpent = [&counter, timeoutMs]() {
        if (timeoutMs <= 0)
            return false;
        if (++counter < 10)
            return false;
        GLOBAL_LOG(LOG_INFO, QStringLiteral("Count  =%1 Time elapsed = %2, TimeOut = %3")
                              .arg(counter)
                              .arg(stopwatchElapsed())
                              .arg(timeoutMs));
        if (stopwatchElapsed() > timeoutMs)
            return true;
        counter = 0;
        return false;
    };

    for (const QString& name : files) {
        if (!exclusionList.isEmpty() && exclusionList.contains(name, Qt::CaseInsensitive)) {
            GLOBAL_LOG(LOG_INFO, QStringLiteral("File %1 present in exclusion List. Not copying it").arg(name));
            result = true;
        } else {
            const QString from = src + QLatin1Char('/') + name;
            const QString to = dst + QLatin1Char('/') + name;
            GLOBAL_LOG(LOG_INFO, QStringLiteral("copying file: %1").arg(from));
            result = false;
            for (int attempt = 0; attempt < 3 && !result && !(attempt > 0 && isLink(from)); ++attempt) {
                result = copyPlainFile(from, to);
                if (!result)
                    GLOBAL_LOG(LOG_INFO, QStringLiteral("File : %1 copy failed. Retrying the operation").arg(from));
            }
            if (result) {
                GLOBAL_LOG(LOG_INFO, QStringLiteral("file succesfully copied"));
                if (moveFiles)
                    QFile::remove(from);
                if (makeExecutable)
                    QFile::setPermissions(to, QFile::permissions(to) | QFileDevice::ExeOwner);
            }
        }
        if (budgetSpent())
            return result;
        if (!result)
            return false;
    }
    if (!files.isEmpty() && !recursive)
        return result;

    result = true;
    counter = 0;
    for (const QString& name : subfoldersOf(src)) {
        // Checked at each step too, whatever the check before the copy saw:
        // a folder mounted meanwhile must not lead the copy into itself.
        struct stat sub {};
        const QString from = src + QLatin1Char('/') + name;
        if (CopyStepHook hook = g_copyStepHook.load())
            hook(from);
        if (::lstat(QFile::encodeName(from).constData(), &sub) == 0 && sub.st_dev == root->st_dev &&
            sub.st_ino == root->st_ino) {
            GLOBAL_LOG(LOG_ERROR, QStringLiteral("%1 is the destination of its own copy: not copied").arg(from));
            return false;
        }
        result = copyTree(from, dst + QLatin1Char('/') + name, nameFilters, true, makeExecutable, moveFiles,
                          QStringList(), 0, root);
        if (budgetSpent())
            return result;
        if (!result)
            return false;
    }
    return result;
}

}  // namespace

bool CGlobal::copyFolder(QString src, QString dst, QStringList nameFilters, bool recursive, bool makeExecutable,
                         bool moveFiles, QStringList exclusionList, int timeoutMs)
{
    // A recursive copy never descends into its own destination, under
    // whatever names it is given: the destination (or the folder it would be
    // made in) must lie nowhere in the source's tree. Refused before
    // anything is written.
    if (recursive && !isLink(src) && QFileInfo(src).isDir()) {
        struct stat target {};
        // The clean name: "next/" is the folder next, to be made in its parent.
        const QString clean = QDir::cleanPath(QFileInfo(dst).absoluteFilePath());
        const QByteArray existing =
            QFile::encodeName(QFileInfo::exists(clean) ? clean : QFileInfo(clean).absolutePath());
        if (::stat(existing.constData(), &target) == 0 &&
            folderidentity::findInTree(src, target, false) != folderidentity::Found::No) {
            GLOBAL_LOG(LOG_ERROR, QStringLiteral("%1 is or lies inside %2: not copied into itself").arg(dst, src));
            return false;
        }
    }
    return copyTree(src, dst, nameFilters, recursive, makeExecutable, moveFiles, exclusionList, timeoutMs, nullptr);
}

bool CGlobal::removeFolder(QString path, CWalkStop* stop)
{
    Fd fd(openFolderNoFollow(path));
    if (!clearAt(fd.get(), path, stop))
        return false;
    fd.close();
    return rmdir(QFile::encodeName(path).constData()) == 0;
}

bool CGlobal::clearFolder(QString path, CWalkStop* stop)
{
    Fd fd(openFolderNoFollow(path));
    return clearAt(fd.get(), path, stop);
}

bool CGlobal::clearFolderAt(int folderFd, const QString& shownAs, CWalkStop* stop)
{
    return clearAt(folderFd, shownAs, stop);
}

bool CGlobal::removeFolderAt(int parentFd, const QByteArray& name, const QString& shownAs, CWalkStop* stop)
{
    // One entry of the folder: a name with "/" would be followed on its way.
    if (name.isEmpty() || name.contains('/') || name == "." || name == ".." || name.contains('\0')) {
        GLOBAL_LOG(LOG_ERROR, QStringLiteral("[%1] is not one name of %2: nothing removed")
                                  .arg(QFile::decodeName(name), shownAs));
        return false;
    }
    folderidentity::Node parent;
    folderidentity::Node listed;
    if (!folderidentity::nodeOf(parentFd, parent))
        return false;
    if (!folderidentity::nodeAt(parentFd, name.constData(), listed)) {
        const int failure = errno;
        if (folderidentity::cannotBeRead(failure))
            stopAtUnreadable(entryName(shownAs, name), failure, stop);
        return false;
    }
    return ::removeFolderAt(parentFd, parent, name, listed, shownAs, stop);
}

void CGlobal::getZQPUXFilesSize(QString dir, QStringList nameFilters, quint64& total)
{
    QDir folder(dir);
    if (!folder.exists())
        return;
    folder.setNameFilters(nameFilters);
    for (const QFileInfo& entry : folder.entryInfoList(QDir::AllEntries, kListingOrder))
        total += static_cast<quint64>(entry.size());
    for (const QString& name : subfoldersOf(dir))
        getZQPUXFilesSize(dir + QLatin1Char('/') + name, nameFilters, total);
}

bool CGlobal::getFreeDiskSpace(QString path, quint64& bytes)
{
    // "df -P <path>", second line, fourth field: the free 1 KiB blocks. The
    // path is made absolute so that df never reads it as an option.
    const QString program = CHostSettings::text(HostKey::DfCommand);
    const QStringList args{QStringLiteral("-P"), QFileInfo(path).absoluteFilePath()};
    const QString shown = (QStringList(program) << args).join(QLatin1Char(' ')) +
                          QStringLiteral(" | sed -n '2p' | awk '{print $4}'");
    GLOBAL_LOG(LOG_DEBUG, QStringLiteral("exec command: %1").arg(shown));
    QByteArray output;
    QByteArray error;
    int exitCode = -1;
    if (!runProcess(QString(), program, args, output, error, exitCode,
                    static_cast<int>(CHostSettings::number(HostKey::CommandOutputTimeout)))) {
        GLOBAL_LOG(LOG_ERROR, QStringLiteral("Failed to exec %1.").arg(shown));
        return false;
    }
    const QList<QByteArray> lines = output.split('\n');
    QByteArray field;
    if (lines.size() >= 2) {
        const QList<QByteArray> fields = lines.at(1).simplified().split(' ');
        if (fields.size() >= 4)
            field = fields.at(3);
    }
    if (exitCode != 0 || field.isEmpty()) {
        GLOBAL_LOG(LOG_ERROR, QStringLiteral("The command %1 failed with return code (%2)").arg(shown).arg(exitCode));
        return false;
    }
    bytes = field.toULongLong() * 1024;
    GLOBAL_LOG(LOG_INFO, QStringLiteral("space available in bytes  is %1").arg(bytes));
    return true;
}

int CGlobal::getBundleZip(QString dir, QString& zipName)
{
    QDir folder(dir);
    QStringList names = folder.entryList(QStringList{QStringLiteral("*.zip"), QStringLiteral("*.ZIP")}, QDir::Files,
                                         kListingOrder);
    names.removeDuplicates();
    names.removeAll(QStringLiteral("metadata.zip"));
    if (names.size() == 1) {
        zipName = names.first();
        return 0;
    }
    GLOBAL_LOG(LOG_ERROR,
            QStringLiteral("One zip file is expected in path %1, but %2 number of zip files found").arg(dir).arg(names.size()));
    return 1;
}
