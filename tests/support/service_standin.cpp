// Stands in for the program's service role in the service-manager and
// init-script tests, until the program itself exists: started with the
// service argument it writes the pid file of the host settings and waits; on
// SIGUSR1 it removes the pid file and ends with 0, as the service loop does.
// Any other first argument ends it with 2 at once.
#include "common/src/global.h"
#include "common/src/hostsettings.h"

#include <csignal>
#include <cstring>

namespace {

volatile sig_atomic_t g_stop = 0;

void onStop(int)
{
    g_stop = 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || CHostSettings::text(HostKey::ServiceArgument) != QString::fromLocal8Bit(argv[1]))
        return 2;
    // Blocked until the wait, so a signal sent right after the pid file
    // appears is not lost.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGUSR1);
    sigprocmask(SIG_BLOCK, &stop, nullptr);
    struct sigaction action;
    std::memset(&action, 0, sizeof action);
    action.sa_handler = onStop;
    sigaction(SIGUSR1, &action, nullptr);
    if (!CGlobal::writeLinuxServicePidToFile())
        return 0;
    sigset_t waitMask;
    sigemptyset(&waitMask);
    while (!g_stop)
        sigsuspend(&waitMask);
    CGlobal::deleteLinuxServicePidFile();
    return 0;
}
