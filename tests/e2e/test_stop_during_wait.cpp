// SIGUSR1 to the built oxu service while it waits for a reply that kelsim
// drops: the stop is acted on within a couple of seconds instead of after the
// reply's time-out, and the service still ends as stopped.
#include "tests/e2e/oxu_fixture.h"

#include "common/src/hostsettings.h"
#include "zqsrv/channel/chifwire.h"

#include <QElapsedTimer>
#include <QThread>
#include <csignal>

namespace oxutest {
namespace {

class StopDuringWait : public OxuTest {
protected:
    void SetUp() override
    {
        OxuTest::SetUp();
        // Every tick runs the automatic mode: the service keeps talking to the processor.
        sandbox->set(HostKey::ServiceIntervalUnit, 1);
        // A lost reply would be waited for a whole minute.
        sandbox->set(HostKey::SmifRedfishTimeout, 60000);
        startKelsim();
        storeCredentials();
    }
};

TEST_F(StopDuringWait, AStopDuringALostReplyEndsTheServiceAtOnce)
{
    startService();
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 30000 && !logText().contains(QStringLiteral("Running automode on service start")))
        QThread::msleep(50);
    ASSERT_TRUE(logText().contains(QStringLiteral("Running automode on service start")));

    // The service's next Redfish command goes unanswered.
    ASSERT_TRUE(kelsim->post("/faults", QJsonObject{{"drop", true}, {"command", chifwire::smif::kCmdBlob}})
                    .value("armed")
                    .toBool());
    t.restart();
    while (t.elapsed() < 30000 && kelsim->get("/faults").value("armed").toBool())
        QThread::msleep(20);
    ASSERT_FALSE(kelsim->get("/faults").value("armed").toBool()) << "the service sent no Redfish command";

    QElapsedTimer stopping;
    stopping.start();
    ::kill(static_cast<pid_t>(service()->processId()), SIGUSR1);
    ASSERT_TRUE(service()->waitForFinished(30000)) << qPrintable(logText().right(3000));
    // A guard against sitting out the minute, not a measure of speed.
    EXPECT_LT(stopping.elapsed(), 15000);
    EXPECT_EQ(QProcess::NormalExit, service()->exitStatus());
    EXPECT_EQ(0, service()->exitCode());
    EXPECT_EQ(QStringLiteral("Stopped"),
              resource("/redfish/v1/systems/1/zqoxu/").value(QStringLiteral("ServiceState")).toString());
}

}  // namespace
}  // namespace oxutest
