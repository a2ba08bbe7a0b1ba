// The engine adapter against kelsim and fakepux: its checks with the
// processor's security state, the runs' options read from kelsim's
// namespaces, the progress posted to the Settings namespace, the inventory
// written back through the interface, and no secret left in a log or file.
#include "tests/src/engine/engine_fixture.h"
#include "tests/src/namespaces/namespaces_fixture.h"
#include "tests/zqsrv/smbios_fixture.h"

#include "common/src/constants.h"
#include "src/engine/engineinput.h"
#include "src/engine/zqpuxadapter.h"
#include "zqsrv/security/credentials.h"
#include "zqsrv/sysutil/smbios.h"

#include <QJsonArray>
#include <new>

using namespace oxutest;

namespace {

// The version is fixed at 2.0 and the installed version is empty, so an entry differs only in
// file, name, type and reboot word. Arguments go into the XML unescaped, so a value holding "&" or
// "<" would break the report.
QByteArray component(const char* file, const char* name, const char* type, const char* reboot)
{
    return QByteArray("<component><filename>") + file + "</filename><name>" + name +
           "</name><version>2.0</version><installedversion></installedversion><typeofcomponent>" + type +
           "</typeofcomponent><reboot_required>" + reboot + "</reboot_required></component>";
}

// The needs argument is a run of component() entries placed inside needs_install. With
// failedDependency set, two things change together: the flag in the system block turns to "true",
// and a second report naming dep.rpm with the reason "needs other" is added. The inventory test
// looks for that exact reason.
QByteArray combined(const QByteArray& needs, bool failedDependency)
{
    QByteArray xml = QByteArray("<?xml version=\"1.0\"?>\n<report><updatetobeappliedreport><system>"
                                "<has_failed_dependencies>") +
                     (failedDependency ? "true" : "false") +
                     "</has_failed_dependencies><has_omitted_components>false</has_omitted_components>"
                     "<needs_install>" + needs + "</needs_install></system></updatetobeappliedreport>";
    if (failedDependency)
        xml += "<faileddependencyreport><system><component><filename>dep.rpm</filename><name>Dep</name>"
               "<version>4</version><failed_dependencies_list><failed_dependency>needs other</failed_dependency>"
               "</failed_dependencies_list></component></system></faileddependencyreport>";
    return xml + "</report>\n";
}

// The return word and the success flag are separate arguments, so a caller must keep them in
// agreement: "Failed" goes with false. ResultCode stays 1 whichever is passed. The file name also
// serves as component name and description, so it can be told apart from a name taken from the
// mapping file.
QByteArray installed(const char* file, const char* word, bool success)
{
    return QByteArray("<Component><ComponentName>") + file + "</ComponentName><ComponentDescription>" + file +
           "</ComponentDescription><InstalledVersion>2.0</InstalledVersion><PreviousVersion>1.0</PreviousVersion>"
           "<ResultCode>1</ResultCode><IsComponentSuccess>" + (success ? "true" : "false") +
           "</IsComponentSuccess><ComponentReturnCode>" + word + "</ComponentReturnCode></Component>";
}

// Only the node code and the component entries vary. ComponentCount is written as 2 even when one
// entry is passed, as the merge test does, so the count here is no guide to the number of entries.
// In these tests node code 0 goes with plain success and 1 with a needed reboot.
QByteArray installDetails(int nodeCode, const QByteArray& components)
{
    return QByteArray("<?xml version=\"1.0\"?>\n<InstallDetails><IsInstallerSuccess>true</IsInstallerSuccess>"
                      "<HasOmittedComponents>false</HasOmittedComponents>"
                      "<HasFailedDependencies>false</HasFailedDependencies><NodeReturnCode>") +
           QByteArray::number(nodeCode) + "</NodeReturnCode><ComponentCount>2</ComponentCount><ComponentResults>" +
           components + "</ComponentResults></InstallDetails>\n";
}

// A null nodeArgs leaves the status_args element out altogether, which is how a message without
// arguments is given. Several arguments are one comma-separated string: "a.rpm,b.rpm" is expected
// to be posted as two message arguments.
QByteArray progress(const char* nodeCode, const char* nodeArgs, const char* baselineCode)
{
    QByteArray xml = QByteArray("<executiondetails><noderesults><node><name>localhost</name><status_code>") +
                     nodeCode + "</status_code>";
    if (nodeArgs)
        xml += QByteArray("<status_args>") + nodeArgs + "</status_args>";
    return xml + "</node></noderesults><baselineresults><baseline><status_code>" + baselineCode +
           "</status_code></baseline></baselineresults></executiondetails>";
}

// The closing section expected at the end of each engine input. It starts with two line breaks
// because the option text before it ends without one: the first ends the last option line, the
// second makes the blank line. The comparison is exact, so neither may be dropped.
QString targets()
{
    return QStringLiteral("\n\n[TARGETS]\nHOST=localhost\nUSECURRENTCREDENTIAL=YES\nKEL_USERNAME=%1\nKEL_PASSWORD=%2\n[END]")
        .arg(QLatin1String(kUser), QLatin1String(kPassword));
}

// A null entry reads as an empty string instead of crashing the test. The found flag is dropped,
// so callers can compare only the text they get back.
QString text(const QSharedPointer<CHIntent>& r, const char* name)
{
    bool ok = false;
    return r ? r->gs(QLatin1String(name), ok) : QString();
}

}  // namespace

