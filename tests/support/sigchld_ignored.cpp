// Runs its arguments with SIGCHLD ignored, as a supervisor that never waits
// for its children leaves it: an ignored signal survives the exec, so the
// program starts with the kernel reaping its children at once. A shell can't
// stand in here, as shells handle SIGCHLD themselves.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s program [argument...]\n", argv[0]);
        return 2;
    }
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = SIG_IGN;
    sigemptyset(&action.sa_mask);
    if (sigaction(SIGCHLD, &action, nullptr) != 0) {
        std::perror("sigaction");
        return 2;
    }
    ::execvp(argv[1], argv + 1);
    std::perror(argv[1]);
    return 127;
}
