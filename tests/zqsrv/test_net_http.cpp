// The HTTP client against a server of the test's own: request text, whole
// bodies (chunked or of a length longer than one read), connection reuse,
// malformed replies and calls out of turn.
#include "tests/support/sandbox.h"
#include "tests/zqsrv/net_test_server.h"

#include "zqsrv/net/httpclient.h"
#include "zqsrv/sysutil/status.h"

#include <cstring>
#include <gtest/gtest.h>

using oxutest::NetTestServer;

namespace {


QByteArray bodyOf(const zqsrv::HttpResponse& r)
{
    return QByteArray(reinterpret_cast<const char*>(r.Body.data()), static_cast<int>(r.Body.size()));
}

class NetHttpTest : public oxutest::SandboxTest {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        sandbox->set(HostKey::HostLibTlsCaFile, oxutest::testCert("testca.pem"));
        server = std::make_unique<NetTestServer>(oxutest::testCert("https-local.pem"), oxutest::testCert("https-local.key"));
        ASSERT_TRUE(server->listening());
    }

    void connect(zqsrv::HttpClient& client, const std::string& prefix = "https://127.0.0.1")
    {
        zqsrv::URL url;
        ASSERT_TRUE(url.Parse((prefix + ":" + std::to_string(server->port()) + "/").c_str()));
        ASSERT_EQ(0, client.Connect(&url));
    }

    // GET of a path; the client's result.
    int get(zqsrv::HttpClient& client, zqsrv::HttpResponse* response, const char* path = "/redfish/v1/")
    {
        zqsrv::HttpRequest request;
        request.Method = "get";
        request.Path = path;
        const int sent = client.SendRequest(&request);
        return sent != 0 ? sent : client.ReceiveResponse(response);
    }

    std::unique_ptr<NetTestServer> server;
};

}  // namespace

TEST_F(NetHttpTest, ChunkedBodyIsJoinedAndTheConnectionKept)
{
    server->addReply(oxutest::chunkedReply({"{\"first\":", "\"second\"}"}, "Connection: keep-alive\r\n"));
    server->addReply(oxutest::httpReply(200, "again", "Connection: Keep-Alive\r\n"));
    zqsrv::HttpClient client;
    ASSERT_NO_FATAL_FAILURE(connect(client));
    zqsrv::HttpResponse response;
    ASSERT_EQ(0, get(client, &response));
    EXPECT_EQ(200, response.StatusCode);
    EXPECT_EQ("OK", response.StatusText);
    EXPECT_EQ(QByteArray("{\"first\":\"second\"}"), bodyOf(response));
    // The zero chunk's end was read with it: the next reply parses on the same connection.
    ASSERT_EQ(0, get(client, &response));
    EXPECT_EQ(QByteArray("again"), bodyOf(response));
    EXPECT_EQ(1, server->connections());
}

TEST_F(NetHttpTest, BodiesLongerThanOneReadArriveWhole)
{
    QByteArray big;
    for (int i = 0; i < 300000; ++i)
        big.append(static_cast<char>('a' + i % 26));
    server->addReply(oxutest::httpReply(200, big, "Connection: Keep-Alive\r\n"));
    server->addReply(oxutest::chunkedReply({big.left(70000), big.mid(70000, 90000)}));
    zqsrv::HttpClient client;
    ASSERT_NO_FATAL_FAILURE(connect(client));
    zqsrv::HttpResponse response;
    ASSERT_EQ(0, get(client, &response));
    EXPECT_EQ(big.size(), static_cast<int>(response.Body.size()));
    EXPECT_TRUE(bodyOf(response) == big);
    ASSERT_EQ(0, get(client, &response));
    EXPECT_TRUE(bodyOf(response) == big.left(160000));
}

