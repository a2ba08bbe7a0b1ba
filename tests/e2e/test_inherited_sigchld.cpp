// oxu started by a parent that left SIGCHLD ignored, which the exec keeps: the
// kernel then reaps each of its children at once and no wait sees one end.
// /status prints the report it prints under the default, and a queued deploy
// installs every item; both end, rather than spin until they are killed.
#include "tests/e2e/queued_fixture.h"

#include <csignal>

namespace oxutest {
namespace {

using namespace queuedservice;

class InheritedSigchld : public QueuedService {
protected:
    // The launcher's run of the arguments to its end; killed past limitMs,
    // so a hang leaves nothing running.
    static OxuRun runIgnoring(const QString& workDir, const QStringList& arguments, int limitMs)
    {
        QProcess process;
        process.setWorkingDirectory(workDir);
        process.start(QStringLiteral(OXU_SIGCHLD_IGNORED), arguments);
        OxuRun result;
        if (!process.waitForStarted(10000))
            return result;
        process.closeWriteChannel();
        result.finished = process.waitForFinished(limitMs);
        if (!result.finished) {
            process.kill();
            process.waitForFinished(10000);
        }
        result.exitCode =
            result.finished && process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
        result.out = process.readAllStandardOutput();
        result.err = process.readAllStandardError();
        return result;
    }
    OxuRun oxuIgnoring(const QStringList& arguments, int limitMs)
    {
        return runIgnoring(sandbox->root(), QStringList{binary} + arguments, limitMs);
    }
};

TEST_F(InheritedSigchld, StatusAndAQueuedDeployEndAsUnderTheDefault)
{
    // What every step below stands on: the program the launcher execs starts
    // with SIGCHLD ignored.
    const QStringList grep{QStringLiteral("grep"), QStringLiteral("^SigIgn:"), QStringLiteral("/proc/self/status")};
    const OxuRun probe = runIgnoring(sandbox->root(), grep, 10000);
    ASSERT_EQ(0, probe.exitCode) << probe.err.toStdString();
    bool parsed = false;
    const qulonglong ignored = probe.out.mid(probe.out.indexOf(':') + 1).trimmed().toULongLong(&parsed, 16);
    ASSERT_TRUE(parsed) << probe.out.toStdString();
    ASSERT_TRUE(ignored & (1ULL << (SIGCHLD - 1))) << probe.out.toStdString();

    // Only counted: no install is held.
    const QString marks = gateInstalls();
    ASSERT_NO_FATAL_FAILURE(seedAutoDeploy());
    addAgentItem(1, QStringLiteral("driver-one.zip"));
    addAgentItem(2, QStringLiteral("driver-two.zip"));
    // The report needs the console's address.
    merge(kConsole, {{"ApplianceUri", "https://console.example/"}});

    const OxuRun expected = run({QStringLiteral("/status")});
    ASSERT_EQ(0, expected.exitCode) << expected.out.toStdString();
    const OxuRun shown = oxuIgnoring({QStringLiteral("/status")}, 60000);
    EXPECT_TRUE(shown.finished) << "/status still ran after 60 s\n" << qPrintable(logText().right(2000));
    EXPECT_EQ(0, shown.exitCode);
    EXPECT_EQ(expected.out.toStdString(), shown.out.toStdString());

    const OxuRun deployed = oxuIgnoring({QStringLiteral("/deploy")}, 90000);
    EXPECT_TRUE(deployed.finished) << "/deploy still ran after 90 s\n" << qPrintable(logText().right(2000));
    EXPECT_EQ(0, deployed.exitCode) << deployed.out.toStdString();
    for (int n : {1, 2}) {
        EXPECT_EQ("Complete", item(n).value("State").toString().toStdString()) << n;
        EXPECT_EQ("Success", item(n).value("Result").toObject().value("MessageId").toString().toStdString()) << n;
    }
    EXPECT_EQ(2, installStarts(marks));
}

}  // namespace
}  // namespace oxutest
