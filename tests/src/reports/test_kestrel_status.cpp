// The managed-mode status against kelsim's task queue and component
// repository: the inventory block after the status fields (counts, who may
// apply, reboot), one block per queued component in queue order, and what an
// unreadable queue or repository leaves of it.
#include "tests/src/reports/reports_fixture.h"

#include "src/reports/kestrelstatuscommandexecutor.h"

using namespace oxutest;

namespace {

// Both uris end in a slash, so the helpers only append the bare member number: item 3 is written
// to .../UpdateTaskQueue/3. The last test refuses reads of these same two collection uris.
const QByteArray kQueue = "/redfish/v1/UpdateService/UpdateTaskQueue/";
const QByteArray kRepository = "/redfish/v1/UpdateService/ComponentRepository/";

// The tests seed the queue and the repository first, then call run() and compare its inventory
// block line for line with head() followed by one component() per shown item.
class KestrelStatusTest : public ReportTest {
protected:
    void SetUp() override
    {
        ReportTest::SetUp();
        // This has to be seeded before run(), which decides the update mode from a new interface
        // and expects the managed mode.
        seedConsole(consoleRequest("Pending", {{"EnableKelQueuedUpdates", true}}));
    }
    void putItem(int n, const QJsonObject& doc) { ASSERT_EQ(200, put(kQueue + QByteArray::number(n), doc)); }
    void putComponent(int n, const QJsonObject& doc)
    {
        ASSERT_EQ(200, put(kRepository + QByteArray::number(n), doc));
    }
    // Insert replaces a member that is already there, so `over` can also change a default:
    // {"State", "Complete"} wins over Pending.
    static QJsonObject item(const char* command, const QJsonObject& over = QJsonObject())
    {
        QJsonObject doc{{"Command", command}, {"State", "Pending"}};
        for (auto it = over.begin(); it != over.end(); ++it)
            doc.insert(it.key(), it.value());
        return doc;
    }
    // The whole output and the inventory block from its leading empty line;
    // `beforeRun` runs after the update mode was decided.
    QStringList run(QStringList* whole = nullptr, bool quiet = false,
                    const std::function<void()>& beforeRun = std::function<void()>())
    {
        CRISInterface& r = make();
        r.initialize(OS_SETTINGS_NS);
        // The check is an EXPECT because gtest's ASSERT macros return without a value and cannot
        // be used in a function that returns a list.
        EXPECT_TRUE(r.checkUpdateMode() >= 83 && r.isKestrelMode()) << r.getUpdateMode();
        CKestrelStatusCommandExecutor command(quiet, quiet, r, false, false, *kel);
        // A read refused here hits the command alone. Refused earlier, it could also disturb the
        // mode decision above.
        if (beforeRun)
            beforeRun();
        // Starting at -1 makes sure that the 0 expected below can only come from execute().
        int result = -1;
        const QStringList out = printed([&] { result = command.execute(); });
        EXPECT_EQ(0, result);
        if (whole)
            *whole = out;
        // The block starts two lines above its heading, with the empty line and the rule. The test
        // for less than 2 also covers -1, a heading that was not printed; the empty list returned
        // then matches no expected block.
        const int at = out.indexOf("[ INVENTORY REPORT ]");
        return at < 2 ? QStringList() : out.mid(at - 2);
    }
    // The first number counts the update items. The next three count by who may apply them, so
    // they need not add up to it: an item for both RuntimeAgent and Uefi adds one to each.
    static QStringList head(int count, int oxu, int uefi, int kel, const char* reboot)
    {
        return {"",
                "--------------------",
                "[ INVENTORY REPORT ]",
                "--------------------",
                "",
                line("ComponentCountInKelTaskQueue", QString::number(count)),
                line("OXUUpdateableComponents", QString::number(oxu)),
                line("UEFIUpdateableComponents", QString::number(uefi)),
                line("KelUpdateableComponents", QString::number(kel)),
                line("RebootRequiredAfterDeploy", reboot)};
    }
    // Here n is the place among the shown components, not the member number in the queue: when
    // item 2 is a Wait, item 3 is shown as Component 2.
    static QStringList component(int n, const QString& file, const QString& name, const QString& reboot,
                                 const QString& version, const QString& state, const QString& criticality,
                                 const QString& updatableBy)
    {
        return {"",
                QStringLiteral("Component %1)").arg(n),
                "",
                line("ComponentFileName", file),
                line("ComponentName", name),
                line("RebootRequired", reboot),
                line("VersionInKelTaskQueue", version),
                line("State", state),
                line("Criticality", criticality),
                line("UpdatableBy", updatableBy)};
    }
};

TEST_F(KestrelStatusTest, TheQueuedComponentsFollowTheStatusFieldsEvenWhenSilent)
{
    putItem(1, item("ApplyUpdate", {{"Filename", "agent.zip"},
                                    {"Name", "Agent bundle"},
                                    {"UpdatableBy", QJsonArray{"RuntimeAgent", "Uefi"}}}));
    // Commands other than an update take no component number and add to no count of the block.
    putItem(2, item("Wait"));
    // The command matches in any case, and UpdatableBy may be a plain text instead of an array. An
    // item already Complete is still listed and counted.
    putItem(3, item("applyupdate", {{"Filename", "bmc.fwpkg"},
                                    {"Name", "Processor firmware"},
                                    {"State", "Complete"},
                                    {"UpdatableBy", "Bmc"}}));
    putItem(4, item("ResetServer"));
    // The agent's word in another case counts nowhere but is shown as written.
    putItem(5, item("ApplyUpdate", {{"Name", "Nameless"}, {"UpdatableBy", QJsonArray{"runtimeagent"}}}));
    // Without a file name there is no repository member to match, so the reboot, version and
    // criticality stay empty while the name and state still come from the item.
    putItem(6, item("ApplyUpdate", {{"Filename", "missing.zip"},
                                    {"Name", "Not in the repository"},
                                    {"State", "Exception"},
                                    {"UpdatableBy", QJsonArray{"Uefi"}}}));
    // Written in lower case, "immediately" still gives "no" for the reboot.
    putComponent(1, {{"Filename", "agent.zip"}, {"Version", "2.1.0"}, {"Criticality", "Critical"},
                     {"Activates", "immediately"}});
    // No queued item names this file, so its version and activation must not show up in the block.
    putComponent(2, {{"Filename", "other.zip"}, {"Version", "9"}, {"Activates", "AfterReboot"}});
    putComponent(3, {{"Filename", "bmc.fwpkg"}, {"Version", "3.05"}, {"Criticality", "Recommended"},
                     {"Activates", "AfterReboot"}});

    QStringList whole;
    const QStringList block = run(&whole, true);
    // Items 1, 3, 5 and 6 are updates, which makes 4. RuntimeAgent stands in item 1 alone, Uefi in
    // items 1 and 6, Bmc in item 3. The reboot is "yes" through bmc.fwpkg, the one matched member
    // that activates after a reboot.
    QStringList expected = head(4, 1, 2, 1, "yes");
    expected << component(1, "agent.zip", "Agent bundle", "no", "2.1.0", "Pending", "Critical", "RuntimeAgent,Uefi")
             << component(2, "bmc.fwpkg", "Processor firmware", "yes", "3.05", "Complete", "Recommended", "Bmc")
             << component(3, "", "Nameless", "", "", "Pending", "", "runtimeagent")
             << component(4, "missing.zip", "Not in the repository", "", "", "Exception", "", "Uefi");
    EXPECT_EQ(expected, block);
    // The status fields come first and end there in the managed mode.
    EXPECT_EQ(whole.size() - block.size(), whole.indexOf("[ INVENTORY REPORT ]") - 2);
    EXPECT_EQ("To get the Kel Queued Update Deploy status, refer the Inventory Report", valueOf(whole, "Task Status"));
    // The logged number takes in the Wait and ResetServer items too, hence 6 here against the 4 in
    // the block.
    EXPECT_TRUE(logged("Number of entries in the task queue is 6"));
    EXPECT_TRUE(logged("Number of entries in the component repository is 3"));
    EXPECT_TRUE(logged("Component name is other.zip"));
}

TEST_F(KestrelStatusTest, ALaterItemOfTheSameFileNameIsShownForBothAndAnAbsentActivationMeansAReboot)
{
    struct Case {
        const char* what;
        QJsonValue activates;  // undefined: absent
        const char* reboot;
    } cases[] = {
        {"immediately", "Immediately", "no"},
        {"after a reboot", "AfterReboot", "yes"},
        {"absent", QJsonValue::Undefined, "yes"},
    };
    // Each round writes the same members again, so the rounds differ only in the activation of
    // nic.zip.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        putItem(1, item("ApplyUpdate", {{"Filename", "nic.zip"}, {"Name", "First"}, {"UpdatableBy", "RuntimeAgent"}}));
        putItem(2, item("ApplyUpdate", {{"Filename", "nic.zip"}, {"Name", "Second"}, {"UpdatableBy", "Uefi"}}));
        QJsonObject member{{"Filename", "nic.zip"}, {"Version", "1.2"}, {"Criticality", "Optional"}};
        if (!c.activates.isUndefined())
            member.insert("Activates", c.activates);
        // A member of another name does not count, whatever its activation.
        putComponent(1, {{"Filename", "NIC.zip"}, {"Activates", "AfterReboot"}});
        ASSERT_EQ(200, put(kRepository + "2", member));
        // The counts go by each item's own UpdatableBy, one for RuntimeAgent and one for Uefi,
        // even though both blocks below show Uefi. In the first round the "no" also proves that
        // NIC.zip was not matched: its AfterReboot would have made it "yes".
        QStringList expected = head(2, 1, 1, 0, c.reboot);
        for (int n : {1, 2})
            expected << component(n, "nic.zip", "Second", c.reboot, "1.2", "Pending", "Optional", "Uefi");
        EXPECT_EQ(expected, run());
    }
}

