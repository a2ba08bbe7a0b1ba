// The staging-folder rules (see stagingfolder.h). Every check that guards a
// removal is made on an open descriptor of the folder, so a folder swapped
// for a link after the check is not followed.
#include "common/src/stagingfolder.h"

#include "common/src/fd.h"
#include "common/src/global.h"
#include "common/src/hostsettings.h"
#include "common/src/logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char kMarkerName[] = ".oxu_staging";
const char kMarkerText[] = "OXU staging folder\n";

bool refusedByName(const QString& clean)
{
    if (clean == QLatin1String("/") || clean.count(QLatin1Char('/')) <= 1)
        return true;  // the root and every top-level folder
    for (const QString& entry : CHostSettings::list(HostKey::StagingRefusedFolders)) {
        const QString system = QDir::cleanPath(entry.trimmed());
        if (system.isEmpty() || system == QLatin1String("."))
            continue;
        if (clean == system || clean.startsWith(system + QLatin1Char('/')))
            return true;
    }
    return false;
}

// The path with the part that exists resolved: a link on the way (for
// example /tmp/x -> /etc) must not carry the folder into a refused tree.
QString resolved(const QString& clean)
{
    QString existing = clean;
    QString rest;
    while (!QFileInfo::exists(existing) && existing != QLatin1String("/")) {
        const QFileInfo info(existing);
        rest = rest.isEmpty() ? info.fileName() : info.fileName() + QLatin1Char('/') + rest;
        existing = info.path();
    }
    QString real = QFileInfo(existing).canonicalFilePath();
    if (real.isEmpty())
        real = existing;
    return QDir::cleanPath(rest.isEmpty() ? real : real + QLatin1Char('/') + rest);
}

// Missing parents are made owner-only, as the folder itself.
bool makeParents(const QString& clean)
{
    const QStringList parts = clean.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    QString at;
    for (int i = 0; i + 1 < parts.size(); ++i) {
        at += QLatin1Char('/') + parts.at(i);
        if (::mkdir(QFile::encodeName(at).constData(), 0700) != 0 && errno != EEXIST)
            return false;
    }
    return true;
}

bool writeMarker(int folderFd)
{
    int fd = ::openat(folderFd, kMarkerName, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno == ELOOP && ::unlinkat(folderFd, kMarkerName, 0) == 0)
        fd = ::openat(folderFd, kMarkerName, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    Fd marker(fd);
    const ssize_t length = static_cast<ssize_t>(sizeof kMarkerText - 1);
    if (::write(marker.get(), kMarkerText, static_cast<size_t>(length)) != length)
        return false;
    return marker.close();
}

bool markedAt(int folderFd)
{
    struct stat st {};
    return ::fstatat(folderFd, kMarkerName, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

// The folder itself, opened without following a link, when it is ours.
int openOwnFolder(const QString& path, CStagingFolder::Outcome& outcome)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    if (::lstat(native.constData(), &st) != 0) {
        outcome = CStagingFolder::Outcome::Failed;
        return -1;
    }
    if (S_ISLNK(st.st_mode)) {
        outcome = CStagingFolder::Outcome::Symlink;
        return -1;
    }
    if (!S_ISDIR(st.st_mode)) {
        outcome = CStagingFolder::Outcome::NotAFolder;
        return -1;
    }
    const int fd = ::open(native.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        outcome = errno == ELOOP ? CStagingFolder::Outcome::Symlink : CStagingFolder::Outcome::Failed;
        return -1;
    }
    if (::fstat(fd, &st) != 0 || st.st_uid != ::geteuid()) {
        outcome = CStagingFolder::Outcome::NotOwned;
        ::close(fd);
        return -1;
    }
    outcome = CStagingFolder::Outcome::Ready;
    return fd;
}

}  // namespace

QString CStagingFolder::markerName()
{
    return QString::fromLatin1(kMarkerName);
}

QString CStagingFolder::outcomeText(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Ready: return QStringLiteral("ready");
    case Outcome::Refused: return QStringLiteral("a system folder cannot be the staging directory");
    case Outcome::Symlink: return QStringLiteral("the staging directory is a symbolic link");
    case Outcome::NotAFolder: return QStringLiteral("the staging directory is not a directory");
    case Outcome::NotOwned: return QStringLiteral("the staging directory belongs to another user");
    case Outcome::Failed: break;
    }
    return QStringLiteral("the staging directory could not be prepared");
}