TEST_F(NetHttpTest, WithoutKeepAliveTheNextRequestReconnects)
{
    server->addReply(oxutest::httpReply(200, "one"));
    server->addReply(oxutest::httpReply(404, "two", "Connection: close\r\n"));
    server->addReply(oxutest::httpReply(200, "three"));
    zqsrv::HttpClient client;
    ASSERT_NO_FATAL_FAILURE(connect(client));
    zqsrv::HttpResponse response;
    ASSERT_EQ(0, get(client, &response));
    ASSERT_EQ(0, get(client, &response));
    EXPECT_EQ(404, response.StatusCode);
    EXPECT_EQ("Failed", response.StatusText);
    EXPECT_EQ(QByteArray("two"), bodyOf(response));
    ASSERT_EQ(0, get(client, &response));
    EXPECT_EQ(QByteArray("three"), bodyOf(response));
    EXPECT_EQ(3, server->connections());
}

TEST_F(NetHttpTest, RequestTextHeadersAndCredentialsOfTheUrl)
{
    server->addReply(oxutest::httpReply(201, "", "Connection: Keep-Alive\r\n"));
    zqsrv::HttpClient client;
    zqsrv::URL url;
    ASSERT_TRUE(url.Parse(("https://admin:s3cret@127.0.0.1:" + std::to_string(server->port())).c_str()));
    ASSERT_EQ(0, client.Connect(&url));
    client.AddRequestHeader("OData-Version", "4.0");
    client.AddRequestHeader("OData-Version", "4.01");

    zqsrv::HttpRequest request;
    request.Method = "post";
    request.Path = "/redfish/v1/Systems/1/Actions";
    request.Headers.AddHeader("Content-Type", "application/json", true);
    const std::string body = "{\"ResetType\":\"On\"}";
    request.Body.assign(body.begin(), body.end());
    ASSERT_EQ(0, client.SendRequest(&request));
    EXPECT_EQ(ZQSRV_ERR_INVALID_OPERATION, client.SendRequest(&request)) << "one request outstanding";
    zqsrv::HttpResponse response;
    ASSERT_EQ(0, client.ReceiveResponse(&response));
    EXPECT_EQ(201, response.StatusCode);
    EXPECT_EQ(ZQSRV_ERR_INVALID_OPERATION, client.ReceiveResponse(&response)) << "no request outstanding";

    ASSERT_EQ(1, server->requests().size());
    const QByteArray expected = "POST /redfish/v1/Systems/1/Actions HTTP/1.1\r\n"
                                "Host: 127.0.0.1\r\n"
                                "Accept: */*\r\n"
                                "Accept-Encoding: identity\r\n"
                                "Connection: Keep-Alive\r\n"
                                "User-Agent: dadurevu/1.6.0.0 (VMware)\r\n"
                                "Content-Type: application/json\r\n"
                                "Content-Length: 18\r\n"
                                "Authorization: Basic " +
                                QByteArray("admin:s3cret").toBase64() +
                                "\r\n"
                                "OData-Version: 4.01\r\n"
                                "\r\n"
                                "{\"ResetType\":\"On\"}";
    EXPECT_EQ(expected, server->requests()[0]);
}

