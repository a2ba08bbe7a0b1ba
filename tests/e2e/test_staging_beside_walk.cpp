// Commands that clear, move or remove the staging folder, run by the built
// oxu while a queue walk installs from it: the service's walk (oxu /svc in
// AutoDeploy) and an on-demand queued deploy. At each install of the walk
// (the installer held until the test lets it go) STAGE, SET STAGINGDIRECTORY,
// CLEARSTAGING and CONFIGURE end with the on-demand refusal and status 1 and
// change nothing: every file the walk staged stays, the setting and the new
// folder are untouched, the configure task stays Pending, and every item of
// the walk ends Complete/Success; SET of the folder it already is goes on
// (one whose name differs from it only in letter case is another, refused). A
// SET or an import that lists another key beside the new folder refuses that
// item alone: the other key is stored and the run ends with the write's 0.
// Beside the same busy service, /waitforupgrade ends at once with status 1.
#include "tests/e2e/queued_fixture.h"

#include "common/src/constants.h"
#include "common/src/hostsettings.h"

#include <QDirIterator>
#include <QProcessEnvironment>

#include <csignal>

namespace oxutest {
namespace {

using namespace queuedservice;


enum class Walker { Service, OnDemand };

class StagingBesideWalk : public QueuedService, public ::testing::WithParamInterface<Walker> {
protected:
    void SetUp() override
    {
        QueuedService::SetUp();
        marks = gateInstalls();
    }
    void TearDown() override
    {
        for (int n : {1, 2})
            QFile::remove(marks + QStringLiteral("/hold.%1").arg(n));
        if (deploy) {
            if (!deploy->waitForFinished(60000))
                deploy->kill();
            deploy->waitForFinished(10000);
            deploy.reset();
        }
        QueuedService::TearDown();
    }
    int starts() { return installStarts(marks); }
    void startWalk(Walker walker)
    {
        if (walker == Walker::Service) {
            ASSERT_NO_FATAL_FAILURE(startService());
            return;
        }
        deploy = std::make_unique<QProcess>();
        deploy->setWorkingDirectory(sandbox->root());
        deploy->setProcessChannelMode(QProcess::MergedChannels);
        deploy->start(binary, QStringList{QStringLiteral("/deploy")});
        ASSERT_TRUE(deploy->waitForStarted(10000));
    }
    bool walkDone(Walker walker)
    {
        const bool written = item(2).value("State").toString() == QLatin1String("Complete") &&
                             resource(kSettings).value("MessageID").toString() == QLatin1String("KelQueuedUpdateCompleted");
        if (walker == Walker::Service)
            return written;
        // The process's end is seen only inside a wait.
        return written && (deploy->state() == QProcess::NotRunning || deploy->waitForFinished(10));
    }
    // Every entry below the folder, with its size.
    static QStringList listing(const QString& folder)
    {
        QStringList out;
        QDirIterator it(folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            it.next();
            out.append(it.filePath().mid(folder.size()) + QLatin1Char(' ') + QString::number(it.fileInfo().size()));
        }
        out.sort();
        return out;
    }
    OxuRun runWith(const QStringList& arguments, const QByteArray& name, const QByteArray& value)
    {
        qputenv(name.constData(), value);
        OxuRun r = run(arguments);
        qunsetenv(name.constData());
        return r;
    }
    QString configureState()
    {
        return resource(kConsoleTasks).value("TaskSettings").toArray().at(0).toObject()
            .value("Properties").toObject().value("TaskResults").toObject().value("TaskState").toString();
    }

