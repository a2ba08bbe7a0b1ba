// Provider registration against kelsim: the order of its requests, the kept
// content of a registration started by a read, the failures and the
// recovery file.
#include "tests/src/ris/ris_fixture.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>
#include <stdexcept>

using namespace oxutest;

namespace {

// Checks how an adapter registers its provider and namespaces on a simulated processor, and how it
// removes them again. A namespace read that finds nothing starts a registration that keeps
// existing content, while initializeZQOXUNS(true) overwrites it. When a namespace is refused
// midway, the adapter deregisters the provider, or leaves a recovery file with a sequence number
// if that fails too; initMsgCtgAndSchema() later acts on that file. The tests inject faults, then
// compare the recorded requests, the stored resources and the file. Cases that need an untouched
// processor stop the simulator, remove its folder and start it again.
class RegistrationTest : public RisTest {
protected:
    void SetUp() override
    {
        RisTest::SetUp();
        startKelsim();
    }
    // The file lies among the installed schemas and not in the simulator's folder, so it survives
    // a restart of the processor.
    QString recoveryFile() const { return installRoot + "/schemas/OXURegisterSequence.json"; }
    // Gives an empty array when the file cannot be opened.
    QByteArray fileBytes(const QString& name)
    {
        QFile f(installRoot + "/schemas/" + name);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

TEST_F(RegistrationTest, A404ReadRegistersInOrderAndReadsAgain)
{
    auto a = adapter();
    const int from = requests().size();
    CZQToolsSettingsNS settings;
    // The caller sees a plain success: the 404, the registration and the second read all happen
    // inside this call. "Idle" comes from the defaults just registered.
    ASSERT_EQ(0, a->getZQToolsSettingsNS(settings));
    bool ok = false;
    EXPECT_EQ("Idle", settings.gs("RequestStatus", ok));

    QStringList writes;
    // Reads and session handling are left out because only the order of the writes is fixed.
    for (const QString& c : calls(from))
        if (!c.startsWith("GET") && !c.contains("/SessionService/"))
            writes.append(c);
    // Compared as a whole, so order and number both count: one provider, four namespaces, two
    // registries and eight schema files make 15 writes. The provider comes first and the root
    // namespace before its children. Registries go English first, schemas Japanese first. An extra
    // write, such as a DELETE, would fail the comparison too.
    const QStringList expected{
        "POST /redfish/v1/Providers/",
        "PUT /redfish/v1/systems/1/zqoxu/",
        "PUT /redfish/v1/systems/1/zqoxu/settings/",
        "PUT /redfish/v1/systems/1/zqoxu/systeminventory/",
        "PUT /redfish/v1/systems/1/zqoxu/tasksettings/",
        "PUT /redfish/v1/registrystore/registries/en/oxureg.v2_5_0.oxureg/",
        "PUT /redfish/v1/registrystore/registries/jp/oxureg.v2_5_0.oxureg/",
        "PUT /redfish/v1/schemastore/jp/OXU.v2_5_0.json/",
        "PUT /redfish/v1/schemastore/en/OXU.v2_5_0.json/",
        "PUT /redfish/v1/schemastore/jp/OXUSettings.v2_5_0.json/",
        "PUT /redfish/v1/schemastore/en/OXUSettings.v2_5_0.json/",
        "PUT /redfish/v1/schemastore/jp/OXUTaskSettings.v2_5_0.json/",
        "PUT /redfish/v1/schemastore/en/OXUTaskSettings.v2_5_0.json/",
        "PUT /redfish/v1/schemastore/jp/OXUSystemInventory.v2_5_0.json/",
        "PUT /redfish/v1/schemastore/en/OXUSystemInventory.v2_5_0.json/",
    };
    EXPECT_EQ(expected, writes);
    EXPECT_TRUE(a->providerRegistered());

    // The uploads are the installed gzip files, byte for byte.
    const QJsonObject reg = resource("/redfish/v1/registrystore/registries/en/oxureg.v2_5_0.oxureg/");
    EXPECT_EQ("gzip", reg.value("ContentEncoding").toString());
    // The resource holds the file as base64 text, so it is decoded before the comparison with the
    // bytes on disk.
    EXPECT_EQ(fileBytes("OXURegistryEN_Redfish_zipped.json.gz"),
              QByteArray::fromBase64(reg.value("Data").toString().toLatin1()));

    // A second read-started registration in this process sends nothing.
    const int after = requests().size();
    EXPECT_EQ(0, a->initializeZQOXUNS(false));
    EXPECT_EQ(after, requests().size());
}

TEST_F(RegistrationTest, AReadStartedRegistrationKeepsExistingContent)
{
    // Provider gone, content kept elsewhere: the root already holds values.
    ASSERT_EQ(201, kelsim->addProgramProvider());
    // The interval of 9 differs from the installed default of 5, so the later checks can tell kept
    // content from rewritten content.
    ASSERT_EQ(200, put("/redfish/v1/systems/1/zqoxu/", QJsonObject{{"Mode", "AutoDeploy"},
                                                                  {"PollingIntervalInMinutes", 9},
                                                                  {"StagingDirectory", "/data/stage"},
                                                                  {"OperationRequestor", "ZQSkyloom"}}));
    ASSERT_EQ(200, put("/redfish/v1/systems/1/zqoxu/settings/", QJsonObject()));  // empty: 19
    auto a = adapter();
    CTaskSettingsNS tasks;
    ASSERT_EQ(0, a->getTaskSettingsNS(tasks));  // absent: registers
    // One registration, three outcomes: the filled root keeps its 9, the empty settings count as
    // having no content and receive the default "Idle", and the absent task settings are created.
    EXPECT_EQ(9, resource("/redfish/v1/systems/1/zqoxu/").value("PollingIntervalInMinutes").toInt());
    EXPECT_EQ("Idle", resource("/redfish/v1/systems/1/zqoxu/settings/").value("RequestStatus").toString());
    EXPECT_FALSE(resource("/redfish/v1/systems/1/zqoxu/tasksettings/").isEmpty());

    // The register command overwrites.
    EXPECT_EQ(0, a->initializeZQOXUNS(true));
    // With true the installed defaults win, so 9 becomes 5.
    EXPECT_EQ(5, resource("/redfish/v1/systems/1/zqoxu/").value("PollingIntervalInMinutes").toInt());
}

// A registration a 404 started reads the other namespaces first; a read whose
// answer says nothing about their content (a server error, no reply at all, a
// body that does not parse) ends it with that result, and the provider with
// the administrator's settings and the request in progress stays as it was.
TEST_F(RegistrationTest, AReadThatCannotBeJudgedLeavesTheProviderAndItsNamespaces)
{
    // A short timeout keeps the case without replies quick, since it has to sit through six
    // unanswered requests.
    sandbox->set(HostKey::SmifRedfishTimeout, 300);
    const QByteArray root = "/redfish/v1/systems/1/zqoxu/";
    const QByteArray settings = "/redfish/v1/systems/1/zqoxu/settings/";
    // The faults name neither path nor method here; the loop adds both, so the three rows fail the
    // same read.
    struct Case {
        const char* name;
        QJsonObject fault;
    } cases[] = {
        {"500 three times", {{"status", 500}, {"count", 3}}},
        // Each attempt's GET is sent twice by the client: six go unanswered.
        {"no reply", {{"drop", true}, {"count", 6}}},
        {"a broken body", {{"status", 200}, {"body", "{\"Mode\": \"AutoDe"}, {"count", 3}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(201, kelsim->addProgramProvider());
        ASSERT_EQ(200, put(root, QJsonObject{{"Mode", "AutoDeploy"},
                                             {"PollingIntervalInMinutes", 9},
                                             {"StagingDirectory", "/data/stage"},
                                             {"OperationRequestor", "ZQSkyloom"}}));
        // "Staged" stands for a request in progress. It differs from the default "Idle", so a
        // reset of this namespace would show.
        ASSERT_EQ(200, put(settings, QJsonObject{{"RequestStatus", "Staged"}, {"MessageID", "StagingCompleted"}}));
        auto a = adapter();
        const int from = requests().size();
        // The row is const, so the fault is completed in a copy. Limiting it to GETs of the root
        // leaves the task settings read free to answer 404 and start the registration, which then
        // stops at the root.
        QJsonObject f = c.fault;
        f.insert("path", QString::fromLatin1(root));
        f.insert("method", "GET");
        fault(f);
        CTaskSettingsNS tasks;
        EXPECT_NE(0, a->getTaskSettingsNS(tasks));  // absent: a registration starts, and stops
        // Clears what is left of the fault; otherwise the reads below could still be hit by it.
        fault(QJsonObject());

        // The pattern is anchored because the recorded calls begin with the method. A failure
        // prints the whole list of calls.
        EXPECT_FALSE(calls(from).filter(QRegularExpression("^DELETE ")).size()) << qPrintable(calls(from).join('\n'));
        EXPECT_FALSE(calls(from).filter(QRegularExpression("^PUT ")).size()) << qPrintable(calls(from).join('\n'));
        EXPECT_FALSE(a->providerRegistered());
        EXPECT_FALSE(QFileInfo::exists(recoveryFile()));
        const QJsonObject kept = resource(root);
        EXPECT_EQ("AutoDeploy", kept.value("Mode").toString());
        EXPECT_EQ(9, kept.value("PollingIntervalInMinutes").toInt());
        EXPECT_EQ("Staged", resource(settings).value("RequestStatus").toString());
        QString provider, nsLink, nsType, settingsLink;
        // The provider must still be found through the processor's own links, since the adapter
        // reports it as not registered.
        ASSERT_EQ(0, a->getRISLinksForZQToolsAndOSSettings(provider, nsLink, nsType, settingsLink));
        EXPECT_FALSE(provider.isEmpty());

        // Once the processor answers again, the next read registers and keeps it all.
        ASSERT_EQ(0, a->getTaskSettingsNS(tasks));
        EXPECT_EQ(9, resource(root).value("PollingIntervalInMinutes").toInt());
        EXPECT_EQ("Staged", resource(settings).value("RequestStatus").toString());
        // The adapter goes first, then the simulator, then its folder, so that nothing is removed
        // while still in use. The next row again adds the provider and expects 201, which calls
        // for a processor without one.
        a.reset();
        kelsim.reset();
        QDir(sandbox->path("kelsim")).removeRecursively();
        startKelsim();
    }
}

TEST_F(RegistrationTest, ARefusedProviderThrowsTheDiagnosis)
{
    auto a = adapter();
    // Three refusals cover the repeated attempts, so no retry gets through.
    fault({{"status", 400}, {"count", 3}, {"path", "/redfish/v1/Providers/"}, {"method", "POST"}});
    try {
        a->initializeZQOXUNS(true);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        // Generation 4 at 2.30 with no driver package on this host.
        EXPECT_NE(std::string(e.what()).find("Kel"), std::string::npos) << e.what();
    }
    // The refusal came before any namespace was written, so there is no half-finished registration
    // to remember.
    EXPECT_FALSE(QFileInfo::exists(recoveryFile()));
    EXPECT_FALSE(a->providerRegistered());
}

// The outcome depends on whether the clean-up works. In the first row the DELETE succeeds, so the
// provider is gone and no file may remain. In the other two it fails as well, and the file must
// record where to resume: 4 after refused settings, 2 after refused task settings.
TEST_F(RegistrationTest, ARefusedNamespaceDeregistersOrLeavesTheRecoveryFile)
{
    struct Case {
        const char* path;
        bool deleteFails;
        const char* message;
        // Zero means that no recovery file is expected.
        int sequence;
    } cases[] = {
        {"/redfish/v1/systems/1/zqoxu/", false,
         "Internal error occurred while OXU provider registration, OXU provider deregistered successfully", 0},
        {"/redfish/v1/systems/1/zqoxu/settings/", true,
         "Internal error occurred while OXU provider registration, but not able to deregister OXU provider", 4},
        {"/redfish/v1/systems/1/zqoxu/tasksettings/", true,
         "Internal error occurred while OXU provider registration, but not able to deregister OXU provider", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        // The second row leaves a file behind; without this the third could pass on the old one.
        QFile::remove(recoveryFile());
        auto a = adapter();
        // Both faults have to be in place before the call, because the registration and the
        // clean-up after it run inside the same initializeZQOXUNS(). The DELETE fault names no
        // path, so it is not tied to one resource.
        QJsonArray list{QJsonObject{{"status", 500}, {"count", 3}, {"path", c.path}, {"method", "PUT"}}};
        if (c.deleteFails)
            list.append(QJsonObject{{"status", 500}, {"count", 3}, {"method", "DELETE"}});
        faults(list);
        try {
            a->initializeZQOXUNS(true);
            FAIL() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(c.message, e.what());
        }
        if (c.sequence) {
            QFile f(recoveryFile());
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            // Whole objects are compared, so a further key in the file would fail the test.
            const QJsonObject expected{{"RegisterSequence", c.sequence}};
            EXPECT_EQ(expected, QJsonDocument::fromJson(f.readAll()).object());
        } else {
            EXPECT_FALSE(QFileInfo::exists(recoveryFile()));
        }
        a.reset();
        // A fresh processor for the next case.
        kelsim.reset();
        QDir(sandbox->path("kelsim")).removeRecursively();
        startKelsim();
    }
}

// Sequence 1 sends no registry, while 4, 5 and 2 do. Whether a failed upload keeps the file
// depends on the row: with 5 a refused registry leaves it for another try, but with 2 a refused
// schema does not.
TEST_F(RegistrationTest, RecoveryUploadsWhatTheFileAsksAndRemovesIt)
{
    struct Case {
        int sequence;
        QJsonObject fault;
        // True when the English registry must be among the requests sent.
        bool registries;
        // True when the file must still exist afterwards.
        bool kept;
    } cases[] = {
        {1, {}, false, false},
        {4, {}, true, false},
        {5, {{"status", 500}, {"count", 3}, {"path", "/redfish/v1/registrystore/registries/en/oxureg.v2_5_0.oxureg/"}},
         true, true},
        {2, {{"status", 500}, {"count", 3}, {"path", "/redfish/v1/schemastore/jp/OXU.v2_5_0.json/"}}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sequence);
        QFile f(recoveryFile());
        // Truncation replaces the file that the row with sequence 5 leaves behind.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(QJsonDocument(QJsonObject{{"RegisterSequence", c.sequence}}).toJson());
        f.close();
        // The first two rows pass an empty object, which sets no fault.
        fault(c.fault);
        auto a = adapter();
        const int from = requests().size();
        a->initMsgCtgAndSchema();
        const QStringList sent = calls(from);
        EXPECT_EQ(c.registries, sent.contains("PUT /redfish/v1/registrystore/registries/en/oxureg.v2_5_0.oxureg/"));
        EXPECT_EQ(c.kept, QFileInfo::exists(recoveryFile()));
        // The processor is shared by the rows, so unused refusals must not reach the next one.
        fault(QJsonObject());
    }
}

TEST_F(RegistrationTest, DeregistrationFindsTheProviderAndDropsItsNamespaces)
{
    auto a = adapter();
    // Removing what was never registered counts as success, so deregistration can be repeated.
    EXPECT_EQ(0, a->deregisterZQToolsNS()) << "nothing registered";
    ASSERT_EQ(0, a->initializeZQOXUNS(true));
    QString provider, nsLink, nsType, settingsLink;
    // The links are fetched while the registration exists; the provider's path is needed below to
    // show that it is gone.
    ASSERT_EQ(0, a->getRISLinksForZQToolsAndOSSettings(provider, nsLink, nsType, settingsLink));
    EXPECT_TRUE(nsLink.endsWith("/zqoxu/"));
    EXPECT_EQ("OXU.v2_5_0", nsType);
    ASSERT_EQ(0, a->deregisterZQToolsNS());
    int status = 0;
    // The settings were not deleted by name; their 404 shows that they went with the provider.
    resource("/redfish/v1/systems/1/zqoxu/settings/", &status);
    EXPECT_EQ(404, status);
    resource(provider.toUtf8(), &status);
    EXPECT_EQ(404, status);
}

// A collection that cannot be read proves nothing: the failure is passed on
// rather than reported as "nothing to remove".
TEST_F(RegistrationTest, AnUnreadableProviderCollectionIsNoSuccessfulDeregistration)
{
    auto a = adapter();
    // The unregistered case has to come first, since both rounds share one processor and the
    // registration stays.
    for (bool registered : {false, true}) {
        SCOPED_TRACE(registered ? "registered" : "nothing registered");
        if (registered) {
            ASSERT_EQ(0, a->initializeZQOXUNS(true));
        }
        // A count of 50 is far more than the retries use up, so no read of the collection succeeds
        // during the call.
        fault({{"status", 500}, {"count", 50}, {"method", "GET"}, {"path", "/redfish/v1/Providers/"}});
        EXPECT_NE(0, a->deregisterZQToolsNS());
        fault(QJsonObject());
        int status = 0;
        resource("/redfish/v1/systems/1/zqoxu/settings/", &status);
        // The failed call must have changed nothing: registered settings still answer 200, and
        // those never created still answer 404.
        EXPECT_EQ(registered ? 200 : 404, status);
    }
}

}  // namespace

namespace {

// The two results sit under different providers: the first holds only the server settings, the
// second the namespace with its type. The walk therefore has to visit both, and must report the
// second as the provider.
TEST_F(RegistrationTest, TheLegacyWalkReadsLinksAndHrefs)
{
    // The older generation's paths are outside the console's face: given at start.
    kelsim.reset();
    QDir(sandbox->path("kelsim")).removeRecursively();
    const QJsonObject resources{
        {"/rest/v1/Providers", QJsonObject{{"links", QJsonObject{{"Member", QJsonArray{
            QJsonObject{{"href", "/rest/v1/Providers/1"}}, QJsonObject{{"href", "/rest/v1/Providers/2"}}}}}}}},
        {"/rest/v1/Providers/1", QJsonObject{{"Resources", QJsonArray{
            QJsonObject{{"href", "/rest/v1/systems/1/zqserversettings"}}}}}},
        {"/rest/v1/Providers/2", QJsonObject{{"Resources", QJsonArray{
            QJsonObject{{"href", "/rest/v1/systems/1/ZQOXU"}, {"Type", "OXU.2.5.0"}}}}}},
    };
    // SetUp() has already started a processor without these resources, so it was stopped and its
    // folder removed before this start.
    startKelsim({{"resources", resources}});
    auto a = adapter(false);
    QString provider, nsLink, nsType, settingsLink;
    ASSERT_EQ(0, a->getRISLinksForZQToolsAndOSSettings(provider, nsLink, nsType, settingsLink));
    EXPECT_EQ("/rest/v1/Providers/2", provider);
    // The link comes back as the resource gives it, in upper case and without the trailing slash
    // that the newer paths have.
    EXPECT_EQ("/rest/v1/systems/1/ZQOXU", nsLink);
    EXPECT_EQ("OXU.2.5.0", nsType);
    EXPECT_EQ("/rest/v1/systems/1/zqserversettings", settingsLink);
}

}  // namespace
