// A stop asked for (the service's SIGUSR1) ends the retry pauses below the
// application: the access layer's attempts and the task queue's component
// record retries are not sat out.
#include "tests/src/queued/taskqueue_fixture.h"

#include "common/src/stopquery.h"

using namespace oxutest;

namespace {

class StopAskedFor : public CStopQuery {
public:
    bool stopRequested() const override { return true; }
};

class StopPausesTest : public TaskQueueTest {
protected:
    void SetUp() override
    {
        TaskQueueTest::SetUp();
        // Pauses a test would notice if they were sat out.
        sandbox->set(HostKey::RisRetryPause, 60000);
        sandbox->set(HostKey::TaskQueueComponentRetryPause, 60000);
        startQueueKelsim();
    }
    void TearDown() override
    {
        CStopQuery::install(previous);
        TaskQueueTest::TearDown();
    }
    void askForAStop() { previous = CStopQuery::install(&stop); }

    StopAskedFor stop;
    CStopQuery* previous = nullptr;
};

TEST_F(StopPausesTest, AStopEndsTheAttemptsAndTheComponentRetries)
{
    const QByteArray missing = componentPath(42);
    putItem(1, {{"State", "Pending"}, {"Filename", "x.zip"}, {"Component", QString::fromLatin1(missing)}});
    auto a = adapter();
    QByteArray reply;
    ASSERT_EQ(0, a->performRIScalls("rawget", "/redfish/v1/Systems/1/", reply, CHIntent()));
    askForAStop();

    fault({{"status", 500}, {"count", 3}, {"path", "/redfish/v1/Systems/1/"}});
    const int from = requests().size();
    EXPECT_EQ(RC_HTTP_500, a->performRIScalls("rawget", "/redfish/v1/Systems/1/", reply, CHIntent()));
    EXPECT_EQ(1, calls(from).count("GET /redfish/v1/Systems/1/"));
    fault(QJsonObject());

    CKELUpdateTask access(a.get());
    QSharedPointer<CHIntent> item;
    EXPECT_EQ(RC_HTTP_404, access.getUpdateTaskQueueItem(QString::fromLatin1(itemPath(1)), item));
    EXPECT_EQ(1, getsOf(missing));
    EXPECT_FALSE(item->hasMember("component"));
}

}  // namespace