    QString marks;
    std::unique_ptr<QProcess> deploy;
};

TEST_P(StagingBesideWalk, CommandsThatChangeTheStagingFolderAreRefusedAndTheWalkEndsAsItWouldAlone)
{
    const Walker walker = GetParam();
    ASSERT_NO_FATAL_FAILURE(seedAutoDeploy());
    // The work folder's own staging folder: CONFIGURE fetches its programs there too.
    const QString staging = sandbox->sandboxed(QStringLiteral("/var/tmp/oxu/stagingdirectory"));
    merge(kRoot, {{"StagingDirectory", staging}});
    ASSERT_NO_FATAL_FAILURE(seedPendingBiosTask());
    addAgentItem(1, QStringLiteral("driver-one.zip"));
    addAgentItem(2, QStringLiteral("driver-two.zip"));
    write(marks + QStringLiteral("/hold.1"), "");
    write(marks + QStringLiteral("/hold.2"), "");
    const QString elsewhere = sandbox->path(QStringLiteral("elsewhere"));
    // Another folder on this host, though its name differs only in case.
    const QString otherCase = QFileInfo(staging).path() + QStringLiteral("/StagingDirectory");
    QDir().mkpath(QFileInfo(CHostSettings::text(HostKey::ConfigBackupFile)).absolutePath());

    ASSERT_NO_FATAL_FAILURE(startWalk(walker));
    for (int moment : {1, 2}) {
        SCOPED_TRACE(moment);
        ASSERT_TRUE(within(60000, [&] { return starts() == moment; })) << qPrintable(logText().right(4000));
        const QStringList staged = listing(staging);
        EXPECT_TRUE(staged.join(QLatin1Char('\n')).contains(moment == 1 ? QStringLiteral("driver-one.zip")
                                                                         : QStringLiteral("driver-two.zip")))
            << qPrintable(staged.join(QLatin1Char('\n')));
        struct Command {
            const char* name;
            QStringList arguments;
            QByteArray moraine;
        };
        const Command commands[] = {
            {"stage", {QStringLiteral("/stage")}, QByteArray()},
            {"set", {QStringLiteral("/set"), QStringLiteral("stagingdirectory=") + elsewhere}, QByteArray()},
            {"set in other case", {QStringLiteral("/set"), QStringLiteral("stagingdirectory=") + otherCase},
             QByteArray()},
            {"clearstaging", {QStringLiteral("/clearstaging")}, QByteArray()},
            {"configure", {QStringLiteral("/configure"), QStringLiteral("options=BIOS")}, QByteArray("1")},
        };
        for (const Command& c : commands) {
            SCOPED_TRACE(c.name);
            // CLEARSTAGING refuses a staged request by itself: a state it admits.
            const bool clear = c.arguments.first() == QLatin1String("/clearstaging");
            if (clear)
                merge(kConsole, {{"InstallState", QJsonObject{{"State", "Pending"}, {"MessageID", ""}}}});
            const OxuRun r = c.moraine.isEmpty() ? run(c.arguments) : runWith(c.arguments, "MORAINE", c.moraine);
            if (clear)
                merge(kConsole, {{"InstallState", QJsonObject{{"State", "Staged"}, {"MessageID", ""}}}});
            EXPECT_TRUE(r.finished);
            EXPECT_EQ(1, r.exitCode) << r.out.toStdString();
            EXPECT_TRUE(r.out.contains(ANOTHER_ONDEMAND_INSTANCE_TEXT.toUtf8())) << r.out.toStdString();
            EXPECT_EQ(staged, listing(staging));
        }
        // The folder it already is changes nothing and is not refused.
        const OxuRun same = run({QStringLiteral("/set"), QStringLiteral("stagingdirectory=") + staging});
        EXPECT_EQ(0, same.exitCode) << same.out.toStdString();
        EXPECT_FALSE(same.out.contains(ANOTHER_ONDEMAND_INSTANCE_TEXT.toUtf8())) << same.out.toStdString();
        EXPECT_EQ(staged, listing(staging));
        // The folder's item alone is refused; the key beside it is stored.
        const QString importFile = sandbox->path(QStringLiteral("import/settings.dat"));
        for (const bool byImport : {false, true}) {
            SCOPED_TRACE(byImport ? "import" : "set");
            const bool saveLogs = byImport != (moment == 1);
            const QString word = saveLogs ? QStringLiteral("true") : QStringLiteral("false");
            write(importFile, (QStringLiteral("[<STAGINGDIRECTORY>]\n%1\n[<SAVELOGS>]\n%2\n").arg(elsewhere, word)).toUtf8());
            // IMPORTCONFIG refuses a staged request by itself: a state it admits.
            if (byImport)
                merge(kConsole, {{"InstallState", QJsonObject{{"State", "Pending"}, {"MessageID", ""}}}});
            const OxuRun r = byImport ? run({QStringLiteral("/importconfig"), importFile})
                                      : run({QStringLiteral("/set"), QStringLiteral("savelogs=") + word,
                                             QStringLiteral("stagingdirectory=") + elsewhere});
            if (byImport)
                merge(kConsole, {{"InstallState", QJsonObject{{"State", "Staged"}, {"MessageID", ""}}}});
            EXPECT_EQ(0, r.exitCode) << r.out.toStdString();
            EXPECT_TRUE(r.out.contains(ANOTHER_ONDEMAND_INSTANCE_TEXT.toUtf8())) << r.out.toStdString();
            if (byImport) {
                EXPECT_TRUE(r.out.contains("Configuration key STAGINGDIRECTORY refused")) << r.out.toStdString();
            }
            EXPECT_EQ(saveLogs, resource(kSettings).value("SaveLogs").toBool());
            EXPECT_EQ(staged, listing(staging));
        }
        EXPECT_EQ(staging, resource(kRoot).value("StagingDirectory").toString());
        EXPECT_FALSE(QFileInfo::exists(elsewhere));
        EXPECT_FALSE(QFileInfo::exists(otherCase));
        EXPECT_EQ("Pending", configureState());
        EXPECT_EQ("InProgress", item(moment).value("State").toString());
        QFile::remove(marks + QStringLiteral("/hold.%1").arg(moment));
    }

    const bool settled = within(90000, [&] { return walkDone(walker); });
    if (walker == Walker::Service) {
        EXPECT_EQ(0, stopService());
    } else {
        EXPECT_EQ(QProcess::NormalExit, deploy->exitStatus());
        EXPECT_EQ(0, deploy->exitCode());
    }
    EXPECT_TRUE(settled) << qPrintable(resource(kSettings).value("MessageID").toString()) << " "
                         << (deploy ? deploy->readAll().toStdString() : std::string());
    for (int n : {1, 2}) {
        EXPECT_EQ("Complete", item(n).value("State").toString()) << n;
        EXPECT_EQ("Success", item(n).value("Result").toObject().value("MessageId").toString()) << n;
    }
    EXPECT_EQ(2, starts());
}

INSTANTIATE_TEST_SUITE_P(Walkers, StagingBesideWalk, ::testing::Values(Walker::Service, Walker::OnDemand),
                         [](const ::testing::TestParamInfo<Walker>& info) {
                             return std::string(info.param == Walker::Service ? "TheServicesWalk"
                                                                              : "AnOnDemandQueuedDeploy");
                         });

// /waitforupgrade run beside the service's own walk (as an installer that
// walk started would run it) does not wait for the walk: no on-demand
// instance is tracked, so it ends at once with status 1 while the installer
// is still held.
TEST_F(StagingBesideWalk, WaitForUpgradeBesideTheServicesWalkEndsAtOnce)
{
    ASSERT_NO_FATAL_FAILURE(seedAutoDeploy());
    addAgentItem(1, QStringLiteral("driver-one.zip"));
    write(marks + QStringLiteral("/hold.1"), "");
    ASSERT_NO_FATAL_FAILURE(startService());
    ASSERT_TRUE(within(60000, [&] { return starts() == 1; })) << qPrintable(logText().right(4000));

    const OxuRun wait = run({QStringLiteral("/waitforupgrade")});
    EXPECT_TRUE(wait.finished);
    EXPECT_EQ(1, wait.exitCode);
    // Still inside the held install: the wait did not outlast the walk.
    EXPECT_EQ("InProgress", item(1).value("State").toString());
    EXPECT_EQ(1, starts());

    QFile::remove(marks + QStringLiteral("/hold.1"));
    const bool settled = within(60000, [&] {
        return item(1).value("State").toString() == QLatin1String("Complete") &&
               resource(kSettings).value("MessageID").toString() == QLatin1String("KelQueuedUpdateCompleted");
    });
    EXPECT_EQ(0, stopService());
    EXPECT_TRUE(settled) << qPrintable(logText().right(6000));
}

}  // namespace
}  // namespace oxutest
