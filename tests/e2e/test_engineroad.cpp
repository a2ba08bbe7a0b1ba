// The whole engine road as a user types it, with the built oxu against
// kelsim: the bundle fixture's ISO image served as virtual media, fakepux as
// the bundle's engine (its deploy reports "reboot needed"), the esxcli
// stand-in's boot time moved by the test to play the host's restart.
// The on-demand stage and deploy take the engine road only while the update
// mode is undecided: each such run gets kelsim's fault on the expanded
// task-queue read.
#include "tests/e2e/bundle_fixture.h"

#include "common/src/hostsettings.h"
#include "tests/common/hosttools_util.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

#include <sys/stat.h>
#include <unistd.h>

using namespace oxutest;

namespace {

const QByteArray kDvdMedia = "/redfish/v1/Managers/1/VirtualMedia/2/";
const char* kBootFormat = "yyyyMMddhhmmss";

}  // namespace

class EngineRoad : public BundleRoadTest {
protected:
    void SetUp() override
    {
        BundleRoadTest::SetUp();
        if (IsSkipped())
            return;
        QDir().mkpath(CHostSettings::text(HostKey::EngineInstallDetailsFolder));
        // The host booted two hours ago; the channel driver counts as installed.
        writeBytes(sim("esxcli.vibs"), "kel\n");
        boot = QDateTime::currentDateTime().addSecs(-7200);
        setBoot(boot);
    }
    QString sim(const char* name) const { return sandbox->path(QStringLiteral("hosttools/")) + QLatin1String(name); }
    void setBoot(const QDateTime& t) { writeBytes(sim("boottime"), QByteArray::number(t.toSecsSinceEpoch())); }
    // A bundle whose engine's deploy ends with `installResult`, and a pending
    // request for its image.
    void request(int installResult, const QJsonObject& settings = QJsonObject())
    {
        BundleRoadTest::request(
            QStringLiteral("scenario=install_result=%1\nscenario=install_details_dir=%2\n"
                           "scenario=install_components=signed-builtin1.rpm:1.1:1.0,listed.jbexe:2.0:1.0")
                .arg(installResult)
                .arg(CHostSettings::text(HostKey::EngineInstallDetailsFolder))
                .toUtf8(),
            settings);
    }
    OxuRun plain(const QStringList& arguments)
    {
        markRun();
        return run(arguments);
    }
    QString messageId() { return resource(kSettings).value("MessageID").toString(); }
    // The changes of a settings member the last run wrote, in order (each
    // write sends the whole record, so unchanged values repeat).
    QString written(const char* member)
    {
        QStringList out;
        const QJsonArray all = kelsim->get("/redfishlog").value("entries").toArray();
        for (int i = runFrom; i < all.size(); ++i) {
            const QJsonObject r = all[i].toObject();
            if (r.value("method").toString() != "GET"
                && r.value("path").toString().compare(QString(kSettings), Qt::CaseInsensitive) == 0) {
                const QString s = QJsonDocument::fromJson(r.value("body").toString().toUtf8())
                                      .object()
                                      .value(QLatin1String(member))
                                      .toString();
                const QString last = out.isEmpty() ? atRunStart.value(QLatin1String(member)).toString() : out.last();
                if (!s.isEmpty() && s != last)
                    out << s;
            }
        }
        return out.join(QLatin1Char(' '));
    }
    QString statesWritten() { return written("RequestStatus"); }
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
    // Processes whose command line names this sandbox (the staged engine, a mount).
    QStringList leftRunning()
    {
        QStringList out;
        const QByteArray root = QFile::encodeName(sandbox->path(QString()));
        for (const QString& pid : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            bool numeric = false;
            if (pid.toLongLong(&numeric) == QCoreApplication::applicationPid() || !numeric)
                continue;
            QFile f("/proc/" + pid + "/cmdline");
            if (!f.open(QIODevice::ReadOnly))
                continue;
            QByteArray cmd = f.readAll();
            if (cmd.contains(root) && !cmd.contains("/sim/kelsim/kelsim"))
                out << pid + ": " + QString::fromLocal8Bit(cmd.replace('\0', ' '));
        }
        return out;
    }
    void expectStaged()
    {
        const OxuRun r = inUndecidedMode({"/stage"});
        ASSERT_EQ(0, r.exitCode) << r.out.constData() << qPrintable(logText().right(6000));
        EXPECT_EQ("Staging Staged", statesWritten());
        EXPECT_EQ("Success", messageId());
    }

