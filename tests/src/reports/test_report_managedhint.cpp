// The status report's managed-mode hint for every update mode kelsim's
// console, settings and task queue can lead to: in the queued-update modes
// the task status points at the inventory report, the baseline lines and the
// inventory are left out and the user action is the mode's own resolution;
// in every other mode the report is the ordinary one.
#include "tests/src/reports/reports_fixture.h"

using namespace oxutest;

namespace {

class ManagedHintTest : public ReportTest {
protected:
    void setQueue(const QStringList& states, bool unreadable)
    {
        for (int i = 1; i <= 2; ++i)
            kelsim->request("DELETE", paths::taskQueue + QByteArray::number(i));
        for (int i = 0; i < states.size(); ++i)
            ASSERT_EQ(200, put(paths::taskQueue + QByteArray::number(i + 1),
                               QJsonObject{{"Name", QStringLiteral("Task %1").arg(i + 1)},
                                           {"Command", "ApplyUpdate"},
                                           {"State", states[i]}}));
        kelsim->post("/taskqueue", QJsonObject{{"unreadable", unreadable}});
    }
};

TEST_F(ManagedHintTest, TheHintAndItsOmissionsFollowTheUpdateMode)
{
    const QString hint = QStringLiteral("To get the Kel Queued Update Deploy status, refer the Inventory Report");
    struct Case {
        const char* consoleState;
        bool queuedUpdates;
        QStringList queue;
        bool unreadable;
        int mode;
        const char* message;  // the mode's own message name, managed modes only
    } cases[] = {
        {"Pending", false, {"Pending"}, false, 82, nullptr},
        {"Pending", true, {}, false, 81, nullptr},
        {"Pending", true, {"Pending"}, true, 1, nullptr},
        {"Pending", true, {"Complete", "Pending"}, false, 83, "KelQueuedUpdatePending"},
        {"InstalledPendingReboot", true, {"Complete"}, false, 84, "KelQueuedUpdateRebootRequired"},
        {"Staged", true, {"InProgress"}, false, 85, "KelQueuedUpdateInProgress"},
        {"Staged", true, {"Complete"}, false, 86, "KelQueuedUpdateCompleted"},
    };
    seedInventory({{"IsInstallerSuccess", true}, {"NodeStatus", "Ok"}, {"ComponentCount", 0}});
    seedSettings({{"RequestStatus", "Activated"}, {"UriBaseline", "https://depot.example/bundle.iso"}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        seedConsole(consoleRequest(c.consoleState, {{"EnableKelQueuedUpdates", c.queuedUpdates}}));
        setQueue(c.queue, c.unreadable);
        CRISInterface& r = make();
        r.initialize(OS_SETTINGS_NS);
        ASSERT_EQ(c.mode, r.checkUpdateMode());
        CZQToolsReport rep(r, *kel, QString(), false);
        logs->clear();
        const QStringList out = printed([&] { rep.printResults(false); });
        const bool managed = c.message != nullptr;

        EXPECT_TRUE(logged(QStringLiteral("Update mode = %1").arg(c.mode)));
        EXPECT_EQ(managed ? hint : QStringLiteral("Bios:N/A; LocalStorage:N/A; Deploy:Activated"),
                  valueOf(out, "Task Status"));
        EXPECT_EQ(!managed, hasLabel(out, "Baseline URI"));
        EXPECT_EQ(!managed, hasLabel(out, "Baseline Version"));
        // Staging Directory and the lines after the baseline stay in either case.
        EXPECT_EQ(staging, valueOf(out, "Staging Directory"));
        EXPECT_TRUE(hasLabel(out, "Mode of Operation"));
        EXPECT_TRUE(hasLabel(out, "Kel Security Mode"));
        EXPECT_EQ(!managed, out.contains("[ INVENTORY REPORT ]"));
        EXPECT_EQ(managed, logged("Kestrel Mode : Fetch Kel task queue directly"));
        if (managed) {
            EXPECT_TRUE(logged(QStringLiteral("Message code = %1").arg(c.message)));
            const QString resolution = ownMessage(c.message).value("Resolution").toString();
            EXPECT_FALSE(resolution.isEmpty());
            EXPECT_EQ(resolution.simplified(), valueOf(out, "User Action Needed").simplified());
            // The report ends with the status fields.
            EXPECT_EQ(line("Kel CAC Strict Mode", valueOf(out, "Kel CAC Strict Mode")), out.last());
        } else {
            EXPECT_FALSE(logs->anyContains("Message code = "));
        }
    }
}

}  // namespace
