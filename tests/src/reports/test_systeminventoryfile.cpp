// The exported system inventory against kelsim: the file written owner-only
// without the type members, the missing staging folder and a planted link,
// the round trip that writes the namespace without the identity members, and
// the import's refusals that leave the namespace as it was.
#include "tests/src/reports/reports_fixture.h"

#include "src/reports/systeminventoryfile.h"

#include <functional>
#include <sys/stat.h>

using namespace oxutest;

namespace {

class InventoryFileTest : public ReportTest {
protected:
    QString file() const { return staging + "/ExportedSystemInventoryData.json"; }
    QJsonObject inventoryDoc()
    {
        return QJsonObject{{"@odata.type", "#OXUSystemInventory.v2_5_0.OXUSystemInventory"},
                           {"@odata.id", "/redfish/v1/Systems/1/zqoxu/systeminventory/"},
                           {"@odata.context", "/redfish/v1/$metadata#oxu.oxu/"},
                           {"Type", "OXUSystemInventory.v2_5_0"},
                           {"NodeStatus", "Success"},
                           {"ComponentCount", 1},
                           {"IsInstallerSuccess", true},
                           {"ComponentInventory", QJsonArray{QJsonObject{{"ComponentFileName", "nic.rpm"},
                                                                         {"InstalledVersion", "2.0"}}}}};
    }
    QJsonObject readFile()
    {
        QFile f(file());
        if (!f.open(QIODevice::ReadOnly))
            return QJsonObject();
        return QJsonDocument::fromJson(f.readAll()).object();
    }
};

TEST_F(InventoryFileTest, TheExportWritesTheNamespaceOwnerOnlyWithoutItsTypeMembers)
{
    seedInventory(inventoryDoc());
    CRISInterface& r = make();
    EXPECT_EQ(0, CSystemInventoryFile::exportSystemInventoryNS(r));
    struct stat st {};
    ASSERT_EQ(0, ::stat(QFile::encodeName(file()).constData(), &st));
    EXPECT_EQ(0600u, st.st_mode & 07777);

    QJsonObject expected = inventoryDoc();
    expected.remove("@odata.type");
    expected.remove("Type");
    EXPECT_EQ(expected, readFile());

    // An existing file is replaced and made owner-only.
    ASSERT_TRUE(QFile::setPermissions(file(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther));
    seedInventory({{"NodeStatus", "Failed"}});
    r.unInitialize(ZQTOOLS_SYSTEM_INVENTORY_NS);
    EXPECT_EQ(0, CSystemInventoryFile::exportSystemInventoryNS(r));
    EXPECT_EQ(QJsonObject({{"NodeStatus", "Failed"}}), readFile());
    ASSERT_EQ(0, ::stat(QFile::encodeName(file()).constData(), &st));
    EXPECT_EQ(0600u, st.st_mode & 07777);
}

TEST_F(InventoryFileTest, NoStagingFolderOrAPlantedLinkWritesNothing)
{
    seedInventory(inventoryDoc());
    const QString missing = sandbox->path("no-such-staging");
    seedRoot({{"StagingDirectory", missing}});
    EXPECT_EQ(RC_FAILURE, CSystemInventoryFile::exportSystemInventoryNS(make()));
    EXPECT_TRUE(logs->has(CLogger::LOG_ERROR,
                          QStringLiteral("Staging Directory %1 does not exists; system inventory export failed").arg(missing)));
    EXPECT_FALSE(QDir(missing).exists());

    seedRoot();
    const QString target = sandbox->path("elsewhere.json");
    ASSERT_TRUE(QFile::link(target, file()));
    EXPECT_EQ(RC_FAILURE, CSystemInventoryFile::exportSystemInventoryNS(make()));
    EXPECT_TRUE(logs->has(CLogger::LOG_ERROR,
                          QStringLiteral("Staging Directory %1 cannot be used (the staging directory holds a link, "
                                         "pipe, device, socket or a file another user owns or can write); system "
                                         "inventory export failed")
                              .arg(staging)));
    EXPECT_FALSE(QFile::exists(target));
}

TEST_F(InventoryFileTest, NothingIsReadBackFromAStagingFolderOthersCouldHaveWritten)
{
    seedInventory(inventoryDoc());
    ASSERT_EQ(0, CSystemInventoryFile::exportSystemInventoryNS(make()));
    seedInventory({{"NodeStatus", "Kept"}});
    const struct Case {
        const char* what;
        std::function<void()> alter, undo;
    } cases[] = {
        {"the folder open to others", [this] { ::chmod(QFile::encodeName(staging).constData(), 0777); },
         [this] { ::chmod(QFile::encodeName(staging).constData(), 0700); }},
        {"the file writable by others", [this] { ::chmod(QFile::encodeName(file()).constData(), 0666); },
         [this] { ::chmod(QFile::encodeName(file()).constData(), 0600); }},
        {"a named pipe beside it",
         [this] { ::mkfifo(QFile::encodeName(staging + "/feed").constData(), 0600); },
         [this] { QFile::remove(staging + "/feed"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.alter();
        CRISInterface& r = make();
        const int from = mark();
        CZQToolsSystemInventoryNS untouched;
        EXPECT_EQ(RC_FAILURE, CSystemInventoryFile::importSystemInventoryNS(r, untouched));
        EXPECT_EQ(RC_FAILURE, CSystemInventoryFile::restoreSystemInventoryNS(r));
        EXPECT_EQ(0, count("PUT", paths::inventory, from));
        c.undo();
    }
    EXPECT_EQ("Kept", resource(paths::inventory).value("NodeStatus").toString());
    EXPECT_EQ(0, CSystemInventoryFile::restoreSystemInventoryNS(make())) << "the program's own file reads back";
}

TEST_F(InventoryFileTest, TheRoundTripRestoresTheInventoryWithoutItsIdentityMembers)
{
    seedInventory(inventoryDoc());
    ASSERT_EQ(0, CSystemInventoryFile::exportSystemInventoryNS(make()));
    seedInventory({{"NodeStatus", "Emptied by a new registration"}});

    CRISInterface& r = make();
    const int from = mark();
    EXPECT_EQ(0, CSystemInventoryFile::restoreSystemInventoryNS(r));
    const QList<QJsonObject> sent = bodies("PUT", paths::inventory, from);
    ASSERT_EQ(1, sent.size());
    QJsonObject expected = inventoryDoc();
    for (const char* member : {"@odata.type", "@odata.id", "@odata.context", "Type"})
        expected.remove(member);
    EXPECT_EQ(expected, sent.first());
    EXPECT_EQ("Success", r.getString(ZQTOOLS_SYSTEM_INVENTORY_NS, "NodeStatus")) << "the cache holds the restored record";
    EXPECT_TRUE(logs->has(CLogger::LOG_INFO, "Importing system inventory content"));
    EXPECT_TRUE(logs->has(CLogger::LOG_INFO, "Successfully imported system inventory name space content"));
}

TEST_F(InventoryFileTest, AnUnusableFileLeavesTheNamespaceAsItWas)
{
    seedInventory({{"NodeStatus", "Kept"}});
    struct Case {
        const char* what;
        QByteArray content;  // null: no file
        QString log;
    } cases[] = {
        {"no file", QByteArray(), "File %1 does not exists"},
        {"an empty object", "{}", "Failed to create JSON out of %1"},
        {"invalid JSON", "{\"NodeStatus\": ", "Failed to create JSON out of %1"},
        {"an array", "[{\"NodeStatus\": \"x\"}]", "Failed to create JSON out of %1"},
        {"an empty file", "", "Failed to create JSON out of %1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QFile::remove(file());
        if (!c.content.isNull()) {
            QFile f(file());
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(c.content);
        }
        CRISInterface& r = make();
        logs->clear();
        const int from = mark();
        CZQToolsSystemInventoryNS untouched;
        untouched.addModifyMember(QStringLiteral("Marker"), QStringLiteral("before"));
        EXPECT_EQ(RC_FAILURE, CSystemInventoryFile::importSystemInventoryNS(r, untouched));
        bool ok = false;
        EXPECT_EQ("before", untouched.gs("Marker", ok));
        EXPECT_EQ(RC_FAILURE, CSystemInventoryFile::restoreSystemInventoryNS(r));
        EXPECT_TRUE(logs->has(CLogger::LOG_ERROR, c.log.arg(file())));
        EXPECT_TRUE(logs->has(CLogger::LOG_ERROR, "Failed to import system inventory name space content"));
        EXPECT_EQ(0, count("PUT", paths::inventory, from));
    }
    EXPECT_EQ("Kept", resource(paths::inventory).value("NodeStatus").toString());
}

TEST_F(InventoryFileTest, ARefusedNamespaceWriteIsReportedAsAFailedRestore)
{
    seedInventory(inventoryDoc());
    ASSERT_EQ(0, CSystemInventoryFile::exportSystemInventoryNS(make()));
    CRISInterface& r = make();
    refuse("PUT", paths::inventory);
    logs->clear();
    EXPECT_EQ(RC_FAILURE, CSystemInventoryFile::restoreSystemInventoryNS(r));
    EXPECT_TRUE(logs->has(CLogger::LOG_ERROR, "Failed to import system inventory name space content"));
    EXPECT_FALSE(logs->has(CLogger::LOG_INFO, "Successfully imported system inventory name space content"));
}

}  // namespace
