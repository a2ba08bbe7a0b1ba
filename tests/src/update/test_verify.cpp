// The verify command against kelsim, fakepux's staging tree and the esxcli
// stand-in's boot time: admission, the reboot detection, the transitions it
// records (one table over the roads), the service removal on demand, and the
// debranded engine's own verification.
#include "common/src/stagingfolder.h"
#include "tests/src/engine/engine_fixture.h"
#include "tests/src/namespaces/namespaces_fixture.h"
#include "tests/support/step_executor.h"

#include "intent/hintent.h"
#include "src/cli/commandexecutorfactory.h"
#include "src/executor/command.h"
#include "src/service/servicemanager.h"
#include "src/update/verifycommandexecutor.h"

#include <QDateTime>
#include <QProcess>
#include <gtest/gtest.h>

using namespace oxutest;

namespace {

// The same text form seeds LastBootUptime and reads it back, so both sides must use this constant.
// It holds local time in whole seconds, with no zone and no milliseconds.
const char* kBootFormat = "yyyyMMddhhmmss";
// A package the test trust set vouches for by its digest, so it passes verification.
const char* kComponent = "listed-stranger.rpm";

// Hands the command whatever status the test chose and touches no real service: the other calls
// only report 0. When a run ends without an outcome, this status comes back as the command's
// result.
class FixedServiceManager : public CZQToolsServiceManager {
public:
    explicit FixedServiceManager(int status) : status(status) {}
    int getServiceStatus() override { return status; }
    int startService() override { return 0; }
    int stopService() override { return 0; }
    int installService(QString) override { return 0; }
    int unInstallService() override { return 0; }
    int status;
};

// A test calls seed() for the root, settings and inventory resources, stage() where a real tree is
// needed, and setBoot() for the host's boot time. It then runs verify() and reads back what was
// recorded through root() and settings(). All boot times are offsets from `saved`, so a case
// states only how far the host's boot lies from the saved one.
class VerifyTest : public enginetest::EngineFixture<NamespacesTest> {
protected:
    void SetUp() override
    {
        // The base fixture comes first, because the lines below need its sandbox.
        EngineFixture::SetUp();
#ifndef OXU_TEST_TRUST_DIR
        GTEST_SKIP() << "built with trust data of its own: the test trust set is not there";
#endif
        // The flag is global and outlives the test, so its value is kept here for TearDown() to
        // put back.
        savedMk10 = CGlobal::g_isMk10orHigher;
        CGlobal::g_isMk10orHigher = true;
        // The commands come from the source tree, while the boot time they report is read from the
        // sandbox folder that sim() names.
        sandbox->pointCommandsAt(Sandbox::sourceDir() + QStringLiteral("/sim/hosttools"));
        QDir().mkpath(sim());
        const QString work = sandbox->path(QStringLiteral("var/tmp/oxu"));
        QDir().mkpath(work);
        CGlobal::g_engineTmpDir = QDir(work);
        // Two hours back leaves room for the shifts: the largest, 3000 seconds, still gives a boot
        // 4200 seconds in the past.
        saved = QDateTime::currentDateTime().addSecs(-7200);
        // Every test starts with the host's boot equal to the saved one, which is the "no reboot
        // yet" state. Tests that need a reboot move the boot time afterwards.
        setBoot(saved);
        seed("InstalledPendingReboot", "autoVerify");
    }
    void TearDown() override
    {
        CGlobal::g_isMk10orHigher = savedMk10;
        EngineFixture::TearDown();
    }
    QString sim() const { return sandbox->path(QStringLiteral("hosttools")); }
    void setBoot(const QDateTime& t)
    {
        writeFile(sim() + QStringLiteral("/boottime"), QByteArray::number(t.toSecsSinceEpoch()));
    }
    // A null lastBoot means "use the saved time", while an empty but non-null string is written as
    // it is. That difference is what lets a test seed an empty LastBootUptime. OXUCompName gets a
    // value here so that a later check can see it cleared.
    void seed(const char* state, const char* verify, const QString& lastBoot = QString(), const char* mode = "OnDemand")
    {
        seedRoot({{"StagingDirectory", staging},
                  {"Verify", verify},
                  {"Mode", mode},
                  {"LastBootUptime", lastBoot.isNull() ? saved.toString(kBootFormat) : lastBoot},
                  {"OXUCompName", "oxu-2.5.0-1.x86_64.rpm"},
                  {"SelfUpdateStatus", ""}});
        seedSettings({{"RequestStatus", state}});
        // A failed ASSERT returns from seed() only. The calling test goes on, with the failure
        // recorded.
        ASSERT_EQ(200, put(paths::inventory,
                           QJsonObject{{"HasFailedDependencies", false},
                                       {"FailedDependencyComponents", QJsonArray()},
                                       {"ComponentInventory",
                                        QJsonArray{QJsonObject{{"ComponentFileName", kComponent},
                                                               {"DeployResult", "Success"}}}}}));
    }
    // A standard or debranded engine with the inventory's component beside it.
    void stage(bool debrandedTree = false)
    {
        // The tree is made before the component is copied in, as the copy needs the folder to
        // exist.
        makeTree(debrandedTree);
        scenario(QStringLiteral("version=Puxware 8.1"));
#ifdef OXU_TEST_TRUST_DIR
        // QFile::copy() does not overwrite, so the loops that stage once per case clear the
        // staging folder first.
        ASSERT_TRUE(QFile::copy(QStringLiteral(OXU_TEST_TRUST_DIR "/components/") + QLatin1String(kComponent),
                                staging + QLatin1Char('/') + QLatin1String(kComponent)));
#endif
    }
    // A result of -1 means execute() threw before it returned a code; the text printed up to then
    // is still kept.
    struct Outcome {
        int result;
        QString printed;
    };
    // Each call builds a new interface, a new executor and a new deregistration probe, so nothing
    // in those objects carries over from an earlier run. What does carry over is the seeded
    // resources, the staging folder and the boot time file, which the caller sets beforehand.
    Outcome verify(bool skipRebootCheck = false, bool force = false, int serviceStatus = SERVICE_NOT_INSTALLED)
    {
        // make() also creates the adapter, so it has to run before *kel is used below.
        CRISInterface& r = make();
        // The probe is a member so that its run count can be read after the executor is gone. As
        // it is replaced on each call, the count belongs to the latest run alone.
        deregister = QSharedPointer<StepExecutor>::create(r, 0, QStringLiteral("deregister"));
        CVerifyCommandExecutor e(false, false, r, *kel, deregister,
                                 QSharedPointer<CZQToolsServiceManager>(new FixedServiceManager(serviceStatus)),
                                 skipRebootCheck, force);
        ::testing::internal::CaptureStdout();
        Outcome o{-1, QString()};
        // An exception must not leave this function with the capture still open: GoogleTest allows
        // one stdout capture at a time, and the next CaptureStdout() would abort the whole
        // program.
        try {
            o.result = e.execute();
        } catch (const std::exception& ex) {
            ADD_FAILURE() << "execute() threw " << ex.what();
        }
        o.printed = QString::fromStdString(::testing::internal::GetCapturedStdout());
        return o;
    }
    // A missing member and one that is not a string both read as empty text, so comparing with ""
    // does not tell them from an empty value.
    QString root(const char* member) { return resource(paths::root).value(member).toString(); }
    QString settings(const char* member) { return settingsDoc().value(member).toString(); }

