// Runs a piece of code in a child process whose standard input and output are
// a pseudo-terminal, so a test can type at it and read exactly what the
// terminal showed. The code's result comes back through a pipe.
#pragma once

#include <QByteArray>
#include <QElapsedTimer>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace oxutest {

class PtyChild {
public:
    // body runs in the child with the terminal as standard input and output;
    // what it returns is handed back by result().
    explicit PtyChild(const std::function<QByteArray()>& body)
    {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0)
            return;
        const char* slaveName = ::ptsname(m_master);
        int resultPipe[2];
        if (!slaveName || ::pipe2(resultPipe, O_CLOEXEC) != 0)
            return;
        const QByteArray slavePath(slaveName);
        std::fflush(nullptr);  // nothing buffered is written twice
        m_pid = ::fork();
        if (m_pid == 0) {
            ::setsid();
            const int slave = ::open(slavePath.constData(), O_RDWR);
            if (slave < 0)
                ::_exit(2);
            ::ioctl(slave, TIOCSCTTY, 0);
            ::dup2(slave, 0);
            ::dup2(slave, 1);
            ::close(slave);
            ::close(resultPipe[0]);
            std::setvbuf(stdout, nullptr, _IOLBF, 0);  // as on a terminal
            const QByteArray answer = body();
            std::fflush(stdout);
            size_t done = 0;
            while (done < static_cast<size_t>(answer.size())) {
                const ssize_t n = ::write(resultPipe[1], answer.constData() + done, answer.size() - done);
                if (n <= 0)
                    break;
                done += static_cast<size_t>(n);
            }
            ::_exit(0);
        }
        ::close(resultPipe[1]);
        m_result = resultPipe[0];
    }

    ~PtyChild()
    {
        if (m_pid > 0 && !m_reaped) {
            ::kill(m_pid, SIGKILL);
            int status = 0;
            ::waitpid(m_pid, &status, 0);
        }
        if (m_master >= 0)
            ::close(m_master);
        if (m_result >= 0)
            ::close(m_result);
    }
    PtyChild(const PtyChild&) = delete;
    PtyChild& operator=(const PtyChild&) = delete;

    bool ok() const { return m_pid > 0 && m_master >= 0 && m_result >= 0; }

    // Reads the terminal until `needle` has appeared (or a guard time of
    // several seconds ran out); returns everything shown so far. Carriage
    // returns that the terminal adds before line feeds are not compared.
    QByteArray readUntil(const QByteArray& needle, int guardMs = 10000)
    {
        QElapsedTimer clock;
        clock.start();
        auto seen = [this, &needle]() {
            QByteArray s = m_shown;
            return s.replace('\r', QByteArray()).contains(needle);
        };
        while (!seen() && clock.elapsed() < guardMs) {
            if (!readSome(100))
                break;
        }
        return m_shown;
    }

    void type(const QByteArray& keys)
    {
        ssize_t ignored = ::write(m_master, keys.constData(), static_cast<size_t>(keys.size()));
        (void)ignored;
    }

    // Ends the terminal's input (as Ctrl-D at the start of a line does).
    void endInput()
    {
        termios t{};
        ::tcgetattr(m_master, &t);
        const char eof = static_cast<char>(t.c_cc[VEOF]);
        type(QByteArray(1, eof));
    }

    // Waits for the child, then returns its answer; the terminal output is
    // read on the way so the child never blocks on it.
    QByteArray result()
    {
        QByteArray answer;
        char buffer[4096];
        for (;;) {
            pollfd fds[2] = {{m_result, POLLIN, 0}, {m_master, POLLIN, 0}};
            if (::poll(fds, 2, 10000) <= 0) {
                ::kill(m_pid, SIGKILL);  // a reader that never returned
                break;
            }
            if (fds[1].revents & POLLIN)
                readSome(0);
            if (fds[0].revents & (POLLIN | POLLHUP)) {
                const ssize_t n = ::read(m_result, buffer, sizeof buffer);
                if (n <= 0)
                    break;
                answer.append(buffer, static_cast<int>(n));
            }
        }
        int status = 0;
        ::waitpid(m_pid, &status, 0);
        m_reaped = true;
        while (readSome(0)) {
        }
        m_exitStatus = status;
        return answer;
    }

    // Everything the terminal showed.
    const QByteArray& shown() const { return m_shown; }
    int exitStatus() const { return m_exitStatus; }

private:
    bool readSome(int waitMs)
    {
        pollfd p{m_master, POLLIN, 0};
        if (::poll(&p, 1, waitMs) <= 0 || !(p.revents & POLLIN))
            return waitMs > 0 && !(p.revents & (POLLHUP | POLLERR));
        char buffer[4096];
        const ssize_t n = ::read(m_master, buffer, sizeof buffer);
        if (n <= 0)
            return false;
        m_shown.append(buffer, static_cast<int>(n));
        return true;
    }

    int m_master = -1;
    int m_result = -1;
    pid_t m_pid = -1;
    bool m_reaped = false;
    int m_exitStatus = -1;
    QByteArray m_shown;
};

}  // namespace oxutest