    QDateTime boot;
};

TEST_F(EngineRoad, StageDeployRebootVerifyClosesTheRequest)
{
    request(3);
    expectStaged();
    EXPECT_FALSE(resource(kDvdMedia).value("Inserted").toBool());

    // The engine installs and asks for a restart; the boot time is kept for verify.
    const OxuRun deploy = inUndecidedMode({"/deploy"});
    EXPECT_EQ(0, deploy.exitCode) << deploy.out.constData() << qPrintable(logText().right(6000));
    EXPECT_EQ("Installing InstalledPendingReboot", statesWritten());
    EXPECT_EQ("Success", messageId());
    const QJsonObject root = resource(kRoot);
    const QDateTime stored = QDateTime::fromString(root.value("LastBootUptime").toString(), kBootFormat);
    EXPECT_LE(qAbs(stored.secsTo(boot)), 2) << qPrintable(root.value("LastBootUptime").toString());
    EXPECT_EQ("autoVerify", root.value("Verify").toString());
    EXPECT_TRUE(rebootArguments().isEmpty());

    // No restart yet: verify leaves the request as it is.
    const OxuRun early = plain({"/verify"});
    EXPECT_EQ(1, early.exitCode) << early.out.constData();
    EXPECT_EQ("InstalledPendingReboot", state());
    EXPECT_EQ("", statesWritten());

    // The host restarted.
    const QDateTime rebooted = boot.addSecs(3600);
    setBoot(rebooted);
    const OxuRun verify = plain({"/verify"});
    EXPECT_EQ(0, verify.exitCode) << verify.out.constData() << qPrintable(logText().right(6000));
    EXPECT_TRUE(verify.out.endsWith("Verification successful\n")) << verify.out.constData();
    EXPECT_EQ("Activated", statesWritten());
    EXPECT_EQ("Success", messageId());
    const QJsonObject closed = resource(kRoot);
    EXPECT_EQ("noVerify", closed.value("Verify").toString());
    const QDateTime rewritten = QDateTime::fromString(closed.value("LastBootUptime").toString(), kBootFormat);
    EXPECT_LE(qAbs(rewritten.secsTo(rebooted)), 2) << qPrintable(closed.value("LastBootUptime").toString());

    EXPECT_TRUE(leftRunning().isEmpty()) << qPrintable(leftRunning().join('\n'));
}