    // Reference for every boot time: it is the default LastBootUptime in seed() and the base of
    // each shift.
    QDateTime saved;
    bool savedMk10 = false;
    QSharedPointer<StepExecutor> deregister;
};

}  // namespace

// Both values are read without regard to case: "activating" and "ACTIVATED" are admitted, and
// "NOVERIFY" is refused like the "noVerify" the command itself records. Installing and Idle are
// refused through the state, whatever casing it has.
TEST_F(VerifyTest, AdmissionByVerifyValueAndRequestState)
{
    struct Case {
        const char* state;
        const char* verify;
        bool allowed;
        const char* printed;
    } cases[] = {
        {"InstalledPendingReboot", "autoVerify", true, ""},
        {"activating", "noAutoVerify", true, ""},
        {"ACTIVATED", "autoVerify", true, ""},
        {"InstalledPendingReboot", "NOVERIFY", false,
         "Verify command is not allowed as verification is already performed\n"},
        {"Activating", "Verifying", false, "Verify command is not allowed when verification is in progress\n"},
        {"Installing", "autoVerify", false, "Current deploy status is Installing. Verify command is not allowed\n"},
        {"Idle", "", false, "Current deploy status is Idle. Verify command is not allowed\n"},
        // A refused state is shown as written.
        {"installing", "autoVerify", false, "Current deploy status is installing. Verify command is not allowed\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.state) + " / " + c.verify);
        seed(c.state, c.verify);
        // The mark is taken after seeding, so the counts below cover the requests of the command
        // alone.
        const int from = mark();
        const Outcome o = verify();
        // Only the beginning of the output is compared, over the length of the expected text. For
        // an admitted row that length is 0, so no wording is pinned.
        EXPECT_EQ(c.printed, o.printed.left(static_cast<int>(strlen(c.printed))));
        if (!c.allowed) {
            EXPECT_EQ(RC_COMMAND_NOT_ALLOWED, o.result);
            // A refusal must come before anything is recorded: neither resource may receive a
            // PATCH.
            EXPECT_EQ(0, count("PATCH", paths::root, from) + count("PATCH", paths::settings, from));
        }
    }
}

// Each row fixes the tree, the flags and the boot shift, and then names the result and the three
// recorded values. A shift of 600 is a reboot and starts the checks. A shift of 3 counts as the
// same boot, and -600 puts the host's boot before the saved one, which reports
// RebootDetectionFailed but leaves the state and Verify open for another run.
TEST_F(VerifyTest, TheRoadsRecordTheirTransitions)
{
    struct Case {
        const char* name;
        const char* before;
        bool staged;        // a complete staging tree
        bool tampered;      // a staged engine file changed since it was verified
        // Skipping the reboot check lets the "deploy's road" row verify at a shift of 0, where the
        // boot has not changed.
        bool skipReboot;
        // Force needs neither a reboot nor a staging tree: the "forced" row has a shift of 0 and
        // no tree and still ends in Activated.
        bool force;
        int bootShift;      // seconds the host's boot lies after LastBootUptime
        int result;
        const char* after;
        const char* messageId;  // nullptr: unchanged
        const char* verifyAfter;
    } cases[] = {
        {"all checks pass", "InstalledPendingReboot", true, false, false, false, 600, 33, "Activated", "Success", "noVerify"},
        {"from activating", "Activating", true, false, false, false, 600, 33, "Activated", "Success", "noVerify"},
        {"presence fails", "Activating", false, false, false, false, 600, 75, "ActivateFailed",
         "ActivationFailedDueToMissingFiles", "noVerify"},
        {"forced", "InstalledPendingReboot", false, false, false, true, 0, 33, "Activated", "Success", "noVerify"},
        {"forced over skip", "Activating", false, false, true, true, 0, 33, "Activated", "Success", "noVerify"},
        // No outcome: the service step's answer (10, not installed), never a success.
        {"within 5 s", "InstalledPendingReboot", true, false, false, false, 3, 10, "InstalledPendingReboot", nullptr,
         "autoVerify"},
        {"backwards", "Activating", true, false, false, false, -600, 80, "Activating", "RebootDetectionFailed",
         "autoVerify"},
        {"deploy's road", "Activating", true, false, true, false, 0, 33, "Activated", "Success", "noVerify"},
        {"engine changed", "Activating", true, true, false, false, 600, 72, "ActivateFailed",
         "PUXSecurityVerficationFailed", "noVerify"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Rows without a tree depend on the folder being gone; files left by the row before would
        // let the presence check pass.
        QDir(staging).removeRecursively();
        if (c.staged)
            stage();
        if (c.tampered) {
            // One appended comment line leaves the script runnable but changes its digest, so the
            // row fails on verification and not on a missing file.
            QFile script(staging + QStringLiteral("/gatherlogs.sh"));
            ASSERT_TRUE(script.open(QIODevice::Append));
            script.write("# changed\n");
        }
        seed(c.before, "autoVerify");
        // This must follow seed(), which writes the settings too. The "Earlier" message is there
        // so that a road which records no message can be told from one that does.
        ASSERT_EQ(200, put(paths::settings, defaults("OXUSettings_Mk10.json",
                                                     {{"RequestStatus", c.before}, {"MessageID", "Earlier"}})));
        setBoot(saved.addSecs(c.bootShift));
        const Outcome o = verify(c.skipReboot, c.force);
        EXPECT_EQ(c.result, o.result) << qPrintable(o.printed);
        EXPECT_EQ(c.after, settings("RequestStatus"));
        EXPECT_EQ(c.messageId ? c.messageId : "Earlier", settings("MessageID"));
        EXPECT_EQ(c.verifyAfter, root("Verify"));
        // The component name is cleared on all these roads, even where the request itself stays
        // open.
        EXPECT_EQ("", root("OXUCompName"));
    }
}

// Two runs show who writes the boot time. An ordinary run after a reboot stores the host's new
// boot, and a run that skips the reboot check stores an empty value.
TEST_F(VerifyTest, AVerificationAfterTheRebootRewritesTheBootTime)
{
    stage();
    const QDateTime rebooted = saved.addSecs(3000);
    setBoot(rebooted);
    const Outcome o = verify();
    // Asserted, since the boot time read below means something only after a successful run.
    ASSERT_EQ(RC_SUCCESS, o.result) << qPrintable(o.printed) << qPrintable(logs->text().right(6000));
    EXPECT_TRUE(o.printed.endsWith("Verification successful\n")) << qPrintable(o.printed);
    const QDateTime written = QDateTime::fromString(root("LastBootUptime"), kBootFormat);
    // Two seconds of slack cover the rounding: setBoot() and kBootFormat both drop the
    // milliseconds that `rebooted` still carries.
    EXPECT_LE(qAbs(written.secsTo(rebooted)), 2) << qPrintable(root("LastBootUptime"));

    // The deploy's own verify takes no boot time: the member is left empty.
    seed("Activating", "autoVerify");
    // The seed above put the saved time back into LastBootUptime, so the empty value found next
    // was written by this run.
    EXPECT_EQ(RC_SUCCESS, verify(true, false).result);
    EXPECT_EQ("", root("LastBootUptime"));
}

// When either time cannot be read, the command acts as if no reboot had happened: it asks for one,
// returns the service status and leaves the request open. In the first two rows the host's boot is
// 3000 seconds later and would count as a reboot if it were compared.
TEST_F(VerifyTest, AnUnknownBootTimeIsNeverCompared)
{
    // The tree is complete, so a verification started by mistake would succeed and show up as
    // Activated.
    stage();
    struct Case {
        const char* name;
        QString lastBoot;
        QByteArray hostBoot;  // the stand-in's boot time file
    } cases[] = {
        {"empty saved time", QStringLiteral(""), QByteArray::number(saved.addSecs(3000).toSecsSinceEpoch())},
        {"unreadable saved time", QStringLiteral("yesterday"),
         QByteArray::number(saved.addSecs(3000).toSecsSinceEpoch())},
        {"host cannot tell", saved.toString(kBootFormat), "unknown"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        seed("InstalledPendingReboot", "autoVerify", c.lastBoot);
        // Written directly, because setBoot() can only produce a number and one row needs text
        // that is none.
        writeFile(sim() + QStringLiteral("/boottime"), c.hostBoot);
        const Outcome o = verify();
        EXPECT_EQ(SERVICE_NOT_INSTALLED, o.result);
        EXPECT_TRUE(o.printed.contains("Requires reboot to activate some of the components. Use -activate command to "
                                       "reboot"))
            << qPrintable(o.printed);
        EXPECT_EQ("InstalledPendingReboot", settings("RequestStatus"));
        EXPECT_EQ("autoVerify", root("Verify"));
    }
}

// Removal needs both an on-demand mode, in any casing, and an installed service, whether running
// or stopped. The boot time is never moved here, so the pending rows are not verified and the
// removal shows by itself.
TEST_F(VerifyTest, OnDemandRunsRemoveTheAutoVerifyService)
{
    struct Case {
        const char* mode;
        int service;
        const char* state;
        int runs;
    } cases[] = {
        {"OnDemand", SERVICE_RUNNING, "Activated", 1},
        {"ondemand", SERVICE_STOPPED, "InstalledPendingReboot", 1},
        {"OnDemand", SERVICE_NOT_INSTALLED, "InstalledPendingReboot", 0},
        {"AutoDeploy", SERVICE_RUNNING, "InstalledPendingReboot", 0},
    };
    stage();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.mode) + " " + std::to_string(c.service) + " " + c.state);
        seed(c.state, "autoVerify", QString(), c.mode);
        const int from = mark();
        const Outcome o = verify(false, false, c.service);
        // verify() made a new probe for this row, so the count is 0 or 1 and does not add up over
        // the table.
        EXPECT_EQ(c.runs, deregister->runs) << qPrintable(o.printed.left(600));
        EXPECT_EQ(c.runs == 1, o.printed.contains("Stopping and deregistering the service used for autoverification"));
        if (QLatin1String(c.state) == QLatin1String("Activated")) {
            // A closed request is left as it is.
            EXPECT_EQ(0, count("PATCH", paths::root, from) + count("PATCH", paths::settings, from));
            EXPECT_EQ(0, o.result);
        }
    }
}

