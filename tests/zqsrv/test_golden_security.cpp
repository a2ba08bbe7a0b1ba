// The channel handshake against the golden encoder: the encoder opens the key
// agreement with the processor's private key, as the processor would, and
// rebuilds every packet of the secured channel from the documented layouts
// (status query, certificate request, key agreement, logins, the protected
// requests with their session key, the logout); the session key and the
// privileges it reads from the replies must be the ones the library took.
#include "tests/zqsrv/golden/golden_fixture.h"

#include "common/src/hostsettings.h"
#include "zqsrv/channel/chif.h"
#include "zqsrv/security/chifsec.h"
#include "zqsrv/security/credentials.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMap>
#include <gtest/gtest.h>
#include <set>
#include <string>

namespace {

QJsonObject securedProfile()
{
    return QJsonObject{
        {QStringLiteral("generation"), 5},
        {QStringLiteral("firmware"), QJsonObject{{QStringLiteral("major"), 1}, {QStringLiteral("minor"), 50}}},
        {QStringLiteral("securityState"), 4},
        {QStringLiteral("channels"), 4},
        {QStringLiteral("security"),
         QJsonObject{{QStringLiteral("certificate"), oxutest::testCert("proc.pem")},
                     {QStringLiteral("key"), oxutest::testCert("proc.key")},
                     {QStringLiteral("clientCa"), oxutest::testCert("testca.pem")},
                     {QStringLiteral("keyAgreement"), QStringLiteral("RSA")}}},
        {QStringLiteral("users"),
         QJsonArray{QJsonObject{{QStringLiteral("name"), QStringLiteral("admin")},
                                {QStringLiteral("password"), QStringLiteral("s3cret-pass")},
                                {QStringLiteral("privileges"), 0x1F}}}},
    };
}

class GoldenSecurityTest : public oxutest::GoldenRelayTest {
protected:
    void SetUp() override
    {
        GoldenRelayTest::SetUp();
        sandbox->set(HostKey::ChifDefaultRecvTimeout, 3000);
        sandbox->set(HostKey::HostLibCaFiles, QStringList{oxutest::testCert("testca.pem")});
        sandbox->set(HostKey::HostLibAllowUnverifiedCert, 0);
    }
    void endChannels() override
    {
        if (channel)
            ChifClose(channel);
        channel = nullptr;
        GoldenRelayTest::endChannels();
    }

    // The host's packets and the processor's replies of each channel that
    // made a key agreement.
    QJsonArray agreedConnections() const
    {
        QMap<int, QJsonArray> byConnection;
        std::set<int> agreed;
        for (const oxutest::GoldenRelay::Packet& p : relay->packets()) {
            const QString hex = QString::fromLatin1(p.bytes.toHex());
            byConnection[p.connection].append(
                QJsonObject{{QStringLiteral("fromHost"), p.fromHost}, {QStringLiteral("hex"), hex}});
            if (p.fromHost && p.bytes.size() >= 8 && static_cast<uint8_t>(p.bytes[4]) == 0x41
                && static_cast<uint8_t>(p.bytes[5]) == 0x01)
                agreed.insert(p.connection);
        }
        QJsonArray out;
        for (int id : agreed)
            out.append(byConnection.value(id));
        return out;
    }

    // What the encoder could not make of a conversation, as readable text.
    static std::string errorsOf(const QJsonObject& answer)
    {
        const QJsonArray errors = answer.value(QStringLiteral("errors")).toArray();
        return QJsonDocument(errors).toJson(QJsonDocument::Compact).toStdString();
    }

    // Every packet the host sent on one channel is the one the encoder
    // rebuilt; their sequence numbers are gathered.
    static void expectAsEncoded(const QJsonArray& connection, const QJsonObject& answer, std::set<int>* sequences)
    {
        const QJsonArray expected = answer.value(QStringLiteral("expected")).toArray();
        int k = 0;
        for (const QJsonValue& v : connection) {
            const QJsonObject p = v.toObject();
            if (!p.value(QStringLiteral("fromHost")).toBool())
                continue;
            const QByteArray bytes = oxutest::hexOf(p.value(QStringLiteral("hex")));
            sequences->insert(static_cast<uint8_t>(bytes[2]) | (static_cast<uint8_t>(bytes[3]) << 8));
            SCOPED_TRACE(bytes.left(8).toHex().toStdString());
            EXPECT_EQ(oxutest::hexText(expected.at(k++)), oxutest::hexText(p.value(QStringLiteral("hex"))));
        }
        EXPECT_EQ(expected.size(), k);
    }

