// "oxu /configure stage" of the built oxu in the offline update environment,
// with no floppy mounted: the console's task names a FAT image that kelsim's
// virtual-media host presents as a USB floppy the host mounts by itself. The
// stage run inserts it, finds the signature files on it, copies them and
// ejects it; an image the host cannot show is ejected again after each try.
// A stage run killed between its insert and its eject leaves its floppy to
// the next run, which ejects it; a floppy someone else inserted stays.
#include "tests/e2e/oxu_fixture.h"
#include "tests/src/settings/test_configure_material.h"

#include "common/src/hostsettings.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

namespace oxutest {
namespace {

const QByteArray kFloppyMedia = "/redfish/v1/Managers/1/VirtualMedia/1/";

class ConfigureStage : public OxuTest {
protected:
    void SetUp() override
    {
        const QString missing = missingFloppyTool();
        if (!missing.isEmpty())
            GTEST_SKIP() << qPrintable(missing) << " is not installed (scripts/lib/setup.sh installs it)";
        OxuTest::SetUp();
        ASSERT_TRUE(ConfigureMaterial::get().ok) << qPrintable(ConfigureMaterial::get().error);
        sandbox->set(HostKey::MediaInsertWait, 300);
        sandbox->set(HostKey::ConfigureFloppyRetryWait, 10);
        sandbox->set(HostKey::ConfigureFloppyEjectWait, 10);
        qputenv("MORAINE", "1");
        mountTable = sandbox->path(QStringLiteral("hosttools/mounts"));
        floppyFolder = sandbox->path(QStringLiteral("media/usb0"));
        startKelsimWithFloppy(mountTable, floppyFolder);
        storeCredentials();
    }
    void TearDown() override
    {
        qunsetenv("MORAINE");
        OxuTest::TearDown();
    }
    // A 1.44 MB FAT image holding the key and the BIOS program's signature.
    QString signatureFloppy()
    {
        const QString image = sandbox->path(QStringLiteral("images/keys.img"));
        const QString sig = sandbox->path(QStringLiteral("images/files/biosActuatorZIP.sig"));
        const QString key = sandbox->path(QStringLiteral("images/files/signer.pub"));
        write(sig, ConfigureMaterial::get().signature);
        write(key, ConfigureMaterial::get().signerKey);
        const QString failed = makeFloppyImage(image, {sig, key});
        EXPECT_TRUE(failed.isEmpty()) << qPrintable(failed);
        return image;
    }
    void seedTask(const QString& image)
    {
        const QJsonArray tasks{QJsonObject{
            {"Properties",
             QJsonObject{{"BaselineSettings", QJsonObject{{"Type", "BIOS"},
                                                          {"Order", 1},
                                                          {"ProgramName", "/tmp/biosActuatorZIP"},
                                                          {"SourceUri", QStringLiteral("http://images.test") + image}}},
                         {"TaskResults", QJsonObject{{"TaskState", "Pending"}, {"MessageID", ""}}}}}}};
        ASSERT_EQ(200, put(kConsoleTasks, QJsonObject{{"TaskSettings", tasks}}));
    }
    QString signatureFolder() const { return CHostSettings::text(HostKey::ConfigureSignatureFolder); }
    int floppyInserts()
    {
        int n = 0;
        for (const QJsonValue& v : kelsim->get("/redfishlog").value(QStringLiteral("entries")).toArray()) {
            const QJsonObject r = v.toObject();
            n += r.value("method").toString() == QLatin1String("PATCH")
                    && r.value("path").toString().compare(QString::fromLatin1(kFloppyMedia), Qt::CaseInsensitive) == 0
                    && r.value("body").toString().contains(QLatin1String("images.test"))
                ? 1
                : 0;
        }
        return n;
    }

