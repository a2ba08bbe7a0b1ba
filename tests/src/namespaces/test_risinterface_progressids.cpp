// Progress message ids against kelsim: always ten records, the arguments of
// the first, the clearing of "Settings" and of the console's copy, and the
// task-settings exchange beside them.
#include "tests/src/namespaces/namespaces_fixture.h"

#include "common/src/constants.h"

using namespace oxutest;

namespace {

// Seeds the root, "Settings" and console resources in kelsim, then lets each test drive a
// CRISInterface and compare both the stored documents and the HTTP requests it caused. Tests that
// count requests first make the interface load what it needs, then take a mark, so that only later
// traffic is judged. Where another requestor is needed, the root is seeded again before a new
// interface is made.
class ProgressIdsTest : public NamespacesTest {
protected:
    void SetUp() override
    {
        NamespacesTest::SetUp();
        seedRoot();
        seedSettings();
        seedConsole(consoleRequest("Staging"));
    }
    // Reads the stored document, not the interface's copy. An absent member also gives an empty
    // array, so a test for removal has to use contains() instead.
    QJsonArray additional() { return settingsDoc().value("AdditionalMessageIDs").toArray(); }
};

TEST_F(ProgressIdsTest, TenRecordsAreWrittenWithTheArgumentsOnTheFirst)
{
    struct Case {
        const char* id;
        const char* args;
        bool split;
        // QJsonObject::value() returns Undefined for an absent key, so one comparison covers both
        // the expected arguments and their absence.
        QJsonValue messageArgs;  // undefined: no "MessageArgs"
    } cases[] = {
        {"OXU.2.5.0.Staging", "", true, QJsonValue(QJsonValue::Undefined)},
        {"OXU.2.5.0.Copying", "a,b", false, QJsonArray{"a,b"}},
        {"OXU.2.5.0.Copying", "a,b", true, QJsonArray{"a", "b"}},
        {"OXU.2.5.0.Copying", "a,,b", true, QJsonArray{"a", "", "b"}},
        {"", "", false, QJsonValue(QJsonValue::Undefined)},
    };
    // One interface serves all the cases, which also shows that each call replaces the list: it
    // stays at ten rather than growing to twenty.
    CRISInterface& r = make();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.id) + " / " + c.args);
        EXPECT_EQ(0, r.SetAdditionalMessageID(c.id, c.args, c.split));
        const QJsonArray list = additional();
        // Fatal, because first() below must not be called on an empty list.
        ASSERT_EQ(10, list.size());
        const QJsonObject first = list.first().toObject();
        EXPECT_EQ(c.id, first.value("MessageID").toString());
        EXPECT_EQ(c.messageArgs, first.value("MessageArgs"));
        // Whole objects are compared, so a filler carrying "MessageArgs" would fail as well.
        for (int i = 1; i < 10; ++i)
            EXPECT_EQ(QJsonObject({{"MessageID", ""}}), list[i].toObject()) << i;
    }
    ASSERT_EQ(0, r.SetAdditionalMessageID("OXU.2.5.0.Done", "", false));
    EXPECT_EQ(QStringList({"OXU.2.5.0.Done"}),
              CRISInterface::getAddMsgIDStrList(r.getHIntentList(ZQTOOLS_SETTINGS_NS, "AdditionalMessageIDs")))
        << "the fillers vanish";
}

TEST_F(ProgressIdsTest, AnIdReadsSettingsAnewClearsItThenWritesOneMember)
{
    CRISInterface& r = make();
    // Loads the namespace before the mark, so the GET expected below proves a fresh read and not
    // merely a first one.
    r.hasMember(ZQTOOLS_SETTINGS_NS, "x");
    const int from = mark();
    ASSERT_EQ(0, r.SetAdditionalMessageID("OXU.2.5.0.Staging", "", false));
    QStringList settingsCalls;
    // Each recorded call is the method, a space and the path. Both paths go through normal() so
    // that differences in spelling don't hide a match.
    for (const QString& c : calls(from))
        if (NamespacesTest::normal(c.section(' ', 1)) == normal(QString::fromLatin1(paths::settings)))
            settingsCalls.append(c.section(' ', 0, 0));
    EXPECT_EQ(QStringList({"GET", "PUT", "PATCH"}), settingsCalls);
    // The PUT replaces the whole resource without the list, and the PATCH after it brings the new
    // list in.
    EXPECT_FALSE(bodies("PUT", paths::settings, from).first().contains("AdditionalMessageIDs"));
    EXPECT_EQ(0, count("GET", paths::console, from)) << "the administrator holds the request";
}

