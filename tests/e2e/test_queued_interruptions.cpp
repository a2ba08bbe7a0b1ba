// The queued-update service interrupted: kill -9 while an agent component or
// the program's own package installs, kill -9 and SIGUSR1 during a Wait item;
// then the service's next pass. Beside them: a stop and a refused result
// write after a finished install, and an on-demand deploy beside the
// service's walk. One row per case with what must be recorded
// for the interrupted item and the one after it, and that nothing of the
// interrupted run is left running. The installer is the esxcli stand-in
// behind a wrapper whose first install takes a few seconds in a child of its
// own, so a killed service leaves that child behind as a real one would.
#include "tests/e2e/queued_fixture.h"

#include "common/src/constants.h"

#include <QDirIterator>

#include <csignal>

namespace oxutest {
namespace {

using namespace queuedservice;

enum class Kind { Component, SelfUpdate, Wait };
enum class Cut { Kill, Stop };

struct Row {
    const char* name;
    Kind kind;
    Cut cut;
    const char* firstState;      // the interrupted item after the next pass
    const char* firstMessageId;
};

void PrintTo(const Row& row, std::ostream* os)
{
    *os << row.name;
}

// Pids whose process group is pgid.
QList<long> groupMembers(long pgid)
{
    QList<long> out;
    QDirIterator it(QStringLiteral("/proc"), QDir::Dirs | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        it.next();
        bool ok = false;
        const long pid = it.fileName().toLong(&ok);
        if (!ok)
            continue;
        QFile f(it.filePath() + QStringLiteral("/stat"));
        if (!f.open(QIODevice::ReadOnly))
            continue;
        const QByteArray stat = f.readAll();
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 2 && fields[0] != "Z" && fields[2].toLong() == pgid)
            out.append(pid);
    }
    return out;
}

class QueuedInterruption : public QueuedService, public ::testing::WithParamInterface<Row> {
protected:
    void SetUp() override
    {
        QueuedService::SetUp();
        // A Wait polled as someone else's ends soon here instead of after an hour.
        sandbox->set(HostKey::QueuedWaitLimit, 4000);
        marks = sandbox->path(QStringLiteral("interrupt"));
        QDir().mkpath(marks);
        wrapEsxcliInstall(marks, QStringLiteral("    date +%s%N >>\"$d/install.starts\"\n"
                                                "    if [ -e \"$d/slow\" ]; then\n"
                                                "      rm -f \"$d/slow\"\n"
                                                "      echo $$ >\"$d/slow.group\"\n"
                                                "      ( sleep 3; date +%s%N >\"$d/slow.ended\" ) &\n"
                                                "      wait\n"
                                                "    fi ;;\n"));
    }
    void TearDown() override
    {
        // Whatever the run left behind ends with the test.
        if (group() > 0)
            ::kill(-static_cast<pid_t>(group()), SIGKILL);
        QueuedService::TearDown();
    }
    long group()
    {
        QFile f(marks + QStringLiteral("/slow.group"));
        return f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().toLong() : 0;
    }
    QList<qint64> stamps(const char* name)
    {
        QList<qint64> out;
        QFile f(marks + QLatin1Char('/') + QLatin1String(name));
        if (f.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : f.readAll().split('\n'))
                if (!line.trimmed().isEmpty())
                    out.append(line.trimmed().toLongLong());
        }
        return out;
    }
    void addWaitItem(int n, const char* seconds)
    {
        ASSERT_EQ(200, put(kQueue + QByteArray::number(n) + '/', QJsonObject{{"State", "Pending"},
                                                                            {"UpdatableBy", QJsonArray{"RuntimeAgent"}},
                                                                            {"Command", "Wait"},
                                                                            {"WaitTimeSeconds", seconds}}));
    }
    static QString messageIdOf(const QJsonObject& doc)
    {
        return doc.value("Result").toObject().value("MessageId").toString();
    }

    QString marks;
};

