// The channel security layer against the simulated processor: key agreement,
// logins, protected packets and the refusals, on the strict certificate path.
#include "tests/zqsrv/kelsim_test.h"

#include "zqsrv/channel/chif.h"
#include "zqsrv/channel/chif_internal.h"
#include "zqsrv/channel/chifwire.h"
#include "zqsrv/security/chifsec.h"
#include "zqsrv/security/credentials.h"

#include <QJsonArray>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

using oxutest::Kelsim;

namespace {



// A processor of generation 5 with a CA-signed certificate and two users.
QJsonObject profile(const QJsonObject& extra = QJsonObject(), const char* certName = "proc")
{
    QJsonObject o{
        {QStringLiteral("generation"), 5},
        {QStringLiteral("firmware"), QJsonObject{{QStringLiteral("major"), 1}, {QStringLiteral("minor"), 50}}},
        {QStringLiteral("securityState"), 4},
        {QStringLiteral("channels"), 4},
        {QStringLiteral("security"),
         QJsonObject{{QStringLiteral("certificate"), oxutest::testCert(certName) + QStringLiteral(".pem")},
                     {QStringLiteral("key"), oxutest::testCert(certName) + QStringLiteral(".key")},
                     {QStringLiteral("clientCa"), oxutest::testCert("testca.pem")},
                     {QStringLiteral("keyAgreement"), QStringLiteral("any")}}},
        {QStringLiteral("users"),
         QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("admin")},
                                {QStringLiteral("password"), QStringLiteral("s3cret-pass")},
                                {QStringLiteral("privileges"), 0x1F}}}},
    };
    // The merge is shallow: an extra key replaces the whole top-level value. A test that passes
    // its own security object must therefore repeat certificate and key, and it loses clientCa and
    // the "any" key agreement. Passing only securityState leaves all the rest in place.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        o.insert(it.key(), it.value());
    return o;
}

// Tests run in a fixed order: start() brings up the simulator and the library, credentials are
// set, ChifCreate opens the channel and probe() sends the first covered request. Key agreement and
// login failures surface in that first probe, not in ChifCreate, so the tests expect 0 from the
// create even where the session is to be refused.
class ChifSecKelsimTest : public oxutest::KelsimChannelTest {
protected:
    void SetUp() override
    {
        KelsimChannelTest::SetUp();
        sandbox->set(HostKey::ChifDefaultRecvTimeout, 3000);
        // The strict path: the processor's certificate must chain to the test CA.
        sandbox->set(HostKey::HostLibCaFiles, QStringList{oxutest::testCert("testca.pem")});
        // With 0 a self-signed certificate is refused with EACCES.
        // CertificatesOutsideTheTrustedChain sets this to 1 for some of its rows.
        sandbox->set(HostKey::HostLibAllowUnverifiedCert, 0);
    }

    void endChannels() override
    {
        // A test that has closed its channel itself sets the pointer to null, and this check then
        // skips the second close. The library's channel is closed before the base class does its
        // own part.
        if (channel)
            ChifClose(channel);
        channel = nullptr;
        KelsimChannelTest::endChannels();
    }

    void start(const QJsonObject& p)
    {
        // The simulator must be up before the library is initialised. If it does not start, its
        // output goes into the failure message and the ASSERT leaves this helper before
        // ChifInitialize; ASSERT macros need a function that returns void.
        ASSERT_TRUE(kelsim->start(p)) << kelsim->output().constData();
        ChifInitialize(nullptr);
    }

    void usePassword(const char* user, const char* password)
    {
        ZQSRV_CREDENTIALS c;
        c.CredentialType = ZQSRV_CRED_USER_PASSWORD;
        // The record's fields are plain char*, so the const is cast away. The tests pass string
        // literals, which must not be written through these pointers.
        c.pszUserName = const_cast<char*>(user);
        c.pszPassword = const_cast<char*>(password);
        ASSERT_EQ(0, ChifUseCredentials(&c));
    }

    // A SMIF request that the protection covers (answered by kelsim's probe).
    int probe()
    {
        // The result is the status of the exchange itself: 0, or an errno value such as EACCES or
        // EPIPE. On a fresh channel this call also brings about the key agreement and the login,
        // so one probe tests the whole path.
        auto request = packet(chifwire::kCmdCredentialsProbe, 0x1234);
        unsigned char reply[64] = {};
        return ChifPacketExchange(channel, request.data(), reply, sizeof reply);
    }

