// The namespace cache and the typed reads against kelsim: one read per
// namespace, the load rules by name, the exact error texts and the copies
// that never reach the cache.
#include "tests/src/namespaces/namespaces_fixture.h"

#include "common/src/constants.h"

using namespace oxutest;

namespace {

class CacheTest : public NamespacesTest {};

// The value is changed at kelsim behind the cache's back. A second read that still gives the old
// text shows it came from the cache, and the GET count confirms it.
TEST_F(CacheTest, ANamespaceIsReadOnceAndThenServedFromTheCache)
{
    seedSettings({{"RequestStatus", "Staged"}});
    CRISInterface& r = make();
    // mark notes the present place in the record of calls, so count sees only what follows and
    // leaves out the calls made by seeding and by make.
    const int from = mark();
    EXPECT_EQ("Staged", r.getString(ZQTOOLS_SETTINGS_NS, "RequestStatus"));
    patchResource(paths::settings, {{"RequestStatus", "Installing"}});
    EXPECT_EQ("Staged", r.getString(ZQTOOLS_SETTINGS_NS, "RequestStatus"));
    EXPECT_EQ(1, count("GET", paths::settings, from));

    // Dropping the cached record is what makes the next read go out again: the count rises from 1
    // to 2 and the patched value appears.
    r.unInitialize(ZQTOOLS_SETTINGS_NS);
    EXPECT_EQ("Installing", r.getString(ZQTOOLS_SETTINGS_NS, "RequestStatus"));
    EXPECT_EQ(2, count("GET", paths::settings, from));
}

TEST_F(CacheTest, TypedReadsCheckTheKindAndThrowTheFixedTexts)
{
    // Big is 2^32 - 7, so it fits in 64 bits but not in an int; its low 32 bits read as a signed
    // int are -7.
    seedRoot({{"Big", 4294967289.0}, {"Number", 5}, {"NumberText", "5"}, {"Ratio", 0.5}});
    CRISInterface& r = make();
    // Each row is a read that must throw, with the whole text expected. An absent member, a wrong
    // kind and a namespace name in another case share one text; only an empty member name has its
    // own, with two spaces where the name would stand.
    struct Case {
        const char* what;
        std::function<void()> call;
        std::string text;
    } cases[] = {
        {"absent member", [&] { r.getBool(ZQTOOLS_NS, "NoSuchMember"); },
         "Type mismatch when reading field NoSuchMember from Kel"},
        {"integer read as text", [&] { r.getString(ZQTOOLS_NS, "Number"); },
         "Type mismatch when reading field Number from Kel"},
        {"text read as integer", [&] { r.getInteger(ZQTOOLS_NS, "NumberText"); },
         "Type mismatch when reading field NumberText from Kel"},
        {"double read as integer", [&] { r.getInteger(ZQTOOLS_NS, "Ratio"); },
         "Type mismatch when reading field Ratio from Kel"},
        {"empty name", [&] { r.getInteger(ZQTOOLS_NS, ""); }, "Field  is missing while reading from Kel"},
        {"name in other case", [&] { r.getString("settings", "RequestStatus"); },
         "Type mismatch when reading field RequestStatus from Kel"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.text, thrownText(c.call));
    }
    // The same interface is used after all those throws, so a failed read must leave the cached
    // namespace usable.
    EXPECT_EQ(5, r.getInteger(ZQTOOLS_NS, "PollingIntervalInMinutes"));
    EXPECT_EQ(-7, r.getInteger(ZQTOOLS_NS, "Big")) << "the 64-bit value narrowed to int";
    EXPECT_EQ(0.5, r.getNumber(ZQTOOLS_NS, "Ratio"));
    EXPECT_FALSE(r.getBool(ZQTOOLS_NS, "IsSelfUpdate"));
    EXPECT_TRUE(r.hasMember(ZQTOOLS_NS, "Mode"));
    // Member names are matched with their case, so mode is not Mode.
    EXPECT_FALSE(r.hasMember(ZQTOOLS_NS, "mode"));
}

TEST_F(CacheTest, AnUnreadableConsoleReturnsEmptyOnceThenTheCacheDecides)
{
    CRISInterface& r = make();
    const int from = mark();
    EXPECT_EQ(QString(), r.getString(OS_SETTINGS_NS, "BaselineUri")) << "404: no throw";
    // The number of GETs the first failed read took is kept rather than fixed in the test; what
    // matters is that it does not grow afterwards.
    const int tried = count("GET", paths::console, from);
    EXPECT_FALSE(r.checkOSSettingsExists());
    // The same call that gave an empty text now throws, because the namespace counts as loaded and
    // the member is absent from it.
    EXPECT_EQ("Type mismatch when reading field BaselineUri from Kel",
              thrownText([&] { r.getString(OS_SETTINGS_NS, "BaselineUri"); }));
    EXPECT_EQ(tried, count("GET", paths::console, from)) << "tried once";

    seedConsole({{"BaselineUri", "http://console.example/b"}});
    // Seeding the console is not enough, since the failed read is remembered; the namespace has to
    // be dropped before it is tried again.
    r.unInitialize(OS_SETTINGS_NS);
    EXPECT_EQ("http://console.example/b", r.getString(OS_SETTINGS_NS, "BaselineUri"));
    EXPECT_TRUE(r.checkOSSettingsExists());
}

TEST_F(CacheTest, AnEmptyOwnNamespaceIsCreatedFromTheInstalledDefaults)
{
    CRISInterface& r = make();
    // A plain read triggers the creation: the default is returned to the caller and also stored at
    // the processor.
    EXPECT_EQ("Idle", r.getString(ZQTOOLS_SETTINGS_NS, "RequestStatus"));
    EXPECT_EQ("Idle", resource(paths::settings).value("RequestStatus").toString()) << "written to the processor";
    const int from = mark();
    EXPECT_EQ("OnDemand", r.getString(ZQTOOLS_NS, "Mode"));
    EXPECT_EQ("OnDemand", r.getString(ZQTOOLS_NS, "Mode"));
    EXPECT_EQ(1, count("GET", paths::root, from));
}

TEST_F(CacheTest, AnEmptyTaskSettingsNamespaceIsNotCreatedButDiagnosed)
{
    ASSERT_EQ(200, put(paths::taskSettings, QJsonObject()));
    CRISInterface& r = make();
    const int from = mark();
    EXPECT_THROW(r.getTaskSettingsNS(), std::runtime_error);
    // Writing defaults here would show as a PUT, so the zero count proves that the empty record is
    // reported by the exception and left as it is.
    EXPECT_EQ(0, count("PUT", paths::taskSettings, from));
}

TEST_F(CacheTest, TheTaskQueueIsReadAtEveryAccessOnMk10AndNeverBefore)
{
    put(paths::taskQueue, QJsonObject{{"Name", "Queue"}});
    CRISInterface& r = make();
    const int from = mark();
    // Only the reads matter, so the results are ignored. Two accesses must make two GETs, unlike
    // the cached namespaces above.
    r.hasMember(KEL_TASK_QUEUE, "Name");
    r.hasMember(KEL_TASK_QUEUE, "Name");
    EXPECT_EQ(2, count("GET", "/redfish/v1/updateService/updatetaskqueue/", from));

    CRISInterface& old = make(false);
    const int before = mark();
    // On the older generation the queue acts as a record without members, so a typed read throws
    // the usual mismatch text.
    EXPECT_EQ("Type mismatch when reading field Members@odata.count from Kel",
              thrownText([&] { old.getInteger(KEL_TASK_QUEUE, "Members@odata.count"); }));
    EXPECT_EQ(before, mark()) << "no call before Mk10";
}

TEST_F(CacheTest, CopiesGivenOutNeverReachTheCache)
{
    seedSettings({{"Schedule", QJsonObject{{"DateTime", "2027-01-01T00:00:00Z"}, {"ScheduleOptions", "None"}}}});
    CRISInterface& r = make();
    QSharedPointer<CHIntent> schedule = r.getHIntent(ZQTOOLS_SETTINGS_NS, "Schedule");
    ASSERT_TRUE(schedule);
    // The record handed out is changed and then fetched again; the old date shows that each caller
    // gets a record of its own.
    schedule->amm("DateTime", QStringLiteral("changed"));
    bool ok = false;
    EXPECT_EQ("2027-01-01T00:00:00Z", r.getHIntent(ZQTOOLS_SETTINGS_NS, "Schedule")->gs("DateTime", ok));

    CZQToolsSettingsNS whole = r.getZQToolsSettingsNS();
    whole.amm("RequestStatus", QStringLiteral("Staged"));
    EXPECT_EQ("Idle", r.getString(ZQTOOLS_SETTINGS_NS, "RequestStatus"));
    // Asking for a text member as a child record gives a null pointer rather than an exception, so
    // callers have to test it.
    EXPECT_FALSE(r.getHIntent(ZQTOOLS_SETTINGS_NS, "RequestStatus")) << "not a child record";

    CRISInterface copy(r);
    copy.setString(ZQTOOLS_SETTINGS_NS, "RequestStatus", "Staged");
    EXPECT_EQ("Idle", r.getString(ZQTOOLS_SETTINGS_NS, "RequestStatus")) << "a copy is its own cache";
}

TEST_F(CacheTest, TheProviderTypeFollowsTheGeneration)
{
    seedRoot({{"@odata.type", "#OXU.v2_4_0.OXU"}, {"Type", "OXU.v2_4_0"}});
    // Both members carry a version, but the result has the leading # and so comes from
    // @odata.type. Each make starts a new interface, so the second check is not answered from the
    // first one's cache.
    EXPECT_EQ("#OXU.v2_4_0.OXU", make().getZQOXUProviderType());
    QJsonObject doc = defaults("OXU.json");
    doc.remove("@odata.type");
    put(paths::root, doc);
    EXPECT_EQ(QString(), make().getZQOXUProviderType());
}

TEST_F(CacheTest, ClearingTheInventoryWritesAnEmptyRecordAndKeepsTheOldOneOnFailure)
{
    put(paths::inventory, QJsonObject{{"HasFailedDependencies", true}});
    CRISInterface& r = make();
    ASSERT_TRUE(r.getBool(ZQTOOLS_SYSTEM_INVENTORY_NS, "HasFailedDependencies"));
    // With the PUT refused, the clear must fail and leave the cached record readable. The cache
    // may be emptied only once the processor has taken the empty record.
    refuse("PUT", paths::inventory);
    EXPECT_NE(0, r.clearZQToolsSystemInventoryNS());
    EXPECT_TRUE(r.getBool(ZQTOOLS_SYSTEM_INVENTORY_NS, "HasFailedDependencies"));

    // An empty fault document lifts the refusal, so the same call can now succeed.
    fault(QJsonObject());
    EXPECT_EQ(0, r.clearZQToolsSystemInventoryNS());
    EXPECT_FALSE(r.hasMember(ZQTOOLS_SYSTEM_INVENTORY_NS, "HasFailedDependencies"));
    EXPECT_FALSE(resource(paths::inventory).contains("HasFailedDependencies"));
    CZQToolsSystemInventoryNS out;
    // An empty inventory is a valid record and reads with 0, where empty task settings throw.
    EXPECT_EQ(0, r.getZQToolsSystemInventoryNS(out));
}

}  // namespace