// The scenario would make the engine's own verification report nic.rpm as not installed. The
// recorded message is the signature failure instead, which shows that the engine's files were
// checked first and that the failure ended the run.
TEST_F(VerifyTest, TheDebrandedEngineIsVerifiedAgainBeforeItsOwnVerificationRuns)
{
    // fakepux's tree and the placeholder package carry no trusted signature.
    stage(true);
    // Set after stage(), which writes a scenario of its own.
    scenario(QStringLiteral("version=Puxware 8.1\nverify_needs_install=nic.rpm"));
    seed("Activating", "autoVerify");
    const Outcome o = verify(true, false);
    EXPECT_EQ(RC_PUX_SECURITY_VERIFICATION_FAILED, o.result) << qPrintable(o.printed);
    EXPECT_EQ("ActivateFailed", settings("RequestStatus"));
    EXPECT_EQ("PUXSecurityVerficationFailed", settings("MessageID"));
    EXPECT_EQ("noVerify", root("Verify"));
    // The recorded runs are searched because the result alone would not show whether the engine
    // had been started before the failure.
    for (const enginetest::FakepuxRun& run : runs())
        EXPECT_NE("Verify", run.mode) << "the engine ran unverified";
}

TEST_F(VerifyTest, TheDebrandedEngineNamesTheComponentsNotInEffect)
{
#ifdef OXU_TEST_TRUST_DIR
    // A debranded bundle folder whose engine a signed aggregate list vouches for.
    const QString out = sandbox->path(QStringLiteral("bundle-out"));
    writeFile(out + QStringLiteral(".description"), "build=debranded\nlayout=zq\niso=no\ncatalogue=no\n");
    QProcess p;
    p.start(QStringLiteral("sh"), {Sandbox::sourceDir() + QStringLiteral("/sim/bundle/make-bundle.sh"), fakepux(),
                                   QStringLiteral(OXU_TEST_TRUST_DIR), out + QStringLiteral(".description"), out});
    // Building the bundle starts several tools, hence the long limit; without the finished tree
    // nothing below can work.
    ASSERT_TRUE(p.waitForFinished(120000));
    ASSERT_EQ(0, p.exitCode()) << p.readAllStandardError().constData();
    // Moved into a staging folder as the program makes it.
    const QString tree = out + QStringLiteral("/tree/zq/swpackages");
    // The fixture's own member is redirected, so that seed() writes this folder as
    // StagingDirectory.
    staging = sandbox->path(QStringLiteral("debranded-staging"));
    ASSERT_EQ(CStagingFolder::prepare(staging), CStagingFolder::Outcome::Ready);
    for (const QString& name : QDir(tree).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden))
        ASSERT_TRUE(QDir().rename(tree + QLatin1Char('/') + name, staging + QLatin1Char('/') + name));
    // The stage leaves the engine's signed list at the top of the staging folder.
    for (const char* name : {"pux_aggr_linux64.hash", "pux_aggr_linux64.compsig"})
        ASSERT_TRUE(QFile::copy(staging + QStringLiteral("/assets/signature/") + QLatin1String(name),
                                staging + QLatin1Char('/') + QLatin1String(name)));
    // Only the inventory's component stays beside the engine.
    for (const QString& name : QDir(staging).entryList({"*.rpm", "*.jbexe"}, QDir::Files))
        ASSERT_TRUE(QFile::remove(staging + QLatin1Char('/') + name));
    // Copied only after the packages are removed: its name matches *.rpm, so the loop above would
    // delete it.
    ASSERT_TRUE(QFile::copy(QStringLiteral(OXU_TEST_TRUST_DIR "/components/") + QLatin1String(kComponent),
                            staging + QLatin1Char('/') + QLatin1String(kComponent)));
    // The signed tree stays as it is: fakepux reads its scenario from elsewhere.
    const QString scenarioFile = sandbox->path(QStringLiteral("verify.scenario"));
    writeFile(scenarioFile, "version=Puxware 8.1\nverify_needs_install=nic.rpm,bios.rpm\n");
    qputenv("OXU_FAKEPUX_SCENARIO", QFile::encodeName(scenarioFile));
    // The destructor also runs when an ASSERT leaves the test early. Without it, later tests in
    // this process would read this scenario.
    struct Unset {
        ~Unset() { qunsetenv("OXU_FAKEPUX_SCENARIO"); }
    } unset;
    seed("Activating", "autoVerify");
    const Outcome failed = verify(true, false);
    EXPECT_EQ(RC_ACTIVATION_FAILED, failed.result) << qPrintable(failed.printed);
    EXPECT_EQ("ActivateFailed", settings("RequestStatus"));
    EXPECT_EQ("ActivationFailed", settings("MessageID"));
    // Both components belong in a single entry, joined by a comma, and not in one entry each.
    EXPECT_EQ(1, additionalIds().filter("ActivationFailedDetail(nic.rpm,bios.rpm)").size())
        << qPrintable(additionalIds().join(' '));
    EXPECT_TRUE(failed.printed.endsWith("Verification failed\n")) << qPrintable(failed.printed);

    // Nothing left to install: the request is closed.
    writeFile(scenarioFile, "version=Puxware 8.1\nverify_needs_install=\n");
    // The failed run left ActivateFailed behind, so the request is opened again. The environment
    // variable still names the same file, so rewriting its content was enough to change the
    // scenario.
    seed("Activating", "autoVerify");
    EXPECT_EQ(RC_SUCCESS, verify(true, false).result);
    EXPECT_EQ("Activated", settings("RequestStatus"));
