// The TLS socket against a server of the test's own: peer verification
// through the CA-file setting, host-name checks, plain TCP.
#include "tests/support/sandbox.h"
#include "tests/zqsrv/net_test_server.h"

#include "zqsrv/net/netsocket.h"
#include "zqsrv/sysutil/status.h"

#include <gtest/gtest.h>

using oxutest::NetTestServer;

namespace {


class NetSocketTest : public oxutest::SandboxTest {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        sandbox->set(HostKey::HostLibTlsCaFile, oxutest::testCert("testca.pem"));
    }
    // Sends one request and returns the status line of the reply.
    static std::string exchange(zqsrv::NetSocket& socket)
    {
        EXPECT_EQ(0, socket.WriteString("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
        EXPECT_EQ(0, socket.Flush());
        std::string line;
        EXPECT_EQ(0, socket.ReadLine(line));
        return line;
    }
};

}  // namespace

TEST_F(NetSocketTest, TrustedPeerByAddressAndByName)
{
    NetTestServer server(oxutest::testCert("https-local.pem"), oxutest::testCert("https-local.key"));
    ASSERT_TRUE(server.listening());
    server.addReply(oxutest::httpReply(200, "one"));
    server.addReply(oxutest::httpReply(200, "two"));
    for (const char* host : {"127.0.0.1", "localhost"}) {
        zqsrv::NetSocket socket;
        ASSERT_EQ(0, socket.Connect(host, server.port(), true, nullptr)) << host;
        EXPECT_TRUE(socket.IsOpen());
        EXPECT_EQ(ZQSRV_ERR_INVALID_OPERATION, socket.Connect(host, server.port(), true, nullptr));
        EXPECT_EQ("HTTP/1.1 200 OK\r\n", exchange(socket)) << host;
        socket.Close();
        EXPECT_FALSE(socket.IsOpen());
    }
}

TEST_F(NetSocketTest, PeersThatDoNotVerifyAreRefused)
{
    struct Case {
        const char* what;
        const char* certificate;
        const char* caFile;
        const char* host;
    };
    const Case cases[] = {
        {"certificate for another host name", "https-wrongname", "testca.pem", "127.0.0.1"},
        {"name not on the certificate", "https-wrongname", "testca.pem", "localhost"},
        {"issuer not trusted", "https-local", "otherca.pem", "127.0.0.1"},
        {"self-signed", "selfsigned", "testca.pem", "127.0.0.1"},
    };
    for (const Case& c : cases) {
        sandbox->set(HostKey::HostLibTlsCaFile, oxutest::testCert(c.caFile));
        NetTestServer server(oxutest::testCert((std::string(c.certificate) + ".pem").c_str()),
                             oxutest::testCert((std::string(c.certificate) + ".key").c_str()));
        ASSERT_TRUE(server.listening());
        zqsrv::NetSocket socket;
        EXPECT_EQ(ZQSRV_ERR_CANT_CONNECT, socket.Connect(c.host, server.port(), true, nullptr)) << c.what;
        EXPECT_FALSE(socket.IsOpen()) << c.what;
        EXPECT_TRUE(server.requests().isEmpty()) << c.what;
    }
}

TEST_F(NetSocketTest, MissingCaFileFailsTheConnect)
{
    sandbox->set(HostKey::HostLibTlsCaFile, sandbox->path(QStringLiteral("no-such-ca.pem")));
    NetTestServer server(oxutest::testCert("https-local.pem"), oxutest::testCert("https-local.key"));
    zqsrv::NetSocket socket;
    EXPECT_EQ(ZQSRV_ERR_GENERAL_FAILURE, socket.Connect("127.0.0.1", server.port(), true, nullptr));
    EXPECT_FALSE(socket.IsOpen());
}

TEST_F(NetSocketTest, PlainTcpAndBadTargets)
{
    int port = 0;
    {
        NetTestServer server;
        ASSERT_TRUE(server.listening());
        server.addReply(oxutest::httpReply(204, ""));
        port = server.port();
        zqsrv::NetSocket socket;
        EXPECT_EQ(ZQSRV_ERR_INVALID_PARAMETER, socket.Connect("", 80, false, nullptr));
        EXPECT_EQ(ZQSRV_ERR_INVALID_PARAMETER, socket.Connect("127.0.0.1", 0, false, nullptr));
        std::string line;
        EXPECT_EQ(ZQSRV_ERR_NOT_CONNECTED, socket.ReadLine(line));
        ASSERT_EQ(0, socket.Connect("127.0.0.1", port, false, nullptr));
        EXPECT_EQ("HTTP/1.1 204 OK\r\n", exchange(socket));
    }
    // Nothing listens once the server is gone.
    zqsrv::NetSocket refused;
    EXPECT_EQ(ZQSRV_ERR_CANT_CONNECT, refused.Connect("127.0.0.1", port, false, nullptr));
}
