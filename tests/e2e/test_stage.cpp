// Whole-binary stage runs: the built oxu, kelsim serving the bundle fixture's
// ISO image as virtual media, the host stand-ins mounting it, fakepux as the
// bundle's engine. The exit status is 0 for a staged or activated request,
// 1 otherwise; the request state tells the rest. The update mode decides first: with queued updates on and
// an empty queue, or with them off, the on-demand stage is refused; it runs
// when the queue cannot be read as a whole (the mode is then undecided).
#include "tests/e2e/bundle_fixture.h"
#include "tests/support/bind_mount.h"
#include "tests/support/casefold_mount.h"
#include "tests/support/tree_snapshot.h"

#include "common/src/stagingfolder.h"

#include <QJsonDocument>

#include <cerrno>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

using namespace oxutest;

namespace {

const QByteArray kInventory = "/redfish/v1/systems/1/zqoxu/systeminventory/";
const QByteArray kDvdMedia = "/redfish/v1/Managers/1/VirtualMedia/2/";

}  // namespace

class StageRun : public BundleRoadTest {
protected:
    void request(const QByteArray& description, bool queuedUpdates = true)
    {
        BundleRoadTest::request(description, QJsonObject{{"EnableKelQueuedUpdates", queuedUpdates}});
    }
    OxuRun stageInUndecidedMode() { return inUndecidedMode({"/stage"}); }
    // The request states written to the settings since the last stage run began.
    QStringList statesWritten()
    {
        QStringList out;
        const QJsonArray all = kelsim->get("/redfishlog").value("entries").toArray();
        for (int i = runFrom; i < all.size(); ++i) {
            const QJsonObject r = all[i].toObject();
            if (r.value("method").toString() != "GET"
                && r.value("path").toString().compare(QString(kSettings), Qt::CaseInsensitive) == 0) {
                const QString s = QJsonDocument::fromJson(r.value("body").toString().toUtf8())
                                      .object()
                                      .value("RequestStatus")
                                      .toString();
                if (!s.isEmpty() && (out.isEmpty() || out.last() != s))
                    out << s;
            }
        }
        return out;
    }
};

TEST_F(StageRun, ModesWithoutTheEngineRoadRefuseTheStageWithTheirTexts)
{
    const struct {
        bool queuedUpdates;
        const char* printed;
    } cases[] = {
        {true, "No action needed, firmware deployment request and Kel task queue both are empty.\n"},
        {false, "Firmware update request is not supported\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.printed);
        request("iso=no", c.queuedUpdates);
        const OxuRun r = run({"/stage"});
        EXPECT_EQ(1, r.exitCode);
        EXPECT_TRUE(r.out.endsWith(c.printed)) << r.out.constData();
        EXPECT_EQ("Pending", state());
    }
}

TEST_F(StageRun, APendingRequestIsStagedFromTheVirtualMedium)
{
    request("");
    const OxuRun r = stageInUndecidedMode();
    EXPECT_EQ(0, r.exitCode) << r.out.constData() << qPrintable(logText().right(6000));
    EXPECT_EQ((QStringList{"Pending", "Staging", "Staged"}), statesWritten());
    EXPECT_EQ("2026.12.0 1", resource(kSettings).value("UriBaselineVersion").toString());
    EXPECT_EQ(2, resource(kInventory).value("ComponentCount").toInt());
    EXPECT_FALSE(resource(kDvdMedia).value("Inserted").toBool());
    EXPECT_TRUE(QFileInfo(staging + "/signed-builtin1.rpm").isFile());
    EXPECT_TRUE(QFileInfo(staging + "/listed.jbexe").isFile());
    EXPECT_FALSE(QFileInfo::exists(staging + "/signed-builtin3.rpm"));
    EXPECT_TRUE(r.out.contains("Staging in progress...")) << r.out.constData();
    EXPECT_FALSE(r.out.contains("imagepass"));
    EXPECT_FALSE(logText().contains("imagepass"));
}

TEST_F(StageRun, NothingApplicableEndsActivated)
{
    request("dryrun=none");
    const OxuRun r = stageInUndecidedMode();
    EXPECT_EQ(0, r.exitCode) << r.out.constData();
    EXPECT_EQ((QStringList{"Pending", "Staging", "Activated"}), statesWritten());
    EXPECT_TRUE(r.out.contains("No applicable components found")) << r.out.constData();
    EXPECT_FALSE(resource(kDvdMedia).value("Inserted").toBool());
}

TEST_F(StageRun, ASignatureFailureInTheInventoryEndsStageFailed79)
{
    request("signature_failure=signed-builtin3.rpm");
    const OxuRun r = stageInUndecidedMode();
    EXPECT_EQ(1, r.exitCode) << r.out.constData();
    EXPECT_EQ("StageFailed", state());
    EXPECT_EQ("CompSecurityVerficationFailed", resource(kSettings).value("MessageID").toString());
    EXPECT_TRUE(r.out.contains("Signature verification of components failed; Staging Failed")) << r.out.constData();
    EXPECT_FALSE(QFileInfo::exists(staging + "/signed-builtin1.rpm"));
    EXPECT_FALSE(resource(kDvdMedia).value("Inserted").toBool());
}

// A mount inside the staging folder (the administrator's folder bound there,
// or a tmpfs) is never entered by the stage's clear: the stage fails, names
// the mount, and what the mount shows stays byte for byte.
TEST_F(StageRun, AMountInsideTheStagingFolderFailsTheStageNamingItAndStaysWhole)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounts file systems";
    const QString elsewhere = sandbox->path("srv/elsewhere");
    write(elsewhere + "/keep.txt", "the administrator's");
    write(elsewhere + "/sub/deep.bin", QByteArray(70000, 'd'));
    for (const bool tmpfs : {false, true}) {
        SCOPED_TRACE(tmpfs ? "tmpfs" : "bind mount");
        request("");
        ASSERT_EQ(CStagingFolder::Outcome::Ready, CStagingFolder::prepare(staging));
        write(staging + "/x64/old.bin", "old");
        ASSERT_TRUE(QDir().mkpath(staging + "/zz"));
        ASSERT_EQ(::chmod(QFile::encodeName(staging + "/zz").constData(), 0700), 0);
        const QString at = staging + "/zz/sub";
        std::unique_ptr<BindMount> mount = tmpfs ? BindMount::tmpfs(at) : std::make_unique<BindMount>(elsewhere, at);
        ASSERT_TRUE(mount->mounted());
        const QString shown = tmpfs ? at : elsewhere;
        if (tmpfs)
            write(at + "/kept.bin", "in memory");
        const QStringList before = entriesOf(shown);

        const OxuRun r = stageInUndecidedMode();
        EXPECT_EQ(1, r.exitCode) << r.out.constData();
        EXPECT_EQ("StageFailed", state());
        EXPECT_TRUE(r.out.contains("Failed to clear staging directory: the staging directory holds a mount at " +
                                   at.toUtf8()))
            << r.out.constData();
        EXPECT_FALSE(r.out.contains("Cleared")) << r.out.constData();
        EXPECT_EQ(entriesOf(shown), before);
        EXPECT_FALSE(resource(kDvdMedia).value("Inserted").toBool());
        mount.reset();
        QDir(staging).removeRecursively();
    }
}