// Layers the engine fixture over the namespace fixture, so one test has kelsim, the namespaces and
// the staged engine together. A test first writes its scenario and seeds the namespaces, then
// calls adapter(), then runs the engine; an adapter made before the seeding could answer from
// values it had already read.
class AdapterTest : public enginetest::EngineFixture<NamespacesTest> {
protected:
    void SetUp() override
    {
        EngineFixture::SetUp();
        // The generation flag is a process-wide global, so it would carry over into later tests.
        // It is saved here and put back in TearDown, which also covers a test that changes it
        // midway.
        savedMk10 = CGlobal::g_isMk10orHigher;
        CGlobal::g_isMk10orHigher = true;
        seedRoot({{"OXUCompName", "oxu-2.5.0-1.x86_64.rpm"}, {"StagingDirectory", staging}});
        seedSettings();
    }
    void TearDown() override
    {
        // The adapter was built on the interface and processor access that the base TearDown
        // destroys, so it has to go first.
        engine.reset();
        CGlobal::g_isMk10orHigher = savedMk10;
        EngineFixture::TearDown();
    }

    // A fresh interface (empty cache) over a fresh processor access, and an
    // adapter on them for the staging tree.
    CZQPUXAdapter& adapter(bool offline = false)
    {
        // The old adapter is dropped before make() replaces the interface it was built on. A
        // reference returned by an earlier call is dead from here on, so a test must finish with
        // one adapter before asking for the next.
        engine.reset();
        make(true, offline);
        // The debranded flag is read at this moment; a test that wants the other kind sets it
        // before calling adapter().
        engine = std::make_unique<CZQPUXAdapter>(staging, bundle, *ris, *kel, offline, debranded);
        return *engine;
    }
    // The host's SMBIOS table with the TPM enabled or not.
    void tpm(bool enabled)
    {
        // The table must be on disk before the reader is started over, since Load() is what picks
        // it up. A failed ASSERT in this helper leaves only the helper, and the calling test goes
        // on.
        SmbiosImage image;
        image.addTpm(enabled ? 0x01 : 0x02);
        ASSERT_TRUE(image.write(sandbox->sandboxed(CHostSettings::info(HostKey::SmbiosFile).defaultValue.toString())));
        // The process-wide reader loads once; start it over for this table.
        zqsrv::SMBios.~SMBIOS();
        // The object is rebuilt in the same storage, so code that refers to the global by name or
        // address finds the new one. Nothing may use it between the destructor call and this line.
        new (&zqsrv::SMBios) zqsrv::SMBIOS();
        ASSERT_TRUE(zqsrv::SMBios.Load());
    }

    std::unique_ptr<CZQPUXAdapter> engine;
    bool savedMk10 = false;
};

