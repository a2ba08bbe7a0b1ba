// Service benchmark: the built oxu in a private sandbox against kelsim.
// (a) wall time of "oxu /help"; (b) wall time of one on-demand run that
// reads the processor (credentials, provider, namespaces, console, update
// mode) and the number of Redfish requests it made; (c) "oxu /svc" with the
// default timing left idle for a measured window: CPU time per wall second
// and memory (RSS; Pss and private dirty pages, since shared library pages
// count in RSS), beside kelsim's; (d) the host-tool stand-ins that (a) and
// (b) start, whose time is in theirs but would not be on a real host.
// OXU_BENCH_IDLE_SECONDS sets the window (30).
#include "common/src/hostsettings.h"
#include "tests/support/sandbox.h"
#include "tests/zqsrv/kelsim_fixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QThread>
#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdio>
#include <memory>
#include <unistd.h>

namespace {

// The state that the helpers and benchmarks below share through g_setup. Members are destroyed in
// reverse order, so kelsim goes before the sandbox it was constructed with, also when main returns
// early because prepare failed.
struct Setup {
    std::unique_ptr<oxutest::Sandbox> sandbox;
    std::unique_ptr<oxutest::Kelsim> kelsim;
    QString binary;
};
Setup* g_setup = nullptr;

// Recurses into subfolders. A missing source gives an empty listing and so just an empty target
// folder. QFile::copy does not overwrite, so a file already in the target stays as it is, and copy
// failures are not reported.
void copyTree(const QString& from, const QString& to)
{
    QDir().mkpath(to);
    for (const QFileInfo& e : QDir(from).entryInfoList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (e.isDir())
            copyTree(e.filePath(), to + QLatin1Char('/') + e.fileName());
        else
            QFile::copy(e.filePath(), to + QLatin1Char('/') + e.fileName());
    }
}

// Runs the sandboxed program to its end and returns its exit code, or -1 when it did not start or
// was killed after two minutes. In the -1 case out is left untouched, so a caller that tests the
// text must begin with an empty array.
int runOxu(const QStringList& arguments, QByteArray* out = nullptr)
{
    QProcess p;
    p.start(g_setup->binary, arguments);
    // Gives the program end of file on its standard input, so that it cannot sit waiting for input
    // until the time limit.
    p.closeWriteChannel();
    if (!p.waitForFinished(120000)) {
        p.kill();
        // Reaps the killed process before p is destroyed; QProcess must not be destroyed while its
        // process still runs.
        p.waitForFinished();
        return -1;
    }
    if (out)
        *out = p.readAllStandardOutput();
    return p.exitCode();
}

// The length of the simulator's request log so far. Callers take the difference of two readings,
// so requests made by prepare or by earlier benchmarks do not count. A reply without entries
// counts as 0.
int redfishRequests()
{
    return g_setup->kelsim->get("/redfishlog").value(QStringLiteral("entries")).toArray().size();
}

// Builds the installation first, then starts kelsim, and stores the credentials last, since that
// step runs the installed program. It needs g_setup to point at s already, because runOxu takes
// the binary from there.
bool prepare(Setup& s)
{
    s.sandbox = std::make_unique<oxutest::Sandbox>();
    oxutest::Sandbox& sb = *s.sandbox;
    oxutest::useShortChannelPauses(sb);
    sb.set(HostKey::RandomDevice, QStringLiteral("/dev/urandom"));
    sb.pointCommandsAt(oxutest::Sandbox::sourceDir() + QStringLiteral("/sim/hosttools"));
    QDir().mkpath(sb.path(QStringLiteral("hosttools")));
    QFile gen(sb.path(QStringLiteral("hosttools/generation")));
    if (!gen.open(QIODevice::WriteOnly))
        return false;
    gen.write("Mk10\n");
    gen.close();
    const QString root = sb.path(QStringLiteral("opt/oxu"));
    QDir().mkpath(root + QStringLiteral("/bin"));
    s.binary = root + QStringLiteral("/bin/oxu");
    if (!QFile::copy(QStringLiteral(OXU_PROGRAM), s.binary))
        return false;
    // Adds the owner's execute bit to whatever permissions the copy has, without dropping any.
    QFile::setPermissions(s.binary, QFile::permissions(s.binary) | QFileDevice::ExeOwner);
    copyTree(oxutest::Sandbox::sourceDir() + QStringLiteral("/doc"), root + QStringLiteral("/doc"));
    copyTree(oxutest::Sandbox::binaryDir() + QStringLiteral("/stage/schemas"), root + QStringLiteral("/schemas"));

    s.kelsim = std::make_unique<oxutest::Kelsim>(sb);
    // The user named here must match the credentials given to /set at the end of this function.
    const QJsonObject profile{{"generation", 4},
                              {"firmware", QJsonObject{{"major", 2}, {"minor", 30}}},
                              {"channels", 4},
                              {"users", QJsonArray{QJsonObject{{"name", "admin"}, {"password", "bench-pass"}}}}};
    if (!s.kelsim->start(profile))
        return false;
    int status = 0;
    s.kelsim->request("POST", "/redfish/v1/Providers/",
                      QJsonObject{{"ProviderId", "OXU-PROVIDER"},
                                  {"Resources", QJsonArray{QJsonObject{{"href", "/redfish/v1/systems/1/zqoxu/"},
                                                                       {"Type", "OXU.v2_5_0"}}}}},
                      &status);
    // The console's settings as a managed server has them (no request).
    s.kelsim->request("PUT", "/redfish/v1/systems/1/zqserversettings/firmwaredriverbaselinesettings/",
                      QJsonObject{{"InstallState", QJsonObject{{"State", "Idle"}, {"MessageID", ""}}},
                                  {"InstallType", "FirmwareOnly"},
                                  {"EnableKelQueuedUpdates", true}},
                      &status);
    QByteArray out;
    runOxu({QStringLiteral("/set"), QStringLiteral("kelusername=admin"), QStringLiteral("kelpassword=bench-pass")},
           &out);
    // Success is judged by the program's message, not its exit code. A run that timed out leaves
    // out empty and so fails here too.
    return out.startsWith("Successfully saved Kel credentials.");
}

void BM_Help(benchmark::State& state)
{
    for (auto _ : state) {
        if (runOxu({QStringLiteral("/help")}) != 0)
            state.SkipWithError("oxu /help failed");
    }
}
// Real time is what counts: the work is done in a child process, whose CPU time is not in this
// thread's. The fixed iteration count keeps the library from choosing its own number of process
// starts.
BENCHMARK(BM_Help)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

void BM_OnDemandRead(benchmark::State& state)
{
    int requests = 0;
    for (auto _ : state) {
        const int before = redfishRequests();
        // Reads the processor, then verify refuses the idle request.
        runOxu({QStringLiteral("/verify")});
        // The log query after the run is made with the clock stopped, as it is no part of what the
        // program does.
        state.PauseTiming();
        requests += redfishRequests() - before;
        state.ResumeTiming();
    }
    // The mean per run: 70 requests over 10 iterations are reported as 7.
    state.counters["redfish_requests"] =
        benchmark::Counter(static_cast<double>(requests) / static_cast<double>(state.iterations()));
}
BENCHMARK(BM_OnDemandRead)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// The host tools one on-demand run starts (the processor generation, the
// hypervisor version); "oxu /help" starts the first only.
void BM_HostToolStandIn(benchmark::State& state, HostKey key, const char* argument)
{
    const QString program = CHostSettings::text(key);
    for (auto _ : state) {
        QProcess p;
        p.start(program, {QString::fromLatin1(argument)});
        p.closeWriteChannel();
        if (!p.waitForFinished(30000)) {
            p.kill();
            p.waitForFinished();
            state.SkipWithError("host-tool stand-in did not finish");
        }
    }
}
// The values after the name are passed on after state, so one function serves both tools and
// reports them under separate names.
BENCHMARK_CAPTURE(BM_HostToolStandIn, lspci, HostKey::LspciCommand, "-p")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(20);
BENCHMARK_CAPTURE(BM_HostToolStandIn, vmware, HostKey::VmwareCommand, "-v")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(20);

// One reading of a process. The CPU time is a running total, useful as a difference of two
// readings; the memory figures hold for the moment of reading.
struct Usage {
    double cpuSeconds = 0;
    long rssKb = 0;
    long pssKb = 0;
    long privateDirtyKb = 0;
};

// Takes the number after the field name: "VmRSS:   2048 kB" with a nameLength of 6 gives 2048.
// Text that is not a number gives 0.
long kilobytes(const QByteArray& line, int nameLength)
{
    return line.mid(nameLength).trimmed().split(' ').value(0).toLong();
}

// Reads three /proc files independently; one that cannot be opened leaves its fields at 0, so a
// zero in the table can mean unknown.
Usage usage(qint64 pid)
{
    Usage u;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        const QByteArray line = stat.readAll();
        // The process name stands in parentheses and may itself hold spaces or parentheses, so
        // splitting starts after the last one. Index 0 is then the state, the third field of the
        // line, and indexes 11 and 12 are fields 14 and 15, user and system time in clock ticks.
        // At 100 ticks per second, 150 and 50 make 2.0 seconds.
        const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 13)
            u.cpuSeconds = (fields[11].toDouble() + fields[12].toDouble()) / static_cast<double>(sysconf(_SC_CLK_TCK));
    }
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& l : status.readAll().split('\n')) {
            if (l.startsWith("VmRSS:"))
                u.rssKb = kilobytes(l, 6);
        }
    }
    QFile rollup(QStringLiteral("/proc/%1/smaps_rollup").arg(pid));
    if (rollup.open(QIODevice::ReadOnly)) {
        for (const QByteArray& l : rollup.readAll().split('\n')) {
            // The colon matters: the file may also have lines such as Pss_Anon, which must not
            // overwrite the total.
            if (l.startsWith("Pss:"))
                u.pssKb = kilobytes(l, 4);
            else if (l.startsWith("Private_Dirty:"))
                u.privateDirtyKb = kilobytes(l, 14);
        }
    }
    return u;
}

