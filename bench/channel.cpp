// Channel benchmark: (a) raw SEQPACKET round trips of 4096-byte packets
// between two processes, (b) a CHIF ping through the library, (c) BLOB write
// then read of 1 MiB and 16 MiB, (d) Redfish GET of a 2 KB and a 64 KB
// resource; each against kelsim started in a private temporary folder.
// Prints MB/s, per-request latency and the ratio of (c) to (a).
#include "zqsrv/commands/blob.h"
#include "zqsrv/redfish/redfish.h"
#include "zqsrv/security/chifsec.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <benchmark/benchmark.h>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {


// A forked child echoes each packet back, so one iteration is one send plus one receive in the
// parent. SEQPACKET keeps message boundaries, which is why a single recv must return all 4096
// bytes and any other count ends the run as an error.
void BM_RawSeqpacket(benchmark::State& state)
{
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) {
        state.SkipWithError("socketpair");
        return;
    }
    const pid_t child = fork();
    if (child == 0) {
        // The child drops its copy of the parent's end. If it kept it, the socket would stay open
        // after the parent closes its own copy, and recv would never return 0 to end the loop.
        close(fds[0]);
        char buffer[4096];
        for (;;) {
            const ssize_t n = recv(fds[1], buffer, sizeof buffer, 0);
            // End of stream, an error or a short send all end the child. It leaves with _exit, so
            // the exit handlers and stdio buffers inherited from the parent are not run or flushed
            // a second time.
            if (n <= 0 || send(fds[1], buffer, static_cast<size_t>(n), 0) != n)
                _exit(0);
        }
    }
    // With the child's end closed here, the parent's recv reports the end of the stream if the
    // child dies, instead of blocking.
    close(fds[1]);
    char packet[4096] = {};
    for (auto _ : state) {
        if (send(fds[0], packet, sizeof packet, 0) != static_cast<ssize_t>(sizeof packet)
            || recv(fds[0], packet, sizeof packet, 0) != static_cast<ssize_t>(sizeof packet)) {
            state.SkipWithError("exchange");
            break;
        }
    }
    // Closing comes before waitpid because it is what makes the child's recv return 0; the other
    // order would wait forever.
    close(fds[0]);
    waitpid(child, nullptr, 0);
    // One round trip carries 4096 bytes each way; count one way, as a BLOB
    // piece moves one way.
    state.counters["bytes"] = 4096;
    state.counters["requests"] = 1;
}

// Holds one open channel for the length of a benchmark. A failure in the constructor is only
// printed; the benchmark itself notices it through its first timed call.
struct Channel {
    Channel()
    {
        ChifInitialize(nullptr);
        channel = std::make_unique<CHIF::Channel>(0);
        if (channel->lastStatus != 0)
            std::fprintf(stderr, "channel: CHIF status %d\n", channel->lastStatus);
        // The node is opened (its settle pause, the handshake and the login)
        // on the first exchange; doing that here keeps it out of the timing.
        else if (const int st = ChifPing(channel->handle))
            std::fprintf(stderr, "channel: first ping %d\n", st);
    }
    ~Channel()
    {
        // Closed by hand because members are destroyed after the destructor's body, which would be
        // after ChifTerminate.
        channel->Close();
        ChifTerminate();
    }
    std::unique_ptr<CHIF::Channel> channel;
};

void BM_ChifPing(benchmark::State& state)
{
    Channel c;
    for (auto _ : state) {
        if (ChifPing(c.channel->handle) != 0) {
            state.SkipWithError("ping");
            break;
        }
    }
    // No payload is counted, so the MB/s column reads 0 and only the latency has a meaning.
    state.counters["bytes"] = 0;
    state.counters["requests"] = 1;
}

// Each iteration creates the blob, writes it, reads it back and compares, all inside the timed
// loop. The delete comes once, after the loop, and also after a failure, so that the next run or
// size does not start with this one's blob.
void BM_BlobWriteRead(benchmark::State& state)
{
    Channel c;
    const size_t size = static_cast<size_t>(state.range(0));
    std::vector<uint8_t> data(size, 0x5A), back;
    for (auto _ : state) {
        // A step runs only while rc is 0, so after a failure step names the call that failed. If
        // rc is still 0 in the error branch, the data differed and the message says "compare".
        uint32_t rc = Kel::BLOB::Create(c.channel.get(), "bench", "object", nullptr, nullptr);
        const char* step = "create";
        if (rc == 0) {
            rc = Kel::BLOB::Write(c.channel.get(), "bench", "object", data.data(), size, nullptr, nullptr);
            step = "write";
        }
        if (rc == 0) {
            rc = Kel::BLOB::Read(c.channel.get(), "bench", "object", back, nullptr, nullptr);
            step = "read";
        }
        if (rc != 0 || back != data) {
            static char text[96];
            std::snprintf(text, sizeof text, "blob %s: code %u, channel %d", rc ? step : "compare", rc,
                          c.channel->lastStatus);
            state.SkipWithError(text);
            break;
        }
    }
    Kel::BLOB::Delete(c.channel.get(), "bench", "object", nullptr);
    // Bytes moved: written once and read once. Commands: create, the write
    // pieces, get-info and the read pieces.
    const double pieces = static_cast<double>((size + 3819) / 3820);
    state.counters["bytes"] = static_cast<double>(size) * 2;
    // pieces is rounded up: 1 MiB gives (1048576 + 3819) / 3820 = 275 pieces, hence 552 requests;
    // 16 MiB gives 4392 and 8786. The delete is left out because it is not timed.
    state.counters["requests"] = 2 + 2 * pieces;
}