TEST_F(NetHttpTest, MalformedRepliesFailAndCloseTheConnection)
{
    struct Case {
        const char* what;
        QByteArray reply;
        int status;
    };
    const Case cases[] = {
        {"not HTTP", "SMTP 220 ready\r\n\r\n", ZQSRV_ERR_INVALID_DATA_FORMAT},
        {"status 99", "HTTP/1.1 99 Low\r\n\r\n", ZQSRV_ERR_INVALID_DATA_FORMAT},
        {"header without colon", "HTTP/1.1 200 OK\r\nbroken\r\n\r\n", ZQSRV_ERR_INVALID_DATA_FORMAT},
        {"header with the colon first", "HTTP/1.1 200 OK\r\n: x\r\n\r\n", ZQSRV_ERR_INVALID_DATA_FORMAT},
        {"body cut short", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nshort", ZQSRV_ERR_IO},
        {"chunk cut short", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n10\r\nshort", ZQSRV_ERR_IO},
        {"headers cut short", "HTTP/1.1 200 OK\r\nContent-Length: 1\r\n", ZQSRV_ERR_IO},
    };
    for (const Case& c : cases)
        server->addReply(c.reply, true);
    server->addReply(oxutest::httpReply(200, "fine"));
    zqsrv::HttpClient client;
    ASSERT_NO_FATAL_FAILURE(connect(client));
    zqsrv::HttpResponse response;
    for (const Case& c : cases)
        EXPECT_EQ(c.status, get(client, &response)) << c.what;
    ASSERT_EQ(0, get(client, &response)) << "each failure closed the connection; the next one is fresh";
    EXPECT_EQ(QByteArray("fine"), bodyOf(response));
    EXPECT_EQ(8, server->connections());
}

TEST_F(NetHttpTest, TargetsAndCallsOutOfTurn)
{
    zqsrv::HttpClient client;
    zqsrv::HttpResponse response;
    EXPECT_EQ(ZQSRV_ERR_NOT_CONNECTED, get(client, &response)) << "no target";
    zqsrv::URL url;
    ASSERT_TRUE(url.Parse("ftp://127.0.0.1/"));
    EXPECT_EQ(ZQSRV_ERR_INVALID_DATA_FORMAT, client.Connect(&url));
    ASSERT_TRUE(url.Parse("/only/a/path"));
    EXPECT_EQ(ZQSRV_ERR_INVALID_SERVER_NAME, client.Connect(&url));
    EXPECT_EQ(ZQSRV_ERR_INVALID_SERVER_NAME, client.m_Status);

    // A host name the certificate does not carry.
    NetTestServer wrong(oxutest::testCert("https-wrongname.pem"), oxutest::testCert("https-wrongname.key"));
    ASSERT_TRUE(url.Parse(("https://localhost:" + std::to_string(wrong.port())).c_str()));
    ASSERT_EQ(0, client.Connect(&url));
    EXPECT_EQ(ZQSRV_ERR_CANT_CONNECT, get(client, &response));
    EXPECT_EQ(ZQSRV_ERR_CANT_CONNECT, client.m_Status);
    EXPECT_TRUE(wrong.requests().isEmpty());

    // Plain HTTP on its own scheme.
    NetTestServer plain;
    plain.addReply(oxutest::httpReply(200, "plain"));
    ASSERT_TRUE(url.Parse(("http://127.0.0.1:" + std::to_string(plain.port()) + "/x").c_str()));
    ASSERT_EQ(0, client.Connect(&url));
    ASSERT_EQ(0, get(client, &response));
    EXPECT_EQ(QByteArray("plain"), bodyOf(response));
}

TEST_F(NetHttpTest, SessionTokenCredentialsAndRequestHeadersWin)
{
    server->addReply(oxutest::httpReply(200, "", "Connection: Keep-Alive\r\n"));
    server->addReply(oxutest::httpReply(200, ""));
    zqsrv::HttpClient client;
    ASSERT_NO_FATAL_FAILURE(connect(client));
    ZQSRV_CREDENTIALS token;
    token.CredentialType = ZQSRV_CRED_SESSION_TOKEN;
    std::strcpy(token.szSessionToken, "tok-123456");
    token.TokenLength = 6;  // only this much of the text counts
    ASSERT_EQ(0, client.UseCredentials(&token));
    zqsrv::HttpResponse response;
    ASSERT_EQ(0, get(client, &response));

    zqsrv::HttpRequest request;
    request.Method = "GET";
    request.Path = "/x";
    request.Headers.AddHeader("X-Auth-Token", "from-request", true);
    ASSERT_EQ(0, client.SendRequest(&request));
    ASSERT_EQ(0, client.ReceiveResponse(&response));

    const QList<QByteArray> seen = server->requests();
    ASSERT_EQ(2, seen.size());
    EXPECT_TRUE(seen[0].contains("\r\nX-Auth-Token: tok-12\r\n")) << seen[0].constData();
    EXPECT_TRUE(seen[1].contains("\r\nX-Auth-Token: from-request\r\n")) << seen[1].constData();
    EXPECT_FALSE(seen[1].contains("tok-12"));
    EXPECT_FALSE(seen[0].contains("Authorization"));
}
