// kelsim itself: its control face and its clean stop.
#include "tests/zqsrv/kelsim_fixture.h"

#include <QFile>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <gtest/gtest.h>

using oxutest::Kelsim;

namespace {

// Adds nothing to SandboxTest but a suite name. The tests that need a running kelsim each build
// their own over the sandbox, so each chooses its own profile.
class KelsimTest : public oxutest::SandboxTest {};

// Starts kelsim with channels 0 and 2 only. The gap at 1 shows that the list names the nodes one
// by one: a count or an upper bound would have created node 1 too.
TEST_F(KelsimTest, BindsItsNodesAndRemovesThemOnSigterm)
{
    Kelsim kelsim(*sandbox);
    ASSERT_TRUE(kelsim.start(QJsonObject{{QStringLiteral("channels"), QJsonArray{0, 2}}}));
    EXPECT_TRUE(QFileInfo(kelsim.nodePath(0)).exists());
    EXPECT_TRUE(QFileInfo(kelsim.nodePath(2)).exists());
    EXPECT_FALSE(QFileInfo(kelsim.nodePath(1)).exists());
    // The exit code and the farewell line can only be judged once the process has ended, so the
    // stop comes before those checks.
    kelsim.stop();
    EXPECT_FALSE(kelsim.running());
    EXPECT_EQ(0, kelsim.exitCode());
    EXPECT_TRUE(kelsim.output().contains("kelsim: stopped"));
    EXPECT_FALSE(QFileInfo(kelsim.nodePath(0)).exists());
    // Unlike the nodes, the trace must outlive the process, so that it can be read after the stop.
    EXPECT_TRUE(QFile::exists(sandbox->path(QStringLiteral("kelsim/trace.jsonl"))));
}

// Walks the control face in order: health, the fault armed by the profile, clearing it, arming
// another, then two refused requests. The order matters, since the clearing needs the profile's
// fault to be there first.
TEST_F(KelsimTest, ControlFaceServesHealthAndFaults)
{
    Kelsim kelsim(*sandbox);
    ASSERT_TRUE(kelsim.start(QJsonObject{{QStringLiteral("generation"), 5},
                                         {QStringLiteral("firmware"),
                                          QJsonObject{{QStringLiteral("major"), 1}, {QStringLiteral("minor"), 5}}},
                                         {QStringLiteral("faults"), QJsonObject{{QStringLiteral("stale"), 1}}}}));
    int status = 0;
    const QJsonObject health = kelsim.request("GET", "/health", QJsonObject(), &status);
    EXPECT_EQ(200, status);
    EXPECT_EQ(QStringLiteral("ok"), health.value(QStringLiteral("status")).toString());
    EXPECT_EQ(5, health.value(QStringLiteral("generation")).toInt());
    // The minor number is padded to two digits: major 1 and minor 5 read "1.05", not "1.5".
    EXPECT_EQ(QStringLiteral("1.05"), health.value(QStringLiteral("firmware")).toString());
    // This profile names no channels, so the count is that of the default set.
    EXPECT_EQ(24, health.value(QStringLiteral("nodes")).toArray().size());
    // The profile armed a fault; the control face clears and re-arms.
    EXPECT_EQ(1, kelsim.get("/faults").value(QStringLiteral("stale")).toInt());
    kelsim.request("DELETE", "/faults", QJsonObject(), &status);
    EXPECT_EQ(200, status);
    EXPECT_FALSE(kelsim.get("/faults").value(QStringLiteral("armed")).toBool());
    // The value goes in as a hex string and comes back as a number. 0xFFFF0004 is 4294901764,
    // beyond a signed 32-bit int, so toInt() would give its default of 0; a double holds it
    // exactly.
    EXPECT_EQ(0xFFFF0004, kelsim.post("/faults", QJsonObject{{QStringLiteral("errorReply"), QStringLiteral("0xFFFF0004")}})
                              .value(QStringLiteral("errorReply"))
                              .toDouble());
    // An unknown path gives 404, while a known path with a method it does not take gives 405.
    kelsim.request("GET", "/nothing", QJsonObject(), &status);
    EXPECT_EQ(404, status);
    kelsim.request("PUT", "/faults", QJsonObject(), &status);
    EXPECT_EQ(405, status);
    // Refused requests must not bring the process down.
    EXPECT_TRUE(kelsim.running());
}

// Runs the binary directly rather than through Kelsim::start(), because here the process is
// expected to end by itself with an error.
TEST_F(KelsimTest, RefusesAnUnreadableProfile)
{
    QFile bad(sandbox->path(QStringLiteral("bad.json")));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("not json");
    // Closing flushes the buffered text; without it the child could open a file that is still
    // empty.
    bad.close();
    QProcess process;
    process.start(Kelsim::binary(), {QStringLiteral("--root"), sandbox->root(), QStringLiteral("--profile"),
                                     bad.fileName()});
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(1, process.exitCode());
    EXPECT_TRUE(process.readAllStandardError().contains("not a JSON object"));
}

// Loads a collection, a resource in it and a resource below that one, then compares what is served
// with what was written. The last part posts into the loaded collection, so it must follow the
// comparisons, which expect it unchanged.
TEST_F(KelsimTest, OnlyCollectionsListMembersAndAMockupIsServedAsLoaded)
{
    // A small tree in the standard mockup layout: one index.json per resource.
    const QString tree = sandbox->path(QStringLiteral("mockup"));
    const QJsonObject collection{{"@odata.id", "/redfish/v1/Chassis"},
                              {"@odata.type", "#ChassisCollection.ChassisCollection"},
                              {"Members", QJsonArray{QJsonObject{{"@odata.id", "/redfish/v1/Chassis/1U"}}}},
                              {"Members@odata.count", 1}};
    const QJsonObject chassis{{"@odata.id", "/redfish/v1/Chassis/1U"},
                             {"@odata.type", "#Chassis.v1_10_0.Chassis"},
                             {"Id", "1U"},
                             {"Power", QJsonObject{{"@odata.id", "/redfish/v1/Chassis/1U/Power"}}}};
    const QJsonObject power{{"@odata.id", "/redfish/v1/Chassis/1U/Power"}, {"@odata.type", "#Power.v1_5_0.Power"}};
    const struct {
        const char* file;
        QJsonObject doc;
    } files[] = {{"redfish/v1/Chassis/index.json", collection},
                 {"redfish/v1/Chassis/1U/index.json", chassis},
                 {"redfish/v1/Chassis/1U/Power/index.json", power}};
    for (const auto& f : files) {
        const QString path = tree + QLatin1Char('/') + QLatin1String(f.file);
        ASSERT_TRUE(QDir().mkpath(QFileInfo(path).path()));
        // The file is closed, and so flushed, at the end of each pass, which puts the whole tree
        // on disk before kelsim starts.
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(QJsonDocument(f.doc).toJson());
    }
    Kelsim kelsim(*sandbox);
    ASSERT_TRUE(kelsim.start(QJsonObject{{"tree", tree}}));
    // QJsonObject compares by content, so key order and spacing do not matter, but an added or
    // missing key fails.
    EXPECT_EQ(collection, kelsim.get("/redfish/v1/Chassis"));
    // Chassis/1U has Power beneath it, yet it must not gain "Members" for that.
    EXPECT_EQ(chassis, kelsim.get("/redfish/v1/Chassis/1U")) << "a resource with resources below it";

    // kelsim's own root links the standard services and lists no members.
    const QJsonObject root = kelsim.get("/redfish/v1/");
    for (const char* link : {"Systems", "Managers", "UpdateService", "SessionService"})
        EXPECT_FALSE(root.value(link).toObject().value("@odata.id").toString().isEmpty()) << link;
    EXPECT_EQ(QStringLiteral("/redfish/v1/SessionService/Sessions/"),
              root.value("Links").toObject().value("Sessions").toObject().value("@odata.id").toString());
    EXPECT_FALSE(root.contains("Members"));
    for (const char* link : {"/redfish/v1/Managers/", "/redfish/v1/UpdateService/", "/redfish/v1/SessionService/"}) {
        int status = 0;
        kelsim.request("GET", link, QJsonObject(), &status);
        EXPECT_EQ(200, status) << link;
    }
    // The same rule in kelsim's own tree: the manager itself has no member list, the collection
    // holding it has one.
    EXPECT_FALSE(kelsim.get("/redfish/v1/Managers/1/").contains("Members"));
    EXPECT_TRUE(kelsim.get("/redfish/v1/Managers/").contains("Members"));

    // A POST into the loaded collection follows its loaded members.
    int status = 0;
    kelsim.request("POST", "/redfish/v1/Chassis", QJsonObject{{"Id", "new"}}, &status);
    ASSERT_EQ(201, status);
    const QJsonObject after = kelsim.get("/redfish/v1/Chassis");
    // The count goes from the loaded 1 to 2, and the loaded member keeps the first place.
    EXPECT_EQ(2, after.value("Members@odata.count").toInt());
    EXPECT_EQ(QStringLiteral("/redfish/v1/Chassis/1U"),
              after.value("Members").toArray()[0].toObject().value("@odata.id").toString());
}

TEST_F(KelsimTest, AReadAfterAnyWriteSeesIt)
{
    // Replies to reads are kept between writes: each write, to the resource
    // itself or below a collection, must show in the next read of both.
    Kelsim kelsim(*sandbox);
    ASSERT_TRUE(kelsim.start());
    // Fetches the collection anew at each call, so the result shows what kelsim serves at that
    // moment.
    const auto members = [&kelsim]() {
        QStringList ids;
        for (const QJsonValue& m : kelsim.get("/redfish/v1/Systems/").value("Members").toArray())
            ids << m.toObject().value("@odata.id").toString();
        return ids;
    };
    // The trailing slash matters: members() is searched for this exact string.
    const QString nine = QStringLiteral("/redfish/v1/Systems/9/");
    // The steps share one item and build on each other: PUT creates it, PATCH changes it, the
    // second PUT writes over it, DELETE removes it.
    const struct {
        const char* method;
        QJsonObject body;
        int itemStatus;        // of the read of the item after the write
        const char* name;      // its "Name" then
        bool listed;           // whether the collection lists it then
    } steps[] = {
        {"PUT", QJsonObject{{"Name", "nine"}}, 200, "nine", true},
        {"PATCH", QJsonObject{{"Name", "ninety"}}, 200, "ninety", true},
        {"PUT", QJsonObject{{"Name", "again"}}, 200, "again", true},
        {"DELETE", QJsonObject(), 404, "", false},
    };
    EXPECT_FALSE(members().contains(nine));
    int status = 0;
    kelsim.request("GET", nine.toUtf8(), QJsonObject(), &status);
    EXPECT_EQ(404, status);
    for (const auto& step : steps) {
        // Read both first, so a kept reply exists when the write comes.
        members();
        // Before the first step this read gives 404, so the PUT must also displace a kept "not
        // found".
        kelsim.request("GET", nine.toUtf8(), QJsonObject(), &status);
        kelsim.request(step.method, nine.toUtf8(), step.body, &status);
        // Stops the test on failure, since the later steps need the state this one leaves. The PUT
        // that creates the item answers 200 too, not 201 as the POST to a collection does.
        ASSERT_EQ(200, status) << step.method;
        const QJsonObject item = kelsim.request("GET", nine.toUtf8(), QJsonObject(), &status);
        EXPECT_EQ(step.itemStatus, status) << step.method;
        if (step.itemStatus == 200) {
            EXPECT_EQ(QLatin1String(step.name), item.value("Name").toString()) << step.method;
        }
        EXPECT_EQ(step.listed, members().contains(nine)) << step.method;
    }
}

// PUT sets both fields and PATCH then changes State alone. After the restart, "Complete" shows
// that the last write was stored, and "Wait" that the patch kept the field it did not name.
TEST_F(KelsimTest, WritesJustBeforeAStopAreThereAfterARestart)
{
    // The tree reaches the disk after a delay: a stop must not lose what came last.
    Kelsim kelsim(*sandbox);
    ASSERT_TRUE(kelsim.start());
    const QByteArray item = "/redfish/v1/UpdateService/UpdateTaskQueue/7/";
    int status = 0;
    kelsim.request("PUT", item, QJsonObject{{"State", "Pending"}, {"Command", "Wait"}}, &status);
    ASSERT_EQ(200, status);
    kelsim.request("PATCH", item, QJsonObject{{"State", "Complete"}}, &status);
    ASSERT_EQ(200, status);
    kelsim.stop();
    // Starting the same object again keeps the same sandbox, where the stored tree lies.
    ASSERT_TRUE(kelsim.start());
    const QJsonObject stored = kelsim.get(item);
    EXPECT_EQ(QStringLiteral("Complete"), stored.value("State").toString());
    EXPECT_EQ(QStringLiteral("Wait"), stored.value("Command").toString());
    // No partly written tree may remain beside the stored one.
    EXPECT_FALSE(QFileInfo::exists(sandbox->path(QStringLiteral("kelsim/redfish-tree.json.part"))));
}

}  // namespace