bool CStagingFolder::isRefusedPath(const QString& path)
{
    if (path.trimmed().isEmpty() || !QDir::isAbsolutePath(path))
        return true;
    const QString clean = QDir::cleanPath(path);
    return refusedByName(clean) || refusedByName(resolved(clean));
}

CStagingFolder::Outcome CStagingFolder::prepare(const QString& path)
{
    if (isRefusedPath(path)) {
        OXU_LOG(LOG_ERROR, QStringLiteral("Staging directory %1 refused: %2").arg(path, outcomeText(Outcome::Refused)));
        return Outcome::Refused;
    }
    const QString clean = QDir::cleanPath(path);
    if (!makeParents(clean) ||
        (::mkdir(QFile::encodeName(clean).constData(), 0700) != 0 && errno != EEXIST)) {
        OXU_LOG(LOG_ERROR, QStringLiteral("Staging directory %1 could not be created").arg(clean));
        return Outcome::Failed;
    }
    Outcome outcome = Outcome::Failed;
    Fd folder(openOwnFolder(clean, outcome));
    if (folder.get() < 0) {
        OXU_LOG(LOG_ERROR, QStringLiteral("Staging directory %1 refused: %2").arg(clean, outcomeText(outcome)));
        return outcome;
    }
    if (::fchmod(folder.get(), 0700) != 0 || !writeMarker(folder.get())) {
        OXU_LOG(LOG_ERROR, QStringLiteral("Staging directory %1 could not be secured").arg(clean));
        return Outcome::Failed;
    }
    return Outcome::Ready;
}

bool CStagingFolder::hasMarker(const QString& path)
{
    Outcome outcome = Outcome::Failed;
    Fd folder(openOwnFolder(QDir::cleanPath(path), outcome));
    return folder.get() >= 0 && markedAt(folder.get());
}

bool CStagingFolder::clear(const QString& path)
{
    if (isRefusedPath(path)) {
        OXU_LOG(LOG_ERROR, QStringLiteral("Staging directory %1 refused: %2").arg(path, outcomeText(Outcome::Refused)));
        return false;
    }
    const QString clean = QDir::cleanPath(path);
    Outcome outcome = Outcome::Failed;
    Fd folder(openOwnFolder(clean, outcome));
    if (folder.get() < 0 || !markedAt(folder.get())) {
        OXU_LOG(LOG_ERROR, QStringLiteral("Staging directory %1 is not cleared: %2")
                               .arg(clean, folder.get() < 0 ? outcomeText(outcome)
                                                            : QStringLiteral("it does not carry the OXU marker")));
        return false;
    }
    const int listFd = ::dup(folder.get());
    DIR* listing = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (!listing) {
        if (listFd >= 0)
            ::close(listFd);
        return false;
    }
    QList<QByteArray> files;
    QList<QByteArray> folders;
    while (const dirent* entry = ::readdir(listing)) {
        const QByteArray name(entry->d_name);
        if (name == "." || name == ".." || name == kMarkerName)
            continue;
        struct stat st {};
        if (::fstatat(folder.get(), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        (S_ISDIR(st.st_mode) ? folders : files).append(name);
    }
    ::closedir(listing);
    bool cleared = true;
    for (const QByteArray& name : files)
        cleared = ::unlinkat(folder.get(), name.constData(), 0) == 0 && cleared;
    // removeFolder opens each subfolder without following a link.
    for (const QByteArray& name : folders)
        cleared = CGlobal::removeFolder(clean + QLatin1Char('/') + QFile::decodeName(name)) && cleared;
    if (!cleared)
        OXU_LOG(LOG_ERROR, QStringLiteral("Staging directory %1 could not be cleared completely").arg(clean));
    return cleared;
}
