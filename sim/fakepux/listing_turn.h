// The machine-wide turn between tests that run processes under the engine
// service's names and the tests that read the whole machine's process
// listing: a flock on one file in the temporary folder, shared by the
// processes that carry such a name, exclusive for a listing reader. A
// descriptor that holds it and is passed through exec keeps it until the
// process ends, so a look-alike takes it before its exec and is never seen
// by a reader that holds it. Plain POSIX: fakepux and the tests share it.
#pragma once

#include <cerrno>
#include <cstdlib>
#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace listingturn {

// As the tests' temporary folder is found: TMPDIR, else /tmp.
inline std::string path()
{
    const char* folder = std::getenv("TMPDIR");
    std::string out = folder && *folder ? folder : "/tmp";
    while (out.size() > 1 && out.back() == '/')
        out.pop_back();
    return out + "/oxu-test-engine-listing.lock";
}

// The held descriptor (-1: the file could not be opened, no turn taken).
// passOn keeps it open across exec.
inline int take(bool exclusive, bool passOn)
{
    const int fd = ::open(path().c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | (passOn ? 0 : O_CLOEXEC), 0600);
    while (fd >= 0 && ::flock(fd, exclusive ? LOCK_EX : LOCK_SH) != 0 && errno == EINTR) {
    }
    return fd;
}

}  // namespace listingturn
