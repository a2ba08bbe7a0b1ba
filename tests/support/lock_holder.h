// LockHolder: a child process that holds a POSIX record lock on a file (made
// when missing) until the holder goes, as another run of the program would.
// Used by the tests of the run lock and of the queue walk's lock.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cerrno>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace oxutest {

class LockHolder {
public:
    enum Kind { Shared, Exclusive };

    explicit LockHolder(const QString& path, Kind kind = Shared)
    {
        int ready[2];
        if (::pipe(ready) != 0 || ::pipe(m_release) != 0)
            return;
        const QByteArray file = QFile::encodeName(path);
        m_child = ::fork();
        if (m_child == 0) {
            ::close(ready[0]);
            ::close(m_release[1]);
            const int fd = ::open(file.constData(), (kind == Shared ? O_RDONLY : O_RDWR) | O_CREAT, 0600);
            struct flock lock {};
            lock.l_type = kind == Shared ? F_RDLCK : F_WRLCK;
            lock.l_whence = SEEK_SET;
            const char ok = fd >= 0 && ::fcntl(fd, F_SETLK, &lock) == 0 ? '1' : '0';
            if (::write(ready[1], &ok, 1) != 1)
                ::_exit(1);
            char byte;
            while (::read(m_release[0], &byte, 1) < 0 && errno == EINTR) {
            }
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(m_release[0]);
        char ok = '0';
        holding = ::read(ready[0], &ok, 1) == 1 && ok == '1';
        ::close(ready[0]);
    }
    ~LockHolder() { release(); }
    LockHolder(const LockHolder&) = delete;
    LockHolder& operator=(const LockHolder&) = delete;

    // The child lets go and is reaped.
    void release()
    {
        if (m_release[1] >= 0)
            ::close(m_release[1]);
        m_release[1] = -1;
        int status = 0;
        if (m_child > 0)
            ::waitpid(m_child, &status, 0);
        m_child = -1;
    }

    bool holding = false;

private:
    pid_t m_child = -1;
    int m_release[2] = {-1, -1};
};

}  // namespace oxutest
