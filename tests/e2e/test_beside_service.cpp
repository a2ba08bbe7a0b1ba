// On-demand commands of the built oxu beside a running service, on a
// processor with four channel nodes (the demo's profile): a process waiting
// for kelrest.lock keeps no node, and one short of a node gives back its own
// idle ones, so neither the service nor a command waits out the other.
#include "tests/e2e/oxu_fixture.h"

#include "common/src/hostsettings.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QThread>
#include <future>

namespace oxutest {
namespace {

class BesideService : public OxuTest {
protected:
    void SetUp() override
    {
        OxuTest::SetUp();
        startKelsim(QJsonObject{{"channels", 4}});
        storeCredentials();
    }
    // A processor whose channels are secured: a node given back is logged in
    // afresh when it is opened again.
    void useASecuredProcessor()
    {
        sandbox->set(HostKey::HostLibCaFiles, QStringList{testCert("testca.pem")});
        kelsim.reset();
        startKelsim({{"channels", 4},
                     {"generation", 5},
                     {"firmware", QJsonObject{{"major", 2}, {"minor", 10}}},
                     {"security", QJsonObject{{"certificate", testCert("proc.pem")},
                                              {"key", testCert("proc.key")},
                                              {"clientCa", testCert("testca.pem")},
                                              {"keyAgreement", "any"}}}});
        storeCredentials();
    }
    // Starts the service and waits (bounded) for the end of its first pass.
    void startServiceAndWaitForItsFirstPass()
    {
        startService();
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < 30000 && !logText().contains(QStringLiteral("PollingIntervalInMinutes=")))
            QThread::msleep(50);
        ASSERT_TRUE(logText().contains(QStringLiteral("PollingIntervalInMinutes="))) << qPrintable(logText().right(3000));
    }
    // Two status commands at once; both must end in success.
    void twoStatusCommandsAtOnce()
    {
        auto one = std::async(std::launch::async, [this] { return run({QStringLiteral("/status")}); });
        auto two = std::async(std::launch::async, [this] { return run({QStringLiteral("/status")}); });
        for (const OxuRun& r : {one.get(), two.get()}) {
            ASSERT_TRUE(r.finished);
            EXPECT_EQ(0, r.exitCode) << r.out.constData();
        }
    }
};

// The service between two passes keeps its channel: a command needing more
// nodes than are left takes back its own idle ones instead of waiting.
TEST_F(BesideService, CommandsFinishBesideAnIdleService)
{
    startServiceAndWaitForItsFirstPass();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const OxuRun r = run({QStringLiteral("/status")});
        ASSERT_TRUE(r.finished);
        EXPECT_EQ(0, r.exitCode) << r.out.constData();
        twoStatusCommandsAtOnce();
    }
    EXPECT_EQ(0, stopService());
}

TEST_F(BesideService, CommandsFinishBesideAnIdleServiceOnSecuredChannels)
{
    useASecuredProcessor();
    startServiceAndWaitForItsFirstPass();
    twoStatusCommandsAtOnce();
    const OxuRun r = run({QStringLiteral("/status")});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(0, r.exitCode) << r.out.constData();
    EXPECT_EQ(0, stopService());
}

// A service that is always at work waits for the lock beside the commands:
// whoever waits has given back every node it held.
TEST_F(BesideService, WhoeverWaitsForTheLockHoldsNoNode)
{
    // Every tick runs the automatic mode.
    sandbox->set(HostKey::ServiceIntervalUnit, 1);
    startServiceAndWaitForItsFirstPass();
    const QRegularExpression waited(QStringLiteral("kelrest.lock is held by another process: (\\d+) channel node\\(s\\) "
                                                   "given back, (\\d+) in use while waiting for it"));
    int waits = 0;
    for (int round = 0; round < 10 && waits == 0; ++round) {
        SCOPED_TRACE(round);
        twoStatusCommandsAtOnce();
        waits = 0;
        for (auto it = waited.globalMatch(logText()); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            EXPECT_EQ(QStringLiteral("0"), m.captured(2)) << qPrintable(m.captured(0));
            ++waits;
        }
    }
    EXPECT_GT(waits, 0) << "no process ever waited for the lock";
    EXPECT_EQ(0, stopService());
}

}  // namespace
}  // namespace oxutest