TEST_F(AdapterTest, ChecksFindTheStagedEngineAndTheBundle)
{
    makeTree(false);
    CZQPUXAdapter& a = adapter();
    // False is the good answer here: compareZQPUXFiles() turns true when engine files are missing,
    // as the end of this test shows, and readQPKVersion() returns false while still filling in the
    // version.
    EXPECT_FALSE(a.compareZQPUXFiles());
    QString version;
    EXPECT_FALSE(a.readQPKVersion(version));
    EXPECT_EQ(version, "2026.12.0 1");
    EXPECT_FALSE(a.isQPKValid(bundle));
    EXPECT_FALSE(a.isZQPUXRunning());
    EXPECT_FALSE(CZQPUXAdapter::isPUXDebranded(staging));
    // The processor is in its production state: a bare major is enough.
    const struct {
        const char* answer;
        RetCode code;
        const char* stored;
    } cases[] = {
        {"version=Puxware 7.4.0", RC_OK, "7.4"},
        {"version=Puxware 7.3.9", RC_ZQPUX_VERSION_MISMATCH, "7.3"},
        {"version=Puxware 8", RC_OK, ""},
    };
    // The patch number is dropped from the stored version, so 7.4.0 becomes "7.4". A refused
    // version is stored all the same (7.3.9 leaves "7.3"), while a bare "8" passes but stores
    // nothing. Each answer gets its own adapter, so no version is left over from the case before.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        scenario(QLatin1String(c.answer));
        CZQPUXAdapter& fresh = adapter();
        EXPECT_EQ(fresh.checkZQPUXVersion(), c.code);
        EXPECT_EQ(fresh.zqpuxVersion(), QLatin1String(c.stored));
    }

    // A debranded adapter on the standard tree misses its own engine files.
    debranded = true;
    // The tree was made before the flag changed, so only the adapter's idea of its file names
    // differs. The version check then ends in an execution error, not a version mismatch, as there
    // is no engine to ask.
    CZQPUXAdapter& other = adapter();
    EXPECT_TRUE(other.compareZQPUXFiles());
    EXPECT_EQ(other.checkZQPUXVersion(), RC_PUX_EXECUTION_ERROR);
}

// A generation-5 processor in the "High Security" state.
class HighSecurityAdapterTest : public AdapterTest {
protected:
    // The base SetUp calls this while building the argument for startKelsim(), after the sandbox
    // exists and before the processor access is created. That makes it the place to name the
    // certificate authority file, which must be set before the first connection.
    QJsonObject profileExtra() override
    {
        sandbox->set(HostKey::HostLibCaFiles, QStringList{testCert("testca.pem")});
        return QJsonObject{
            {"generation", 5},
            {"firmware", QJsonObject{{"major", 1}, {"minor", 10}}},
            {"securityState", 4},
            {"security", QJsonObject{{"certificate", testCert("proc.pem")},
                                     {"key", testCert("proc.key")},
                                     {"clientCa", testCert("testca.pem")},
                                     {"keyAgreement", "any"}}},
        };
    }
};

TEST_F(HighSecurityAdapterTest, VersionCheckAsksTheProcessorForItsSecurityState)
{
    makeTree(false);
    const struct {
        const char* answer;
        RetCode code;
    } cases[] = {
        {"version=Puxware 8", RC_PUX_VERSION_MISMATCH_IN_HIGH_SECURITY_MODE},  // no minor: no version stored
        {"version=Puxware 8.0.2", RC_PUX_VERSION_MISMATCH_IN_HIGH_SECURITY_MODE},
        {"version=Puxware 8.1.0", RC_OK},
    };
    // The limit is stricter than in the production state: 8.0.2 is refused and 8.1.0 passes, and
    // the bare "8" that was enough there is refused here.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        scenario(QLatin1String(c.answer));
        EXPECT_EQ(adapter().checkZQPUXVersion(), c.code);
    }
    // Before Mk10 the security state is not asked.
    CGlobal::g_isMk10orHigher = false;
    // The same processor that refused 8.0.2 now lets 8.0 through, which shows that the generation
    // flag alone decides whether its state counts. TearDown restores the flag.
    scenario("version=Puxware 8.0");
    EXPECT_EQ(adapter().checkZQPUXVersion(), RC_OK);
}

