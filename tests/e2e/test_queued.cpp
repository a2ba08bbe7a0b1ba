// The service's main job end to end: "oxu /svc" in the AutoDeploy mode takes
// kelsim's task queue (two agent components and one processor item) from
// Pending to its final states with the esxcli stand-in as the installer.
#include "tests/e2e/queued_fixture.h"

namespace oxutest {
namespace {

using namespace queuedservice;

// Items 1 and 2 are the agent's to install, while item 3 names only "Bmc" as its updater, so its
// final state comes from the kelsim script below and the service has to wait for it. The pass
// counts as ended when the settings' MessageID reads KelQueuedUpdateCompleted.
TEST_F(QueuedService, AutoDeployTakesTheQueueToItsFinalStatesWithoutAReset)
{
    ASSERT_NO_FATAL_FAILURE(seedAutoDeploy());
    addAgentItem(1, QStringLiteral("driver-one.zip"));
    addAgentItem(2, QStringLiteral("driver-two.zip"));
    const QByteArray bmc = kQueue + "3/";
    ASSERT_EQ(200, put(bmc, QJsonObject{{"State", "Pending"},
                                        {"UpdatableBy", QJsonArray{"Bmc"}},
                                        {"Command", "ApplyUpdate"},
                                        {"Filename", "bmc.fwpkg"}}));
    int status = 0;
    // The script applies to item 3 alone and sets its State and Result in one step, after three
    // polls rather than at once, so the queue is still open when the service first looks at it.
    kelsim->request("POST", "/taskqueue/script",
                    QJsonObject{{"item", QString::fromLatin1(bmc)},
                                {"steps", QJsonArray{QJsonObject{
                                              {"afterPolls", 3},
                                              {"set", QJsonObject{{"State", "Complete"},
                                                                  {"Result", QJsonObject{{"MessageId", "Success"}}}}}}}}},
                    &status);
    ASSERT_EQ(200, status);

    startService();
    const bool done = eventually([&] {
        return resource(kSettings).value("MessageID").toString() == QLatin1String("KelQueuedUpdateCompleted");
    });
    // The service is stopped before the result of the wait is asserted, because a failed ASSERT
    // returns from the test at once and would skip the stop.
    EXPECT_EQ(stopService(), 0);
    ASSERT_TRUE(done) << qPrintable(logText().right(6000));

    for (int n : {1, 2}) {
        SCOPED_TRACE(n);
        const QJsonObject doc = item(n);
        EXPECT_EQ("Complete", doc.value("State").toString());
        EXPECT_EQ("Success", doc.value("Result").toObject().value("MessageId").toString());
        // "!OXU!" is what the InProgress marking puts in ResultLog, so the final write must have
        // replaced it. The emptiness check is needed as well, since a missing field reads as an
        // empty string and would pass this comparison.
        EXPECT_NE("!OXU!", doc.value("ResultLog").toString());
        EXPECT_FALSE(doc.value("ResultLog").toString().isEmpty());
    }
    EXPECT_EQ("Complete", item(3).value("State").toString());
    const QJsonArray patches = kelsim->get("/taskqueue/patches").value("patches").toArray();
    // Four fits two writes for each agent item, the InProgress marking and then the result. It is
    // an ASSERT because the lines below index into the array.
    ASSERT_GE(patches.size(), 4);
    EXPECT_EQ("InProgress", patches[0].toObject().value("body").toObject().value("State").toString());
    EXPECT_EQ("!OXU!", patches[0].toObject().value("body").toObject().value("ResultLog").toString());
    EXPECT_EQ("DeployedInAutoKelQueuedMode", resource(kSettings).value("InstallOrStageOccurredViaMode").toString());
    // No reset was owed: the reboot is neither performed nor left pending.
    const QString log = logText();
    EXPECT_FALSE(log.contains(QStringLiteral("Processing reset server request")));
    EXPECT_FALSE(log.contains(QStringLiteral("Reset server request is not processed by OXU")));
}

// The agent item is installed as usual, but the item for "Uefi" stays Pending, so the pass ends
// with KelQueuedUpdateRebootRequired instead of KelQueuedUpdateCompleted.
TEST_F(QueuedService, APendingUefiItemLeavesTheResetPendingWhenTheModeDoesNotAllowIt)
{
    ASSERT_NO_FATAL_FAILURE(seedAutoDeploy());
    addAgentItem(1, QStringLiteral("driver-one.zip"));
    ASSERT_EQ(200, put(kQueue + "2/", QJsonObject{{"State", "Pending"},
                                                  {"UpdatableBy", QJsonArray{"Uefi"}},
                                                  {"Command", "ApplyUpdate"},
                                                  {"Filename", "bios.bin"}}));
    startService();
    const bool done = eventually([&] {
        return resource(kSettings).value("MessageID").toString() == QLatin1String("KelQueuedUpdateRebootRequired");
    });
    EXPECT_EQ(stopService(), 0);
    ASSERT_TRUE(done) << qPrintable(logText().right(6000));
    EXPECT_EQ("Complete", item(1).value("State").toString());
    EXPECT_EQ("Pending", item(2).value("State").toString());
    // AutoDeploy may not reset the server: nothing asked the host to reboot.
    QFile calls(sandbox->path(QStringLiteral("hosttools/esxcli.log")));
    const QByteArray esxcli = calls.open(QIODevice::ReadOnly) ? calls.readAll() : QByteArray();
    EXPECT_FALSE(esxcli.contains("system shutdown reboot"));
    EXPECT_FALSE(logText().contains(QStringLiteral("Processing reset server request")));
}

}  // namespace
}  // namespace oxutest
