// Fd: owns a POSIX descriptor and closes it when the guard leaves scope, so
// no exit path leaks it. Used wherever common, intent and src open raw files.
#pragma once

#include <QtGlobal>

#include <QByteArray>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    ~Fd()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;

    int get() const { return m_fd; }
    // Owns fd from now on; the one held before is closed.
    void reset(int fd)
    {
        if (m_fd >= 0 && m_fd != fd)
            ::close(m_fd);
        m_fd = fd;
    }
    // Hands the descriptor over to the caller, who closes it.
    int release()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd;
    }

    // Closes now, for callers that must see a failed write-back; true when
    // nothing was open.
    bool close()
    {
        const int fd = m_fd;
        m_fd = -1;
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int m_fd;
};

// A listing of an open folder through a descriptor of its own, so the folder's
// descriptor stays the caller's; nullptr when it cannot be read. Close with
// closedir.
inline DIR* openListing(int folderFd)
{
    const int listFd = ::dup(folderFd);
    DIR* listing = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (!listing && listFd >= 0)
        ::close(listFd);
    return listing;
}

// Writes all of data, going on after an interrupted or short write; false on
// a failure or a write that takes nothing.
inline bool writeAll(int fd, const char* data, qint64 size)
{
    qint64 done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, static_cast<size_t>(size - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

// Reads at most maxBytes of the plain file at path, never through a link and
// never waiting on a pipe; false when there is no such file to read.
inline bool readPlainFile(const QByteArray& path, qint64 maxBytes, QByteArray& data)
{
    data.clear();
    Fd fd(::open(path.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    struct stat st {};
    if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    char buffer[4096];
    while (data.size() < maxBytes) {
        const ssize_t n = ::read(fd.get(), buffer, static_cast<size_t>(qMin<qint64>(sizeof buffer, maxBytes - data.size())));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return false;
        if (n == 0)
            break;
        data.append(buffer, static_cast<int>(n));
    }
    return true;
}

// What a replaced file must outlast; each step costs a flush to the disk.
enum class Durability {
    // Until the host stops: a record of this boot's processes, which a
    // reboot makes void, needs no flush.
    ThisBoot,
    // A crash or power loss leaves the old file or the new one whole, never
    // an empty new one (the data reaches the disk before the rename).
    WholeAfterCrash,
    // And the new one is what the next boot finds: the folder's entry
    // reaches the disk too.
    FoundAfterReboot
};

// Flushes the folder that holds path, so a rename in it outlasts a power loss.
inline bool syncFolderOf(const QByteArray& path)
{
    const int slash = path.lastIndexOf('/');
    const QByteArray folder = slash < 0 ? QByteArray(".") : slash == 0 ? QByteArray("/") : path.left(slash);
    Fd fd(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd.get() >= 0 && ::fsync(fd.get()) == 0;
}

// Puts data at path whole: written beside it (never through a link) and
// renamed over it, so a reader sees the old file or the new one, never half.
// Nothing is left beside it on a failure.
inline bool replaceFile(const QByteArray& path, const QByteArray& data, mode_t mode,
                        Durability durability = Durability::WholeAfterCrash)
{
    const QByteArray temporary = path + ".new." + QByteArray::number(static_cast<qint64>(::getpid()));
    ::unlink(temporary.constData());
    Fd fd(::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    bool ok = fd.get() >= 0 && ::fchmod(fd.get(), mode) == 0 && writeAll(fd.get(), data.constData(), data.size()) &&
              (durability == Durability::ThisBoot || ::fsync(fd.get()) == 0);
    ok = fd.close() && ok;
    ok = ok && ::rename(temporary.constData(), path.constData()) == 0;
    if (!ok)
        ::unlink(temporary.constData());
    return ok && (durability != Durability::FoundAfterReboot || syncFolderOf(path));
}

// replaceFile for a path that holds a plain file, a link or nothing: a
// device, a pipe, a socket or a folder in its place is left alone (false),
// never renamed over.
inline bool replacePlainFile(const QByteArray& path, const QByteArray& data, mode_t mode)
{
    struct stat st {};
    if (::lstat(path.constData(), &st) == 0 && !S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
        return false;
    return replaceFile(path, data, mode);
}