    QString mountTable;
    QString floppyFolder;
};

TEST_F(ConfigureStage, AFloppyInsertedThroughVirtualMediaIsFoundCopiedAndEjected)
{
    seedTask(signatureFloppy());
    const OxuRun r = run({QStringLiteral("/configure"), QStringLiteral("stage")});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(0, r.exitCode) << r.out.constData() << qPrintable(logText().right(4000));
    EXPECT_EQ(ConfigureMaterial::get().signature, read(signatureFolder() + QStringLiteral("/biosActuatorZIP.sig")));
    EXPECT_EQ(ConfigureMaterial::get().signerKey, read(signatureFolder() + QStringLiteral("/signer.pub")));
    EXPECT_EQ(1, floppyInserts());
    // This run inserted it, so it took it out again.
    EXPECT_FALSE(resource(kFloppyMedia).value("Inserted").toBool());
    EXPECT_FALSE(read(mountTable).contains(floppyFolder.toUtf8())) << read(mountTable).constData();
}

TEST_F(ConfigureStage, AnImageTheHostCannotShowIsEjectedAfterEveryAttempt)
{
    const QString image = sandbox->path(QStringLiteral("images/keys.img"));
    write(image, QByteArray(4096, 'x'));
    seedTask(image);
    const OxuRun r = run({QStringLiteral("/configure"), QStringLiteral("stage")});
    ASSERT_TRUE(r.finished);
    EXPECT_EQ(1, r.exitCode);
    const QString log = logText();
    EXPECT_TRUE(log.contains(QStringLiteral("Staging for configuration operation failed. The discovered floppy path is "
                                            "incorrect")));
    EXPECT_EQ(3, floppyInserts());
    EXPECT_FALSE(resource(kFloppyMedia).value("Inserted").toBool());
    EXPECT_FALSE(QFileInfo::exists(signatureFolder() + QStringLiteral("/signer.pub")));
}

// Killed while its eject is held unanswered, the floppy it inserted still
// in and mounted; the next stage run ejects that one, stages from a floppy of
// its own and ejects that too: nothing is left inserted or mounted. A floppy
// that the console inserted and the host mounted stays where it is.
TEST_F(ConfigureStage, AFloppyOfACutOffStageRunIsEjectedByTheNextRunAndAnotherOneIsLeftAlone)
{
    const QString image = signatureFloppy();
    seedTask(image);
    kelsim->post("/redfishfaults", QJsonObject{{"drop", true}, {"method", "PATCH"},
                                               {"path", QString::fromLatin1(kFloppyMedia)}, {"after", 1}});
    QProcess cut;
    cut.setWorkingDirectory(sandbox->root());
    cut.start(binary, {QStringLiteral("/configure"), QStringLiteral("stage")});
    ASSERT_TRUE(cut.waitForStarted(10000));
    QElapsedTimer t;
    t.start();
    while (!kelsim->get("/redfishfaults").isEmpty() && cut.state() != QProcess::NotRunning && t.elapsed() < 60000)
        cut.waitForFinished(20);
    const bool held = cut.state() != QProcess::NotRunning;
    cut.kill();
    cut.waitForFinished(10000);
    kelsim->request("DELETE", "/redfishfaults");
    ASSERT_TRUE(held) << qPrintable(logText().right(4000));
    ASSERT_TRUE(resource(kFloppyMedia).value("Inserted").toBool());
    ASSERT_TRUE(read(mountTable).contains(floppyFolder.toUtf8()));

    const OxuRun next = run({QStringLiteral("/configure"), QStringLiteral("stage")});
    ASSERT_TRUE(next.finished);
    EXPECT_EQ(0, next.exitCode) << next.out.constData() << qPrintable(logText().right(4000));
    EXPECT_EQ(ConfigureMaterial::get().signature, read(signatureFolder() + QStringLiteral("/biosActuatorZIP.sig")));
    EXPECT_FALSE(resource(kFloppyMedia).value("Inserted").toBool());
    EXPECT_FALSE(read(mountTable).contains(floppyFolder.toUtf8())) << read(mountTable).constData();

    // Inserted by the console, not by a run of ours: used and left in.
    int status = 0;
    kelsim->request("PATCH", kFloppyMedia, QJsonObject{{"Image", QStringLiteral("http://images.test") + image}},
                    &status);
    ASSERT_LT(status, 300);
    ASSERT_TRUE(read(mountTable).contains(floppyFolder.toUtf8()));
    const OxuRun beside = run({QStringLiteral("/configure"), QStringLiteral("stage")});
    EXPECT_EQ(0, beside.exitCode) << beside.out.constData();
    EXPECT_TRUE(resource(kFloppyMedia).value("Inserted").toBool());
    EXPECT_TRUE(read(mountTable).contains(floppyFolder.toUtf8()));
}

}  // namespace
}  // namespace oxutest
