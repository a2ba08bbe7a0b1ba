// The service loop's ticks as the built "oxu /svc" runs them against kelsim:
// the self-update watch that holds the automatic mode back until the update
// has ended, and the state write that happens only on a change. Seen in the
// service's log and kelsim's request log; the waits are shortened by the timing
// settings.
#include "tests/e2e/oxu_fixture.h"

#include "common/src/hostsettings.h"

#include <QJsonArray>

namespace oxutest {
namespace {

const char* kRoot = "/redfish/v1/systems/1/zqoxu/";

class ServiceLoop : public OxuTest {
protected:
    void SetUp() override
    {
        OxuTest::SetUp();
        sandbox->set(HostKey::ServiceSelfUpdateReread, 300);
        // One wait cycle after each tick, whatever the interval.
        sandbox->set(HostKey::ServiceWaitUnit, 1);
        startKelsim();
        storeCredentials();
    }
};

TEST_F(ServiceLoop, ASelfUpdateInProgressHoldsTheAutomaticModeUntilItHasEnded)
{
    // A long interval: nothing but the end of the watch makes the mode due.
    seedRoot({{"SelfUpdateStatus", "InProgress"}, {"PollingIntervalInMinutes", 30}});
    startService();
    ASSERT_GE(logged(QStringLiteral("Self update is in progress; skipping automode execution")), 0)
        << qPrintable(logText().right(3000));
    // The namespaces are read again while the update goes on.
    const int waiting = logged(QStringLiteral("Self update is in progress; waiting for completion before resuming normal "
                                              "auto mode execution."));
    ASSERT_GE(waiting, 0) << qPrintable(logText().right(3000));
    EXPECT_FALSE(logText().contains(QStringLiteral("Running automode")));

    int status = 0;
    kelsim->request("PATCH", kRoot, QJsonObject{{"SelfUpdateStatus", "Completed"}}, &status);
    ASSERT_EQ(200, status);
    const int resumed = logged(QStringLiteral("Self update process is completed and OXU Service is going to resume the "
                                              "normal mode of operation"),
                               waiting);
    ASSERT_GT(resumed, waiting) << qPrintable(logText().right(3000));
    EXPECT_GT(logged(QStringLiteral("Running automode\n"), resumed), resumed) << qPrintable(logText().right(3000));
    EXPECT_EQ(0, stopService());
}

// "ServiceState" is written only when it changes, compared without regard
// to case: a service that finds "running" leaves it until it stops.
TEST_F(ServiceLoop, TheStateIsWrittenOnlyWhenItChanges)
{
    sandbox->set(HostKey::ServiceIntervalUnit, 1);  // the automatic mode, which sets it too, on every tick
    seedRoot({{"ServiceState", "running"}});
    auto stateWrites = [&] {
        int n = 0;
        for (const QJsonValue& v : kelsim->get("/redfishlog").value(QStringLiteral("entries")).toArray()) {
            const QJsonObject r = v.toObject();
            n += r.value(QStringLiteral("method")).toString() != QLatin1String("GET") &&
                 r.value(QStringLiteral("body")).toString().contains(QLatin1String("ServiceState"));
        }
        return n;
    };
    const int before = stateWrites();
    startService();
    // Two automatic passes have run.
    const int first = logged(QStringLiteral("Running automode on service start"));
    ASSERT_GE(first, 0) << qPrintable(logText().right(3000));
    ASSERT_GT(logged(QStringLiteral("Running automode\n"), first), first) << qPrintable(logText().right(3000));
    EXPECT_EQ(before, stateWrites());
    EXPECT_EQ(QStringLiteral("running"), resource(kRoot).value(QStringLiteral("ServiceState")).toString());
    EXPECT_EQ(0, stopService());
    EXPECT_EQ(before + 1, stateWrites());
    EXPECT_EQ(QStringLiteral("Stopped"), resource(kRoot).value(QStringLiteral("ServiceState")).toString());
}

}  // namespace
}  // namespace oxutest
