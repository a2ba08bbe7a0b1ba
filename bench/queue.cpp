// Queue benchmark: the queued-update executor walks a kelsim task queue of N
// agent items (N = 1, 10, 50), each a small offline bundle installed through
// the esxcli stand-in, in-process against kelsim in a private sandbox. For
// each N it prints the wall time per item, the parts of it that are the
// download and the installer tool (each timed alone on the same files, the
// tool started and awaited by the bench itself), what is left as the agent's
// own work (walk, reads, PATCHes, unpacking, bookkeeping, starting and
// reaping its tools) and the Redfish requests per item by kind. A 1 MiB
// component's download plus install is the yardstick for the agent's own
// share. These runs use the tests' short channel pauses; one more walk of 50
// runs with every timing setting at its default, as the program ships.
#include "tests/support/log_capture.h"
#include "tests/support/sandbox.h"
#include "tests/support/zip_writer.h"
#include "tests/zqsrv/kelsim_fixture.h"

#include "common/src/constants.h"
#include "common/src/global.h"
#include "intent/hintent.h"
#include "src/namespaces/risinterface.h"
#include "src/queued/install.h"
#include "src/queued/kelqueuedupdateexecutor.h"
#include "src/queued/kelupdatetask.h"
#include "src/ris/risadapter.h"
#include "zqsrv/channel/chif.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QProcess>


#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

const QByteArray kRoot = "/redfish/v1/systems/1/zqoxu/";
const QByteArray kSettings = "/redfish/v1/systems/1/zqoxu/settings/";
const QByteArray kConsole = "/redfish/v1/systems/1/zqserversettings/firmwaredriverbaselinesettings/";
const QByteArray kQueue = "/redfish/v1/UpdateService/UpdateTaskQueue/";
const QByteArray kRepo = "/redfish/v1/UpdateService/ComponentRepository/";
const char kUser[] = "admin";
const char kPassword[] = "bench-pass";

// Stored, so the payload's size is the component's size.
QByteArray zipOf(const std::vector<ziptest::ZipItem>& entries)
{
    return ziptest::zipBytes(entries, 0);
}

// An offline bundle with a payload of this size.
QByteArray bundle(int payloadBytes)
{
    QByteArray payload(payloadBytes, Qt::Uninitialized);
    quint32 x = 12345;
    for (char& c : payload) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 24);
    }
    return zipOf({{"index.xml", "<index/>"},
                  {"metadata.zip", zipOf({{"vmware.xml", "<meta/>"}})},
                  {"vib20/sim-component/sim-component.vib", payload}});
}

// A component as the walk meets one: a zip holding an offline bundle.
QByteArray component(const QByteArray& bundleZip)
{
    return zipOf({{"bundle.zip", bundleZip}});
}