#endif
}

// With the boot unchanged and no staging tree, only a forced run can reach Activated, so the final
// state tells whether the factory passed force on. FORCE is the second parameter in its row, which
// shows that its position does not matter.
TEST_F(VerifyTest, TheFactoryForcesWhenAnyParameterIsNamedForce)
{
    // Only the name is filled in, as the test is about the name and gives no value.
    const auto parameter = [](const char* name) {
        auto p = QSharedPointer<CHIntent>::create();
        p->amm(QStringLiteral("parameter_name"), QString::fromLatin1(name));
        return p;
    };
    struct Case {
        QList<QSharedPointer<CHIntent> > parameters;
        const char* after;
    } cases[] = {
        {{}, "Activating"},  // same boot, no staging tree: nothing recorded
        {{parameter("KELUSERNAME"), parameter("FORCE")}, "Activated"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.after);
        seed("Activating", "autoVerify");
        CRISInterface& r = make();  // makes the adapter too
        CCommandExecutorFactory factory(*kel, r, false, false, false, false);
        QSharedPointer<CCommandExecutor> built;
        ASSERT_TRUE(factory.create(CMD_VERIFY, c.parameters, built, false));
        ASSERT_TRUE(built.dynamicCast<CVerifyCommandExecutor>());
        ::testing::internal::CaptureStdout();
        // The return value is not looked at; the recorded state decides.
        built->execute();
        ::testing::internal::GetCapturedStdout();
        EXPECT_EQ(c.after, settings("RequestStatus"));
    }
}

