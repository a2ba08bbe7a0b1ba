// The Redfish client over HTTPS to kelsim's web face: password and
// certificate logins, chunked replies, a certificate that names another host,
// and the virtual NIC's address from the SMBIOS table.
#include "tests/zqsrv/kelsim_test.h"
#include "tests/zqsrv/smbios_fixture.h"

#include "zqsrv/net/netsocket.h"
#include "zqsrv/redfish/networktransport.h"
#include "zqsrv/redfish/redfish.h"
#include "zqsrv/security/credentials.h"
#include "zqsrv/sysutil/status.h"

#include <QJsonDocument>
#include <gtest/gtest.h>
#include <memory>

using oxutest::Kelsim;

namespace {


QJsonObject bodyJson(const redfish::Response& r)
{
    return QJsonDocument::fromJson(QByteArray(reinterpret_cast<const char*>(r.Body.data()),
                                              static_cast<int>(r.Body.size())))
        .object();
}

class NetRedfishKelsimTest : public oxutest::KelsimChannelTest {
protected:
    void SetUp() override
    {
        KelsimChannelTest::SetUp();
        sandbox->set(HostKey::HostLibTlsCaFile, oxutest::testCert("testca.pem"));
    }

    void start(const QJsonObject& https = QJsonObject(), const char* serverCert = "https-local")
    {
        QJsonObject face{{QStringLiteral("certificate"), oxutest::testCert(serverCert) + QStringLiteral(".pem")},
                         {QStringLiteral("key"), oxutest::testCert(serverCert) + QStringLiteral(".key")},
                         {QStringLiteral("clientCa"), oxutest::testCert("testca.pem")}};
        for (auto it = https.begin(); it != https.end(); ++it)
            face.insert(it.key(), it.value());
        const QJsonObject profile{
            {QStringLiteral("generation"), 5},
            {QStringLiteral("https"), face},
            {QStringLiteral("users"),
             QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("admin")},
                                    {QStringLiteral("password"), QStringLiteral("s3cret-pass")}},
                        QJsonObject{{QStringLiteral("name"), QStringLiteral("certuser")}}}},
        };
        ASSERT_TRUE(kelsim->start(profile)) << kelsim->output().constData();
        ASSERT_GT(kelsim->httpsPort(), 0);
    }

    std::string url(const char* host = "127.0.0.1") const
    {
        return std::string("https://") + host + ":" + std::to_string(kelsim->httpsPort());
    }

};

}  // namespace

TEST_F(NetRedfishKelsimTest, PasswordLoginRequestsAndLogoutOverHttps)
{
    ASSERT_NO_FATAL_FAILURE(start());
    redfish::Client client;
    ASSERT_EQ(0, client.SetServerName(url("localhost").c_str()));
    ASSERT_NE(nullptr, dynamic_cast<redfish::NetworkTransport*>(client.m_Transport));
    ASSERT_EQ(0, client.Login("admin", "s3cret-pass"));
    EXPECT_FALSE(client.m_AuthToken.empty());
    EXPECT_EQ("/redfish/v1/SessionService/Sessions/1/", client.m_Location);

    redfish::Response response;
    ASSERT_EQ(0, client.Transaction("GET", "/redfish/v1/Systems/1/", nullptr, nullptr, 0, &response));
    EXPECT_EQ(200, response.StatusCode);
    EXPECT_EQ(QStringLiteral("1"), bodyJson(response).value(QStringLiteral("Id")).toString());
    const std::string patch = "{\"AssetTag\":\"rack-7\"}";
    ASSERT_EQ(0, client.Transaction("PATCH", "/redfish/v1/Systems/1/", nullptr, patch.c_str(), patch.size(),
                                    &response));
    EXPECT_EQ(200, response.StatusCode);
    ASSERT_EQ(0, client.Transaction("GET", "/redfish/v1/Systems/1/", nullptr, nullptr, 0, &response));
    EXPECT_EQ(QStringLiteral("rack-7"), bodyJson(response).value(QStringLiteral("AssetTag")).toString());
    EXPECT_TRUE(client.m_Transport->IsOK());
    EXPECT_EQ(0, client.Logout());

    // Without a session the tree refuses.
    redfish::Client anonymous(url().c_str());
    EXPECT_EQ(ZQSRV_ERR_HTTP_ERROR_STATUS,
              anonymous.Transaction("GET", "/redfish/v1/Systems/1/", nullptr, nullptr, 0, &response));
    EXPECT_EQ(401, response.StatusCode);
}