double median(QList<double> values)
{
    std::sort(values.begin(), values.end());
    const int n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double ms(const QElapsedTimer& t)
{
    return static_cast<double>(t.nsecsElapsed()) / 1e6;
}

class Bench {
public:
    // shortPauses: the channel, retry and poll pauses of the tests; else
    // every timing setting keeps its default.
    bool prepare(bool shortPauses)
    {
        sandbox = std::make_unique<oxutest::Sandbox>();
        oxutest::Sandbox& sb = *sandbox;
        if (shortPauses) {
            oxutest::useShortChannelPauses(sb);
            sb.set(HostKey::RisRetryPause, 20);
            sb.set(HostKey::RisRestToolRetryPause, 20);
            sb.set(HostKey::NsKelTimeRetryPause, 10);
            sb.set(HostKey::QueuedWaitPollPause, 10);
        }
        sb.set(HostKey::EngineServiceProcesses, QStringList{QStringLiteral("oxu-bench-no-engine-service")});
        sb.pointCommandsAt(oxutest::Sandbox::sourceDir() + QStringLiteral("/sim/hosttools"));
        logs = std::make_unique<oxutest::LogCapture>(sb.path(QStringLiteral("bench.log")));
        const QString install = sb.path(QStringLiteral("opt/oxu"));
        appDir = install + QStringLiteral("/bin");
        QDir().mkpath(appDir);
        const QString schemas = oxutest::Sandbox::binaryDir() + QStringLiteral("/stage/schemas");
        QDir().mkpath(install + QStringLiteral("/schemas"));
        for (const QString& name : QDir(schemas).entryList(QDir::Files))
            QFile::copy(schemas + QLatin1Char('/') + name, install + QStringLiteral("/schemas/") + name);
        repo = sb.path(QStringLiteral("repository"));
        staging = sb.path(QStringLiteral("staging"));
        QDir().mkpath(repo);
        QDir().mkpath(staging);
        // The work folder, as the program sets it at start (component logs go there).
        if (!CGlobal::setTempDir(sb.path(QStringLiteral("var/tmp"))))
            return false;

        kelsim = std::make_unique<oxutest::Kelsim>(sb);
        const QJsonObject profile{{"generation", 4},
                                  {"firmware", QJsonObject{{"major", 2}, {"minor", 30}}},
                                  {"channels", 4},
                                  {"users", QJsonArray{QJsonObject{{"name", kUser}, {"password", kPassword}}}},
                                  {"repository", repo}};
        if (!kelsim->start(profile))
            return false;
        int status = 0;
        kelsim->request("POST", "/redfish/v1/Providers/",
                        QJsonObject{{"ProviderId", "OXU-PROVIDER"},
                                    {"Resources", QJsonArray{QJsonObject{{"href", QString::fromLatin1(kRoot)},
                                                                         {"Type", "OXU.v2_5_0"}}}}},
                        &status);
        if (status != 201)
            return false;
        return put(kRoot, defaults("OXU.json", {{"Mode", "AutoDeploy"},
                                                {"OperationRequestor", "ZQSkyloom"},
                                                {"StagingDirectory", staging},
                                                {"IsSelfUpdate", false}}))
            && put(kSettings, defaults("OXUSettings_Mk10.json", {{"OperationMode", "Online"},
                                                                 {"RequestStatus", "Staged"}}))
            && put(kConsole, QJsonObject{{"InstallState", QJsonObject{{"State", "Staged"}, {"MessageID", ""}}},
                                         {"InstallType", "FirmwareOnly"},
                                         {"BaselineUri", ""},
                                         {"EnableKelQueuedUpdates", true}});
    }

    void shutDown()
    {
        kelsim.reset();
        while (zqsrv::chif::initCount() > 0)
            ChifTerminate();
        logs.reset();
        sandbox.reset();
    }

    bool addComponent(int n, const QByteArray& bytes)
    {
        const QString file = QStringLiteral("driver-%1.zip").arg(n);
        QFile f(repo + QLatin1Char('/') + file);
        if (!f.open(QIODevice::WriteOnly) || f.write(bytes) != bytes.size())
            return false;
        f.close();
        return put(kRepo + QByteArray::number(n) + '/', QJsonObject{{"Name", "Bench driver " + QString::number(n)},
                                                                  {"Filename", file},
                                                                  {"Version", "1.0." + QString::number(n)},
                                                                  {"UpdatableBy", QJsonArray{"RuntimeAgent"}},
                                                                  {"ComponentUri", "/fwrepo/" + file}});
    }
    bool pendingItem(int n)
    {
        return put(kQueue + QByteArray::number(n) + '/',
                   QJsonObject{{"State", "Pending"},
                               {"UpdatableBy", QJsonArray{"RuntimeAgent"}},
                               {"Command", "ApplyUpdate"},
                               {"Filename", QStringLiteral("driver-%1.zip").arg(n)},
                               {"Component", QString::fromLatin1(kRepo + QByteArray::number(n) + '/')}});
    }

    // One walk of a queue of n pending items; false when an item did not complete.
    bool walk(int n, double& wallMs, double& cpuMs, QMap<QString, int>& kinds, int& esxcliCalls)
    {
        for (int i = 1; i <= n; ++i) {
            if (!pendingItem(i))
                return false;
        }
        kelsim->request("DELETE", "/taskqueue/patches");
        QDir(staging).removeRecursively();
        QDir().mkpath(staging);
        const int esxcli0 = lines(sandbox->path(QStringLiteral("hosttools/esxcli.log")));
        CRISAdapter adapter(appDir, false, true);
        adapter.setKelCredentials(QString::fromLatin1(kUser), QString::fromLatin1(kPassword));
        CRISInterface ris(adapter, false);
        ris.checkUpdateMode();
        const int from = requests().size();
        CKELQueuedUpdateExecutor executor(true, true, ris, adapter, QSharedPointer<CCommandExecutor>(),
                                          QSharedPointer<CCommandExecutor>(), QSharedPointer<CSecurityUtility>(),
                                          false, false, QString());
        const double cpu0 = processCpuMs();
        QElapsedTimer t;
        t.start();
        executor.execute();
        wallMs = ms(t);
        cpuMs = processCpuMs() - cpu0;
        const QJsonArray all = requests();
        for (int i = from; i < all.size(); ++i)
            kinds[kind(all[i].toObject())]++;
        esxcliCalls = lines(sandbox->path(QStringLiteral("hosttools/esxcli.log"))) - esxcli0;
        for (int i = 1; i <= n; ++i) {
            if (kelsim->get(kQueue + QByteArray::number(i) + '/').value("State").toString() != QLatin1String("Complete"))
                return false;
        }
        return true;
    }

    // The mean time of one repository read of the file, alone; each read's
    // time also goes to samples.
    double downloadMs(const QString& file, int repeats, QList<double>* samples = nullptr)
    {
        CRISAdapter adapter(appDir, false, true);
        adapter.setKelCredentials(QString::fromLatin1(kUser), QString::fromLatin1(kPassword));
        CKELUpdateTask task(&adapter);
        const QString target = sandbox->path(QStringLiteral("download.bin"));
        double total = 0;
        for (int i = 0; i < repeats; ++i) {
            QFile::remove(target);
            QElapsedTimer t;
            t.start();
            task.downloadComponent(file, target);
            total += ms(t);
            if (samples)
                samples->append(ms(t));
        }
        QFile::remove(target);
        return total / repeats;
    }

    // The mean time of the installer tool's two runs for one component (the
    // bundle's validation and its install), on the bundle alone, each started
    // with posix_spawn and awaited with waitpid: what is left of a run in the
    // walk beyond this is the agent's starting and reaping. Each pair's time
    // also goes to samples.
    double installerMs(const QByteArray& bundleZip, int repeats, QList<double>* samples = nullptr)
    {
        const QString folder = sandbox->path(QStringLiteral("alone"));
        QDir().mkpath(folder);
        const QString zip = folder + QStringLiteral("/bundle.zip");
        QFile f(zip);
        if (!f.open(QIODevice::WriteOnly) || f.write(bundleZip) != bundleZip.size())
            return -1;
        f.close();
        const QString tool = CHostSettings::text(HostKey::EsxcliCommand);
        const QStringList validate = CHostSettings::list(HostKey::ComponentBundleValidateArgs) + QStringList(zip);
        const QStringList install = CHostSettings::list(HostKey::ComponentBundleInstallArgs)
                                    + QStringList{CHostSettings::text(HostKey::ComponentBundleOption), zip};
        double total = 0;
        for (int i = 0; i < repeats; ++i) {
            QElapsedTimer t;
            t.start();
            if (!spawnAndWait(tool, validate, folder + QStringLiteral("/validate.log"))
                || !spawnAndWait(tool, install, folder + QStringLiteral("/install.log")))
                return -1;
            total += ms(t);
            if (samples)
                samples->append(ms(t));
        }
        return total / repeats;
    }

    // This process's CPU time (all threads, children not included).
    static double processCpuMs()
    {
        rusage u{};
        getrusage(RUSAGE_SELF, &u);
        return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1e3 + (u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e3;
    }

    std::unique_ptr<oxutest::Sandbox> sandbox;
    std::unique_ptr<oxutest::LogCapture> logs;
    std::unique_ptr<oxutest::Kelsim> kelsim;

private:
    bool put(const QByteArray& path, const QJsonObject& doc)
    {
        int status = 0;
        kelsim->request("PUT", path, doc, &status);
        return status == 200;
    }
    QJsonObject defaults(const char* file, const QJsonObject& over)
    {
        QFile f(appDir + QStringLiteral("/../schemas/") + QLatin1String(file));
        f.open(QIODevice::ReadOnly);
        QJsonObject doc = QJsonDocument::fromJson(f.readAll()).object();
        for (auto it = over.begin(); it != over.end(); ++it)
            doc.insert(it.key(), it.value());
        return doc;
    }
    QJsonArray requests() { return kelsim->get("/redfishlog").value("entries").toArray(); }
    // Output and errors into the log file, as the walk runs the tool.
    static bool spawnAndWait(const QString& program, const QStringList& args, const QString& log)
    {
        QList<QByteArray> store{QFile::encodeName(program)};
        for (const QString& a : args)
            store.append(a.toUtf8());
        std::vector<char*> argv;
        for (QByteArray& a : store)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        const QByteArray logPath = QFile::encodeName(log);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, logPath.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        pid_t pid = 0;
        const int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (rc != 0)
            return false;
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        return WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    static int lines(const QString& path)
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? f.readAll().count('\n') : 0;
    }
    static QString kind(const QJsonObject& r)
    {
        const QString method = r.value("method").toString();
        QString path = r.value("path").toString().toLower();
        while (path.endsWith(QLatin1Char('/')))
            path.chop(1);
        const QString queue = QString::fromLatin1(kQueue).toLower().chopped(1);
        const QString repository = QString::fromLatin1(kRepo).toLower().chopped(1);
        QString what = QStringLiteral("other");
        if (path.startsWith(queue))
            what = path == queue || path.startsWith(queue + QLatin1Char('?')) ? QStringLiteral("queue")
                                                                              : QStringLiteral("item");
        else if (path.startsWith(repository))
            what = QStringLiteral("component");
        else if (path.contains(QLatin1String("/zqoxu")) || path.contains(QLatin1String("zqserversettings")))
            what = QStringLiteral("namespaces");
        else if (path.contains(QLatin1String("datetime")))
            what = QStringLiteral("clock");
        return method + QLatin1Char(' ') + what;
    }

    QString appDir;
    QString repo;
    QString staging;
};

// One table: the walks of each N on a fresh sandbox and kelsim, with the
// tests' short pauses or every timing setting at its default. 0 on success.
int runTable(bool shortPauses, const QList<int>& sizes)
{
    Bench bench;
    if (!bench.prepare(shortPauses)) {
        std::fprintf(stderr, "could not prepare the sandbox or kelsim\n");
        return 1;
    }
    const int maxItems = *std::max_element(sizes.begin(), sizes.end());
    const QByteArray smallBundle = bundle(16 * 1024);
    const QByteArray small = component(smallBundle);
    for (int n = 1; n <= maxItems; ++n) {
        if (!bench.addComponent(n, small)) {
            std::fprintf(stderr, "could not write component %d\n", n);
            return 1;
        }
    }
    const QByteArray largeBundle = bundle(1024 * 1024);
    const QByteArray large = component(largeBundle);
    bench.addComponent(maxItems + 1, large);

    // A first round warms the caches and kelsim; its figures are not used.
    bench.downloadMs(QStringLiteral("driver-1.zip"), 3);
    bench.installerMs(smallBundle, 3);
    const double largeDownload = bench.downloadMs(QStringLiteral("driver-%1.zip").arg(maxItems + 1), 5);
    const double largeInstaller = bench.installerMs(largeBundle, 5);
    if (largeInstaller < 0) {
        std::fprintf(stderr, "the installer tool did not run alone\n");
        return 1;
    }
    const double yardstick = largeDownload + largeInstaller;

    if (shortPauses) {
        std::printf("With the tests' short channel, retry and poll pauses.\n");
    } else {
        std::printf("\nWith every timing setting at its default: each download opens a channel of its own, whose\n"
                    "preparation pauses %lld ms after opening its node (timing/chifNodeChangePause).\n",
                    static_cast<long long>(CHostSettings::number(HostKey::ChifNodeChangePause)));
    }
    std::printf("Components: %d KiB zips; the yardstick, a %d KiB one: download %.2f ms, install %.2f ms\n",
                small.size() / 1024, large.size() / 1024, largeDownload, largeInstaller);
    if (shortPauses)
        std::printf("Per item: wall time, the download and the installer tool (each timed alone, the median of runs\n"
                    "just before and just after the walk), what is left as the agent's own work, this process's CPU\n"
                    "time, and the Redfish requests.\n\n");
    std::printf("%5s %11s %11s %11s %13s %11s %9s   %s\n", "N", "wall", "download", "installer", "agent's own",
                "agent CPU", "requests", "requests by kind");
    for (int n : sizes) {
        double wall = 0;
        double cpu = 0;
        QMap<QString, int> kinds;
        int esxcli = 0;
        // Around the walk, so a load that changes while it runs weighs on both
        // sides alike; the median, so one stall of a loaded machine does not
        // count as the tool's time.
        QList<double> downloads;
        QList<double> installs;
        bench.downloadMs(QStringLiteral("driver-1.zip"), 5, &downloads);
        const double installerBefore = bench.installerMs(smallBundle, 5, &installs);
        if (!bench.walk(n, wall, cpu, kinds, esxcli)) {
            std::fprintf(stderr, "the walk of %d items did not complete them all (see %s)\n", n,
                         qPrintable(bench.sandbox->path(QStringLiteral("bench.log"))));
            return 1;
        }
        bench.downloadMs(QStringLiteral("driver-1.zip"), 5, &downloads);
        const double installerAfter = bench.installerMs(smallBundle, 5, &installs);
        if (installerBefore < 0 || installerAfter < 0) {
            std::fprintf(stderr, "the installer tool did not run alone\n");
            return 1;
        }
        const double smallDownload = median(downloads);
        const double installer = median(installs);
        const double perItem = wall / n;
        const double own = perItem - smallDownload - installer;
        int total = 0;
        QStringList byKind;
        for (auto it = kinds.constBegin(); it != kinds.constEnd(); ++it) {
            total += it.value();
            byKind << QStringLiteral("%1 %2").arg(it.key()).arg(static_cast<double>(it.value()) / n, 0, 'f', 2);
        }
        std::printf("%5d %8.2f ms %8.2f ms %8.2f ms %10.2f ms %8.2f ms %9.2f   %s\n", n, perItem, smallDownload,
                    installer, own, cpu / n, static_cast<double>(total) / n,
                    qPrintable(byKind.join(QStringLiteral(", "))));
        std::printf("%5s agent's own work: %.1f%% (CPU %.1f%%) of a 1 MiB download plus install (%.2f ms); %.1f "
                    "installer calls per item\n",
                    "", 100.0 * own / yardstick, 100.0 * cpu / n / yardstick, yardstick,
                    static_cast<double>(esxcli) / n);
    }
    // OXU_BENCH_KEEP_LOG=<file> keeps the agent's log of the short-pause runs for a closer look.
    const QString keep = qEnvironmentVariable("OXU_BENCH_KEEP_LOG");
    if (shortPauses && !keep.isEmpty()) {
        QFile::remove(keep);
        QFile::copy(bench.sandbox->path(QStringLiteral("bench.log")), keep);
    }
    bench.shutDown();
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (runTable(true, {1, 10, 50}) != 0)
        return 1;
    // The same walk as shipped: the channel pauses, not the agent, are most of an item.
    return runTable(false, {50});
}