TEST_F(ProgressIdsTest, WhileTheConsoleHoldsTheRequestItsCopyFollows)
{
    // The lower-case spelling still has to count as the console's request.
    seedRoot({{"OperationRequestor", "zqskyloom"}});
    QJsonObject console = consoleRequest("Staging");
    // The id list starts out empty, so the ten records found later can only come from the call
    // under test.
    console.insert("InstallState",
                   QJsonObject{{"State", "Staging"}, {"MessageID", ""}, {"AdditionalMessageIDs", QJsonArray()}});
    seedConsole(console);
    CRISInterface& r = make();
    r.initialize(OS_SETTINGS_NS);
    ASSERT_EQ(0, r.setString(ZQTOOLS_SETTINGS_NS, "RequestStatus", "Staging"));
    ASSERT_EQ(0, r.SetAdditionalMessageID("OXU.2.5.0.Copying", "x", false));
    EXPECT_EQ(10, installState().value("AdditionalMessageIDs").toArray().size());
    EXPECT_EQ("http://console.example/baseline.iso", resource(paths::console).value("BaselineUri").toString())
        << "the whole resource is written back with its request";

    // True asks for the console's copy to be cleared too; the second half of the test shows that
    // this has no effect while the administrator holds the request.
    EXPECT_EQ(0, r.clearAdditionalMessageIDNS(true));
    EXPECT_FALSE(installState().contains("AdditionalMessageIDs"));
    EXPECT_EQ("Staging", installState().value("State").toString());
    EXPECT_FALSE(settingsDoc().contains("AdditionalMessageIDs")) << "removed, not emptied";

    seedRoot({{"OperationRequestor", "OS Administrator"}});
    CRISInterface& local = make();
    // Reads the root before the mark, leaving only the traffic of the clearing itself to be
    // counted.
    local.hasMember(ZQTOOLS_NS, "x");
    const int from = mark();
    EXPECT_EQ(0, local.clearAdditionalMessageIDNS(true));
    EXPECT_EQ(0, count("GET", paths::console, from) + count("PUT", paths::console, from));
}

TEST_F(ProgressIdsTest, AFailedReadOfSettingsPutsNothing)
{
    CRISInterface& r = make();
    ASSERT_EQ(0, r.SetAdditionalMessageID("OXU.2.5.0.Staging", "", false));
    // Refused only now, after the ids were written through the same interface. The clearing must
    // therefore read again and stop on the error, rather than PUT a copy it already holds.
    refuse("GET", paths::settings, 500);
    const int from = mark();
    EXPECT_EQ(RC_FAILURE, r.clearAdditionalMessageIDNS(false)) << "the read's own result";
    EXPECT_EQ(0, count("PUT", paths::settings, from));
    EXPECT_EQ(10, additional().size());
}

TEST_F(ProgressIdsTest, TaskListsGoBetweenTheConsoleAndTheProgram)
{
    // Builds one task entry; the state is a parameter so that a list can be spoiled by that value
    // alone.
    auto task = [](const char* name, const char* state = "Pending") {
        return QJsonObject{{"Properties",
                            QJsonObject{{"BaselineSettings", QJsonObject{{"Type", "bios"}, {"ProgramName", name}, {"Order", 1}}},
                                        {"TaskResults", QJsonObject{{"TaskState", state}}}}}};
    };
    put(paths::consoleTasks, QJsonObject{{"TaskSettings", QJsonArray{task("a"), task("b"), task("c")}}});
    put(paths::taskSettings, QJsonObject{{"TaskSettings", QJsonArray()}});
    CRISInterface& r = make();
    EXPECT_EQ(3, r.getTaskSettingsNS().lcount("TaskSettings")) << "copied in at the first use";
    EXPECT_EQ(3, resource(paths::taskSettings).value("TaskSettings").toArray().size());

    struct Case {
        int index;
        // With three tasks the valid indexes are 0 to 2, so -1 and 3 lie just outside on either
        // side. Both return 1 and send nothing.
        int result;
    } cases[] = {{-1, 1}, {3, 1}, {0, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        logs->clear();
        const int from = mark();
        EXPECT_EQ(c.result, r.syncTaskSettingsToYK(c.index));
        EXPECT_EQ(c.result == 0 ? 1 : 0, count("PATCH", paths::consoleTasks, from));
        if (c.result) {
            EXPECT_TRUE(logged("Nothing to sync"));
        }
    }
    // The last PATCH is the one for index 0, yet it carries all three tasks: a merge patch
    // replaces an array whole, so sending one entry would drop the others.
    EXPECT_EQ(3, bodies("PATCH", paths::consoleTasks).last().value("TaskSettings").toArray().size());

    const QJsonObject bad = task("d", "Sleeping");
    put(paths::consoleTasks, QJsonObject{{"TaskSettings", QJsonArray{bad}}});
    // A new interface is used because the first one has already loaded its lists.
    CRISInterface& again = make();
    again.initialize(OS_YKTASKSETTINGS_NS);
    // One task in the unknown state "Sleeping" fails the whole copy, and the three tasks stored
    // earlier stay.
    EXPECT_EQ(RC_FAILURE, again.syncTaskSettingsFromYK());
    EXPECT_EQ(3, resource(paths::taskSettings).value("TaskSettings").toArray().size()) << "the program's list kept";
}

TEST_F(ProgressIdsTest, TheRequestResetSendsOnlyWhatChanged)
{
    CRISInterface& r = make();
    r.hasMember(ZQTOOLS_SETTINGS_NS, "x");
    const int from = mark();
    EXPECT_EQ(0, r.clearNonKestrelMode());
    // Gathers the keys of all PATCH bodies since the mark. A second PATCH or an extra member would
    // lengthen the list and fail the comparison.
    EXPECT_EQ(QStringList({"AdditionalMessageIDs"}), [&] {
        QStringList sent;
        for (const QJsonObject& b : bodies("PATCH", paths::settings, from))
            sent += b.keys();
        return sent;
    }());
}

}  // namespace