TEST_P(QueuedInterruption, TheNextPassSettlesTheInterruptedItemAndNothingOfTheCutRunGoesOn)
{
    const Row& row = GetParam();
    ASSERT_NO_FATAL_FAILURE(seedAutoDeploy());
    if (row.kind == Kind::Wait)
        addWaitItem(1, "3");
    else if (row.kind == Kind::SelfUpdate)
        addAgentItem(1, QStringLiteral("oxu-agent.zip"), QStringLiteral("Oxuwares Agent"), QStringLiteral("2019.12.02"));
    else
        addAgentItem(1, QStringLiteral("driver-one.zip"));
    addAgentItem(2, QStringLiteral("driver-two.zip"));
    write(marks + QStringLiteral("/slow"), "");

    startService();
    const bool reached = within(60000, [&] {
        return row.kind == Kind::Wait ? logText().contains(QStringLiteral("Processing wait request"))
                                      : group() > 0;
    });
    ASSERT_TRUE(reached) << qPrintable(logText().right(4000));
    if (row.cut == Cut::Kill) {
        service()->kill();
        ASSERT_TRUE(service()->waitForFinished(10000));
    } else {
        EXPECT_EQ(0, stopService());
    }
    EXPECT_EQ("InProgress", item(1).value("State").toString());
    EXPECT_EQ("Pending", item(2).value("State").toString());
    EXPECT_TRUE(stamps("install.starts").size() <= 1);
    if (row.kind != Kind::Wait) {
        EXPECT_FALSE(groupMembers(group()).isEmpty()) << "the cut installer's child runs on";
    }

    // The next pass.
    startService();
    const bool settled = within(60000, [&] {
        return item(2).value("State").toString() == QLatin1String("Complete") &&
               resource(kSettings).value("MessageID").toString() == QLatin1String("KelQueuedUpdateCompleted");
    });
    EXPECT_EQ(0, stopService());
    EXPECT_TRUE(settled) << qPrintable(logText().right(6000));

    const QJsonObject first = item(1);
    EXPECT_EQ(row.firstState, first.value("State").toString());
    EXPECT_EQ(row.firstMessageId, messageIdOf(first));
    EXPECT_EQ("Success", messageIdOf(item(2)));
    if (row.kind == Kind::SelfUpdate) {
        EXPECT_FALSE(resource(kRoot).value("IsSelfUpdate").toBool());
    }
    if (row.kind != Kind::Wait) {
        // The next install began only once the cut one's child had ended.
        const QList<qint64> starts = stamps("install.starts");
        const QList<qint64> ended = stamps("slow.ended");
        ASSERT_EQ(2, starts.size());
        ASSERT_EQ(1, ended.size());
        EXPECT_LE(ended.first(), starts.last());
        EXPECT_TRUE(logText().contains(QStringLiteral("An installer started by an earlier run still runs")));
    }
    // Nothing of either run is left running.
    EXPECT_EQ(QProcess::NotRunning, service()->state());
    if (group() > 0) {
        EXPECT_TRUE(groupMembers(group()).isEmpty());
    }
}