TEST_F(AdapterTest, RunsReadTheirOptionsFromTheNamespaces)
{
    makeTree(false);
    // The TPM is enabled for all the cases, so whether TPMBYPASS=YES appears depends on the mode,
    // the requestor and the bypass flag. The direct deploy by "OS Administrator" is the case where
    // it stays out.
    tpm(true);
    writeFile(staging + "/x64/c.xml", combined(component("a.rpm", "A", "Firmware", "No"), false));
    const QString report = "REPORTDIR=" + staging;
    const QString source = "SOURCEPATH=" + bundle;
    const QString input = inputFilePath(staging, "Deploy");
    // The expected text is compared whole, so the order of the option lines matters too.
    // FirmwareOnly and SoftwareOnly set together cancel out and neither line is written, while
    // SoftwareOnly alone gives SOFTWAREONLY=YES. Rewrite gives REWRITE=YES when staging but
    // nothing in verify.
    const struct Case {
        const char* what;
        const char* mode;
        QJsonObject settings;
        const char* requestor;
        QString text;
        QStringList args;
    } cases[] = {
        {"stage with both install options and rewrite", "Stage",
         {{"DirectDeploy", true},
          {"InstallationOptions", QJsonObject{{"FirmwareOnly", true}, {"SoftwareOnly", true}, {"Rewrite", true}}}},
         "OS Administrator",
         "TPMBYPASS=YES\nSILENT=YES\n" + source + "\nDRYRUN=YES\nCOMBINED_REPORT=YES\n"
             "ONFAILEDDEPENDENCY=OMITCOMPONENT\n" + report + "\nFORCEALL=YES\nREWRITE=YES" + targets(),
         {"-overridedb", "-inputfileenc", inputFilePath(staging, "Stage")}},
        {"verify leaves out the combined option and rewrite", "Verify",
         {{"InstallationOptions", QJsonObject{{"FirmwareOnly", true}, {"SoftwareOnly", true}, {"Rewrite", true}}}},
         "OS Administrator",
         "TPMBYPASS=YES\nSILENT=YES\n" + source + "\nDRYRUN=YES\nCOMBINED_REPORT=YES\n"
             "ONFAILEDDEPENDENCY=OMITCOMPONENT\n" + report + targets(),
         {"-inputfileenc", inputFilePath(staging, "Verify")}},
        {"direct deploy without the TPM step", "Deploy",
         {{"DirectDeploy", true}, {"IgnoreWarnings", true}, {"InstallationOptions", QJsonObject{{"SoftwareOnly", true}}}},
         "OS Administrator",
         "SILENT=YES\n" + source + "\nONFAILEDDEPENDENCY=OMITCOMPONENT\nSOFTWAREONLY=YES" + targets(),
         {"-ignore_warnings", "-inputfileenc", input}},
        {"the console's deploy takes the TPM step", "Deploy",
         {{"InstallationOptions", QJsonObject{{"Downgrade", true}}}}, "zqskyloom",
         "TPMBYPASS=YES\nSILENT=YES\n" + source + "\nDOWNGRADE=YES" + targets(), {"-inputfileenc", input}},
        {"the bypass flag takes the TPM step", "Deploy", {{"TpmByPassFlag", true}}, "OS Administrator",
         "TPMBYPASS=YES\nSILENT=YES\n" + source + targets(), {"-inputfileenc", input}},
    };
    // The run records pile up over the cases, so each case expects exactly one more than before.
    // This also shows that the version check is not recorded as a run.
    int runsBefore = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The whole document is put again from the defaults, so an option set by one case cannot
        // leak into the next. The requestor is patched instead, to keep the package name and
        // staging directory that SetUp stored in the root.
        seedSettings(c.settings);
        patchResource(paths::root, QJsonObject{{"OperationRequestor", c.requestor}});
        scenario("version=Puxware 8.1.0\nexit=0\ncombined=c.xml");
        CZQPUXAdapter& a = adapter();
        ASSERT_EQ(a.checkZQPUXVersion(), RC_OK);
        const QString mode = QLatin1String(c.mode);
        QList<QSharedPointer<CHIntent> > components;
        bool selfUpdate = false;
        QString own;
        if (mode == "Stage")
            EXPECT_EQ(a.stage(components, selfUpdate, own, 30000), RC_ENGINE_SUCCESS);
        else if (mode == "Verify")
            EXPECT_EQ(a.verify(components), RC_ACTIVATION_FAILED);
        else
            EXPECT_EQ(a.install(), RC_ENGINE_SUCCESS);
        const QList<enginetest::FakepuxRun> all = runs();
        ASSERT_EQ(all.size(), runsBefore + 1);
        runsBefore = all.size();
        EXPECT_EQ(all.last().decode, "ok");
        EXPECT_EQ(all.last().text, c.text);
        EXPECT_EQ(all.last().args, c.args);
    }
}