TEST_F(NetRedfishKelsimTest, ChunkedRepliesAreJoined)
{
    ASSERT_NO_FATAL_FAILURE(start(QJsonObject{{QStringLiteral("chunked"), true}}));
    redfish::Client client(url().c_str());
    ASSERT_EQ(0, client.Login("admin", "s3cret-pass"));
    redfish::Response response;
    for (int i = 0; i < 2; ++i) {
        ASSERT_EQ(0, client.Transaction("GET", "/redfish/v1/", nullptr, nullptr, 0, &response));
        EXPECT_EQ(200, response.StatusCode);
        EXPECT_EQ("chunked", response.Headers.GetHeader("Transfer-Encoding"));
        EXPECT_EQ(QStringLiteral("/redfish/v1/"), bodyJson(response).value(QStringLiteral("@odata.id")).toString());
    }
}

TEST_F(NetRedfishKelsimTest, HostNameMismatchFailsTheConnection)
{
    ASSERT_NO_FATAL_FAILURE(start(QJsonObject(), "https-wrongname"));
    for (const char* host : {"127.0.0.1", "localhost"}) {
        redfish::Client client;
        ASSERT_EQ(0, client.SetServerName(url(host).c_str()));
        EXPECT_EQ(ZQSRV_ERR_CANT_CONNECT, client.Login("admin", "s3cret-pass")) << host;
        EXPECT_FALSE(client.m_Transport->IsOK());
        EXPECT_TRUE(client.m_AuthToken.empty());
    }
    // An untrusted issuer fails the same way.
    sandbox->set(HostKey::HostLibTlsCaFile, oxutest::testCert("otherca.pem"));
    redfish::Client client(url().c_str());
    redfish::Response response;
    EXPECT_EQ(ZQSRV_ERR_CANT_CONNECT, client.Transaction("GET", "/redfish/v1/", nullptr, nullptr, 0, &response));
}

TEST_F(NetRedfishKelsimTest, CertificateLoginPresentsTheClientCertificate)
{
    ASSERT_NO_FATAL_FAILURE(start());
    const QByteArray certificate = QFile::encodeName(oxutest::testCert("client.pem"));
    const QByteArray key = QFile::encodeName(oxutest::testCert("client.key"));
    ZQSRV_CREDENTIALS credentials;
    credentials.CredentialType = ZQSRV_CRED_CERTIFICATE;
    credentials.pszCertificateFile = const_cast<char*>(certificate.constData());
    credentials.pszPrivateKeyFile = const_cast<char*>(key.constData());

    redfish::Client client(url().c_str());
    ASSERT_EQ(0, client.Login(&credentials));
    EXPECT_FALSE(client.m_AuthToken.empty());
    EXPECT_EQ("/redfish/v1/SessionService/Sessions/cert1/", client.m_Location) << "last segment lower-cased";
    redfish::Response response;
    ASSERT_EQ(0, client.Transaction("GET", "/redfish/v1/Systems/1/", nullptr, nullptr, 0, &response));
    EXPECT_EQ(200, response.StatusCode) << "the session token carries the requests";
    EXPECT_EQ(0, client.Logout());

    // A certificate whose holder the processor does not know.
    const QByteArray strangerCert = QFile::encodeName(oxutest::testCert("stranger.pem"));
    const QByteArray strangerKey = QFile::encodeName(oxutest::testCert("stranger.key"));
    credentials.pszCertificateFile = const_cast<char*>(strangerCert.constData());
    credentials.pszPrivateKeyFile = const_cast<char*>(strangerKey.constData());
    redfish::Client refused(url().c_str());
    EXPECT_NE(0, refused.Login(&credentials));
    EXPECT_TRUE(refused.m_AuthToken.empty());
}

TEST_F(NetRedfishKelsimTest, VirtualNicAddressFromTheSmbiosTable)
{
    ASSERT_NO_FATAL_FAILURE(start());
    oxutest::HostInterfaceRecord record;
    record.hostAddress = QByteArray::fromHex("7f000002");
    record.serviceAddress = QByteArray::fromHex("7f000001");
    record.servicePort = static_cast<uint16_t>(kelsim->httpsPort());
    record.serviceHostName = "kel.vnic";
    ASSERT_TRUE(oxutest::SmbiosImage().addHostInterface(record).write(CHostSettings::text(HostKey::SmbiosFile)));

    redfish::Client client;
    ASSERT_EQ(0, client.SetServerName("VNIC:"));
    ASSERT_EQ(0, client.Login("admin", "s3cret-pass"));
    redfish::Response response;
    ASSERT_EQ(0, client.Transaction("GET", "/redfish/v1/Systems/1/", nullptr, nullptr, 0, &response));
    EXPECT_EQ(200, response.StatusCode);
    EXPECT_EQ(0, client.Logout());
}