void measureIdleService()
{
    const int window = qEnvironmentVariableIsSet("OXU_BENCH_IDLE_SECONDS")
                           ? qEnvironmentVariableIntValue("OXU_BENCH_IDLE_SECONDS")
                           : 30;
    QProcess service;
    // The service's output is collected by QProcess and does not mix with the report.
    service.setProcessChannelMode(QProcess::MergedChannels);
    service.start(g_setup->binary, QStringList{QStringLiteral("/svc")});
    if (!service.waitForStarted()) {
        std::printf("service did not start\n");
        return;
    }
    // Let the first tick's automatic pass finish before measuring.
    const int settled = redfishRequests();
    QThread::sleep(8);
    const qint64 pid = service.processId();
    const qint64 kelsimPid = g_setup->kelsim->pid();
    const Usage a0 = usage(pid), k0 = usage(kelsimPid);
    const int requests0 = redfishRequests();
    QElapsedTimer wall;
    wall.start();
    QThread::sleep(static_cast<unsigned long>(window));
    // Rates are divided by the time that really passed, not by the nominal window.
    const double seconds = static_cast<double>(wall.elapsed()) / 1000.0;
    const Usage a1 = usage(pid), k1 = usage(kelsimPid);
    const int requests1 = redfishRequests();
    ::kill(static_cast<pid_t>(pid), SIGUSR1);
    // A service that does not end within a minute of the signal is killed, so the benchmark cannot
    // hang here.
    if (!service.waitForFinished(60000)) {
        service.kill();
        service.waitForFinished();
    }
    std::printf("\nIdle service over %.1f s (default timing; first pass made %d Redfish requests)\n", seconds,
                requests0 - settled);
    std::printf("  %-10s %18s %8s %8s %16s\n", "", "CPU % of one core", "RSS MB", "Pss MB", "private dirty MB");
    // CPU use is the growth between the two readings, memory the later reading alone: 0.03 CPU
    // seconds more over 30 seconds print as 0.1 percent.
    const auto row = [seconds](const char* name, const Usage& from, const Usage& to) {
        std::printf("  %-10s %18.4f %8.2f %8.2f %16.2f\n", name, 100.0 * (to.cpuSeconds - from.cpuSeconds) / seconds,
                    static_cast<double>(to.rssKb) / 1024.0, static_cast<double>(to.pssKb) / 1024.0,
                    static_cast<double>(to.privateDirtyKb) / 1024.0);
    };
    row("oxu /svc", a0, a1);
    row("kelsim", k0, k1);
    std::printf("  Redfish requests during the window: %d; exit status after SIGUSR1: %d\n", requests1 - requests0,
                service.exitCode());
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    Setup setup;
    // Must come before prepare, which already runs the program through g_setup.
    g_setup = &setup;
    if (!prepare(setup)) {
        std::fprintf(stderr, "could not prepare the sandbox, kelsim or the stored credentials\n");
        return 1;
    }
    benchmark::RunSpecifiedBenchmarks();
    measureIdleService();
    benchmark::Shutdown();
    // The simulator is ended while the sandbox it was started in still exists.
    setup.kelsim.reset();
    setup.sandbox.reset();
    return 0;
}