void BM_RedfishGet(benchmark::State& state)
{
    redfish::Client client("local:");
    if (client.Login("bench", "bench") != 0) {
        state.SkipWithError("login");
        return;
    }
    // The argument only selects the resource; the bytes counter uses the size of the body
    // received.
    const std::string path = state.range(0) == 2048 ? "/redfish/v1/Bench/Small/" : "/redfish/v1/Bench/Large/";
    redfish::Response r;
    for (auto _ : state) {
        if (client.Transaction("GET", path.c_str(), nullptr, nullptr, 0, &r) != 0) {
            state.SkipWithError("get");
            break;
        }
    }
    // A reply above the inline limit costs the command, get-info, the read
    // pieces and the delete.
    const size_t reply = r.Body.size() + 200;
    state.counters["bytes"] = static_cast<double>(r.Body.size());
    // A body of 2008 bytes makes reply 2208, within the limit, so 1 request. A body of 65508 makes
    // 65708, which takes 18 pieces and so 21 requests.
    state.counters["requests"] = reply <= 4060 ? 1 : 3 + static_cast<double>((reply + 3819) / 3820);
}

// Prints the usual console output and also keeps one Line per run, from which main builds its
// summary once all benchmarks are done.
class Reporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override
    {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            // A failed run stays in the table as zeros. This avoids dividing by zero iterations,
            // and main's tests for values above 0 then leave out its ratios.
            if (run.iterations <= 0 || run.error_occurred) {
                results.push_back({run.benchmark_name(), 0, 0, 0});
                continue;
            }
            const double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
            const auto bytes = run.counters.find("bytes");
            const auto requests = run.counters.find("requests");
            const double b = bytes == run.counters.end() ? 0.0 : bytes->second.value;
            const double n = requests == run.counters.end() ? 1.0 : requests->second.value;
            // For example, a 1 MiB blob iteration of 10 ms moves 2097152 bytes: 209.7 MB/s, and
            // 10000 us over 552 requests is 18.1 us each. The values follow the field order of
            // Line.
            results.push_back({run.benchmark_name(), seconds * 1e6, b / seconds / 1e6, seconds * 1e6 / n});
        }
    }
    struct Line {
        std::string name;
        double microseconds;  // per iteration
        double mbps;
        double perRequest;  // microseconds per packet round trip
    };
    std::vector<Line> results;
};

}  // namespace

// Real time is used because much of an iteration is spent waiting for another process, which this
// process's CPU time would not show.
BENCHMARK(BM_RawSeqpacket)->UseRealTime();
BENCHMARK(BM_ChifPing)->UseRealTime();
// The arguments become part of the run names, and main looks up "BM_BlobWriteRead/16777216" and
// "BM_RedfishGet/2048" by prefix; change them together. The millisecond unit affects only the
// console output, since Reporter works from seconds.
BENCHMARK(BM_BlobWriteRead)->Arg(1 << 20)->Arg(16 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_RedfishGet)->Arg(2048)->Arg(65536)->UseRealTime();