TEST_F(EngineRoad, ADeployRunsNothingFromAStagingFolderAnotherUserMadeAgain)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "plays another user with setpriv";
    // The default staging folder lies below the shared /tmp, apart from the
    // work folder.
    const QString tmp = sandbox->path("tmp");
    QDir().mkpath(tmp);
    staging = tmp + "/oxu/stagingdirectory";
    request(3);
    expectStaged();
    // The stand-in for /tmp is open to all, as the real one; the staged
    // folder then disappears (a tmp cleaner) while the request stays Staged.
    ASSERT_EQ(0, ::chmod(QFile::encodeName(sandbox->path(QString())).constData(), 0711));
    ASSERT_EQ(0, ::chmod(QFile::encodeName(tmp).constData(), 01777));
    const QString publicCopy = sandbox->path("public-bundle-tree");
    ASSERT_EQ(0, QProcess::execute("cp", {"-R", staging, publicCopy}));
    ASSERT_EQ(0, QProcess::execute("chmod", {"-R", "a+rX", publicCopy}));
    ASSERT_TRUE(QDir(QFileInfo(staging).path()).removeRecursively());

    // Another user lays the public engine files out again, their own script
    // in the engine's place and a named pipe beside it.
    const QString ran = sandbox->path("planted-engine-ran");
    ASSERT_EQ(0, asOtherUser(QStringLiteral("mkdir -p '%1' && cp -R '%2'/. '%1'/ && printf '#!/bin/sh\\ntouch %3\\n' "
                                            "> '%1/x64/zqpux_bin_x64' && mkfifo '%1/x64/zqpux_service_x64.pipe' && "
                                            "chmod -R go-rwx '%4'")
                                 .arg(staging, publicCopy, ran, QFileInfo(staging).path())));

    const OxuRun deploy = inUndecidedMode({"/deploy"});
    EXPECT_NE(0, deploy.exitCode) << deploy.out.constData();
    EXPECT_TRUE(deploy.out.contains("Staging directory cannot be used")) << deploy.out.constData();
    EXPECT_EQ("Installing InstallFailed", statesWritten());
    EXPECT_EQ("StagingDirectoryValidationFailed", messageId());
    EXPECT_FALSE(QFile::exists(ran)) << "the other user's program ran as root";
    EXPECT_TRUE(leftRunning().isEmpty()) << leftRunning().join('\n').toStdString();
}

// Another local user puts the engine's work folder in place before an
// ordinary stage or deploy: a link to a root-only folder, a folder of their
// own, and root's folder below one they can write (the setting naming it
// there). Nothing is removed there or through it, no engine is started beside
// it and the command fails; the engine's own folder (root's, 0700) is cleaned
// as before.
TEST_F(EngineRoad, NoStageOrDeployCleansAnEngineWorkFolderAnotherUserPutInPlace)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "plays another user with setpriv";
    const QString tmp = QDir::cleanPath(CHostSettings::text(HostKey::TempFolder));
    const QString work = CHostSettings::text(HostKey::EngineWorkFolder);
    ASSERT_EQ(QFileInfo(work).path(), tmp);
    QDir(work).removeRecursively();  // the sandbox made it, as the engine would
    QDir().mkpath(tmp);
    // The stand-in for /tmp is open to all, as the real one.
    ASSERT_EQ(0, ::chmod(QFile::encodeName(sandbox->path(QString())).constData(), 0711));
    ASSERT_EQ(0, ::chmod(QFile::encodeName(tmp).constData(), 01777));
    const QString secret = sandbox->path("rootonly");
    writeBytes(secret + "/a.pdb-wal", "c");
    writeBytes(secret + "/db/b.pdb-shm", "c");
    ASSERT_EQ(0, ::chmod(QFile::encodeName(secret).constData(), 0700));
    const QString shared = tmp + "/shared";
    const struct {
        const char* name;
        QString asOther;  // what that user does
        QString folder;   // the setting
        QString kept;     // a cache file that must stay
    } cases[] = {
        {"a link to a root-only folder", QStringLiteral("ln -s '%1' '%2'").arg(secret, work), work,
         secret + "/db/b.pdb-shm"},
        {"a folder of that user's own", QStringLiteral("mkdir -p '%1/db' && echo c > '%1/db/c.pdb-wal'").arg(work),
         work, work + "/db/c.pdb-wal"},
        {"root's folder below one that user can write", QStringLiteral("mkdir '%1'").arg(shared),
         shared + "/ZQPUX", shared + "/ZQPUX/db/d.pdb-wal"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(0, asOtherUser(c.asOther));
        sandbox->set(HostKey::EngineWorkFolder, c.folder);
        if (c.folder != work) {
            writeBytes(c.kept, "c");
            ASSERT_EQ(0, ::chmod(QFile::encodeName(c.folder).constData(), 0700));
        }
        request(3);
        const OxuRun r = inUndecidedMode({"/stage"});
        EXPECT_NE(0, r.exitCode) << r.out.constData();
        EXPECT_TRUE(r.out.contains("PUX Inventory could not be completed successfully; Staging Failed"))
            << r.out.constData();
        EXPECT_EQ("Staging StageFailed", statesWritten());
        EXPECT_TRUE(logText().contains("the engine is not started")) << qPrintable(logText().right(4000));
        EXPECT_TRUE(QFile::exists(secret + "/a.pdb-wal"));
        EXPECT_TRUE(QFile::exists(secret + "/db/b.pdb-shm"));
        EXPECT_TRUE(QFile::exists(c.kept));
        QFile::remove(work);
        QDir(work).removeRecursively();
        QDir(shared).removeRecursively();
        sandbox->set(HostKey::EngineWorkFolder, work);
    }

    // The engine's own folder, with caches left by an earlier run.
    writeBytes(work + "/db/e.pdb-wal", "c");
    ASSERT_EQ(0, ::chmod(QFile::encodeName(work).constData(), 0700));
    request(3);
    expectStaged();
    EXPECT_FALSE(QFile::exists(work + "/db/e.pdb-wal"));
    EXPECT_TRUE(QFile::exists(secret + "/a.pdb-wal"));

    // The deploy of that staged bundle cleans the caches of the engine's
    // folder when the staged catalogue is there: not through the other
    // user's link, and its engine is not started beside it.
    writeBytes(staging + "/db/BaselineDB.pdb", "catalogue");
    QDir(work).removeRecursively();
    ASSERT_EQ(0, asOtherUser(QStringLiteral("ln -s '%1' '%2'").arg(secret, work)));
    const OxuRun deploy = inUndecidedMode({"/deploy"});
    EXPECT_NE(0, deploy.exitCode) << deploy.out.constData();
    EXPECT_EQ("Installing InstallFailed", statesWritten());
    EXPECT_TRUE(logText().contains("Unable to remove .db and .shm files"));
    EXPECT_TRUE(QFile::exists(secret + "/a.pdb-wal"));
    EXPECT_TRUE(QFile::exists(secret + "/db/b.pdb-shm"));
    QFile::remove(work);
    EXPECT_TRUE(leftRunning().isEmpty()) << qPrintable(leftRunning().join('\n'));
}

