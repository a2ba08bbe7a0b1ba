/*
 * Repairs process state inherited at start: closed descriptors 0 to 2 and the SIGCHLD disposition.
 */
#include "common/src/standarddescriptors.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

void openMissingStandardDescriptors()
{
    for (int fd = 0; fd <= 2; ++fd) {
        if (::fcntl(fd, F_GETFD) >= 0 || errno != EBADF)
            continue;
        // Inherited by the program's children as their own standard ones.
        const int null = ::open("/dev/null", O_RDWR);
        // open takes the lowest free number, so with only 1 closed null is already 1 and must stay
        // open.
        if (null >= 0 && null != fd) {
            ::dup2(null, fd);
            ::close(null);
        }
    }
}

void restoreDefaultChildSignal()
{
    ::signal(SIGCHLD, SIG_DFL);
}
