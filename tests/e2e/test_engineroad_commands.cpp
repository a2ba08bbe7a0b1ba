// The closing commands of the engine road as a user types them, run with the
// built oxu against kelsim, fakepux's staging tree and the esxcli stand-in:
// /activate reboots the host, /verify closes the request after the boot time
// moved, /clearstaging empties the staging folder when the state allows.
#include "tests/e2e/oxu_fixture.h"

#include "common/src/hostsettings.h"
#include "common/src/stagingfolder.h"
#include "tests/common/hosttools_util.h"
#include "tests/support/staging_tree.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>

namespace oxutest {
namespace {

const QByteArray kRoot = "/redfish/v1/systems/1/zqoxu/";
const QByteArray kSettings = "/redfish/v1/systems/1/zqoxu/settings/";
const char* kBootFormat = "yyyyMMddhhmmss";

class EngineRoadCommands : public OxuTest {
protected:
    void SetUp() override
    {
        OxuTest::SetUp();
        startKelsim();
        storeCredentials();
        staging = sandbox->path(QStringLiteral("var/tmp/oxu/stagingdirectory"));
        // The channel driver counts as installed; the host booted two hours ago.
        write(sim("esxcli.vibs"), "kel\n");
        deployBoot = QDateTime::currentDateTime().addSecs(-7200);
        setBoot(deployBoot);
        merge(kRoot, {{"StagingDirectory", staging},
                      {"Verify", "autoVerify"},
                      {"LastBootUptime", deployBoot.toString(kBootFormat)},
                      {"OXUCompName", ""}});
        setState("InstalledPendingReboot");
    }
    QString sim(const char* name) const { return sandbox->path(QStringLiteral("hosttools/")) + QLatin1String(name); }
    void setBoot(const QDateTime& t) { write(sim("boottime"), QByteArray::number(t.toSecsSinceEpoch())); }
    // Changes some members of a namespace as the console would.
    void setState(const char* state) { merge(kSettings, {{"RequestStatus", state}}); }
    QStringList rebootArguments()
    {
        QFile f(sim("reboot.argv"));
        if (!f.open(QIODevice::ReadOnly))
            return QStringList();
        QByteArray raw = f.readAll();
        raw.chop(1);
        QStringList out;
        for (const QByteArray& a : raw.split('\0'))
            out << QString::fromUtf8(a);
        return out;
    }
    // fakepux's engine, the inventory's one component beside it.
    void stageTree()
    {
        oxutest::layOutStagingTree(staging, QStringLiteral("standard"), sandbox->path(QStringLiteral("bundle")));
        if (HasFatalFailure())
            return;
        write(staging + QStringLiteral("/x64/fakepux.scenario"), "version=Puxware 8.1\n");
#ifdef OXU_TEST_TRUST_DIR
        // A package the test trust set vouches for: the staged files are verified again.
        ASSERT_TRUE(QFile::copy(QStringLiteral(OXU_TEST_TRUST_DIR "/components/listed-stranger.rpm"),
                                staging + QStringLiteral("/listed-stranger.rpm")));
#else
        GTEST_SKIP() << "built with trust data of its own: no test package";
#endif
        ASSERT_EQ(200, put("/redfish/v1/systems/1/zqoxu/systeminventory/",
                           QJsonObject{{"HasFailedDependencies", false},
                                       {"FailedDependencyComponents", QJsonArray()},
                                       {"ComponentInventory", QJsonArray{QJsonObject{
                                                                  {"ComponentFileName", "listed-stranger.rpm"},
                                                                  {"DeployResult", "Success"}}}}}));
    }

