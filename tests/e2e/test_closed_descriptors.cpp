// oxu started with its standard descriptors closed (<&- >&- 2>&-), as a
// detached starter may leave it: a queued deploy installs every item through
// its noted installer runs, and while it works its descriptors 0 to 2 are
// /dev/null, not a log or lock file that took their numbers; /status ends as
// it does on a terminal, and no file of the sandbox took its report.
#include "tests/e2e/queued_fixture.h"

#include <QDirIterator>
#include <QFileInfo>

namespace oxutest {
namespace {

using namespace queuedservice;

class ClosedDescriptors : public QueuedService {
protected:
    void SetUp() override
    {
        QueuedService::SetUp();
        marks = gateInstalls();
    }
    void TearDown() override
    {
        QFile::remove(marks + QStringLiteral("/hold.1"));
        if (process.state() != QProcess::NotRunning && !process.waitForFinished(60000))
            process.kill();
        process.waitForFinished(10000);
        QueuedService::TearDown();
    }
    // oxu with the arguments, 0 to 2 closed by the shell that execs it.
    void start(const QStringList& arguments)
    {
        process.setWorkingDirectory(sandbox->root());
        process.start(QStringLiteral("/bin/sh"),
                      QStringList{QStringLiteral("-c"), QStringLiteral("exec \"$0\" \"$@\" <&- >&- 2>&-"), binary} +
                          arguments);
        ASSERT_TRUE(process.waitForStarted(10000));
    }
    int finish()
    {
        if (!process.waitForFinished(90000)) {
            process.kill();
            process.waitForFinished(10000);
            return -1;
        }
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
    int starts() { return installStarts(marks); }

    QString marks;
    QProcess process;
};

TEST_F(ClosedDescriptors, AQueuedDeployAndStatusRunWithDevNullAsTheirConsole)
{
    ASSERT_NO_FATAL_FAILURE(seedAutoDeploy());
    addAgentItem(1, QStringLiteral("driver-one.zip"));
    addAgentItem(2, QStringLiteral("driver-two.zip"));
    write(marks + QStringLiteral("/hold.1"), "");

    ASSERT_NO_FATAL_FAILURE(start({QStringLiteral("/deploy")}));
    ASSERT_TRUE(within(60000, [&] { return starts() == 1; })) << qPrintable(logText().right(4000));
    // oxu itself: the shell exec'd it.
    for (int fd = 0; fd <= 2; ++fd) {
        const QString link = QStringLiteral("/proc/%1/fd/%2").arg(process.processId()).arg(fd);
        EXPECT_EQ("/dev/null", QFileInfo(link).symLinkTarget().toStdString()) << fd;
    }
    QFile::remove(marks + QStringLiteral("/hold.1"));
    EXPECT_EQ(0, finish()) << qPrintable(logText().right(4000));
    for (int n : {1, 2}) {
        EXPECT_EQ("Complete", item(n).value("State").toString()) << n;
        EXPECT_EQ("Success", item(n).value("Result").toObject().value("MessageId").toString()) << n;
    }
    EXPECT_EQ(2, starts());

    // The report as a terminal shows it, then with nowhere to go.
    merge(kConsole, {{"ApplianceUri", "https://console.example/"}});
    const OxuRun shown = run({QStringLiteral("/status")});
    ASSERT_EQ(0, shown.exitCode) << shown.out.toStdString();
    QByteArray line;
    for (const QByteArray& l : shown.out.split('\n')) {
        if (l.contains("....") && line.isEmpty())
            line = l.trimmed();
    }
    ASSERT_FALSE(line.isEmpty()) << shown.out.toStdString();
    process.close();
    ASSERT_NO_FATAL_FAILURE(start({QStringLiteral("/status")}));
    EXPECT_EQ(0, finish());
    QDirIterator it(sandbox->root(), QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        if (QFileInfo(file).size() < (8 << 20)) {
            EXPECT_FALSE(read(file).contains(line)) << qPrintable(file) << " holds the report";
        }
    }
}

}  // namespace
}  // namespace oxutest
