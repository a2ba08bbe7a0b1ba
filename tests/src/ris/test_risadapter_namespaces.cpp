// Namespace records against kelsim: paths by generation, reads (valid, empty,
// absent), whole PUTs, one-member PATCHes and the installed defaults.
#include "tests/src/ris/ris_fixture.h"

#include "src/ris/redfishlib.h"

#include <QJsonDocument>

using namespace oxutest;

namespace {

// Checks how the adapter reads, writes and initialises its namespace records on the simulated
// processor. Tests store a resource directly or through the adapter, then compare the return code
// with what the processor holds or was sent. The program's own namespaces exist once its provider
// is registered, so tests that write them call registerProvider() first, while others leave it out
// to show that a read does not register one. Path building and member copying need no request and
// are checked from tables.
const QByteArray kRoot = "/redfish/v1/systems/1/zqoxu/";
const QByteArray kSettings = "/redfish/v1/systems/1/zqoxu/settings/";

class NamespaceTest : public RisTest {
protected:
    void SetUp() override
    {
        RisTest::SetUp();
        startKelsim();
    }
    // Registers the provider the way the console's processor knows it, so
    // the program namespaces exist.
    void registerProvider()
    {
        ASSERT_EQ(201, kelsim->addProgramProvider());
    }
    // A record that the adapter's validation accepts; the read test uses it as the counterpart to
    // one with a nonsense Mode.
    QJsonObject validRoot()
    {
        return QJsonObject{{"Mode", "OnDemand"},
                           {"PollingIntervalInMinutes", 5},
                           {"StagingDirectory", "/tmp/oxu/stagingdirectory"},
                           {"OperationRequestor", "OS Administrator"}};
    }
};

// The newer generation uses /redfish/v1 with a closing slash, the older /rest/v1 without one.
// Names match by exact case: zqserversettings sits beside zqoxu, but ZqServerSettings is taken as
// a child of it. YKTaskSettings becomes tasksettings, and the task queue has one path for both
// generations.
TEST_F(NamespaceTest, PathsFollowTheGenerationAndTheNameRules)
{
    CRISAdapter mk10(appDir, false, true);
    CRISAdapter legacy(appDir, false, false);
    struct Case {
        const char* ns;
        const char* sub;
        const char* mk10;
        const char* legacy;
    } cases[] = {
        {"", "", "/redfish/v1/systems/1/zqoxu/", "/rest/v1/systems/1/zqoxu"},
        {"settings", "", "/redfish/v1/systems/1/zqoxu/settings/", "/rest/v1/systems/1/zqoxu/settings"},
        {"zqserversettings", "firmwaredriverbaselinesettings",
         "/redfish/v1/systems/1/zqserversettings/firmwaredriverbaselinesettings/",
         "/rest/v1/systems/1/zqserversettings/firmwaredriverbaselinesettings"},
        {"zqserversettings", "YKTaskSettings", "/redfish/v1/systems/1/zqserversettings/tasksettings/",
         "/rest/v1/systems/1/zqserversettings/tasksettings"},
        {"ZqServerSettings", "", "/redfish/v1/systems/1/zqoxu/ZqServerSettings/",
         "/rest/v1/systems/1/zqoxu/ZqServerSettings"},
        {"updatetaskqueue", "", "/redfish/v1/updateService/updatetaskqueue/",
         "/redfish/v1/updateService/updatetaskqueue/"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ns);
        EXPECT_EQ(c.mk10, mk10.namespacePath(c.ns, c.sub, true));
        EXPECT_EQ(c.legacy, legacy.namespacePath(c.ns, c.sub, true));
    }
}

TEST_F(NamespaceTest, ReadsGiveValidRecordsEmptyAs19AndInvalidAs1)
{
    registerProvider();
    auto a = adapter();
    CZQToolsNS root;
    EXPECT_EQ(RC_HTTP_204, a->getZQToolsNS(root)) << "the provider's namespace exists, empty";
    EXPECT_TRUE(logged("Failed to get data from oxu name space"));

    ASSERT_EQ(200, put(kRoot, QJsonObject{{"Mode", "nonsense"}}));
    EXPECT_EQ(RC_FAILURE, a->getZQToolsNS(root));
    // A rejected record must not leak into the caller's object: the nonsense Mode is absent after
    // the failed read.
    EXPECT_FALSE(root.hasMember("Mode"));

    ASSERT_EQ(200, put(kRoot, validRoot()));
    ASSERT_EQ(0, a->getZQToolsNS(root));
    bool ok = false;
    EXPECT_EQ(5, root.gi("PollingIntervalInMinutes", ok));
    EXPECT_TRUE(a->doesZQOXUNameSpaceExists());
}

TEST_F(NamespaceTest, TheExistenceCheckRegistersNothing)
{
    auto a = adapter();
    // With no provider registered the namespace is missing, and the check has to report that
    // without creating it.
    EXPECT_FALSE(a->doesZQOXUNameSpaceExists());
    EXPECT_FALSE(calls().contains("POST /redfish/v1/Providers/"));
}

TEST_F(NamespaceTest, AConsoleNamespaceAnswered404RegistersNothing)
{
    auto a = adapter();
    COperatingSystemSettingsNS console;
    // This namespace belongs to the console, so registering the program's provider is no answer to
    // its 404; the status goes straight back to the caller.
    EXPECT_EQ(RC_HTTP_404, a->getOperatingSystemSettingsNS(console));
    EXPECT_FALSE(calls().contains("POST /redfish/v1/Providers/"));
}

TEST_F(NamespaceTest, WholePutsAndOneMemberPatches)
{
    registerProvider();
    auto a = adapter();
    CZQToolsNS root;
    root.amm("Mode", QStringLiteral("OnDemand"));
    root.amm("StagingDirectory", QStringLiteral("/tmp/oxu/stagingdirectory"));
    root.amm("OperationRequestor", QStringLiteral("OS Administrator"));
    root.amm("PollingIntervalInMinutes", 7);
    ASSERT_EQ(0, a->putZQToolsNS(root));
    EXPECT_EQ(7, resource(kRoot).value("PollingIntervalInMinutes").toInt());

    root.amm("Mode", QStringLiteral("AutoStage"));
    // The index of the next request, so requests()[from] is the first one the PATCH causes.
    const int from = requests().size();
    ASSERT_EQ(0, a->patchZQToolsNS(root, "Mode", MEMBER_STRING));
    const QJsonObject sent = requests()[from].toObject();
    EXPECT_EQ("PATCH", sent.value("method").toString());
    const QJsonObject expectedBody{{"Mode", "AutoStage"}};
    // The record holds four members, yet the body carries just the one named. Both sides are
    // compared as parsed objects, so spacing and member order don't matter.
    EXPECT_EQ(expectedBody, QJsonDocument::fromJson(sent.value("body").toString().toUtf8()).object());
    EXPECT_EQ("AutoStage", resource(kRoot).value("Mode").toString());
    EXPECT_EQ(7, resource(kRoot).value("PollingIntervalInMinutes").toInt()) << "PATCH merges";

    // Nothing is sent for a missing member, a wrong kind or an invalid record.
    const int before = requests().size();
    EXPECT_EQ(RC_FAILURE, a->patchZQToolsNS(root, "NoSuchMember", MEMBER_STRING));
    // Mode exists but holds a string, so asking for it as a nested record fails before a request
    // is built.
    EXPECT_EQ(RC_FAILURE, a->patchZQToolsNS(root, "Mode", MEMBER_HINTENT));
    // Comes last because it spoils the record for any later write.
    root.amm("Mode", QStringLiteral("bad"));
    EXPECT_EQ(RC_FAILURE, a->putZQToolsNS(root));
    EXPECT_EQ(before, requests().size());
}

// The caller names the kind and the return value tells whether the copy worked. An int may be
// asked for as a long long and gives the same JSON. An absent member fails, and so does the
// unknown kind 7, which leaves the target as {}.
TEST_F(NamespaceTest, CopyingOneMemberTakesTheKindAsked)
{
    CHIntent from;
    from.amm("B", true);
    from.amm("I", 4);
    from.amm("S", QStringLiteral("x"));
    QSharedPointer<CHIntent> child(new CHIntent());
    child->amm("C", 1);
    from.amm("R", child, false);
    struct Case {
        const char* member;
        MemberType type;
        bool ok;
        const char* json;
    } cases[] = {
        {"B", MEMBER_BOOL, true, "{\"B\":true}"},
        {"I", MEMBER_INT, true, "{\"I\":4}"},
        {"I", MEMBER_LONGLONG, true, "{\"I\":4}"},
        {"S", MEMBER_STRING, true, "{\"S\":\"x\"}"},
        {"R", MEMBER_HINTENT, true, nullptr},
        {"Z", MEMBER_STRING, false, nullptr},
        {"S", static_cast<MemberType>(7), false, "{}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.member);
        CHIntent to;
        EXPECT_EQ(c.ok, CRISAdapter::copySingleMemberFromHIntent(from, to, c.member, c.type));
        // A null json means that the return value alone is checked.
        if (c.json) {
            EXPECT_EQ(c.json, to.toJsonFromHIntent());
        }
    }
}

TEST_F(NamespaceTest, InitWritesTheInstalledDefaults)
{
    registerProvider();
    auto a = adapter();
    CZQToolsNS root;
    ASSERT_EQ(0, a->initZQToolsNS(root));
    const QJsonObject stored = resource(kRoot);
    EXPECT_EQ("2.5.0.0", stored.value("ServiceVersion").toString());
    QString temp;
    CGlobal::getTempPath(temp);
    // The staging folder is built on the machine's temp path: with /tmp it becomes
    // /tmp/oxu/stagingdirectory.
    EXPECT_EQ(temp + "/oxu/stagingdirectory", stored.value("StagingDirectory").toString());
    EXPECT_EQ("OnDemand", stored.value("Mode").toString());

    CZQToolsSettingsNS settings;
    ASSERT_EQ(0, a->initZQToolsSettingsNS(settings));
    EXPECT_EQ("Idle", resource(kSettings).value("RequestStatus").toString());

    // The same adapter has already read this file once. That the next init fails shows that the
    // defaults are read from disk again and not kept.
    QFile::remove(installRoot + "/schemas/OXU.json");
    CZQToolsNS missing;
    EXPECT_EQ(RC_FAILURE, a->initZQToolsNS(missing));
    EXPECT_TRUE(logged(QStringLiteral("Failed to read initial values from %1").arg(installRoot + "/schemas/OXU.json")));
}

// On the older generation the read returns 0 without sending a request, so success there does not
// mean that the record was filled.
TEST_F(NamespaceTest, TheTaskQueueIsReadOnlyOnMk10)
{
    ASSERT_EQ(200, put("/redfish/v1/updateService/updatetaskqueue/", QJsonObject{{"Name", "Queue"}}));
    auto legacy = adapter(false);
    CKELTaskQueueNS queue;
    const int before = requests().size();
    EXPECT_EQ(0, legacy->getKELTaskQueueNS(queue));
    EXPECT_EQ(before, requests().size());
    auto mk10 = adapter();
    ASSERT_EQ(0, mk10->getKELTaskQueueNS(queue));
    bool ok = false;
    EXPECT_EQ("Queue", queue.gs("Name", ok));
}

TEST_F(NamespaceTest, WritesOfARegisteredNamespaceCarryTheProviderId)
{
    // Registration ties the namespace to one provider id. The adapter's PUT is accepted, while a
    // library object with the same user and password but set to the older generation is refused,
    // so the credentials alone don't decide.
    registerProvider();
    CTaskSettingsNS tasks;
    tasks.amm("Name", QStringLiteral("t"));
    EXPECT_EQ(0, adapter()->putZQToolsTasksettingsNS(tasks));
    // The older generation's id is not this provider's.
    CRedfishLib legacy(kUser, kPassword, false, QString(), QString(), QString());
    QByteArray reply;
    EXPECT_EQ(RC_HTTP_OTHER, legacy.executeRedfishCall("rawput", "/redfish/v1/systems/1/zqoxu/tasksettings/", "{\"A\":1}", reply, 0));
}

}  // namespace