    HCHANNEL channel = nullptr;
};

TEST_F(GoldenSecurityTest, HandshakeLoginsProtectedRequestsAndLogoutFollowTheLayouts)
{
    struct Case {
        const char* name;
        bool certificate;
        unsigned privileges;
        int loginSequence;
    } cases[] = {
        {"password", false, 0x1F, 0xFF05},
        {"certificate", true, 0x7FFFFFFF, 0xFF07},
    };
    const QByteArray certFile = QFile::encodeName(oxutest::testCert("client.pem"));
    const QByteArray keyFile = QFile::encodeName(oxutest::testCert("client.key"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        restartKelsim();
        relay.reset();
        ASSERT_NO_FATAL_FAILURE(begin(securedProfile()));
        // The encoder's certificate reply in place of kelsim's, on both channels.
        const QByteArray certificateReply = oxutest::hexOf(
            oxutest::goldenAnswer("certificateReply",
                                  QJsonObject{{QStringLiteral("certificate"), oxutest::testCert("proc.pem")}})
                .value(QStringLiteral("reply")));
        ASSERT_FALSE(certificateReply.isEmpty());
        relay->substitute(0x0140, 0, certificateReply);
        relay->substitute(0x0140, 0, certificateReply);
        ZQSRV_CREDENTIALS credentials;
        if (c.certificate) {
            credentials.CredentialType = ZQSRV_CRED_CERTIFICATE;
            credentials.pszCertificateFile = const_cast<char*>(certFile.constData());
            credentials.pszPrivateKeyFile = const_cast<char*>(keyFile.constData());
        } else {
            credentials.CredentialType = ZQSRV_CRED_USER_PASSWORD;
            credentials.pszUserName = const_cast<char*>("admin");
            credentials.pszPassword = const_cast<char*>("s3cret-pass");
        }
        ASSERT_EQ(0, ChifUseCredentials(&credentials));
        ASSERT_EQ(0, ChifCreate(&channel));
        // A caller's own request, protected with the session key.
        auto request = packet(0x0124, 0x1234);
        unsigned char reply[64] = {};
        ASSERT_EQ(0, ChifPacketExchange(channel, request.data(), reply, sizeof reply));
        unsigned char session[32] = {};
        int length = sizeof session;
        ASSERT_EQ(0, ChifGetSessionKey(channel, session, &length));
        ChifClose(channel);
        channel = nullptr;
        // A channel of its own, with the credentials probe.
        ASSERT_EQ(0, ChifVerifyCredentials());
        unsigned privileges = 0;
        ASSERT_EQ(0, ChifGetUserPrivileges(&privileges));

        const QJsonArray connections = agreedConnections();
        ASSERT_EQ(2, connections.size());
        QJsonObject input{{QStringLiteral("processorKey"), oxutest::testCert("proc.key")},
                          {QStringLiteral("connections"), connections}};
        if (c.certificate)
            input.insert(QStringLiteral("clientCertificate"), oxutest::testCert("client.pem"));
        else {
            input.insert(QStringLiteral("user"), QStringLiteral("admin"));
            input.insert(QStringLiteral("password"), QStringLiteral("s3cret-pass"));
        }
        const QJsonArray answers =
            oxutest::goldenAnswer("conversation", input).value(QStringLiteral("connections")).toArray();
        ASSERT_EQ(2, answers.size());

        std::set<int> sequences;
        for (int i = 0; i < 2; ++i) {
            SCOPED_TRACE(i == 0 ? "the caller's channel" : "the verifying channel");
            const QJsonObject answer = answers.at(i).toObject();
            EXPECT_EQ("[]", errorsOf(answer));
            expectAsEncoded(connections.at(i).toArray(), answer, &sequences);
            EXPECT_EQ(static_cast<double>(c.privileges), answer.value(QStringLiteral("privileges")).toDouble());
        }
        // status query, probe, certificate, key agreement, login, the caller's request, logout
        for (int s : {0xFF01, 0xFF02, 0xFF03, 0xFF04, c.loginSequence, 0x1234, 0xFF06})
            EXPECT_EQ(1u, sequences.count(s)) << std::hex << s;
        EXPECT_EQ(oxutest::hexText(answers.at(0).toObject().value(QStringLiteral("sessionKey"))),
                  oxutest::hexText(QByteArray(reinterpret_cast<const char*>(session), 32)));
        EXPECT_EQ(c.privileges, privileges);
    }
}

TEST_F(GoldenSecurityTest, EcdheAgreementTakesTheSignedProcessorHalfAndDerivesTheSessionKeyFromIt)
{
    // The CNSA state: ECDHE whatever the environment says. The processor
    // half is the encoder's, so kelsim cannot open what follows the key
    // agreement and the login goes unanswered; the encoder can.
    // The unanswered login ends at this wait; the replies before it must come
    // within it too, on a loaded machine as well.
    sandbox->set(HostKey::ChifDefaultRecvTimeout, 1500);
    QJsonObject profile = securedProfile();
    profile.insert(QStringLiteral("securityState"), 6);
    QJsonObject security = profile.value(QStringLiteral("security")).toObject();
    security.insert(QStringLiteral("keyAgreement"), QStringLiteral("ECDHE"));
    profile.insert(QStringLiteral("security"), security);
    ASSERT_NO_FATAL_FAILURE(begin(profile));
    const QByteArray certificateReply = oxutest::hexOf(
        oxutest::goldenAnswer("certificateReply",
                              QJsonObject{{QStringLiteral("certificate"), oxutest::testCert("proc.pem")},
                                          {QStringLiteral("processorKey"), oxutest::testCert("proc.key")}})
            .value(QStringLiteral("reply")));
    ASSERT_FALSE(certificateReply.isEmpty());
    relay->substitute(0x0140, 0, certificateReply);
    ZQSRV_CREDENTIALS credentials;
    credentials.CredentialType = ZQSRV_CRED_USER_PASSWORD;
    credentials.pszUserName = const_cast<char*>("admin");
    credentials.pszPassword = const_cast<char*>("s3cret-pass");
    ASSERT_EQ(0, ChifUseCredentials(&credentials));
    ASSERT_EQ(0, ChifCreate(&channel));
    // The channel prepares itself at its first exchange, which cannot succeed.
    auto request = packet(0x0124, 0x1234);
    unsigned char reply[64] = {};
    EXPECT_NE(0, ChifPacketExchange(channel, request.data(), reply, sizeof reply));

    const QJsonArray connections = agreedConnections();
    ASSERT_FALSE(connections.isEmpty());
    const QJsonObject input{
        {QStringLiteral("processorKey"), oxutest::testCert("proc.key")},
        {QStringLiteral("user"), QStringLiteral("admin")},
        {QStringLiteral("password"), QStringLiteral("s3cret-pass")},
        {QStringLiteral("kdfLabel"), CHostSettings::text(HostKey::HostLibKdfLabel)},
        {QStringLiteral("kdfContext"), CHostSettings::text(HostKey::HostLibKdfContext)},
        {QStringLiteral("connections"), QJsonArray{connections.at(0)}},
    };
    const QJsonObject answer = oxutest::goldenAnswer("conversation", input)
                                   .value(QStringLiteral("connections")).toArray().at(0).toObject();
    ASSERT_FALSE(answer.isEmpty());
    EXPECT_EQ("[]", errorsOf(answer));
    std::set<int> sequences;
    expectAsEncoded(connections.at(0).toArray(), answer, &sequences);
    // The login went out under the key the encoder derived.
    for (int s : {0xFF03, 0xFF04, 0xFF05})
        EXPECT_EQ(1u, sequences.count(s)) << std::hex << s;
}

}  // namespace
