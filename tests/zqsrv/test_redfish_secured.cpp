// SMIF, the BLOB store and Redfish over secured channels of a generation 5
// processor: the channel's session key is the Redfish token.
#include "tests/zqsrv/kelsim_test.h"

#include "zqsrv/commands/blob.h"
#include "zqsrv/redfish/redfish.h"
#include "zqsrv/security/chifsec.h"
#include "zqsrv/security/credentials.h"
#include "zqsrv/sysutil/status.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <gtest/gtest.h>
#include <memory>

using oxutest::Kelsim;

namespace {


// Runs the library's channel, BLOB and Redfish client code against a simulated processor that
// demands certificates and a login. The fixture writes the host settings, starts the simulator
// from a JSON profile, and each test then calls the library and compares its answers with that
// profile. Credentials travel by two routes: usePassword() hands them to the channel layer, while
// redfish::Client takes them in Login(). The tests also talk to the simulator directly through the
// kelsim object, to plant data, inject faults and read back its request log, events and stored
// blobs.
std::string text(const std::vector<uint8_t>& b)
{
    return std::string(b.begin(), b.end());
}

class SecuredTest : public oxutest::KelsimChannelTest {
protected:
    // The base class goes first because the sandbox and simulator used below are inherited from
    // it. Settings are written before the simulator starts, so they are in place before a test
    // opens its first channel. The host is given the same test CA that the profile names as
    // clientCa.
    void SetUp() override
    {
        KelsimChannelTest::SetUp();
        sandbox->set(HostKey::ChifDefaultRecvTimeout, 3000);
        sandbox->set(HostKey::HostLibCaFiles, QStringList{oxutest::testCert("testca.pem")});
        sandbox->set(HostKey::HostLibAllowUnverifiedCert, 0);
        const QJsonObject profile{
            {"generation", 5},
            {"firmware", QJsonObject{{"major", 1}, {"minor", 40}, {"date", "2024-02-09"}}},
            {"securityState", 4},
            {"channels", 4},
            {"security", QJsonObject{{"certificate", oxutest::testCert("proc.pem")},
                                     {"key", oxutest::testCert("proc.key")},
                                     {"clientCa", oxutest::testCert("testca.pem")},
                                     {"keyAgreement", "any"}}},
            {"users", QJsonArray{QJsonObject{{"name", "admin"}, {"password", "s3cret-pass"}}}},
        };
        // A fatal failure in SetUp() makes GoogleTest skip the test body, so no test runs against
        // a simulator that did not start; its output is printed as the reason.
        ASSERT_TRUE(kelsim->start(profile)) << kelsim->output().constData();
    }
    // Must run before the first call that needs a secured channel. The casts are there because the
    // structure takes non-const pointers. A failed ASSERT here leaves only this helper, so the
    // calling test would still carry on.
    void usePassword()
    {
        ZQSRV_CREDENTIALS c;
        c.CredentialType = ZQSRV_CRED_USER_PASSWORD;
        c.pszUserName = const_cast<char*>("admin");
        c.pszPassword = const_cast<char*>("s3cret-pass");
        ASSERT_EQ(0, ChifUseCredentials(&c));
    }
    // Fetches the list afresh on every call, in order of arrival: last() is the newest request,
    // and size() taken before and after a call tells how many requests reached the Redfish side.
    QJsonArray log() { return kelsim->get("/redfishlog").value("entries").toArray(); }

};

TEST_F(SecuredTest, VersionTextComesFromGetStatusOnASecuredChannel)
{
    usePassword();
    // Built from the profile: major 1 and minor 40 give 1.40, and the date 2024-02-09 is turned
    // into 02/09/2024. The null argument means that no open channel is passed in.
    EXPECT_EQ("Kel 5 version 1.40 (02/09/2024)", Kel::GetFirmwareVersionString(nullptr));
    EXPECT_EQ(4, Kel::GetSecurityState(nullptr));
    EXPECT_EQ(5, Kel::GetGeneration(nullptr));
    EXPECT_FALSE(kelsim->events(QStringLiteral("fault")).size() > 0);
    // The calls above were made without an explicit ChifInitialize(), so whatever they initialised
    // on their own must have been released again.
    EXPECT_EQ(0, zqsrv::chif::initCount());
}

TEST_F(SecuredTest, GenerationFiveSendsTheChannelKeyAsTokenWithoutASession)
{
    {
        // The inner block destroys the client before the log and the initialisation count are
        // examined, so requests sent by its destructor would be noticed too.
        redfish::Client client("local:");
        ASSERT_EQ(0, client.Login("admin", "s3cret-pass"));
        EXPECT_EQ(32u, client.m_AuthToken.size());
        // With no session resource there is no location to delete later, which is why logging out
        // on destruction is off as well.
        EXPECT_TRUE(client.m_Location.empty());
        EXPECT_FALSE(client.m_LogoutOnDestroy);
        redfish::Response r;
        ASSERT_EQ(0, client.Transaction("GET", "/redfish/v1/Systems/1/", nullptr, nullptr, 0, &r));
        EXPECT_EQ(200, r.StatusCode);
        // The key is the token: the Redfish side accepted it (the log shows it redacted).
        const QJsonObject sent = log().last().toObject().value("headers").toObject();
        EXPECT_EQ("<redacted>", sent.value("X-Auth-Token").toString());
        // Logout() reports an error here but still clears the token, so the client no longer holds
        // the channel's key afterwards.
        EXPECT_EQ(-4, client.Logout()) << "the session belongs to the channel";
        EXPECT_TRUE(client.m_AuthToken.empty());
    }
    // A Redfish session would be created with POST and removed with DELETE. Neither method may
    // show up in the whole log, from Login() to the destructor.
    for (const QJsonValue& v : log()) {
        EXPECT_NE("POST", v.toObject().value("method").toString());
        EXPECT_NE("DELETE", v.toObject().value("method").toString());
    }
    EXPECT_EQ(0, zqsrv::chif::initCount());
}

TEST_F(SecuredTest, NamespaceWrittenOnTheHttpFaceReadsBackOverASecuredChannel)
{
    int status = 0;
    // This write goes straight to the simulator over HTTP. The path ends in "Settings/" here and
    // in "settings/" in the read below, so the test also relies on both spellings reaching the
    // same resource.
    kelsim->request("PUT", "/redfish/v1/systems/1/zqoxu/Settings/", QJsonObject{{"Mode", "scheduled"}}, &status);
    ASSERT_EQ(200, status);
    redfish::Client client("local:");
    ASSERT_EQ(0, client.Login("admin", "s3cret-pass"));
    redfish::Response r;
    ASSERT_EQ(0, client.Transaction("GET", "/redfish/v1/systems/1/zqoxu/settings/", nullptr, nullptr, 0, &r));
    const QJsonObject doc = QJsonDocument::fromJson(QByteArray::fromStdString(text(r.Body))).object();
    EXPECT_EQ("scheduled", doc.value("Mode").toString());
}

TEST_F(SecuredTest, BlobPiecesAndVolatileRepliesFitASecuredChannel)
{
    // The order matters: credentials first, then ChifInitialize(), then the channel, whose
    // constructor reports its result in lastStatus.
    usePassword();
    ChifInitialize(nullptr);
    CHIF::Channel channel(0);
    ASSERT_EQ(0, channel.lastStatus);
    QByteArray data(7641, '\0');
    // The values run 0, 7, 14 and so on, wrapping at 256 (i = 37 gives 259, stored as 3). They
    // repeat only after 256 bytes, so most lost or misplaced pieces would show up in the
    // comparison.
    for (int i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 7);
    ASSERT_EQ(0u, Kel::BLOB::Create(&channel, "oxutest", "secured", nullptr, nullptr));
    ASSERT_EQ(0u, Kel::BLOB::Write(&channel, "oxutest", "secured", data.constData(), 7641, nullptr, nullptr));
    std::vector<uint8_t> back;
    ASSERT_EQ(0u, Kel::BLOB::Read(&channel, "oxutest", "secured", back, nullptr, nullptr));
    EXPECT_EQ(data, QByteArray(reinterpret_cast<const char*>(back.data()), static_cast<int>(back.size())));

    // A reply just above what a protected packet carries inline goes through
    // a response object; a 3821-byte request goes through a request object.
    redfish::Client client;
    // The client borrows the channel opened above instead of opening its own, so that channel has
    // to stay open until the client is finished.
    ASSERT_EQ(0, client.UseLocalServer(&channel));
    ASSERT_EQ(0, client.Login("admin", "s3cret-pass"));
    redfish::Response r;
    ASSERT_EQ(0, client.Transaction("GET", "/redfish/v1/", nullptr, nullptr, 0, &r));
    const size_t overhead = 0;
    (void)overhead;
    int status = 0;
    // The body is the filler plus the 8 characters of {"D":""}, so a size of 3900 comes back as
    // 3908 bytes and 4070 as 4078.
    for (int size : {3900, 4000, 4070}) {
        kelsim->request("PUT", "/redfish/v1/Systems/1/Sized/", QJsonObject{{"D", QString(size, QLatin1Char('d'))}},
                        &status);
        ASSERT_EQ(0, client.Transaction("GET", "/redfish/v1/Systems/1/Sized/", nullptr, nullptr, 0, &r)) << size;
        EXPECT_EQ(size + 8, static_cast<int>(r.Body.size()));
    }
    const std::string body = "{\"D\":\"" + std::string(3900, 'q') + "\"}";
    ASSERT_EQ(0, client.Transaction("PUT", "/redfish/v1/Systems/1/Sized/", nullptr, body.c_str(), body.size(), &r));
    // Objects used to carry large requests and replies are temporary; once the transactions are
    // over, none may be left in the store.
    EXPECT_FALSE(kelsim->get("/blobs").contains("volatile"));
    // Teardown reverses the setup: the client still uses the channel, and the channel needs the
    // initialised library.
    client.Logout();
    channel.Close();
    ChifTerminate();
}

TEST_F(SecuredTest, TheRepeatAfterAResetCarriesTheNewChannelsKey)
{
    // A short timeout lets the client give up on a withheld reply quickly. It is set before the
    // client is created.
    sandbox->set(HostKey::SmifRedfishTimeout, 1000);
    redfish::Client client("local:");
    ASSERT_EQ(0, client.Login("admin", "s3cret-pass"));
    redfish::Response r;
    ASSERT_EQ(0, client.Transaction("GET", "/redfish/v1/Systems/1/", nullptr, nullptr, 0, &r));
    // Kept as a copy, because the client replaces m_AuthToken when it reconnects.
    const std::string first = client.m_AuthToken;
    const int connects = kelsim->events(QStringLiteral("connect")).size();
    // The first fault withholds a reply and takes a boolean; the second restarts the simulator and
    // takes a time, here 100. Both are tied to the BLOB command, and the GET must still succeed
    // from the caller's point of view.
    for (const char* fault : {"drop", "restartMs"}) {
        const QJsonValue value = std::string(fault) == "drop" ? QJsonValue(true) : QJsonValue(100);
        kelsim->post("/faults", QJsonObject{{fault, value}, {"command", chifwire::smif::kCmdBlob}});
        ASSERT_EQ(0, client.Transaction("GET", "/redfish/v1/Systems/1/", nullptr, nullptr, 0, &r)) << fault;
        EXPECT_EQ(200, r.StatusCode) << fault;
    }
    EXPECT_GT(kelsim->events(QStringLiteral("connect")).size(), connects) << "the channel was reset";
    EXPECT_NE(first, client.m_AuthToken);
    // A POST whose reply was lost is not sent again.
    const int before = log().size();
    kelsim->post("/faults", QJsonObject{{"drop", true}, {"command", chifwire::smif::kCmdBlob}});
    // Repeating a POST could carry out its action twice, so the caller gets the I/O error instead.
    // The log grows by exactly one entry, which shows that the request did arrive and only its
    // answer was lost.
    EXPECT_EQ(ZQSRV_ERR_IO, client.Transaction("POST", "/redfish/v1/Systems/1/", nullptr, "{}", 2, &r));
    EXPECT_EQ(before + 1, log().size());
    // The failed POST must not leave the client stuck: the next GET works without a new Login().
    ASSERT_EQ(0, client.Transaction("GET", "/redfish/v1/Systems/1/", nullptr, nullptr, 0, &r));
    EXPECT_EQ(200, r.StatusCode);
}

}  // namespace