    QString staging;
    QDateTime deployBoot;
};

TEST_F(EngineRoadCommands, ActivateAsksThenRebootsTheHostWithTheConfiguredReason)
{
    merge(kSettings, {{"RebootOptions", QJsonObject{{"Action", "IfNeeded"},
                                                    {"DelaySeconds", 120},
                                                    {"RebootMessage", "Firmware \"2.5\"; update"}}}});
    QDir().mkpath(staging);

    const OxuRun no = run({QStringLiteral("/activate")}, "no\n");
    EXPECT_EQ(1, no.exitCode);
    EXPECT_TRUE(no.out.contains("proceed with reboot?[yes/no]:")) << no.out.constData();
    EXPECT_TRUE(no.out.endsWith("Activate aborted\n")) << no.out.constData();
    EXPECT_TRUE(rebootArguments().isEmpty());
    EXPECT_EQ("InstalledPendingReboot", state());

    const OxuRun yes = run({QStringLiteral("/activate")}, "yes\n");
    EXPECT_EQ(0, yes.exitCode) << yes.out.constData();
    EXPECT_TRUE(yes.out.endsWith("System is going to be rebooted in 10 seconds\n")) << yes.out.constData();
    EXPECT_EQ((QStringList{"-d", "10", "-r", "Firmware \"2.5\"; update"}), rebootArguments());
    // With neither a console request nor queue items the program is in the
    // managed mode, where the administrator's activate writes no state.
    EXPECT_EQ("InstalledPendingReboot", state());
}

TEST_F(EngineRoadCommands, ActivateForceDoesNotAskAndARefusedRebootLeavesTheMaintenanceModeHint)
{
    ASSERT_EQ(CStagingFolder::Outcome::Ready, CStagingFolder::prepare(staging));
    write(sim("reboot.status"), "1");
    // No input: a question would read the end of input and abort.
    const OxuRun r = run({QStringLiteral("/activate"), QStringLiteral("force")});
    EXPECT_EQ(1, r.exitCode);
    EXPECT_FALSE(r.out.contains("proceed with reboot")) << r.out.constData();
    EXPECT_TRUE(r.out.endsWith("Reboot Failed\n")) << r.out.constData();
    EXPECT_EQ((QStringList{"-d", "10", "-r", "Rebooting the server to complete the update"}), rebootArguments());
    // The host is not in maintenance mode: the console is told why.
    EXPECT_EQ("SystemNotInMaintenanceMode", resource(kSettings).value("MessageID").toString());
    QFile log(staging + QStringLiteral("/oxumaintenancemode.log"));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    EXPECT_EQ("Disabled\n", log.readAll());
}

TEST_F(EngineRoadCommands, VerifyWaitsForTheRebootThenClosesTheRequest)
{
    stageTree();
    if (IsSkipped())
        return;
    setState("Activating");

    // The same boot: nothing is verified.
    const OxuRun early = run({QStringLiteral("/verify")});
    EXPECT_EQ(1, early.exitCode);
    EXPECT_TRUE(early.out.endsWith("Requires reboot to activate some of the components. Use -activate command to "
                                   "reboot\n"))
        << early.out.constData();
    EXPECT_EQ("Activating", state());
    EXPECT_EQ("autoVerify", resource(kRoot).value("Verify").toString());

    // The host rebooted: the staged engine and component are checked and the request closed.
    const QDateTime rebooted = deployBoot.addSecs(3600);
    setBoot(rebooted);
    const OxuRun done = run({QStringLiteral("/verify")});
    EXPECT_EQ(0, done.exitCode) << done.out.constData() << qPrintable(logText().right(3000));
    EXPECT_TRUE(done.out.endsWith("Verification successful\n")) << done.out.constData();
    EXPECT_EQ("Activated", state());
    EXPECT_EQ("Success", resource(kSettings).value("MessageID").toString());
    const QJsonObject root = resource(kRoot);
    EXPECT_EQ("noVerify", root.value("Verify").toString());
    const QDateTime written = QDateTime::fromString(root.value("LastBootUptime").toString(), kBootFormat);
    EXPECT_LE(qAbs(written.secsTo(rebooted)), 2) << qPrintable(root.value("LastBootUptime").toString());

    // Verification happened: a second one is refused.
    const OxuRun second = run({QStringLiteral("/verify")});
    EXPECT_EQ(1, second.exitCode);
    EXPECT_TRUE(second.out.endsWith("Verify command is not allowed as verification is already performed\n"))
        << second.out.constData();
}

TEST_F(EngineRoadCommands, ClearStagingEmptiesTheFolderOnlyWhenTheStateAllows)
{
    ASSERT_EQ(CStagingFolder::Outcome::Ready, CStagingFolder::prepare(staging));
    write(staging + QStringLiteral("/component.rpm"), "rpm");

    setState("Staged");
    const OxuRun refused = run({QStringLiteral("/clearstaging")});
    EXPECT_EQ(1, refused.exitCode);
    EXPECT_TRUE(refused.out.endsWith("Current deploy status is Staged. Staging directory cannot be cleared in this "
                                     "state\n"))
        << refused.out.constData();
    EXPECT_TRUE(QFile::exists(staging + QStringLiteral("/component.rpm")));

    setState("Activated");
    const OxuRun cleared = run({QStringLiteral("/clearstaging")});
    EXPECT_EQ(0, cleared.exitCode) << cleared.out.constData();
    EXPECT_TRUE(cleared.out.endsWith("Cleared Staging directory\n")) << cleared.out.constData();
    EXPECT_FALSE(QFile::exists(staging + QStringLiteral("/component.rpm")));
    EXPECT_TRUE(QDir(staging).exists());
}

TEST_F(EngineRoadCommands, VerifyRunsNothingFromAStagingFolderAnotherUserRemade)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "plays another user with setpriv";
    // The staged folder is gone (a reboot, a tmp cleaner); another user lays
    // the public engine files out again in its place, with their own engine
    // and a named pipe, in a stand-in for /tmp they can reach.
    ASSERT_EQ(0, ::chmod(QFile::encodeName(sandbox->path(QString())).constData(), 0711));
    const QString tmp = sandbox->path(QStringLiteral("tmp"));
    ASSERT_TRUE(QDir().mkpath(tmp));
    ASSERT_EQ(0, ::chmod(QFile::encodeName(tmp).constData(), 01777));
    const QString planted = tmp + QStringLiteral("/oxu/stagingdirectory");
    const QString ran = sandbox->path(QStringLiteral("planted-engine-ran"));
    const QString publicTree = sandbox->path(QStringLiteral("public"));
    layOutStagingTree(publicTree, QStringLiteral("standard"), QString(), false);
    write(publicTree + QStringLiteral("/x64/zqpux_bin_x64"), ("#!/bin/sh\ntouch '" + ran + "'\n").toUtf8());
    ASSERT_EQ(0,
              QProcess::execute(QStringLiteral("chmod"), {QStringLiteral("-R"), QStringLiteral("a+rX"), publicTree}));
    ASSERT_EQ(0, ::chmod(QFile::encodeName(publicTree).constData(), 0755));
    ASSERT_EQ(0, asOtherUser(QStringLiteral("mkdir -p '%1' && cp -R '%2'/. '%1'/ && echo 'OXU staging folder' > "
                                            "'%1/.oxu_staging' && mkfifo '%1/x64/zqpux_service_x64.pipe' && chmod -R "
                                            "go-rwx '%3'")
                                 .arg(planted, publicTree, tmp + QStringLiteral("/oxu"))));
    merge(kRoot, {{"StagingDirectory", planted}});

    setState("Activating");
    setBoot(deployBoot.addSecs(3600));
    const OxuRun verify = run({QStringLiteral("/verify")});
    EXPECT_NE(0, verify.exitCode);
    EXPECT_EQ("ActivateFailed", state());
    EXPECT_EQ("ActivationFailedDueToMissingFiles", resource(kSettings).value("MessageID").toString());
    EXPECT_FALSE(QFile::exists(ran)) << "the other user's engine ran as root";
}

}  // namespace
}  // namespace oxutest