TEST_F(AdapterTest, AnAbsentMemberStopsTheDeployBeforeTheEngineRuns)
{
    makeTree(false);
    scenario("exit=0");
    QJsonObject settings = defaults("OXUSettings_Mk10.json");
    settings.remove("TpmByPassFlag");
    // The document is put directly because seedSettings() can replace or add members but cannot
    // take one away.
    ASSERT_EQ(200, put(paths::settings, settings));
    CZQPUXAdapter& a = adapter();
    // The missing flag is not read as false: install() throws. thrownText() catches only
    // runtime_error and gives back its text, so an empty string would mean that the call returned
    // normally.
    EXPECT_NE(thrownText([&] { a.install(); }), "");
    EXPECT_TRUE(runs().isEmpty());
}

TEST_F(AdapterTest, WatcherPostsTheEnginesProgressToTheSettingsNamespace)
{
    makeTree(false);
    seedConsole(consoleRequest("Idle"));  // each post is copied to the console's record
    const QString folder = CHostSettings::text(HostKey::EngineExecutionDetailsFolder);
    // The newest report until the engine writes its own; choosing it would
    // leave the run's report unread.
    writeFile(folder + "/PUX_Execution_Details_earlier.xml", progress("Old.Node", nullptr, "Old.Base"));
    setModified(folder + "/PUX_Execution_Details_earlier.xml", -100);
    // Each step changes one thing: the node moves from started to deploying with two arguments,
    // then the baseline finishes while the node stays as it was.
    writeFile(staging + "/x64/s1.xml", progress("Node.Started", nullptr, "Base.Started"));
    writeFile(staging + "/x64/s2.xml", progress("Node.Deploying", "a.rpm,b.rpm", "Base.Started"));
    writeFile(staging + "/x64/s3.xml", progress("Node.Deploying", "a.rpm,b.rpm", "Base.Finished"));
    // The steps are spaced out so that the watcher can see each state while the engine runs. A
    // step it missed would be absent from the posted list and fail the comparison.
    scenario("exit=0\nexecution_details_dir=" + folder + "\nexecution_steps=s1.xml,s2.xml,s3.xml\nstep_ms=400");
    CZQPUXAdapter& a = adapter();
    // Taken after the seeding and just before the run, so that the test's own writes to the
    // settings are not counted as progress.
    const int from = mark();
    EXPECT_EQ(a.install(), RC_ENGINE_SUCCESS);
    QStringList posted;
    const QJsonArray all = requests();
    for (int i = from; i < all.size(); ++i) {
        const QJsonObject r = all[i].toObject();
        // Any method but GET counts as a post, and paths are compared without regard to letter
        // case or a trailing slash.
        if (r.value("method").toString() == "GET" ||
            normal(r.value("path").toString()) != normal(QString::fromLatin1(paths::settings)))
            continue;
        const QJsonObject body = QJsonDocument::fromJson(r.value("body").toString().toUtf8()).object();
        const QJsonArray ids = body.value("AdditionalMessageIDs").toArray();
        if (ids.isEmpty())
            continue;
        // A post carries the full array of ten entries, with the current message in the first.
        // Writes without the array were skipped above, so reading index 0 is valid from here.
        ASSERT_EQ(ids.size(), 10);
        QStringList args;
        for (const QJsonValue& v : ids[0].toObject().value("MessageArgs").toArray())
            args << v.toString();
        posted << ids[0].toObject().value("MessageID").toString() + "|" + args.join(";");
    }
    // The same state may be posted more than once, so only first appearances are kept, in order.
    // "Base.Started" is not expected: the node's message is the one posted until the baseline's
    // becomes "Base.Finished".
    posted.removeDuplicates();
    EXPECT_EQ(posted, (QStringList{"Node.Started|", "Node.Deploying|a.rpm;b.rpm", "Base.Finished|"}));
    const QJsonArray now = resource(paths::settings).value("AdditionalMessageIDs").toArray();
    ASSERT_FALSE(now.isEmpty());
    EXPECT_EQ(now[0].toObject().value("MessageID").toString(), "Base.Finished");
}

