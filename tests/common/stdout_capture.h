// Standard output sent into an anonymous memory file while the capture lives,
// so a test reads exactly what was printed without writing any file.
#pragma once

#include <QByteArray>

#include <cstdio>
#include <sys/mman.h>
#include <unistd.h>

namespace oxutest {

class StdoutCapture {
public:
    StdoutCapture()
    {
        m_fd = ::memfd_create("oxu-test-stdout", MFD_CLOEXEC);
        std::fflush(stdout);
        m_saved = ::dup(STDOUT_FILENO);
        if (m_fd >= 0)
            ::dup2(m_fd, STDOUT_FILENO);
    }
    ~StdoutCapture()
    {
        restore();
        if (m_fd >= 0)
            ::close(m_fd);
    }
    StdoutCapture(const StdoutCapture&) = delete;
    StdoutCapture& operator=(const StdoutCapture&) = delete;

    // Ends the capture (the first call) and returns what was printed.
    QByteArray text()
    {
        restore();
        QByteArray all;
        if (m_fd < 0 || ::lseek(m_fd, 0, SEEK_SET) != 0)
            return all;
        char buffer[4096];
        ssize_t n;
        while ((n = ::read(m_fd, buffer, sizeof buffer)) > 0)
            all.append(buffer, static_cast<int>(n));
        return all;
    }

private:
    void restore()
    {
        if (m_saved < 0)
            return;
        std::fflush(stdout);
        ::dup2(m_saved, STDOUT_FILENO);
        ::close(m_saved);
        m_saved = -1;
    }

    int m_fd = -1;
    int m_saved = -1;
};

}  // namespace oxutest