// Two files tell the scripts apart: the replaced one creates `ran` in the sandbox, and the genuine
// one leaves gatherlogs.log in the staging folder. The forced row succeeds even with a replaced
// script, yet that script must still not run.
TEST_F(VerifyTest, AReplacedGatherScriptRunsOnNoRoadOfTheVerify)
{
    struct Case {
        const char* name;
        bool replaced;
        bool skipReboot;
        bool force;
        int bootShift;
        int result;
    } cases[] = {
        {"after the reboot, verification fails", true, false, false, 600, 72},
        {"no reboot yet", true, false, false, 3, 10},
        {"forced", true, false, true, 0, 33},
        {"deploy's road, verification fails", true, true, false, 0, 72},
        {"after the reboot, unchanged", false, false, false, 600, 33},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(staging).removeRecursively();
        stage();
        const QString ran = sandbox->path(QStringLiteral("replaced-script-ran"));
        // A file left by an earlier row would look like a run of the replaced script in this one.
        QFile::remove(ran);
        if (c.replaced) {
            // The staged script and a copy in x64: neither is what was verified.
            const QByteArray script = "#!/bin/sh\ntouch '" + ran.toUtf8() + "'\necho PUX_OXU_Logs_1.tar.gz\n";
            writeFile(staging + QStringLiteral("/gatherlogs.sh"), script);
            writeFile(staging + QStringLiteral("/x64/gatherlogs.sh"), script);
            // The copy is executable but read-only. The next row gets rid of it by removing the
            // whole folder, not by overwriting it.
            QFile::setPermissions(staging + QStringLiteral("/x64/gatherlogs.sh"), QFile::ReadOwner | QFile::ExeOwner);
        }
        seed("Activating", "autoVerify");
        // SaveLogs asks for the gathering; it is set after seed(), which writes the settings as
        // well.
        ASSERT_EQ(200, put(paths::settings, defaults("OXUSettings_Mk10.json",
                                                     {{"RequestStatus", "Activating"}, {"SaveLogs", true}})));
        setBoot(saved.addSecs(c.bootShift));
        // Removed right before the run, so that finding it afterwards proves that this run called
        // the script.
        QFile::remove(staging + QStringLiteral("/gatherlogs.log"));
        const Outcome o = verify(c.skipReboot, c.force);
        EXPECT_EQ(c.result, o.result) << qPrintable(o.printed);
        EXPECT_FALSE(QFile::exists(ran)) << "the replaced script ran";
        // fakepux's own script, unchanged and verified, does run.
        EXPECT_EQ(!c.replaced, QFile::exists(staging + QStringLiteral("/gatherlogs.log")));
    }
}