TEST_F(AdapterTest, InventoryGoesThroughStageDeployAndActivationOnTheProcessor)
{
    makeTree(false);
    writeFile(staging + "/x64/c.xml",
              combined(component("a.rpm", "A", "Firmware", "Yes") + component("b.rpm", "B", "Driver", "No") +
                           component("oxu-2.5.0-1.x86_64.rpm", "Oxuwares agent", "Software", "No"),
                       true));
    scenario("version=Puxware 8.1.0\nexit=0\ncombined=c.xml");
    CZQPUXAdapter& a = adapter();
    QList<QSharedPointer<CHIntent> > components;
    bool selfUpdate = false;
    QString own;
    // Staging fills the adapter's own results, and getInventoryResults() then copies them into a
    // namespace object. Nothing reaches the processor until the test hands that object to
    // setZQToolsSystemInventoryNS().
    ASSERT_EQ(a.stage(components, selfUpdate, own, 30000), RC_ENGINE_SUCCESS);
    EXPECT_TRUE(a.getFailedDependencyCompFlag());
    ASSERT_EQ(a.getFailedDependencyCompList().size(), 1);
    EXPECT_EQ(text(a.getFailedDependencyCompList().first(), "ReasonForFailedDependency"), "needs other");
    CZQToolsSystemInventoryNS staged;
    ASSERT_EQ(a.getInventoryResults(staged), RC_OK);
    ASSERT_EQ(ris->setZQToolsSystemInventoryNS(staged), RC_OK);
    QJsonObject stored = resource(paths::inventory);
    EXPECT_EQ(stored.value("NodeStatus").toString(), "ReadyToDeploy");
    // One component that needs a reboot is enough: a.rpm says "Yes" while the other two say "No".
    EXPECT_TRUE(stored.value("RebootRequiredAfterDeploy").toBool());
    EXPECT_EQ(stored.value("FailedDependencyComponents").toArray().size(), 1);
    // The own package is kept or dropped by its build; the other two are always there.
    const int entries = stored.value("ComponentInventory").toArray().size();
    EXPECT_GE(entries, 2);

    // The staging directory must hold every listed file but the excluded own package.
    writeFile(staging + "/a.rpm", "a");
    // Upper case on purpose: the report lists "b.rpm", and the comparison has to match it whatever
    // the letter case. The excluded package name below is in upper case for the same reason.
    writeFile(staging + "/B.RPM", "b");
    QStringList none, ownPackage{"OXU-2.5.0-1.X86_64.RPM"};
    CZQToolsSystemInventoryNS read;
    // The new interface starts with an empty cache, so the inventory read next comes from the
    // processor, as it would in a later process.
    CZQPUXAdapter& deploy = adapter();
    ASSERT_EQ(ris->getZQToolsSystemInventoryNS(read), RC_OK);
    // True means that a listed file is missing. With three entries the own package is listed but
    // not in the directory, so the answer is true; with two it is false. Excluding the own package
    // gives false either way.
    EXPECT_EQ(deploy.compareComponents(read, none), entries == 3);
    EXPECT_FALSE(deploy.compareComponents(read, ownPackage));

    // The deploy merges what the engine installed; a component it left out is marked.
    writeFile(staging + "/x64/d.xml", installDetails(1, installed("a.rpm", "SuccessRebootRequired", true)));
    scenario("exit=1\ninstall_details=d.xml\ninstall_details_dir=" +
             CHostSettings::text(HostKey::EngineInstallDetailsFolder));
    ASSERT_EQ(deploy.install(), RC_ENGINE_SUCCESS_REBOOT_REQUIRED);
    // The merge works on the inventory read from the processor, so entries the engine did not
    // report are kept and marked. It changes only this object, which must be written back
    // afterwards.
    ASSERT_EQ(deploy.updateDeployResults(read), RC_ENGINE_SUCCESS_REBOOT_REQUIRED);
    ASSERT_EQ(ris->setZQToolsSystemInventoryNS(read), RC_OK);
    stored = resource(paths::inventory);
    EXPECT_EQ(stored.value("NodeStatus").toString(), "SuccessRebootRequired");
    QMap<QString, QString> results;
    for (const QJsonValue& e : stored.value("ComponentInventory").toArray())
        results.insert(e.toObject().value("ComponentFileName").toString(),
                       e.toObject().value("DeploymentResult").toString());
    EXPECT_EQ(results.value("a.rpm"), "SuccessRebootRequired");
    EXPECT_EQ(results.value("b.rpm"), "ComponentNotSelectedForDeploy");
    // Holds both when the own package was dropped from the inventory and when it is listed with
    // some other result; only the "not selected" mark is ruled out.
    EXPECT_FALSE(results.contains("oxu-2.5.0-1.x86_64.rpm") &&
                 results.value("oxu-2.5.0-1.x86_64.rpm") == "ComponentNotSelectedForDeploy");

    // Activation after the reboot.
    CZQToolsSystemInventoryNS activated;
    CZQPUXAdapter& after = adapter();
    ASSERT_EQ(ris->getZQToolsSystemInventoryNS(activated), RC_OK);
    // The pending "SuccessRebootRequired" of a.rpm becomes "Success", and so does the node's
    // status, even though b.rpm was never deployed.
    ASSERT_EQ(after.updateActivationResults(activated, false), 0);
    ASSERT_EQ(ris->setZQToolsSystemInventoryNS(activated), RC_OK);
    stored = resource(paths::inventory);
    EXPECT_EQ(stored.value("NodeStatus").toString(), "Success");
    for (const QJsonValue& e : stored.value("ComponentInventory").toArray()) {
        if (e.toObject().value("ComponentFileName").toString() == "a.rpm") {
            EXPECT_EQ(e.toObject().value("DeploymentResult").toString(), "Success");
        }
    }
}

