// The channel handshake against the golden encoder: the encoder opens the key
// agreement with the processor's private key, as the processor would, and
// rebuilds every packet of the secured channel from the documented layouts
// (status query, certificate request, key agreement, logins, the protected
// requests with their session key, the logout); the session key and the
// privileges it reads from the replies must be the ones the library took.
#include "tests/zqsrv/golden/golden_fixture.h"

#include "zqsrv/channel/chif.h"
#include "zqsrv/security/chifsec.h"
#include "zqsrv/security/credentials.h"

#include <QFile>
#include <QJsonArray>
#include <QMap>
#include <gtest/gtest.h>
#include <set>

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
            byConnection[p.connection].append(QJsonObject{{QStringLiteral("fromHost"), p.fromHost},
                                                          {QStringLiteral("hex"), QString::fromLatin1(p.bytes.toHex())}});
            if (p.fromHost && p.bytes.size() >= 8 && static_cast<uint8_t>(p.bytes[4]) == 0x41
                && static_cast<uint8_t>(p.bytes[5]) == 0x01)
                agreed.insert(p.connection);
        }
        QJsonArray out;
        for (int id : agreed)
            out.append(byConnection.value(id));
        return out;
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
        const QJsonArray answers = oxutest::goldenAnswer("conversation", input).value(QStringLiteral("connections")).toArray();
        ASSERT_EQ(2, answers.size());

        std::set<int> sequences;
        for (int i = 0; i < 2; ++i) {
            SCOPED_TRACE(i == 0 ? "the caller's channel" : "the verifying channel");
            const QJsonObject answer = answers.at(i).toObject();
            EXPECT_EQ(QJsonArray(), answer.value(QStringLiteral("errors")).toArray());
            const QJsonArray expected = answer.value(QStringLiteral("expected")).toArray();
            int k = 0;
            for (const QJsonValue& v : connections.at(i).toArray()) {
                const QJsonObject p = v.toObject();
                if (!p.value(QStringLiteral("fromHost")).toBool())
                    continue;
                const QByteArray bytes = oxutest::hexOf(p.value(QStringLiteral("hex")));
                sequences.insert(static_cast<uint8_t>(bytes[2]) | (static_cast<uint8_t>(bytes[3]) << 8));
                SCOPED_TRACE(QString::fromLatin1(bytes.left(8).toHex()).toStdString());
                EXPECT_EQ(oxutest::hexText(expected.at(k++)), oxutest::hexText(p.value(QStringLiteral("hex"))));
            }
            EXPECT_EQ(expected.size(), k);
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

}  // namespace