TEST_F(NetRedfishKelsimTest, RequestsTheFaceCannotFrameAreRefusedAndTheConnectionClosed)
{
    ASSERT_NO_FATAL_FAILURE(start());
    const std::string get = "GET /redfish/v1/ HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    struct Case {
        std::string text;
        const char* status;
    } cases[] = {
        {get + "Content-Length: -5\r\n\r\n", "HTTP/1.1 400 "},
        {get + "Content-Length: 12abc\r\n\r\n", "HTTP/1.1 400 "},
        {get + "Content-Length: 2\r\nContent-Length: 3\r\n\r\n{}", "HTTP/1.1 400 "},
        {get + "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n", "HTTP/1.1 501 "},
        {get + "X-Big: " + std::string(70000, 'b') + "\r\n\r\n", "HTTP/1.1 431 "},
        {get + "X-Big: " + std::string(70000, 'b'), "HTTP/1.1 431 "},
        {get + "Content-Length: 2000000\r\n\r\n", "HTTP/1.1 413 "},
    };
    for (const Case& c : cases) {
        zqsrv::NetSocket socket;
        ASSERT_EQ(0, socket.Connect("127.0.0.1", kelsim->httpsPort(), true, nullptr));
        ASSERT_EQ(0, socket.Write(c.text.data(), c.text.size()));
        ASSERT_EQ(0, socket.Flush());
        std::string line;
        socket.ReadLine(line);
        EXPECT_EQ(0u, line.rfind(c.status, 0)) << line << " for " << c.text.substr(get.size(), 40);
        // Nothing more comes but the rest of that reply, then the end.
        std::string rest;
        char buffer[4096];
        size_t count = 0;
        while (socket.Read(buffer, sizeof buffer, &count) == 0 && count > 0 && rest.size() < 65536)
            rest.append(buffer, count);
        EXPECT_EQ(std::string::npos, rest.find("HTTP/1.1")) << c.text.substr(get.size(), 40);
    }
    // The face still serves well-formed requests.
    redfish::Client client(url().c_str());
    ASSERT_EQ(0, client.Login("admin", "s3cret-pass"));
}

TEST_F(NetRedfishKelsimTest, TheRequestLogShowsNoPasswordOrToken)
{
    ASSERT_NO_FATAL_FAILURE(start());
    redfish::Client client(url().c_str());
    ASSERT_EQ(0, client.Login("admin", "s3cret-pass"));
    redfish::Response response;
    const std::string body = "{\"Oem\":{\"PassPhrase\":\"deep-secret\",\"Kept\":1}}";
    ASSERT_EQ(0, client.Transaction("PATCH", "/redfish/v1/Systems/1/", nullptr, body.c_str(), body.size(), &response));
    const QByteArray log = QJsonDocument(kelsim->get("/redfishlog")).toJson();
    EXPECT_FALSE(log.contains("s3cret-pass"));
    EXPECT_FALSE(log.contains("deep-secret"));
    EXPECT_FALSE(log.contains(QByteArray::fromStdString(client.m_AuthToken)));
    const QJsonArray entries = kelsim->get("/redfishlog").value(QStringLiteral("entries")).toArray();
    ASSERT_EQ(2, entries.size());
    EXPECT_EQ(QStringLiteral("admin"), QJsonDocument::fromJson(entries[0].toObject().value("body").toString().toUtf8())
                                           .object().value("UserName").toString());
    const QJsonObject patch = entries[1].toObject();
    EXPECT_EQ(QStringLiteral("<redacted>"), patch.value("headers").toObject().value("X-Auth-Token").toString());
    EXPECT_EQ(1, QJsonDocument::fromJson(patch.value("body").toString().toUtf8())
                     .object().value("Oem").toObject().value("Kept").toInt());
}