int main(int argc, char** argv)
{
    // --secured: a generation 5 processor; every channel is keyed and logged in.
    bool secured = false;
    // The flag is taken out of argv before Qt and the benchmark library parse it. Later arguments
    // move down one place and argc shrinks to match.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--secured") == 0) {
            secured = true;
            for (int j = i; j < argc - 1; ++j)
                argv[j] = argv[j + 1];
            --argc;
            break;
        }
    }
    QCoreApplication app(argc, argv);
    const QString certs = QStringLiteral(OXU_TESTCERTS);
    // Short: the channel layer keeps node names within 64 bytes.
    QTemporaryDir dir(QStringLiteral("/tmp/kb-XXXXXX"));
    const QString root = dir.path();
    const QString template_ = QStringLiteral("/vmfs/devices/char/vmkdriver/zqkel-d0ccb%d");
    {
        // The inner block matters: QSettings writes the file at the latest when it is destroyed,
        // so host.ini is complete before kelsim starts.
        QSettings ini(root + QStringLiteral("/host.ini"), QSettings::IniFormat);
        ini.setValue(QStringLiteral("devices/chifDeviceTemplate"), root + template_);
        // Matches "channels":2 in the profile written below.
        ini.setValue(QStringLiteral("devices/chifDeviceCount"), 2);
        if (secured) {
            ini.setValue(QStringLiteral("paths/hostLibCaFiles"), QStringList{certs + QStringLiteral("/testca.pem")});
            ini.setValue(QStringLiteral("devices/hostLibAllowUnverifiedCert"), 0);
        }
    }
    // Set before sim.start, so kelsim inherits it as well.
    qputenv("OXU_HOST_SETTINGS", (root + QStringLiteral("/host.ini")).toLocal8Bit());
    QFile profile(root + QStringLiteral("/profile.json"));
    profile.open(QIODevice::WriteOnly);
    // The {"D":"..."} wrapper adds 8 bytes, giving resources of 2008 and 65508 bytes in the
    // profile.
    const QByteArray small = QByteArray(2000, 's');
    const QByteArray large = QByteArray(65500, 'l');
    const QByteArray security = secured
        ? "\"generation\":5,\"securityState\":4,\"security\":{\"certificate\":\"" + (certs + "/proc.pem").toUtf8()
            + "\",\"key\":\"" + (certs + "/proc.key").toUtf8() + "\",\"keyAgreement\":\"any\"},"
        : QByteArray("\"generation\":4,");
    // The user must match the login in BM_RedfishGet and the credentials given to
    // ChifUseCredentials.
    profile.write("{" + security + "\"trace\":false,\"channels\":2,\"users\":[{\"name\":\"bench\",\"password\":\"bench\"}],"
                  "\"resources\":{\"/redfish/v1/Bench/Small/\":{\"D\":\"" + small + "\"},"
                  "\"/redfish/v1/Bench/Large/\":{\"D\":\"" + large + "\"}}}");
    // Flushes the profile to disk before kelsim is told to read it.
    profile.close();
    const QString kelsim = QStringLiteral(OXU_KELSIM_BINARY);
    // Declared after dir, so on an early return the process is killed before its folder is
    // removed.
    QProcess sim;
    sim.start(kelsim, {QStringLiteral("--root"), root, QStringLiteral("--profile"), profile.fileName()});
    QByteArray out;
    // Output is accumulated because the ready line may arrive split over several reads. The 10
    // seconds apply to each wait, and a timeout or an exit of kelsim ends the loop.
    while (!out.contains("kelsim: ready") && sim.waitForReadyRead(10000))
        out += sim.readAllStandardOutput();
    if (!out.contains("kelsim: ready")) {
        std::fprintf(stderr, "kelsim did not start: %s\n", out.constData());
        return 1;
    }

    // One use of the channel module for the whole run: the credentials a
    // secured channel logs in with live as long as the module does.
    ChifInitialize(nullptr);
    if (secured) {
        ZQSRV_CREDENTIALS credentials;
        credentials.CredentialType = ZQSRV_CRED_USER_PASSWORD;
        credentials.pszUserName = const_cast<char*>("bench");
        credentials.pszPassword = const_cast<char*>("bench");
        ChifUseCredentials(&credentials);
    }
    benchmark::Initialize(&argc, argv);
    Reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The module is shut down while kelsim is still running, and only then is kelsim stopped.
    ChifTerminate();
    sim.terminate();
    sim.waitForFinished(10000);

    // Zero means not measured, as when a filter skips a benchmark or its run failed.
    double raw = 0, blob = 0, rawLatency = 0, blobLatency = 0, smallGet = 0;
    std::printf("\nSummary (%s channels; MB/s one way):\n", secured ? "secured" : "unsecured");
    std::printf("  %-40s %14s %10s %16s\n", "", "per iteration", "MB/s", "per round trip");
    for (const auto& r : reporter.results) {
        std::printf("  %-40s %11.1f us %10.1f %13.1f us\n", r.name.c_str(), r.microseconds, r.mbps, r.perRequest);
        if (r.name.rfind("BM_RawSeqpacket", 0) == 0) {
            raw = r.mbps;
            rawLatency = r.perRequest;
        }
        if (r.name.rfind("BM_RedfishGet/2048", 0) == 0)
            smallGet = r.perRequest;
        if (r.name.rfind("BM_BlobWriteRead/16777216", 0) == 0) {
            blob = r.mbps;
            blobLatency = r.perRequest;
        }
    }
    // Both figures are needed, which also keeps the divisions from having a zero below. At 400
    // MB/s raw and 200 MB/s blob it prints 0.50.
    if (raw > 0 && blob > 0)
        std::printf("  BLOB 16 MiB write+read / raw SEQPACKET: %.2f of the throughput, %.1f times the round trip\n",
                    blob / raw, blobLatency / rawLatency);
    if (rawLatency > 0 && smallGet > 0)
        std::printf("  Redfish GET 2 KB / raw SEQPACKET round trip: %.2f round trips\n", smallGet / rawLatency);
    return 0;
}