// An entry of the staging folder that cannot be looked at (a FUSE mount whose
// daemon was killed), at its top or one level down, is never passed over by
// the stage's clear: the stage fails naming it with the system's words, and
// what lies beside it one level down stays.
TEST_F(StageRun, AnEntryOfTheStagingFolderThatCannotBeReadFailsTheStageNamingIt)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounts a file system";
    int n = 0;
    for (const char* place : {"fz", "zz/fz"}) {
        SCOPED_TRACE(place);
        const bool below = QByteArray(place).contains('/');
        request("");
        ASSERT_EQ(CStagingFolder::Outcome::Ready, CStagingFolder::prepare(staging));
        write(staging + "/x64/old.bin", "old");
        if (below) {
            write(staging + "/zz/own.bin", "own");
            ASSERT_EQ(::chmod(QFile::encodeName(staging + "/zz").constData(), 0700), 0);
        }
        const QString at = staging + "/" + place;
        auto gone = std::make_unique<CaseFoldMount>(sandbox->path(QString("srv/fuse%1").arg(n++)), at);
        ASSERT_TRUE(gone->ok()) << qPrintable(gone->error());
        ASSERT_TRUE(gone->killDaemon());

        const OxuRun r = stageInUndecidedMode();
        EXPECT_EQ(1, r.exitCode) << r.out.constData();
        EXPECT_EQ("StageFailed", state());
        EXPECT_TRUE(r.out.contains("Failed to clear staging directory: the staging directory holds an entry that "
                                   "cannot be read at " +
                                   at.toUtf8() + " (Transport endpoint is not connected)"))
            << r.out.constData();
        EXPECT_FALSE(r.out.contains("Cleared")) << r.out.constData();
        struct stat st {};
        const int look = ::lstat(QFile::encodeName(at).constData(), &st) == 0 ? 0 : errno;
        EXPECT_EQ(ENOTCONN, look) << "the mount is left where it is";
        if (below) {
            EXPECT_EQ("own", read(staging + "/zz/own.bin"));
        }
        EXPECT_FALSE(resource(kDvdMedia).value("Inserted").toBool());
        gone.reset();
        QDir(staging).removeRecursively();
    }
}