TEST_F(EngineRoad, DeployOfAPendingRequestStagesFirst)
{
    request(3);
    const OxuRun deploy = inUndecidedMode({"/deploy"});
    EXPECT_EQ(0, deploy.exitCode) << deploy.out.constData() << qPrintable(logText().right(6000));
    EXPECT_EQ("Staging Staged Installing InstalledPendingReboot", statesWritten());
    EXPECT_EQ("Success", messageId());
    EXPECT_FALSE(resource(kDvdMedia).value("Inserted").toBool());
    EXPECT_TRUE(leftRunning().isEmpty()) << qPrintable(leftRunning().join('\n'));
}

TEST_F(EngineRoad, DeployRebootOfAPendingRestartActivates)
{
    request(3, {{"RebootOptions", QJsonObject{{"Action", "IfNeeded"},
                                              {"DelaySeconds", 120},
                                              {"RebootMessage", "Firmware \"2.5\"; update"}}}});
    expectStaged();
    const OxuRun deploy = inUndecidedMode({"/deploy"});
    ASSERT_EQ(0, deploy.exitCode) << deploy.out.constData();
    ASSERT_EQ("InstalledPendingReboot", state());

    // No question on the way: the reboot runs with the request's reason.
    const OxuRun r = inUndecidedMode({"/deployreboot"});
    EXPECT_EQ(0, r.exitCode) << r.out.constData() << qPrintable(logText().right(6000));
    EXPECT_FALSE(r.out.contains("proceed with reboot")) << r.out.constData();
    EXPECT_EQ((QStringList{"-d", "10", "-r", "Firmware \"2.5\"; update"}), rebootArguments());
    EXPECT_EQ("Activating", statesWritten());
    EXPECT_EQ("Success", messageId());
    EXPECT_TRUE(leftRunning().isEmpty()) << qPrintable(leftRunning().join('\n'));
}