    int sessionKey(unsigned char* key)
    {
        // The length goes in as the room in the buffer. 32 is the least that is accepted: the
        // packet tests get ERANGE for 31.
        int length = 32;
        return ChifGetSessionKey(channel, key, &length);
    }

    bool traced(const char* event) { return !kelsim->events(QLatin1String(event)).isEmpty(); }

    HCHANNEL channel = nullptr;
};

TEST_F(ChifSecKelsimTest, RsaKeyAgreementAndPasswordLoginYieldASessionKey)
{
    // This security object replaces the one from profile() and narrows the processor to RSA, so a
    // session can only come about through that agreement.
    start(profile(QJsonObject{{QStringLiteral("security"),
                               QJsonObject{{QStringLiteral("certificate"), oxutest::testCert("proc.pem")},
                                           {QStringLiteral("key"), oxutest::testCert("proc.key")},
                                           {QStringLiteral("keyAgreement"), QStringLiteral("RSA")}}}}));
    usePassword("admin", "s3cret-pass");
    ASSERT_EQ(0, ChifCreate(&channel));
    EXPECT_EQ(0, probe());
    unsigned char key[32] = {};
    ASSERT_EQ(0, sessionKey(key));
    // The buffer starts zeroed, so a first byte other than zero shows that the call wrote a key
    // into it.
    EXPECT_NE(0, key[0]);
    unsigned privileges = 0;
    EXPECT_EQ(0, ChifGetUserPrivileges(&privileges));
    // 0x1F is the mask that profile() gives this user, so the value has come back from the
    // processor with the login.
    EXPECT_EQ(0x1Fu, privileges);
    EXPECT_EQ(0, ChifVerifyCredentials());
    EXPECT_EQ(1, ChifHasCredentials());
    EXPECT_EQ(3, ChifGetSecuritySupport());  // security state 4: required

    // Every covered request and reply went protected; the password never in clear.
    bool sawLogin = false;
    // The "in" events are the requests as the simulator received them, so these checks look at the
    // bytes on the wire and not at the library's own view.
    for (const QJsonValue& v : kelsim->events(QStringLiteral("in"))) {
        const QJsonObject e = v.toObject();
        if (e.value(QStringLiteral("cmd")).toInt() == chifwire::kCmdLogin) {
            sawLogin = true;
            // The length field must count the protection as well as the login request. The size
            // tests show what it adds: a packet of 4048 bytes goes out as 4096.
            EXPECT_EQ(chifwire::kLoginRequestSize + chifwire::kProtectionOverhead,
                      e.value(QStringLiteral("lengthField")).toInt());
            // Bit 0 of the flags marks a protected packet; the other bits are masked off and not
            // compared.
            EXPECT_EQ(1, e.value(QStringLiteral("flags")).toInt() & 1);
            // The trace holds the packet as hex text, so it is decoded first. A search in the hex
            // itself could never find letters such as "m" or "n" and would pass whatever was sent.
            EXPECT_FALSE(QByteArray::fromHex(e.value(QStringLiteral("hex")).toString().toLatin1()).contains("admin"));
        }
    }
    // Without this the loop would also pass if no login had been traced at all.
    EXPECT_TRUE(sawLogin);
    EXPECT_FALSE(traced("session-refused"));
}

// FORCE_ECDHE makes the library choose ECDHE, and the processor's keyAgreement is set to match.
// The variable belongs to the whole process, so it is set before start() and removed at the end,
// or later tests would inherit it.
TEST_F(ChifSecKelsimTest, ForcedEcdheAgreementYieldsASessionKey)
{
    ::setenv("FORCE_ECDHE", "1", 1);
    // The processor takes only ECDHE here: an RSA attempt would be refused.
    start(profile(QJsonObject{{QStringLiteral("security"),
                               QJsonObject{{QStringLiteral("certificate"), oxutest::testCert("proc.pem")},
                                           {QStringLiteral("key"), oxutest::testCert("proc.key")},
                                           {QStringLiteral("keyAgreement"), QStringLiteral("ECDHE")}}}}));
    usePassword("admin", "s3cret-pass");
    ASSERT_EQ(0, ChifCreate(&channel));
    EXPECT_EQ(0, probe());
    unsigned char key[32] = {};
    EXPECT_EQ(0, sessionKey(key));
    EXPECT_NE(0, key[0]);
    ::unsetenv("FORCE_ECDHE");
}