// A stop during an agent component's install, then the processor refuses the
// item's result write: the install is finished, so its result is retried as
// usual despite the stop, and when every try failed the next pass writes the
// result that was kept rather than taking the item for cut off.
TEST_F(QueuedInterruption, AFinishedInstallEndsSuccessDespiteAStopAndARefusedResultWrite)
{
    ASSERT_NO_FATAL_FAILURE(seedAutoDeploy());
    struct Case {
        const char* name;
        int refusals;            // 500s on the result write, after the InProgress marking
        const char* afterStop;   // the item when the stopped service has ended
    };
    const Case cases[] = {{"one 500", 1, "Complete"}, {"every try refused", 3, "InProgress"}};
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++n;
        if (n > 1)
            merge(kSettings, {{"MessageID", ""}});
        addAgentItem(n, QStringLiteral("driver-%1.zip").arg(n));
        write(marks + QStringLiteral("/slow"), "");
        QFile::remove(marks + QStringLiteral("/slow.group"));
        const QByteArray path = kQueue + QByteArray::number(n) + '/';
        kelsim->post("/redfishfaults", QJsonObject{{"path", QString::fromLatin1(path)}, {"method", "PATCH"},
                                                   {"after", 1}, {"count", c.refusals}, {"status", 500}});
        startService();
        ASSERT_TRUE(within(60000, [&] { return group() > 0; })) << qPrintable(logText().right(4000));
        EXPECT_EQ(0, stopService());
        EXPECT_EQ(c.afterStop, item(n).value("State").toString()) << qPrintable(logText().right(4000));
        // An item the processor does not hold as done leaves the request open.
        if (c.refusals == 3) {
            EXPECT_NE("KelQueuedUpdateCompleted", resource(kSettings).value("MessageID").toString());
        }

        const int logged = logText().size();
        startService();
        // Until the pass has ended: a stop before the service is up would kill it.
        const bool settled = within(60000, [&] {
            return logText().mid(logged).contains(QStringLiteral("PollingIntervalInMinutes")) &&
                   item(n).value("State").toString() != QLatin1String("InProgress") &&
                   resource(kSettings).value("MessageID").toString() == QLatin1String("KelQueuedUpdateCompleted");
        });
        EXPECT_EQ(0, stopService());
        EXPECT_TRUE(settled) << qPrintable(logText().right(6000));
        EXPECT_EQ("Complete", item(n).value("State").toString());
        EXPECT_EQ("Success", messageIdOf(item(n)));
        // Installed once, never again.
        EXPECT_EQ(n, stamps("install.starts").size());
    }
}

// An on-demand deploy started while the service installs an item of the
// queue is refused with the on-demand text and status 1; it neither clears the
// staging folder the service installs from nor takes the service's item for
// cut off. Every item is installed once and ends as it really ended.
TEST_F(QueuedInterruption, AnOnDemandDeployBesideTheServicesWalkIsRefusedAndEveryItemIsInstalledOnce)
{
    ASSERT_NO_FATAL_FAILURE(seedAutoDeploy());
    addAgentItem(1, QStringLiteral("driver-one.zip"));
    addAgentItem(2, QStringLiteral("driver-two.zip"));
    write(marks + QStringLiteral("/slow"), "");
    startService();
    ASSERT_TRUE(within(60000, [&] { return group() > 0; })) << qPrintable(logText().right(4000));

    const OxuRun deploy = run({QStringLiteral("/deploy")});
    EXPECT_TRUE(deploy.finished);
    EXPECT_EQ(1, deploy.exitCode) << deploy.out.toStdString();
    EXPECT_TRUE(deploy.out.contains(ANOTHER_ONDEMAND_INSTANCE_TEXT.toUtf8())) << deploy.out.toStdString();
    EXPECT_NE("Exception", item(1).value("State").toString());

    const bool settled = within(60000, [&] {
        return item(2).value("State").toString() == QLatin1String("Complete") &&
               resource(kSettings).value("MessageID").toString() == QLatin1String("KelQueuedUpdateCompleted");
    });
    EXPECT_EQ(0, stopService());
    EXPECT_TRUE(settled) << qPrintable(logText().right(6000));
    for (int n : {1, 2}) {
        EXPECT_EQ("Complete", item(n).value("State").toString()) << n;
        EXPECT_EQ("Success", messageIdOf(item(n))) << n;
    }
    EXPECT_EQ(2, stamps("install.starts").size());
}

INSTANTIATE_TEST_SUITE_P(
    Cuts, QueuedInterruption,
    ::testing::Values(Row{"Kill9DuringAnAgentComponent", Kind::Component, Cut::Kill, "Exception", "UpdateFailed"},
                      Row{"Kill9DuringTheSelfUpdateItem", Kind::SelfUpdate, Cut::Kill, "Exception", "UpdateFailed"},
                      Row{"Kill9DuringAWait", Kind::Wait, Cut::Kill, "Complete", "Success"},
                      Row{"StopDuringAWait", Kind::Wait, Cut::Stop, "Complete", "Success"}),
    [](const ::testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace oxutest