TEST_F(AdapterTest, DirectDeployRebuildsTheInventoryFromTheInstallDetails)
{
    makeTree(false);
    seedSettings({{"DirectDeploy", true}});
    // The node code is 0 although b.rpm failed, so the overall result is success and the failure
    // shows only in FailedComponents.
    writeFile(staging + "/x64/d.xml",
              installDetails(0, installed("a.rpm", "Success", true) + installed("b.rpm", "Failed", false)));
    scenario("exit=0\ninstall_details=d.xml\ninstall_details_dir=" +
             CHostSettings::text(HostKey::EngineInstallDetailsFolder));
    CZQPUXAdapter& a = adapter();
    ASSERT_EQ(a.install(), RC_ENGINE_SUCCESS);
    // Starts empty on purpose: in a direct deploy no staged inventory exists to merge into, so
    // both entries must come from the install details.
    CZQToolsSystemInventoryNS fresh;
    ASSERT_EQ(a.updateDeployResults(fresh), RC_ENGINE_SUCCESS);
    bool ok = false;
    EXPECT_EQ(fresh.ghl("ComponentInventory", ok).size(), 2);
    EXPECT_EQ(fresh.gi("ComponentCount", ok), 2);
    EXPECT_EQ(fresh.gsl("FailedComponents", ok), QStringList{"b.rpm"});

    // The second form of results, named through the mapping file in "StagingDirectory".
    QSharedPointer<CHIntent> mapped(new CHIntent("component"));
    mapped->amm("filename", QStringLiteral("a.rpm"));
    mapped->amm("name", QStringLiteral("Component A"));
    // The mapping has to be written before getDeploymentResults(), which takes the component names
    // from it. Only a.rpm is mapped, so b.rpm ends up without a name, although the install details
    // do give one.
    ASSERT_TRUE(a.writeComponentMappingToXML({mapped}));
    EXPECT_TRUE(QFile::exists(staging + "/componentMapping.xml"));
    CZQToolsDeployResultNS results;
    ASSERT_EQ(a.getDeploymentResults(results), RC_ENGINE_SUCCESS);
    QMap<QString, QString> names;
    for (const QSharedPointer<CHIntent>& c : results.ghl("ComponentResults", ok))
        names.insert(text(c, "ComponentFile"), text(c, "ComponentName"));
    EXPECT_EQ(names.value("a.rpm"), "Component A");
    EXPECT_EQ(names.value("b.rpm"), "");
}