TEST_F(NetRedfishKelsimTest, TheTreeAnswersAStandardClientTheStandardWay)
{
    ASSERT_NO_FATAL_FAILURE(start());
    int status = 0;
    kelsim->request("PUT", "/redfish/v1/Systems/1/Bios/", QJsonObject{{"@odata.etag", "W/\"b10s\""}, {"Id", "Bios"}},
                    &status);
    ASSERT_EQ(200, status);
    redfish::Client anonymous(url().c_str());
    redfish::Response r;
    // The version document needs no session; a resource does, and says how.
    ASSERT_EQ(0, anonymous.Transaction("GET", "/redfish", nullptr, nullptr, 0, &r));
    EXPECT_EQ(QStringLiteral("/redfish/v1/"), bodyJson(r).value("v1").toString());
    anonymous.Transaction("GET", "/redfish/v1/Systems/1/", nullptr, nullptr, 0, &r);
    EXPECT_EQ(401, r.StatusCode);
    EXPECT_EQ("X-Auth-Token realm=\"kelsim\"", r.Headers.GetHeader("WWW-Authenticate"));

    // The session's reply describes the session.
    const std::string login = "{\"UserName\":\"admin\",\"Password\":\"s3cret-pass\"}";
    ASSERT_EQ(0, anonymous.Transaction("POST", "/redfish/v1/SessionService/Sessions/", nullptr, login.c_str(),
                                       login.size(), &r));
    EXPECT_EQ(201, r.StatusCode);
    const QJsonObject session = bodyJson(r);
    EXPECT_EQ(QStringLiteral("#Session.v1_1_0.Session"), session.value("@odata.type").toString());
    EXPECT_EQ(QStringLiteral("admin"), session.value("UserName").toString());
    EXPECT_FALSE(session.value("Id").toString().isEmpty());
    EXPECT_EQ(session.value("@odata.id").toString().toStdString(), r.Headers.GetHeader("Location"));
    EXPECT_FALSE(r.Headers.GetHeader("X-Auth-Token").empty());

    redfish::Client client(url().c_str());
    ASSERT_EQ(0, client.Login("admin", "s3cret-pass"));
    ASSERT_EQ(0, client.Transaction("GET", "/redfish/v1/Systems/1/Bios/", nullptr, nullptr, 0, &r));
    EXPECT_EQ("W/\"b10s\"", r.Headers.GetHeader("ETag"));

    // Each error with the Base registry's message that fits it.
    struct Case {
        const char* method;
        const char* path;
        std::string body;
        int status;
        const char* messageId;
    } cases[] = {
        {"PATCH", "/redfish/v1/Systems/1/", "{\"A\":", 400, "Base.1.4.MalformedJSON"},
        {"PATCH", "/redfish/v1/Systems/1/", "[1]", 400, "Base.1.4.UnrecognizedRequestBody"},
        {"GET", "/redfish/v1/Systems/9/", "", 404, "Base.1.4.ResourceMissingAtURI"},
        {"POST", "/redfish/v1/SessionService/Sessions/", "{\"UserName\":\"admin\",\"Password\":\"no\"}", 401,
         "Base.1.4.ResourceAtUriUnauthorized"},
    };
    for (const Case& c : cases) {
        client.Transaction(c.method, c.path, nullptr, c.body.empty() ? nullptr : c.body.c_str(), c.body.size(), &r);
        EXPECT_EQ(c.status, r.StatusCode) << c.body;
        EXPECT_EQ(QLatin1String(c.messageId), bodyJson(r).value("error").toObject().value("@Message.ExtendedInfo")
                                                   .toArray()[0].toObject().value("MessageId").toString())
            << c.body;
    }
    anonymous.Transaction("GET", "/redfish/v1/Systems/1/", nullptr, nullptr, 0, &r);
    EXPECT_EQ(QStringLiteral("Base.1.4.NoValidSession"), bodyJson(r).value("error").toObject()
                                                             .value("@Message.ExtendedInfo").toArray()[0].toObject()
                                                             .value("MessageId").toString());
}

TEST(NetRedfish, VirtualNicNameWithoutARecord)
{
    oxutest::Sandbox sandbox;
    ASSERT_TRUE(oxutest::SmbiosImage().add(1, 0x100, QByteArray(4, '\0')).write(CHostSettings::text(HostKey::SmbiosFile)));
    redfish::Client client;
    EXPECT_EQ(ZQSRV_ERR_INVALID_SERVER_NAME, client.SetServerName("vnic:"));
    EXPECT_EQ(nullptr, client.m_Transport);
}

TEST(NetRedfish, LastLocationSegmentLowerCased)
{
    const struct {
        const char* in;
        const char* out;
    } rows[] = {
        {"/redfish/v1/SessionService/Sessions/ABC/", "/redfish/v1/SessionService/Sessions/abc/"},
        {"/redfish/v1/SessionService/Sessions/ABC", "/redfish/v1/SessionService/Sessions/abc"},
        {"/ABC", "/ABC"},
        {"/ABC/", "/ABC/"},
        {"ABC", "ABC"},
        {"", ""},
    };
    for (const auto& r : rows)
        EXPECT_EQ(r.out, redfish::NetworkTransport::LowerLastSegment(r.in)) << r.in;
}
