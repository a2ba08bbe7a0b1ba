// The start-up of the built oxu before a command runs: which installer lock
// holds commands back, the words only the entry reads, and a service that
// cannot reach the processor and keeps trying.
#include "tests/e2e/oxu_fixture.h"
#include "tests/e2e/queued_fixture.h"

#include "common/src/hostsettings.h"
#include "tests/common/hosttools_util.h"
#include "tests/support/bind_mount.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <functional>
#include <unistd.h>

namespace oxutest {
namespace {

const QByteArray kInstalling = "OXU installation is in progress, please retry the command later.\n";
const QByteArray kShortVersion = "2.5.0.0 \"83\"\n";

class Startup : public OxuTest {};

// Anyone may create a file of that name in the temporary folder: only the
// installer's own (a regular file of root's) holds commands back.
TEST_F(Startup, OnlyARegularInstallerLockOfRootHoldsCommandsBack)
{
    const QString lock = CHostSettings::text(HostKey::TempFolder) + QStringLiteral("/installer.lock");
    QDir().mkpath(QFileInfo(lock).path());
    struct Case {
        const char* name;
        std::function<void()> make;
        bool held;
    };
    const Case cases[] = {
        {"a regular file of root's", [&] { writeFile(lock, ""); }, true},
        {"a file of another user's",
         [&] {
             writeFile(lock, "");
             ASSERT_EQ(0, ::chown(QFile::encodeName(lock).constData(), 65534, 65534));
         },
         false},
        {"a folder", [&] { QDir().mkpath(lock); }, false},
        {"a link to a file of root's",
         [&] {
             writeFile(lock + ".target", "");
             ASSERT_TRUE(QFile::link(lock + ".target", lock));
         },
         false},
    };
    if (::geteuid() != 0)
        GTEST_SKIP() << "the owner test needs root";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        const OxuRun r = run({QStringLiteral("/version"), QStringLiteral("short")});
        EXPECT_EQ(c.held ? 1 : 0, r.exitCode);
        EXPECT_EQ(c.held ? kInstalling : kShortVersion, r.out);
        QFileInfo(lock).isDir() && !QFileInfo(lock).isSymLink() ? QDir().rmdir(lock) : QFile::remove(lock);
    }
}

TEST_F(Startup, WordsOnlyTheEntryReadsDoNotReachTheCommand)
{
    struct Case {
        QStringList args;
        int exitCode;
        QByteArray out;
    };
    const Case cases[] = {
        // Dropped before the line is parsed, wherever they stand, in any case.
        {{"/version", "--SILENT", "short"}, 0, kShortVersion},
        {{"-Installer", "/version", "short"}, 0, kShortVersion},
        // These end the run before any command.
        {{"/waitforupgrade"}, 1, ""},
        {{"-migratedb"}, 1, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(qPrintable(c.args.join(' ')));
        const OxuRun r = run(c.args);
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(c.exitCode, r.exitCode);
        EXPECT_EQ(c.out, r.out);
    }
}

// Without a processor every read fails: the service does not give up (the
// init script would not start it again), it writes its pid file, logs each
// failed pass and tries again, and a stop still ends it cleanly.
TEST_F(Startup, AServiceThatCannotReachTheProcessorKeepsTryingAndStopsCleanly)
{
    sandbox->set(HostKey::ServiceIntervalUnit, 1);
    sandbox->set(HostKey::ServiceWaitUnit, 1);
    const QString pidFile = CHostSettings::text(HostKey::ServicePidFile);
    QDir().mkpath(QFileInfo(pidFile).path());
    startService();
    auto passes = [&] { return logText().count(QStringLiteral("Running automode")); };
    for (int i = 0; i < 1200 && passes() < 2 && service()->state() != QProcess::NotRunning; ++i)
        service()->waitForFinished(50);
    EXPECT_GE(passes(), 2) << qPrintable(logText().right(3000));
    ASSERT_EQ(QProcess::Running, service()->state()) << qPrintable(logText().right(3000));
    EXPECT_TRUE(QFileInfo::exists(pidFile));
    EXPECT_TRUE(logText().contains(QStringLiteral("Application error: "))) << qPrintable(logText().right(3000));
    EXPECT_EQ(0, stopService());
    EXPECT_FALSE(QFileInfo::exists(pidFile));
}

}  // namespace
// A work folder that another user made first, or a link in its place, is
// never given up for its parent: every command and the service end at once
// with the refusal, and nothing is written there, where the link leads or
// beside the folder.
TEST_F(Startup, AWorkFolderThatIsNotTheProgramsOwnStopsEveryCommandAndTheService)
{
    const QString work = CHostSettings::text(HostKey::WorkFolderRoot) + QLatin1Char('/') +
                         CHostSettings::text(HostKey::WorkFolderName);
    const QString parent = QFileInfo(work).path();
    const QString elsewhere = sandbox->path(QStringLiteral("elsewhere"));
    struct Case {
        const char* name;
        std::function<void()> make;
        const char* why;
    };
    const Case cases[] = {
        {"made by another user first",
         [&] {
             QDir().mkpath(work);
             ASSERT_EQ(0, ::chmod(QFile::encodeName(work).constData(), 0777));
             ASSERT_EQ(0, ::chown(QFile::encodeName(work).constData(), 65534, 65534));
         },
         "it belongs to another user"},
        {"a link in its place",
         [&] {
             QDir().mkpath(parent);
             QDir().mkpath(elsewhere);
             ASSERT_TRUE(QFile::link(elsewhere, work));
         },
         "it is a link"},
    };
    if (::geteuid() != 0)
        GTEST_SKIP() << "the owner test needs root";
    const QList<QStringList> commands = {{"/help"}, {"/status"}, {"/version", "short"}, {"/deploy"}, {"/svc"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.make();
        for (const QStringList& command : commands) {
            SCOPED_TRACE(command.join(' ').toStdString());
            const OxuRun r = run(command);
            ASSERT_TRUE(r.finished);
            EXPECT_EQ(1, r.exitCode);
            EXPECT_EQ(QStringLiteral("ERROR :: The OXU work folder %1 cannot be used: %2. Remove %1 (or make every "
                                     "folder above it root's and writable by no one else) and run the command again.\n")
                          .arg(work, QLatin1String(c.why))
                          .toStdString(),
                      r.out.toStdString());
        }
        EXPECT_EQ(QDir(work).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
                  QStringList());
        EXPECT_EQ(QDir(parent).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
                  QStringList{QFileInfo(work).fileName()});
        QFileInfo(work).isSymLink() ? QFile::remove(work) : QDir().rmdir(work);
    }
}

// A work folder that simply cannot be made: the line says so and the run
// goes on without a log. /help, /version and /status work; the service and a
// walk are refused at their locks with their own messages and install
// nothing; nothing is written anywhere in its place.
class UnmadeWorkFolder : public queuedservice::QueuedService {
protected:
    void expectCommandsWithout(const QString& root)
    {
        sandbox->set(HostKey::WorkFolderRoot, root);
        const QByteArray notMade = "ERROR :: Not able to create the OXU directory in " + QFile::encodeName(root) + "\n\n";
        // What the runs may change: the stand-ins' and kelsim's own files (its
        // repository too) and the channel devices' locks.
        auto written = [this] {
            QStringList names = tree(sandbox->root());
            names.erase(std::remove_if(names.begin(), names.end(),
                                       [](const QString& n) {
                                           return n.startsWith(QLatin1String("hosttools/")) ||
                                                  n.startsWith(QLatin1String("kelsim/")) ||
                                                  n.startsWith(QLatin1String("repository/")) ||
                                                  n.startsWith(QLatin1String("vmfs/devices/char/"));
                                       }),
                        names.end());
            return names;
        };
        const QStringList before = written();
        const QString logsBefore = logText();

        const OxuRun help = run({QStringLiteral("/help")});
        EXPECT_EQ(0, help.exitCode) << help.out.constData();
        EXPECT_TRUE(help.out.startsWith(notMade)) << help.out.constData();
        EXPECT_GT(help.out.size(), notMade.size() + 200) << help.out.constData();
        const OxuRun version = run({QStringLiteral("/version"), QStringLiteral("short")});
        EXPECT_EQ(0, version.exitCode);
        EXPECT_EQ(notMade + kShortVersion, version.out);
        const OxuRun status = run({QStringLiteral("/status")});
        EXPECT_EQ(0, status.exitCode) << status.out.constData() << status.err.constData();
        EXPECT_TRUE(status.out.startsWith(notMade)) << status.out.constData();
        EXPECT_TRUE(status.out.contains("System Update Manager")) << status.out.constData();

        // The service's single-instance lock lives there too.
        const OxuRun service = run({QStringLiteral("/svc")});
        EXPECT_EQ(1, service.exitCode) << service.out.constData();
        EXPECT_TRUE(service.out.contains("Unable to take the OXU service lock: ")) << service.out.constData();

        ASSERT_NO_FATAL_FAILURE(seedAutoDeploy());
        addAgentItem(1, QStringLiteral("driver-one.zip"));
        const OxuRun deploy = run({QStringLiteral("/deploy")});
        EXPECT_EQ(1, deploy.exitCode) << deploy.out.constData();
        EXPECT_TRUE(deploy.out.contains("The Kel queue cannot be locked for the walk: " + QFile::encodeName(root) +
                                        "/oxu/queue.lock cannot be opened\n"))
            << deploy.out.constData();
        EXPECT_EQ("Pending", item(1).value("State").toString());

        EXPECT_EQ(before, written());
        EXPECT_EQ(logsBefore, logText()) << "no log line anywhere";
    }
};

TEST_F(UnmadeWorkFolder, AFileOfRootsAsItsParent)
{
    const QString root = sandbox->path(QStringLiteral("rootfile"));
    write(root, "a file of root's\n");
    expectCommandsWithout(root);
    EXPECT_EQ(read(root), QByteArray("a file of root's\n"));
}

TEST_F(UnmadeWorkFolder, AReadOnlyFileSystem)
{
    const QString root = sandbox->path(QStringLiteral("readonly"));
    const auto mount = BindMount::tmpfs(root, MS_RDONLY | MS_NOSUID | MS_NODEV, "size=64k,mode=0755");
    if (!mount->mounted())
        GTEST_SKIP() << "mounting is not permitted here";
    expectCommandsWithout(root);
    EXPECT_TRUE(QDir(root).isEmpty());
}

}  // namespace oxutest