TEST_F(AdapterTest, NoSecretIsLeftInALogOrAFile)
{
    makeTree(true);
    tpm(true);
    writeFile(staging + "/x64/c.xml", combined(component("a.rpm", "A", "Firmware", "No"), false));
    // The engine itself prints the credentials, once inside a login address and once as a plain
    // option, so the masking is tested on its output as well as on the program's own text.
    scenario(QStringLiteral("version=Puxware 8.2.0\nexit=0\ncombined=c.xml\n"
                            "stdout=login https://%1:%2@10.0.0.1/redfish ok\nstderr=KEL_PASSWORD=%2 taken")
                 .arg(QLatin1String(kUser), QLatin1String(kPassword)));
    CZQPUXAdapter& a = adapter();
    ASSERT_EQ(a.checkZQPUXVersion(), RC_OK);
    QList<QSharedPointer<CHIntent> > components;
    bool selfUpdate = false;
    QString own;
    ASSERT_EQ(a.stage(components, selfUpdate, own, 30000), RC_ENGINE_SUCCESS);
    ASSERT_EQ(runs().size(), 1);
    // Proves that the engine really received the credentials; without this the searches below
    // could pass because nothing was ever written. The next check shows that the log line was kept
    // with its value masked, not dropped.
    EXPECT_TRUE(runs().first().text.endsWith(targets()));
    EXPECT_TRUE(logged("KEL_PASSWORD=<********>"));
    QFile::remove(staging + "/x64/fakepux.scenario");  // the test's own words for the engine
    // kelsim's profile and folder are the processor's side, which holds its users.
    const QStringList skip{sandbox->path("kelsim")};
    QFile::remove(sandbox->path("kelsim-profile.json"));
    // The password is searched for first, then two marks of the input file's closing section,
    // which would reveal a leftover input file even if the password in it were masked.
    EXPECT_EQ(filesContaining(kPassword, skip), QStringList());
    EXPECT_EQ(filesContaining("[TARGETS]", skip), QStringList());
    EXPECT_EQ(filesContaining("USECURRENTCREDENTIAL", skip), QStringList());
}

TEST_F(AdapterTest, DeployResultsReadTheNamespacesOnlyWhenTheReportNeedsThem)
{
    // The program's own component name is not recorded on this processor.
    ASSERT_EQ(200, put(paths::root, defaults("OXU.json")));
    const QString details = CZQPUXAdapter::getPathToInstallDetailsXML(false);
    const struct {
        const char* what;
        bool report;
        bool directDeploy;
        bool throws;
        RetCode code;
    } cases[] = {
        {"no report", false, false, false, RC_FAILURE},
        {"a direct deploy rebuilds without the own name", true, true, false, RC_ENGINE_SUCCESS},
        // Only a staged self-update records the name: a merge goes on without it.
        {"a merge without the own name", true, false, false, RC_ENGINE_SUCCESS},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The path is the same in each case, so the previous report has to go, or a case without a
        // report would read an old one. The engine is not run here; the report is put in place by
        // hand.
        QFile::remove(details);
        if (c.report)
            writeFile(details, installDetails(0, installed("a.rpm", "Success", true)));
        seedSettings({{"DirectDeploy", c.directDeploy}});
        CZQPUXAdapter& a = adapter();
        CZQToolsSystemInventoryNS inventory;
        // An entry that the report does not mention gives the merge something staged to work on;
        // the report itself names only a.rpm.
        QSharedPointer<CHIntent> entry(new CHIntent("ComponentInventory"));
        entry->amm("ComponentFileName", QStringLiteral("b.rpm"));
        inventory.addModifyMember("ComponentInventory", QList<QSharedPointer<CHIntent> >{entry}, false);
        RetCode result = RC_OK;
        // The result is assigned inside the call, so it would still be RC_OK after an exception.
        // That is why the code is compared only where no exception is expected, and the
        // exception's text is printed if one comes unexpectedly.
        const std::string thrown = thrownText([&] { result = a.updateDeployResults(inventory); });
        EXPECT_EQ(!thrown.empty(), c.throws) << thrown;
        if (!c.throws) {
            EXPECT_EQ(result, c.code);
        }
    }
}