TEST_F(ChifSecKelsimTest, TheKeyDerivationLabelAndContextComeFromTheSettingsAndMustMatchTheProcessor)
{
    ::setenv("FORCE_ECDHE", "1", 1);
    // The context is the same on both sides in both rows, so the label alone decides. With
    // different labels the two sides derive different keys from one shared secret, and what one
    // protects the other cannot open.
    struct Case {
        const char* name;
        const char* hostLabel;
        const char* processorLabel;
        bool agrees;
    } cases[] = {
        {"both moved", "Site-KDF", "Site-KDF", true},
        {"only the processor moved", "SMIF-KDF", "Site-KDF", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The host takes its label and context from the sandbox settings, the processor takes its
        // own from the profile below. The two have to be kept equal by hand.
        sandbox->set(HostKey::HostLibKdfLabel, QString::fromLatin1(c.hostLabel));
        sandbox->set(HostKey::HostLibKdfContext, QStringLiteral("SiteChannelKey"));
        start(profile(QJsonObject{
            {QStringLiteral("security"),
             QJsonObject{{QStringLiteral("certificate"), oxutest::testCert("proc.pem")},
                         {QStringLiteral("key"), oxutest::testCert("proc.key")},
                         {QStringLiteral("keyAgreement"), QStringLiteral("ECDHE")},
                         {QStringLiteral("kdfLabel"), QString::fromLatin1(c.processorLabel)},
                         {QStringLiteral("kdfContext"), QStringLiteral("SiteChannelKey")}}}}));
        usePassword("admin", "s3cret-pass");
        ASSERT_EQ(0, ChifCreate(&channel));
        if (c.agrees)
            EXPECT_EQ(0, probe());
        else
            EXPECT_NE(0, probe());
        restartKelsim();
    }
    ::unsetenv("FORCE_ECDHE");
}

// The reverse of the forced ECDHE test: the library insists on ECDHE while the processor takes
// only RSA, so no agreement is possible.
TEST_F(ChifSecKelsimTest, RefusedKeyAgreementClosesTheChannel)
{
    ::setenv("FORCE_ECDHE", "1", 1);
    start(profile(QJsonObject{{QStringLiteral("security"),
                               QJsonObject{{QStringLiteral("certificate"), oxutest::testCert("proc.pem")},
                                           {QStringLiteral("key"), oxutest::testCert("proc.key")},
                                           {QStringLiteral("keyAgreement"), QStringLiteral("RSA")}}}}));
    EXPECT_EQ(0, ChifHasCredentials());  // generation 5 and no credentials yet
    usePassword("admin", "s3cret-pass");
    ASSERT_EQ(0, ChifCreate(&channel));
    // The agreement's command status is 8 in the layer, 32 from the preparation.
    EXPECT_EQ(EPIPE, probe());
    // A channel number of -1 shows that the failure closed the channel, although the test still
    // holds the handle. A refused agreement gives EPIPE, whereas a refused password gives EACCES.
    EXPECT_EQ(-1, zqsrv::chif::channelNumber(channel));
    ::unsetenv("FORCE_ECDHE");
}

TEST_F(ChifSecKelsimTest, CnsaStateNeedsFirmwareOnePointFortyAndUsesEcdhe)
{
    // The two rows sit on either side of the limit: firmware 1.39 is refused and 1.40 passes. The
    // firmware object replaces the default 1.50 as a whole, so the major number has to be given
    // again.
    struct Case {
        int minor;
        int expected;
    };
    for (const Case& c : {Case{39, EACCES}, Case{40, 0}}) {
        SCOPED_TRACE(c.minor);
        // An EC certificate, as a CNSA processor carries; it takes only ECDHE.
        start(profile(QJsonObject{{QStringLiteral("securityState"), 6},
                                  {QStringLiteral("firmware"), QJsonObject{{QStringLiteral("major"), 1},
                                                                          {QStringLiteral("minor"), c.minor}}}},
                      "proc-ec"));
        usePassword("admin", "s3cret-pass");
        ASSERT_EQ(0, ChifCreate(&channel));
        EXPECT_EQ(c.expected, probe());
        // No certificate request may have reached the processor in the refused row. The decision
        // thus falls on the security state and firmware version, before any key agreement begins.
        if (c.expected != 0) {
            for (const QJsonValue& v : kelsim->events(QStringLiteral("in")))
                EXPECT_NE(chifwire::kCmdGetCertificate, v.toObject().value(QStringLiteral("cmd")).toInt());
        }
        restartKelsim();
    }
}

TEST_F(ChifSecKelsimTest, WrongPasswordIsRefusedAndTheChannelClosed)
{
    start(profile());
    usePassword("admin", "not-the-password");
    ASSERT_EQ(0, ChifCreate(&channel));
    // The refused login ends the channel, and the later ChifVerifyCredentials reports the same
    // EACCES instead of a stale success.
    EXPECT_EQ(EACCES, probe());
    EXPECT_EQ(-1, zqsrv::chif::channelNumber(channel));
    EXPECT_EQ(EACCES, ChifVerifyCredentials());
}

TEST_F(ChifSecKelsimTest, FlippedTagIsRefusedAndStillAdvancesTheCounter)
{
    start(profile());
    usePassword("admin", "s3cret-pass");
    ASSERT_EQ(0, ChifCreate(&channel));
    ASSERT_EQ(0, probe());
    // The starting values are read after a good probe, because the login is itself a protected
    // packet and has already moved the counters.
    uint32_t sendBefore = 0, recvBefore = 0;
    ASSERT_TRUE(zqsrv::chifsec::ivCounters(channel, &sendBefore, &recvBefore));

    // The fault spoils the tag of one reply. The last probe succeeds without the fault being taken
    // back.
    kelsim->post("/faults", QJsonObject{{QStringLiteral("corruptTag"), true}});
    EXPECT_EQ(EACCES, probe());
    uint32_t send = 0, recv = 0;
    ASSERT_TRUE(zqsrv::chifsec::ivCounters(channel, &send, &recv));
    EXPECT_EQ(sendBefore + 1, send);
    // The receive counter has to move even though the reply was thrown away. The processor has
    // already used that IV, so a host that stayed behind would fail to open the replies that
    // follow.
    EXPECT_EQ(recvBefore + 1, recv);
    // Both sides moved on together: the next exchange opens cleanly.
    EXPECT_EQ(0, probe());
}

TEST_F(ChifSecKelsimTest, ReplayedRequestIsRefused)
{
    start(profile());
    usePassword("admin", "s3cret-pass");
    ASSERT_EQ(0, ChifCreate(&channel));
    ASSERT_EQ(0, probe());
    // The replay takes place on the simulator's side: the host's probe still returns 0, and the
    // outcome can be read only from the trace. The last probe then shows that the refused copy did
    // not put the two counters out of step.
    kelsim->post("/faults", QJsonObject{{QStringLiteral("replay"), true}});
    EXPECT_EQ(0, probe());
    EXPECT_TRUE(traced("replay-refused"));
    EXPECT_FALSE(traced("replay-accepted"));
    EXPECT_EQ(0, probe());
}

TEST_F(ChifSecKelsimTest, RequestsWithoutASessionAreRefused)
{
    start(profile());
    ZQSRV_CREDENTIALS none;
    none.CredentialType = ZQSRV_CRED_NONE;
    ASSERT_EQ(0, ChifUseCredentials(&none));
    ASSERT_EQ(0, ChifCreate(&channel));
    // The "session-refused" event shows that the request did reach the processor and was turned
    // down there, not held back by the host. As there was no login, asking for the session key
    // gives EOPNOTSUPP.
    EXPECT_EQ(EACCES, probe());
    EXPECT_TRUE(traced("session-refused"));
    unsigned char key[32];
    EXPECT_EQ(EOPNOTSUPP, sessionKey(key));
}

TEST_F(ChifSecKelsimTest, CertificateLoginYieldsASessionKey)
{
    start(profile());
    ZQSRV_CREDENTIALS c;
    c.CredentialType = ZQSRV_CRED_CERTIFICATE;
    // The record stores bare pointers into these two arrays, so they are named variables that live
    // on past the ChifUseCredentials call. A temporary would leave the pointers dangling.
    const QByteArray certFile = QFile::encodeName(oxutest::testCert("client.pem"));
    const QByteArray keyFile = QFile::encodeName(oxutest::testCert("client.key"));
    c.pszCertificateFile = const_cast<char*>(certFile.constData());
    c.pszPrivateKeyFile = const_cast<char*>(keyFile.constData());
    ASSERT_EQ(0, ChifUseCredentials(&c));
    ASSERT_EQ(0, ChifCreate(&channel));
    EXPECT_EQ(0, probe());
    unsigned char key[32] = {};
    EXPECT_EQ(0, sessionKey(key));
    unsigned privileges = 0;
    EXPECT_EQ(0, ChifGetUserPrivileges(&privileges));
    // A certificate login comes back with all 31 low bits set, not with the 0x1F that belongs to
    // the password user in profile().
    EXPECT_EQ(0x7FFFFFFFu, privileges);
}

TEST_F(ChifSecKelsimTest, CertificatesOutsideTheTrustedChain)
{
    // The allow setting reaches only so far: it lets the self-signed certificate through, but
    // "stranger" is refused even with 1.
    struct Case {
        const char* certificate;
        int allow;
        int expected;
    };
    const Case cases[] = {
        {"selfsigned", 0, EACCES},
        {"selfsigned", 1, 0},  // allowed by the setting: a warning, then on
        {"default", 0, EACCES},
        {"stranger", 1, EACCES},  // signed by an authority nobody trusts
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.certificate);
        // The setting outlives a row, so each row writes its own value. Otherwise the 1 of the
        // second row would still hold for the "default" certificate.
        sandbox->set(HostKey::HostLibAllowUnverifiedCert, c.allow);
        start(profile(QJsonObject(), c.certificate));
        usePassword("admin", "s3cret-pass");
        ASSERT_EQ(0, ChifCreate(&channel));
        EXPECT_EQ(c.expected, probe());
        // When the certificate is refused, no login request may appear in the trace: the
        // credentials must not go to a processor that has not proved itself.
        if (c.expected != 0) {
            for (const QJsonValue& v : kelsim->events(QStringLiteral("in")))
                EXPECT_NE(chifwire::kCmdLogin, v.toObject().value(QStringLiteral("cmd")).toInt());
        }
        restartKelsim();
    }
}

