// kelsim --root DIR --profile FILE [--port N]
// Prints "kelsim: control port <n>" and then "kelsim: ready" once every
// channel node is bound; stops cleanly on SIGTERM or SIGINT.
#include "sim/kelsim/httpsface.h"
#include "sim/kelsim/kelsim.h"

#include <QCoreApplication>
#include <QDir>
#include <QSocketNotifier>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

// Self-pipe between the signal handler and the event loop: onSignal writes to end 1, a notifier in
// main watches end 0.
int g_signalPipe[2] = {-1, -1};

// A handler may only make async-signal-safe calls, and QCoreApplication::quit is not one. So this
// writes a byte and the notifier in main does the quitting.
void onSignal(int)
{
    const char c = 1;
    // The pipe does not block: when it is full the byte is lost, which does no harm, as the bytes
    // already in it wake the loop.
    const ssize_t ignored = ::write(g_signalPipe[1], &c, 1);
    (void)ignored;
}

int usage()
{
    std::fprintf(stderr, "usage: kelsim --root DIR --profile FILE [--port N]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    // A test that dies (a crash, a ctest time-out) must not leave its processor
    // running: stop with the process that started us.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    QCoreApplication app(argc, argv);
    QString root;
    QString profilePath;
    int port = 0;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        const QString& a = args[i];
        // A flag given last, without its value, fails the i + 1 test and ends in usage() like an
        // unknown word.
        if (a == QLatin1String("--root") && i + 1 < args.size())
            root = args[++i];
        else if (a == QLatin1String("--profile") && i + 1 < args.size())
            profilePath = args[++i];
        else if (a == QLatin1String("--port") && i + 1 < args.size())
            port = args[++i].toInt();
        else
            return usage();
    }
    if (root.isEmpty() || !QDir(root).exists())
        return usage();
    // canonicalPath gives an empty string for a missing folder, so existence is checked first.
    root = QDir(root).canonicalPath();

    QString error;
    kelsim::Profile profile;
    if (!kelsim::Profile::load(profilePath, &profile, &error)) {
        std::fprintf(stderr, "kelsim: %s\n", qPrintable(error));
        return 1;
    }

    // The pipe comes before the handlers, or an early signal would be written to descriptor -1 and
    // lost.
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return 1;
    struct sigaction sa = {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    ::sigaction(SIGTERM, &sa, nullptr);
    ::sigaction(SIGINT, &sa, nullptr);
    QSocketNotifier stopper(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&stopper, &QSocketNotifier::activated, &app, [&app]() { app.quit(); });

    int rc = 1;
    {
        // This scope ends before the pipe is closed, and destroys the two faces before the
        // simulator they point to.
        kelsim::Simulator simulator(root, profile);
        kelsim::ControlFace control(&simulator);
        const QJsonObject httpsSettings = profile.document.value(QLatin1String("https")).toObject();
        kelsim::HttpsFace https(&simulator, httpsSettings);
        // The first step that fails leaves its text in error and the later ones are not tried; rc
        // then stays 1.
        if (!control.listen(port, &error) || !simulator.start(&error) ||
            (!httpsSettings.isEmpty() && !https.listen(&error))) {
            std::fprintf(stderr, "kelsim: %s\n", qPrintable(error));
        } else {
            std::printf("kelsim: control port %d\n", control.port());
            if (!httpsSettings.isEmpty())
                std::printf("kelsim: https port %d\n", https.port());
            std::printf("kelsim: ready\n");
            // Into a pipe stdout is buffered by the block: without the flush a waiting parent
            // would not see the ready line.
            std::fflush(stdout);
            rc = app.exec();
            simulator.stop();
            std::printf("kelsim: stopped\n");
            std::fflush(stdout);
        }
    }
    ::close(g_signalPipe[0]);
    ::close(g_signalPipe[1]);
    return rc;
}
