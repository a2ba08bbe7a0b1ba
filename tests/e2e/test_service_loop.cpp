// The service loop's ticks as the built "oxu /svc" runs them against kelsim:
// the self-update watch that holds the automatic mode back until the update
// has ended. Seen in the service's log; the waits are shortened by the timing
// settings.
#include "tests/e2e/oxu_fixture.h"

#include "common/src/hostsettings.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>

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
    // The installed root namespace with some members replaced.
    void seedRoot(const QJsonObject& over)
    {
        QFile f(installRoot + QStringLiteral("/schemas/OXU.json"));
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        QJsonObject doc = QJsonDocument::fromJson(f.readAll()).object();
        for (auto it = over.begin(); it != over.end(); ++it)
            doc.insert(it.key(), it.value());
        doc.insert(QStringLiteral("StagingDirectory"), sandbox->path(QStringLiteral("staging")));
        ASSERT_EQ(200, put(kRoot, doc));
    }
    // Waits (bounded) until the service's log holds the text; the text's place.
    int logged(const QString& text, int from = 0)
    {
        QElapsedTimer timer;
        timer.start();
        while (timer.elapsed() < 60000) {
            const int at = logText().indexOf(text, from);
            if (at >= 0 || service()->state() == QProcess::NotRunning)
                return at;
            service()->waitForFinished(50);
        }
        return -1;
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

}  // namespace
}  // namespace oxutest