// The repository holds a component that needs a reboot, yet the summary says "no": without an
// update item that names it, its activation has no effect.
TEST_F(KestrelStatusTest, AQueueWithoutUpdateItemsPrintsOnlyTheCounts)
{
    putItem(1, item("Wait"));
    putItem(2, item("ResetServer"));
    putComponent(1, {{"Filename", "agent.zip"}, {"Activates", "AfterReboot"}});
    EXPECT_EQ(head(0, 0, 0, 0, "no"), run());
}

TEST_F(KestrelStatusTest, AnUnreadableRepositoryOrQueueLeavesEmptyValuesAndStillSucceeds)
{
    putItem(1, item("ApplyUpdate", {{"Filename", "agent.zip"}, {"Name", "Agent"}, {"UpdatableBy", "RuntimeAgent"}}));
    putComponent(1, {{"Filename", "agent.zip"}, {"Version", "2"}, {"Activates", "AfterReboot"}});

    // The queue alone supplies the file name, name, state and UpdatableBy. The member's
    // AfterReboot is never read, so the summary falls back to "no" while the component's own
    // reboot line stays empty.
    QStringList expected = head(1, 1, 0, 0, "no");
    expected << component(1, "agent.zip", "Agent", "", "", "Pending", "", "RuntimeAgent");
    EXPECT_EQ(expected, run(nullptr, false, [&] { refuse("GET", kRepository, 500); }));

    // With the queue refused there are no items to show, so the output is the same as for a queue
    // without updates. In both cases run() still expects execute() to return 0.
    EXPECT_EQ(head(0, 0, 0, 0, "no"), run(nullptr, false, [&] { refuse("GET", kQueue, 500); }));
}

}  // namespace
