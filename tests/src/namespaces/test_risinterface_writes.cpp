// Typed and whole-record writes against kelsim: what goes out for each
// namespace, what is not sent, and a refused write leaving the cache as it
// was.
#include "tests/src/namespaces/namespaces_fixture.h"

#include "common/src/constants.h"

using namespace oxutest;

namespace {

// Seeds a resource for every namespace the tests write to, with known starting values, so that a
// write can be told to be a change or not.
class WritesTest : public NamespacesTest {
protected:
    void SetUp() override
    {
        NamespacesTest::SetUp();
        seedRoot();
        seedSettings();
        // Starts as false so that writing true later is a real change and has to be sent.
        put(paths::inventory, QJsonObject{{"HasFailedDependencies", false}});
        put(paths::taskSettings, QJsonObject{{"TaskSettings", QJsonArray()}, {"Flag", false}});
        put(paths::consoleTasks, QJsonObject{{"TaskSettings", QJsonArray()}});
        seedConsole(consoleRequest("Pending"));
    }
};

// Builds a record with a single text member, for writes that take a nested record.
QSharedPointer<CHIntent> record(const char* member, const char* value)
{
    QSharedPointer<CHIntent> r(new CHIntent());
    r->amm(member, QString::fromLatin1(value));
    return r;
}

TEST_F(WritesTest, EachNamespaceIsWrittenItsOwnWay)
{
    // All rows share this interface and its cache, so their order matters. "Same value again"
    // needs the write before it, and NewFlag must still be absent when true is written, which
    // holds because writing false to it changed nothing.
    CRISInterface& r = make();
    struct Case {
        const char* what;
        // Scalars are compared with what a read would return now, and an absent member reads as
        // empty text, false or the integer reader's own value. Writing just that is no change and
        // sends nothing. Records and lists are sent without such a comparison.
        std::function<RetCode()> write;
        const char* method;  // nullptr: nothing may be sent
        QByteArray path;
        // Compared in full for PATCH. For PUT only the members listed here are checked, because
        // the rest of the record goes out with them.
        QJsonObject body;    // the exact body when not empty
    } cases[] = {
        {"settings member", [&] { return r.setString(ZQTOOLS_SETTINGS_NS, "RequestStatus", "Staged"); }, "PATCH",
         paths::settings, {{"RequestStatus", "Staged"}}},
        {"same value again", [&] { return r.setString(ZQTOOLS_SETTINGS_NS, "RequestStatus", "Staged"); }, nullptr,
         paths::settings, {}},
        {"absent member to empty text", [&] { return r.setString(ZQTOOLS_NS, "NewText", ""); }, nullptr, paths::root,
         {}},
        {"absent member to false", [&] { return r.setBool(ZQTOOLS_NS, "NewFlag", false); }, nullptr, paths::root, {}},
        {"absent member to the integer reader's missing value",
         [&] { return r.setInteger(ZQTOOLS_NS, "NewNumber", -3276890); }, nullptr, paths::root, {}},
        {"absent member to true", [&] { return r.setBool(ZQTOOLS_NS, "NewFlag", true); }, "PATCH", paths::root,
         {{"NewFlag", true}}},
        {"integer", [&] { return r.setInteger(ZQTOOLS_NS, "PollingIntervalInMinutes", 9); }, "PATCH", paths::root,
         {{"PollingIntervalInMinutes", 9}}},
        {"record", [&] { return r.setHIntent(ZQTOOLS_NS, "Extra", record("A", "1")); }, "PATCH", paths::root,
         {{"Extra", QJsonObject{{"A", "1"}}}}},
        {"same record again is sent again", [&] { return r.setHIntent(ZQTOOLS_NS, "Extra", record("A", "1")); },
         "PATCH", paths::root, {{"Extra", QJsonObject{{"A", "1"}}}}},
        {"empty list is sent as a list", [&] {
             return r.setHIntentList(ZQTOOLS_SETTINGS_NS, "AdditionalMessageIDs", {});
         }, "PATCH", paths::settings, {{"AdditionalMessageIDs", QJsonArray()}}},
        {"inventory is put whole", [&] { return r.setBool(ZQTOOLS_SYSTEM_INVENTORY_NS, "HasFailedDependencies", true); },
         "PUT", paths::inventory, {{"HasFailedDependencies", true}}},
        {"program task settings take one member", [&] { return r.setBool(ZQTOOLS_TASKSETTINGS_NS, "Flag", true); },
         "PATCH", paths::taskSettings, {{"Flag", true}}},
        {"console member", [&] { return r.setString(OS_SETTINGS_NS, "BaselineUri", "http://x/y"); }, "PATCH",
         paths::console, {{"BaselineUri", "http://x/y"}}},
        {"console task settings are patched whole",
         [&] { return r.setString(OS_YKTASKSETTINGS_NS, "Note", "n"); }, "PATCH", paths::consoleTasks,
         {{"TaskSettings", QJsonArray()}, {"Note", "n"}}},
        {"a name without a cache", [&] { return r.setString("DeployResults", "A", "b"); }, nullptr, QByteArray(), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Loads happen first, so they are not counted as the write.
        r.hasMember(ZQTOOLS_NS, "x");
        // The member name does not matter and the answer is ignored; asking is enough to make the
        // interface load the namespace.
        r.hasMember(ZQTOOLS_SETTINGS_NS, "x");
        r.hasMember(ZQTOOLS_SYSTEM_INVENTORY_NS, "x");
        r.hasMember(ZQTOOLS_TASKSETTINGS_NS, "x");
        r.hasMember(OS_SETTINGS_NS, "x");
        r.hasMember(OS_YKTASKSETTINGS_NS, "x");
        const int from = mark();
        // Success is also expected where nothing is sent, including for a name that has no cache.
        EXPECT_EQ(0, c.write());
        const QStringList sent = calls(from);
        if (!c.method) {
            EXPECT_TRUE(sent.isEmpty()) << sent.join(", ").toStdString();
            continue;
        }
        // Counts requests of every kind, so a read slipped in before or after the write would fail
        // the row as well.
        ASSERT_EQ(1, sent.size()) << sent.join(", ").toStdString();
        // Filtered by method and path, so a write sent with another verb or to another resource
        // leaves this list empty.
        const QList<QJsonObject> b = bodies(c.method, c.path, from);
        ASSERT_EQ(1, b.size()) << sent.join(", ").toStdString();
        if (QByteArray(c.method) == "PATCH")
            EXPECT_EQ(c.body, b.first());
        else
            for (auto it = c.body.begin(); it != c.body.end(); ++it)
                EXPECT_EQ(it.value(), b.first().value(it.key()));
    }
    // The later PATCH of AdditionalMessageIDs went to the same resource, so this also shows that
    // it left the other members alone.
    EXPECT_EQ("Staged", resource(paths::settings).value("RequestStatus").toString());
}

TEST_F(WritesTest, TheTaskQueueIsNotWrittenButItsReadDecidesTheResult)
{
    CRISInterface& r = make();
    const QByteArray queue = "/redfish/v1/updateService/updatetaskqueue/";
    const int from = mark();
    // The result of a write to this namespace is that of reading the queue, which works here.
    EXPECT_EQ(0, r.setString(KEL_TASK_QUEUE, "A", "b"));
    // The earlier successful read does not cover for this one: the queue is read again on each
    // call, so the refusal reaches the caller.
    refuse("GET", queue, 500);
    EXPECT_NE(0, r.setString(KEL_TASK_QUEUE, "A", "b")) << "the queue's read failed";
    EXPECT_EQ(0, count("PATCH", queue, from) + count("PUT", queue, from));
}

TEST_F(WritesTest, ARefusedWriteLeavesTheCacheAsItWas)
{
    CRISInterface& r = make();
    // Loads the namespace and fixes the starting point: one member with a known value and one that
    // does not exist. The two need different ways back after a refusal.
    ASSERT_EQ("Idle", r.getString(ZQTOOLS_SETTINGS_NS, "RequestStatus"));
    ASSERT_FALSE(r.hasMember(ZQTOOLS_SETTINGS_NS, "Fresh"));

    refuse("PATCH", paths::settings);
    EXPECT_NE(0, r.setString(ZQTOOLS_SETTINGS_NS, "RequestStatus", "Staged"));
    EXPECT_EQ("Idle", r.getString(ZQTOOLS_SETTINGS_NS, "RequestStatus")) << "old value back";
    refuse("PATCH", paths::settings);
    EXPECT_NE(0, r.setBool(ZQTOOLS_SETTINGS_NS, "Fresh", true));
    // Checks for the member itself, since reading it would give false both for an absent member
    // and for one left behind as false.
    EXPECT_FALSE(r.hasMember(ZQTOOLS_SETTINGS_NS, "Fresh")) << "absent member removed again";
    refuse("PATCH", paths::settings);
    EXPECT_NE(0, r.setHIntent(ZQTOOLS_SETTINGS_NS, "Schedule", record("DateTime", "x")));
    bool ok = false;
    // Nested records must come back too: the rejected one held DateTime "x", the original an empty
    // text.
    EXPECT_EQ("", r.getHIntent(ZQTOOLS_SETTINGS_NS, "Schedule")->gs("DateTime", ok));

    // The same write, once the processor takes it, is sent and kept.
    fault(QJsonObject());
    // An unchanged value is not sent, so had the cache kept "Staged" from the refused attempt,
    // this write would be skipped. Exactly one PATCH proves that the old value was truly restored.
    const int from = mark();
    EXPECT_EQ(0, r.setString(ZQTOOLS_SETTINGS_NS, "RequestStatus", "Staged"));
    EXPECT_EQ(1, count("PATCH", paths::settings, from));
    EXPECT_EQ("Staged", r.getString(ZQTOOLS_SETTINGS_NS, "RequestStatus"));

    // Whole records too.
    CZQToolsNS root = r.getZQToolsNS();
    // Only the local copy changes here. The cache may take it over once the PUT has succeeded, so
    // after the refusal Mode still reads "OnDemand".
    root.amm("Mode", QStringLiteral("AutoStage"));
    refuse("PUT", paths::root);
    EXPECT_NE(0, r.setZQToolsNS(root));
    EXPECT_EQ("OnDemand", r.getString(ZQTOOLS_NS, "Mode"));
    fault(QJsonObject());
    EXPECT_EQ(0, r.setZQToolsNS(root));
    EXPECT_EQ("AutoStage", r.getString(ZQTOOLS_NS, "Mode"));
    EXPECT_EQ("AutoStage", resource(paths::root).value("Mode").toString());
}

TEST_F(WritesTest, AScalarOfAnotherKindIsRefusedWithoutSending)
{
    CRISInterface& r = make();
    // Loads the record up front, so that the check for no calls at the end covers the two refused
    // writes only.
    r.hasMember(ZQTOOLS_NS, "x");
    const int from = mark();
    // The member holds the integer 5, and the text "7" is neither converted nor stored. The type
    // of an existing member is fixed for scalar writes.
    EXPECT_EQ(RC_FAILURE, r.setString(ZQTOOLS_NS, "PollingIntervalInMinutes", "7"));
    EXPECT_EQ(5, r.getInteger(ZQTOOLS_NS, "PollingIntervalInMinutes"));
    EXPECT_EQ(RC_FAILURE, r.setString(ZQTOOLS_NS, "", "x")) << "empty name";
    EXPECT_TRUE(calls(from).isEmpty());
}

TEST_F(WritesTest, WholeRecordWritesNeitherLoadNorMarkLoaded)
{
    CRISInterface& r = make();
    CZQToolsSettingsNS settings;
    ASSERT_TRUE(settings.amm("Local", QStringLiteral("yes")));
    // Called before anything was read. The refused record must neither fill the cache nor make the
    // namespace count as loaded.
    EXPECT_NE(0, r.setZQToolsSettingsNS(settings)) << "the record is not a valid settings record";
    const int from = mark();
    EXPECT_EQ("Idle", r.getString(ZQTOOLS_SETTINGS_NS, "RequestStatus")) << "the first read replaces the cache";
    // One GET shows that the first read still went to the processor instead of answering from the
    // record holding only "Local".
    EXPECT_EQ(1, count("GET", paths::settings, from));
}

}  // namespace

// A whole write of a record read from the processor puts back every member it
// did not change exactly as read: numbers beyond the record's integer range
// or with a fraction, mixed and nested arrays, texts holding a zero character.
TEST_F(WritesTest, AWholeWritePutsBackWhatItReadExactly)
{
    // Each member breaks a different shortcut. 1735312345678 does not fit 32 bits, whose signed
    // limit is 2147483647; 0.1 and 2.5 would lose their fraction as integers; and "WithZero" has
    // three characters, of which a zero-terminated copy would keep only the "a".
    const QJsonObject written{{"BigCounter", 1735312345678.0},
                              {"Ratio", 0.1},
                              {"Mixed", QJsonArray{QJsonObject{{"a", 1}}, "text", 2, 2.5, true}},
                              {"Nested", QJsonArray{QJsonArray{1, 2}, QJsonArray{"x"}}},
                              {"WithZero", QStringLiteral("a%1b").arg(QChar(0))},
                              {"AdditionalMessageIDs", QJsonArray{QJsonObject{{"MessageID", "OXU.2.5.0.Staging"}}}}};
    seedSettings(written);
    // Taken from the simulator rather than from the literal above, so the comparison is between
    // two stored forms.
    const QJsonObject before = settingsDoc();
    CRISInterface& r = make();
    const int from = mark();
    // Read again and put back whole without the progress ids.
    ASSERT_EQ(0, r.clearAdditionalMessageIDNS(false));
    // A single PUT confirms that the record went out whole. A PATCH would leave the untouched
    // members alone and prove nothing about them.
    ASSERT_EQ(1, count("PUT", paths::settings, from));
    const QJsonObject after = settingsDoc();
    EXPECT_FALSE(after.contains("AdditionalMessageIDs"));
    // Walks the members that were there before, so a lost or altered one fails by name, while one
    // newly added would go unnoticed.
    for (auto it = before.begin(); it != before.end(); ++it) {
        if (it.key() != QLatin1String("AdditionalMessageIDs")) {
            EXPECT_EQ(it.value(), after.value(it.key())) << qPrintable(it.key());
        }
    }
}
