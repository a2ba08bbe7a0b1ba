// Processor queries and virtual media against kelsim, and the TPM state from
// the host's SMBIOS table.
#include "tests/src/ris/ris_fixture.h"
#include "tests/support/db_lock.h"

#include "tests/zqsrv/smbios_fixture.h"
#include "zqsrv/security/credentials.h"
#include "zqsrv/sysutil/smbios.h"

#include "common/src/global.h"

#include <QDateTime>
#include <QFileInfo>
#include <QJsonDocument>
#include <functional>
#include <memory>
#include <new>
#include <stdexcept>

using namespace oxutest;

namespace {

// Drives a CRISAdapter against a simulated processor and checks what its queries return, from
// firmware version and diagnosis text to media mounts and downloads. A test starts the simulator
// with a JSON profile, builds an adapter, calls it, and compares the returned values or the
// requests the simulator recorded. Tests that start several processors in turn call restart()
// after each one, because the host library keeps state for the whole process and would carry it
// into the next case. The TPM test needs no simulator: it writes an SMBIOS table and has the
// process-wide reader load it.
class QueryTest : public RisTest {};

// Each case its own processor; the host library's module state starts over.
void restart(RisTest& t, std::unique_ptr<Kelsim>& kelsim, Sandbox& sandbox)
{
    (void)t;
    // The simulator goes before its folder, so that no running instance still uses the files being
    // removed.
    kelsim.reset();
    QDir(sandbox.path("kelsim")).removeRecursively();
    // Initializations are counted, so one terminate call may not be enough; the loop ends once the
    // count is down to zero.
    while (zqsrv::chif::initCount() > 0)
        ChifTerminate();
    zqsrv::chifsec::resetForTests();
    // A remembered generation would be wrong for the next processor: the version test moves from
    // generation 4 to 5 within one process.
    Kel::s_Generation = 0;
}

// A generation-5 processor secures its channels: the profile of the secured tests.
QJsonObject secured(int securityState)
{
    // Firmware 1.10 lies below the 2.30 minimum, yet the version test expects check result 0 for
    // this profile, so the minimum does not hold for generation 5. The security state is the
    // caller's: 5 reads as "FIPS" and 4 as "High Security".
    return QJsonObject{
        {"generation", 5},
        {"firmware", QJsonObject{{"major", 1}, {"minor", 10}}},
        {"securityState", securityState},
        {"security", QJsonObject{{"certificate", testCert("proc.pem")},
                                 {"key", testCert("proc.key")},
                                 {"clientCa", testCert("testca.pem")},
                                 {"keyAgreement", "any"}}},
    };
}

// Tests with a secured profile call this after startKelsim() and before building the adapter, so
// the login is in place before the adapter's first call.
void usePassword()
{
    ZQSRV_CREDENTIALS c;
    c.CredentialType = ZQSRV_CRED_USER_PASSWORD;
    // The library's struct has non-const pointers, hence the casts on the fixture's constant
    // strings.
    c.pszUserName = const_cast<char*>(kUser);
    c.pszPassword = const_cast<char*>(kPassword);
    ChifUseCredentials(&c);
}

// The rows sit on both sides of the minimum: 2.30 gives check result 0 and 2.29 gives 24. The
// second row also sets securityState 4 on generation 4 and still expects "Production", while the
// same value on generation 5 reads "High Security".
TEST_F(QueryTest, TheVersionMinimumAndTheSecurityStateBothWays)
{
    sandbox->set(HostKey::HostLibCaFiles, QStringList{testCert("testca.pem")});
    struct Case {
        QJsonObject profile;
        int generation;
        float version;
        int versionCheck;
        const char* state;
    } cases[] = {
        {{{"firmware", QJsonObject{{"major", 2}, {"minor", 30}}}}, 4, 2.30f, 0, "Production"},
        {{{"firmware", QJsonObject{{"major", 2}, {"minor", 29}}}, {"securityState", 4}}, 4, 2.29f, 24, "Production"},
        {secured(5), 5, 1.10f, 0, "FIPS"},
        {secured(4), 5, 1.10f, 0, "High Security"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.state);
        startKelsim(c.profile);
        if (c.generation == 5)
            usePassword();
        auto a = adapter(true, false);
        int generation = 0;
        float version = 0;
        ASSERT_EQ(0, a->getKelFirmwareVersion(generation, version));
        EXPECT_EQ(c.generation, generation);
        // The minor number counts as hundredths: major 2 and minor 30 make 2.30, major 1 and minor
        // 10 make 1.10. Such values have no exact binary form, so the comparison allows for
        // rounding.
        EXPECT_FLOAT_EQ(c.version, version);
        EXPECT_EQ(c.versionCheck, a->KelversionAndUDCcheck());
        QString state;
        EXPECT_EQ(0, a->getSecurityStatus(state));
        EXPECT_EQ(QString::fromLatin1(c.state), state);
        restart(*this, kelsim, *sandbox);
    }
}

// One cause per row: firmware too old, driver missing, nothing identifiable, security mode too
// high. The third row has a driver and the default profile, so the general "Communication to Kel
// failed." is what remains.
TEST_F(QueryTest, TheDiagnosisNamesWhyTheProcessorCannotBeUsed)
{
    sandbox->pointCommandsAt(Sandbox::sourceDir() + "/sim/hosttools");
    sandbox->set(HostKey::HostLibCaFiles, QStringList{testCert("testca.pem")});
    struct Case {
        QJsonObject profile;
        bool driver;
        const char* start;
    } cases[] = {
        {{{"firmware", QJsonObject{{"major", 2}, {"minor", 29}}}}, true,
         "Current Kel version is less than v2.30. Upgrade Kel firmware to v2.30 or higher"},
        {{}, false, "Kel Channel Interface Driver is not installed"},
        {{}, true, "Communication to Kel failed."},
        {secured(5), true, "Kel is in a higher security mode."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        QDir().mkpath(sandbox->path("hosttools"));
        QFile vibs(sandbox->path("hosttools/esxcli.vibs"));
        // Truncating matters because the sandbox outlives the round: the first row writes "kel",
        // and the second must find an empty list to count as a host without the driver.
        ASSERT_TRUE(vibs.open(QIODevice::WriteOnly | QIODevice::Truncate));
        if (c.driver)
            vibs.write("kel\n");
        vibs.close();
        startKelsim(c.profile);
        // Only the profiles made by secured() have a "security" object; the other rows run without
        // credentials.
        if (c.profile.contains("security"))
            usePassword();
        auto a = adapter(true, false);
        try {
            a->KelversionAndUDCcheckMessaging();
            // FAIL() returns from the test body, so a row that does not throw also ends the rows
            // after it.
            FAIL();
        } catch (const std::runtime_error& e) {
            // Position 0 means the message begins with the expected text; whatever follows it is
            // left open.
            EXPECT_EQ(0u, std::string(e.what()).find(c.start)) << e.what();
        }
        restart(*this, kelsim, *sandbox);
    }
}

// What this process already saw fail is named, even where the driver probe
// would fail too; the driver is named only when nothing else went wrong.
TEST_F(QueryTest, TheDiagnosisNamesTheFailureThisProcessSaw)
{
    sandbox->pointCommandsAt(Sandbox::sourceDir() + "/sim/hosttools");
    // A short pause and deadline keep the locked database case from holding up the test.
    sandbox->set(HostKey::DatabaseBusyPause, 10);
    sandbox->set(HostKey::DatabaseBusyDeadline, 200);
    CGlobal::setDatabase();
    const QString defaults = installRoot + "/schemas/OXU.json";
    // Declared outside the table because the lambda that fills it captures it by reference.
    std::unique_ptr<DatabaseLockHolder> lock;
    const struct {
        const char* name;
        std::function<void(CRISAdapter&)> fail;
        QString start;
    } cases[] = {
        {"a login answered 401",
         [](CRISAdapter& a) {
             a.setKelCredentials(kUser, "wrong");
             QByteArray reply;
             EXPECT_EQ(RC_HTTP_401, a.performRIScalls("rawget", "/redfish/v1/Systems/1/", reply, CHIntent()));
         },
         "Kel refused the login"},
        {"a missing installed defaults document",
         [&](CRISAdapter& a) {
             // A failed ASSERT inside a lambda leaves the lambda, not the test. The file is
             // renamed back before the diagnosis is asked for, so the message has to come from the
             // remembered failure and not from a new look at the disk.
             ASSERT_TRUE(QFile::rename(defaults, defaults + ".away"));
             CZQToolsNS root;
             EXPECT_NE(RC_OK, a.initZQToolsNS(root));
             ASSERT_TRUE(QFile::rename(defaults + ".away", defaults));
         },
         "The installed file " + QDir::cleanPath(defaults) + " is missing"},
        {"a locked database",
         [&](CRISAdapter& a) {
             QString key(64, QLatin1Char('a'));
             ASSERT_TRUE(CGlobal::writeToFile(key, CHostSettings::text(HostKey::AesKeyFile)));
             lock = std::make_unique<DatabaseLockHolder>(CHostSettings::text(HostKey::DatabaseFile));
             ASSERT_TRUE(lock->held());
             a.readKelCredentials();
             lock.reset();
         },
         "The local database is busy or damaged"},
        {"nothing", [](CRISAdapter&) {}, "Kel Channel Interface Driver is not installed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        startKelsim();
        auto a = adapter(true, false);
        // The file and the lock are back to normal when this returns. The "nothing" row comes last
        // on purpose: if a failure from the three rows before it were still remembered, its
        // message would replace the driver text. No driver list is written in this test.
        c.fail(*a);
        try {
            a->KelversionAndUDCcheckMessaging();
            FAIL();
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(0, QString::fromUtf8(e.what()).indexOf(c.start)) << e.what();
        }
        restart(*this, kelsim, *sandbox);
    }
}

TEST_F(QueryTest, CertificateLoginFlagsAndTheClock)
{
    startKelsim();
    auto a = adapter();
    // Both start as true, so reading false afterwards proves that the call wrote them.
    bool login = true, strict = true;
    ASSERT_EQ(0, a->getCACStatus(login, strict));
    EXPECT_FALSE(login);
    EXPECT_FALSE(strict);
    ASSERT_EQ(200, put("/redfish/v1/Managers/1/SecurityService/CertificateAuthentication/",
                       QJsonObject{{"CertificateLoginEnabled", true}}));
    ASSERT_EQ(0, a->getCACStatus(login, strict));
    EXPECT_TRUE(login);
    EXPECT_FALSE(strict) << "absent reads false";

    const QDateTime clock = QDateTime::fromString(a->getKelTime(), Qt::ISODate);
    ASSERT_TRUE(clock.isValid());
    // The difference may go either way, and two minutes leave room for a slow run.
    EXPECT_LT(qAbs(clock.secsTo(QDateTime::currentDateTimeUtc())), 120);
    ASSERT_EQ(200, put("/redfish/v1/Managers/1/DateTime/", QJsonObject{{"DateTime", "2027-01-02T03:04:05Z"}}));
    EXPECT_EQ("2027-01-02T03:04:05Z", a->getKelTime());
    // First a body without DateTime, then an explicit null: the processor must still count as
    // accessible when its clock cannot be read.
    ASSERT_EQ(200, put("/redfish/v1/Managers/1/DateTime/", QJsonObject{{"Name", "no clock"}}));
    kelsim->request("PATCH", "/redfish/v1/Managers/1/DateTime/", QJsonObject{{"DateTime", QJsonValue()}});
    EXPECT_TRUE(a->isKELAccessible());
}

TEST_F(QueryTest, TheTpmStateComesFromTheSmbiosTable)
{
    // Bit 0x01 alone must give 0 from tpmCheck() and bit 0x02 alone must give 1.
    for (uint8_t bits : {uint8_t(0x01), uint8_t(0x02)}) {
        SCOPED_TRACE(bits);
        SmbiosImage image;
        image.addTpm(bits);
        ASSERT_TRUE(image.write(sandbox->sandboxed(CHostSettings::info(HostKey::SmbiosFile).defaultValue.toString())));
        // The process-wide reader loads once; start it over for this table.
        zqsrv::SMBios.~SMBIOS();
        // Placement new rebuilds the global in its own storage, so existing references to it stay
        // valid and the destructor that runs at exit finds a live object.
        new (&zqsrv::SMBios) zqsrv::SMBIOS();
        ASSERT_TRUE(zqsrv::SMBios.Load());
        CRISAdapter a(appDir, false, true);
        EXPECT_EQ(bits == 0x01 ? 0 : 1, a.tpmCheck());
    }
}

// Starts a processor with the default profile before the test body, which QueryTest leaves to its
// cases because their profiles differ.
class MediaTest : public RisTest {
protected:
    void SetUp() override
    {
        RisTest::SetUp();
        startKelsim();
    }
};

TEST_F(MediaTest, InsertReportEjectAndTheBusyRefusal)
{
    auto a = adapter();
    EXPECT_FALSE(a->isMediaMounted("DVD"));
    // Taken after the first isMediaMounted() call, so the requests that look up the media path are
    // not counted below.
    const int from = requests().size();
    ASSERT_EQ(0, a->mountISOViaKEL("http://host/bundle.iso", "DVD"));
    const QJsonArray sent = requests();
    const QJsonObject patch = sent.last().toObject();
    EXPECT_EQ("/redfish/v1/Managers/1/VirtualMedia/2/", patch.value("path").toString());
    const QJsonObject expected{{"Image", "http://host/bundle.iso"},
                               {"Oem", QJsonObject{{"Zqx", QJsonObject{{"BootOnNextServerReset", false}}}}}};
    // Compared as parsed objects, so key order does not matter. A DVD carries the boot flag,
    // explicitly false; the floppy further down sends the image alone.
    EXPECT_EQ(expected, QJsonDocument::fromJson(patch.value("body").toString().toUtf8()).object());
    // The path was remembered: only the PATCH went out.
    EXPECT_EQ(1, sent.size() - from);
    // Lower case here and upper case at the mount: the media type is matched without regard to
    // case.
    EXPECT_TRUE(a->isMediaMounted("dvd"));

    ASSERT_EQ(0, a->disMountISO("DVD"));
    // Ejecting writes a null image to the same resource instead of using a request of its own.
    EXPECT_EQ("{\"Image\":null}", requests().last().toObject().value("body").toString());
    EXPECT_FALSE(a->isMediaMounted("DVD"));

    ASSERT_EQ(0, a->mountISOViaKEL("http://host/cfg.img", "Floppy"));
    EXPECT_EQ("{\"Image\":\"http://host/cfg.img\"}", requests().last().toObject().value("body").toString());
    EXPECT_EQ("/redfish/v1/Managers/1/VirtualMedia/1/", requests().last().toObject().value("path").toString());

    // A busy refusal has its own result code. The plain 400 that follows must stay RC_HTTP_400, so
    // callers can tell "too many connections" from other refusals. Its count of 3 covers the
    // repeated attempts.
    kelsim->post("/mediafaults", QJsonObject{{"busy", true}});
    EXPECT_EQ(RC_VIRTUAL_MEDIA_MAX_CONNECTIONS, a->mountISOViaKEL("http://host/bundle.iso", "DVD"));
    fault({{"status", 400}, {"count", 3}});
    kelsim->post("/mediafaults", QJsonObject{{"busy", false}});
    EXPECT_EQ(RC_HTTP_400, a->mountISOViaKEL("http://host/bundle.iso", "DVD"));
}

TEST_F(MediaTest, NoMediaOfTheTypeSendsNoPatch)
{
    auto a = adapter();
    const int from = requests().size();
    EXPECT_EQ(RC_FAILURE, a->mountISOViaKEL("http://host/x.iso", "Tape"));
    // Looking for the media may take several reads; what must not appear is a write.
    for (const QString& c : calls(from))
        EXPECT_TRUE(c.startsWith("GET")) << c.toStdString();
    // The text has to match the log message letter by letter, spelling included.
    EXPECT_TRUE(logged("Not able to retreive the virtual media path"));
}

}  // namespace

namespace {

TEST_F(QueryTest, AComponentIsDownloadedFromTheRepository)
{
    const QString repo = sandbox->path("repo");
    QDir().mkpath(repo);
    QFile component(repo + "/fw-1.2.fwpkg");
    ASSERT_TRUE(component.open(QIODevice::WriteOnly));
    const QByteArray bytes(10000, 'c');
    component.write(bytes);
    // Closing flushes the bytes to disk before the simulator starts serving the folder.
    component.close();
    startKelsim({{"repository", repo}});
    auto a = adapter();
    const QString dest = sandbox->path("fw-1.2.fwpkg");
    ASSERT_EQ(0, a->executeDownloadCommand("fw-1.2.fwpkg", dest, false));
    QFile got(dest);
    ASSERT_TRUE(got.open(QIODevice::ReadOnly));
    EXPECT_EQ(bytes, got.readAll());
    // A component the repository lacks must fail and be named in the log, not pass as an empty
    // download.
    EXPECT_EQ(RC_FAILURE, a->executeDownloadCommand("missing.fwpkg", sandbox->path("missing"), false));
    EXPECT_TRUE(logged("Error while downloading component missing.fwpkg from repository"));
}

}  // namespace