TEST_F(ChifSecKelsimTest, PacketSizeLimitOnASecuredChannel)
{
    start(profile());
    usePassword("admin", "s3cret-pass");
    ASSERT_EQ(0, ChifCreate(&channel));
    ASSERT_EQ(0, probe());
    // One byte decides: 4049 plus 48 bytes of protection is 4097, over the 4096 limit, while 4048
    // fills it exactly. The refusal leaves the channel usable, as the second packet goes out over
    // it.
    auto big = packet(chifwire::kCmdCredentialsProbe, 0x2222, 4049);
    unsigned char reply[64];
    EXPECT_EQ(EINVAL, ChifPacketExchange(channel, big.data(), reply, sizeof reply));
    auto fits = packet(chifwire::kCmdCredentialsProbe, 0x2223, 4048);
    EXPECT_EQ(0, ChifPacketExchange(channel, fits.data(), reply, sizeof reply));
    // A traced length of 4096 shows that the largest packet really arrived at full size,
    // protection included.
    bool sawFull = false;
    for (const QJsonValue& v : kelsim->events(QStringLiteral("in")))
        sawFull = sawFull || v.toObject().value(QStringLiteral("len")).toInt() == 4096;
    EXPECT_TRUE(sawFull);
}

TEST_F(ChifSecKelsimTest, CloseLogsTheSessionOut)
{
    start(profile());
    usePassword("admin", "s3cret-pass");
    ASSERT_EQ(0, ChifCreate(&channel));
    ASSERT_EQ(0, probe());
    ChifClose(channel);
    // Cleared so that endChannels does not close the same handle again.
    channel = nullptr;
    // Logouts are recognised by their sequence number. The comparison binds tighter than +=, so
    // each match adds 1, and the total must be exactly one.
    int logouts = 0;
    for (const QJsonValue& v : kelsim->events(QStringLiteral("in")))
        logouts += v.toObject().value(QStringLiteral("seq")).toInt() == chifwire::kSecLogoutSequence;
    EXPECT_EQ(1, logouts);
}

TEST_F(ChifSecKelsimTest, WithoutCryptoAProtectedProcessorIsNeverUsedInClear)
{
    start(profile());
    // Crypto is made unavailable and security switched off while the processor is in state 4,
    // which requires protection. The library must then fail with EACCES and not fall back to plain
    // packets.
    zqsrv::chifsec::simulateCryptoUnavailableForTests(true);
    ChifDisableSecurity();
    usePassword("admin", "s3cret-pass");
    ASSERT_EQ(0, ChifCreate(&channel));
    EXPECT_EQ(EACCES, probe());
    // Neither the login nor the probe may have reached the simulator, which shows that the host
    // itself held them back.
    for (const QJsonValue& v : kelsim->events(QStringLiteral("in"))) {
        const int cmd = v.toObject().value(QStringLiteral("cmd")).toInt();
        EXPECT_NE(chifwire::kCmdLogin, cmd);
        EXPECT_NE(chifwire::kCmdCredentialsProbe, cmd);
    }
    // The switch takes no channel, so it is turned on again for the tests that follow.
    ChifEnableSecurity();
}

}  // namespace
