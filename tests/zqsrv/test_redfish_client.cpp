// The Redfish client and its local transport: the request text, the reply
// parse, sessions, redirects and the tree as kelsim serves it.
#include "tests/zqsrv/kelsim_test.h"

#include "zqsrv/redfish/redfish.h"
#include "zqsrv/security/chifsec.h"
#include "zqsrv/sysutil/status.h"

#include <QJsonDocument>
#include <gtest/gtest.h>
#include <memory>

using oxutest::Kelsim;

namespace {

std::vector<uint8_t> bytes(const std::string& s)
{
    return std::vector<uint8_t>(s.begin(), s.end());
}

std::string text(const std::vector<uint8_t>& b)
{
    return std::string(b.begin(), b.end());
}

TEST(RedfishParse, ReplyParseTable)
{
    struct Case {
        const char* reply;
        int transport;
        int code;
        const char* statusText;
        size_t headers;
        const char* body;
    } cases[] = {
        {"HTTP/1.1 200 OK\r\nA: b\r\n\r\n{}", 0, 200, "OK", 1, "{}"},
        {"HTTP/1.1 204\r\nA: b\r\n\r\n{}", 0, 204, "", 1, "{}"},
        {"HTTP/1.0 200 OK\r\nA: b\r\n\r\n", -3, 0, "", 0, ""},
        {"HTTP/1.1 200 OK\r\n\r\n{}", -3, 200, "OK", 0, ""},
        {"HTTP/1.1 200 OK\nA: b\nC: d\n\n{}", 0, 200, "OK", 2, "{}"},
        {"HTTP/1.1 200 OK\rA: b\r\r{}", 0, 200, "OK", 1, "{}"},
        {"HTTP/1.1 200 OK\r\nA b\r\n\r\n", -3, 200, "OK", 0, ""},
        {"HTTP/1.1 099 Low\r\nA: b\r\n\r\n", -3, 99, "", 0, ""},
        {"HTTP/1.1 404 Not Found\r\nContent-Length: 2\r\n\r\n{\"x\":1}", 0, 404, "Not Found", 1, "{\"x\":1}"},
        {"HTTP/1.1", -3, 0, "", 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        redfish::Response r;
        redfish::LocalTransport::ParseHttpResponse(bytes(c.reply), &r);
        EXPECT_EQ(c.transport, r.TransportStatus);
        EXPECT_EQ(c.code, r.StatusCode);
        EXPECT_EQ(c.statusText, r.StatusText);
        EXPECT_EQ(c.headers, r.Headers.size());
        EXPECT_EQ(c.body, text(r.Body));
    }
    redfish::Response r;
    redfish::LocalTransport::ParseHttpResponse(
        bytes("HTTP/1.1 200 OK\r\nSet-Cookie: a=1\r\nX:    padded  \r\nSet-Cookie: b=2\r\n\r\n"), &r);
    ASSERT_EQ(3u, r.Headers.size());
    EXPECT_EQ("padded  ", r.Headers.GetHeader("x"));
    auto it = r.Headers.begin();
    EXPECT_EQ("a=1", it->second);
    EXPECT_EQ("b=2", (it + 2)->second);
}

TEST(RedfishHeaders, AddReplaceAndRepeat)
{
    zqsrv::HttpHeaders h;
    h.AddHeader("Host", "  example", true);
    h.AddHeader("host", "127.0.0.1", true);
    h.AddHeader("Accept-Encoding", "gzip", false);
    h.AddHeader("Accept-Encoding", "identity", false);
    h.AddHeader("Connection", "close", true);
    h.AddHeader("Connection", "Keep-Alive", true);
    std::string lines;
    h.GetHeaderLines(lines);
    EXPECT_EQ("Host: 127.0.0.1\r\nAccept-Encoding: gzip\r\nConnection: close\r\nConnection: Keep-Alive\r\n", lines);
    EXPECT_EQ(lines.size(), h.GetHeaderLinesLength());
    EXPECT_EQ(redfish::LocalTransport::ChifErrorToRedfishError(19), -5);
    EXPECT_EQ(redfish::LocalTransport::ChifErrorToRedfishError(13), -8);
    EXPECT_EQ(redfish::LocalTransport::ChifErrorToRedfishError(110), -13);
    EXPECT_EQ(redfish::LocalTransport::ChifErrorToRedfishError(71), -3);
    EXPECT_EQ(redfish::LocalTransport::ChifErrorToRedfishError(34), -2);
    EXPECT_EQ(redfish::LocalTransport::ChifErrorToRedfishError(95), -4);
    EXPECT_EQ(redfish::LocalTransport::ChifErrorToRedfishError(111), -7);
}

TEST(RedfishClientState, RefusalsBeforeAServerIsNamed)
{
    redfish::Client client;
    redfish::Response r;
    EXPECT_EQ(-11, client.Transaction("GET", "/redfish/v1/", nullptr, nullptr, 0, &r));
    EXPECT_EQ(-11, client.Login("user", "pw"));
    EXPECT_EQ(-2, client.SetServerName(""));
    EXPECT_EQ(0, client.SetServerName("LoCaL:"));
    EXPECT_EQ(-4, client.SetServerName("chif:"));
    EXPECT_EQ(-2, client.Transaction("GET", "/x", nullptr, "{}", 0, &r));
    EXPECT_EQ(-2, client.Login(":pw"));
    EXPECT_EQ(-2, client.Login("nocolon"));
    EXPECT_EQ(-2, client.UseAuthToken("token", ""));
    EXPECT_EQ(0, client.UseAuthToken("token", nullptr));
    EXPECT_EQ(-4, client.Login("user", "pw"));
    EXPECT_EQ(0, client.Logout()) << "no channel was ever opened: nothing to end";
    EXPECT_TRUE(client.m_AuthToken.empty());
}

class RedfishKelsimTest : public oxutest::KelsimChannelTest {
protected:
    void SetUp() override
    {
        KelsimChannelTest::SetUp();
        QJsonObject profile{{"generation", 4},
                            {"users", QJsonArray{QJsonObject{{"name", "admin"}, {"password", "pa\"ss\\word"}}}}};
        ASSERT_TRUE(kelsim->start(profile)) << kelsim->output().constData();
    }
    QJsonArray log() { return kelsim->get("/redfishlog").value("entries").toArray(); }

};

TEST_F(RedfishKelsimTest, GenerationFourLogsInWithASessionAndDeletesIt)
{
    {
        redfish::Client client("local:");
        ASSERT_EQ(0, client.Login("admin", "pa\"ss\\word"));
        EXPECT_EQ(32u, client.m_AuthToken.size());
        EXPECT_EQ("/redfish/v1/SessionService/Sessions/1/", client.m_Location);
        redfish::Response r;
        ASSERT_EQ(0, client.Transaction("GET", "/redfish/v1/sessionservice/sessions", nullptr, nullptr, 0, &r));
        const QJsonObject doc = QJsonDocument::fromJson(QByteArray::fromStdString(text(r.Body))).object();
        EXPECT_EQ(1, doc.value("Members@odata.count").toInt());
    }
    const QJsonArray entries = log();
    ASSERT_EQ(3, entries.size());
    const QJsonObject post = entries[0].toObject();
    EXPECT_EQ("POST", post.value("method").toString());
    EXPECT_EQ("/redfish/v1/SessionService/Sessions/", post.value("path").toString());
    // The password reached the processor (it opened a session) but stays out of the log.
    EXPECT_EQ("{\"Password\":\"<redacted>\",\"UserName\":\"admin\"}", post.value("body").toString());
    EXPECT_EQ("DELETE", entries[2].toObject().value("method").toString());
    EXPECT_EQ("/redfish/v1/SessionService/Sessions/1/", entries[2].toObject().value("path").toString());
    EXPECT_EQ(0, kelsim->get("/redfish/v1/SessionService/Sessions/").value("Members@odata.count").toInt());

    redfish::Client refused("local:");
    EXPECT_EQ(-12, refused.Login("admin", "wrong"));
    redfish::Response r;
    EXPECT_EQ(-12, refused.Transaction("GET", "/redfish/v1/Systems/1/", nullptr, nullptr, 0, &r));
    EXPECT_EQ(401, r.StatusCode);
}

TEST_F(RedfishKelsimTest, RequestTextIsExactlyWhatTheProcessorReceives)
{
    redfish::Client client("local:");
    ASSERT_EQ(0, client.UseAuthToken("not-a-session", nullptr));
    zqsrv::HttpHeaders headers;
    headers.AddHeader("Accept-Encoding", "gzip", true);
    headers.AddHeader("User-Agent", "mine", true);
    redfish::Response r;
    client.Transaction("patch", "/redfish/v1/Systems/1/", &headers, "{\n}", 3, &r);
    const QString raw = log().last().toObject().value("raw").toString();
    EXPECT_EQ(QStringLiteral("PATCH /redfish/v1/Systems/1/ HTTP/1.1\r\n"
                             "Accept-Encoding: gzip\r\n"
                             "User-Agent: dadurevu/1.6.0.0 (VMware)\r\n"
                             "Content-Type: application/json\r\n"
                             "Content-Length: 4\r\n"
                             "X-Auth-Token: <redacted>\r\n"
                             "OData-Version: 4.0\r\n"
                             "Host: 127.0.0.1\r\n"
                             "Accept: */*\r\n"
                             "Connection: Keep-Alive\r\n"
                             "\r\n"
                             "{\r\n}"),
              raw);
    EXPECT_EQ(401, r.StatusCode);

    // A token that would break the header is refused and nothing goes out.
    const int before = log().size();
    redfish::Client broken("local:");
    ASSERT_EQ(0, broken.UseAuthToken("bad\r\nX-Injected: 1", nullptr));
    EXPECT_EQ(ZQSRV_ERR_INVALID_DATA, broken.Transaction("GET", "/redfish/v1/", nullptr, nullptr, 0, &r));
    EXPECT_EQ(before, log().size());
}

TEST_F(RedfishKelsimTest, NamespaceWrittenOnTheHttpFaceReadsBackThroughTheLibrary)
{
    int status = 0;
    kelsim->request("PUT", "/redfish/v1/systems/1/zqoxu/Settings/", QJsonObject{{"Mode", "auto"}, {"Count", 3}},
                    &status);
    ASSERT_EQ(200, status);
    kelsim->request("PUT", "/redfish/v1/systems/1/zqoxu/Empty/", QJsonObject(), &status);
    ASSERT_EQ(200, status);

    redfish::Client client("local:");
    ASSERT_EQ(0, client.Login("admin:pa\"ss\\word"));
    redfish::Response r;
    ASSERT_EQ(0, client.Transaction("GET", "/redfish/v1/Systems/1/ZQOXU/settings", nullptr, nullptr, 0, &r));
    QJsonObject doc = QJsonDocument::fromJson(QByteArray::fromStdString(text(r.Body))).object();
    EXPECT_EQ("auto", doc.value("Mode").toString());
    EXPECT_EQ(0, client.Transaction("GET", "/redfish/v1/systems/1/zqoxu/Empty/", nullptr, nullptr, 0, &r));
    EXPECT_EQ(204, r.StatusCode);
    EXPECT_EQ(-12, client.Transaction("GET", "/redfish/v1/systems/1/zqoxu/Absent/", nullptr, nullptr, 0, &r));
    EXPECT_EQ(404, r.StatusCode);
    const QJsonObject error = QJsonDocument::fromJson(QByteArray::fromStdString(text(r.Body))).object();
    EXPECT_EQ("Base.1.4.ResourceMissingAtURI", error.value("error").toObject().value("@Message.ExtendedInfo")
                                                   .toArray()[0].toObject().value("MessageId").toString());

    // A PATCH changes one member; the console sees it at once.
    const std::string patch = "{\"Count\":4}";
    ASSERT_EQ(0, client.Transaction("PATCH", "/redfish/v1/systems/1/zqoxu/Settings/", nullptr, patch.c_str(),
                                    patch.size(), &r));
    doc = kelsim->get("/redfish/v1/systems/1/zqoxu/Settings/");
    EXPECT_EQ(4, doc.value("Count").toInt());
    EXPECT_EQ("auto", doc.value("Mode").toString());
    const QJsonObject collection = kelsim->get("/redfish/v1/systems/1/zqoxu/");
    EXPECT_EQ(2, collection.value("Members@odata.count").toInt());
}

TEST_F(RedfishKelsimTest, LargeRepliesComeThroughVolatileObjectsAndFaultsMapToStatuses)
{
    int status = 0;
    QJsonObject big{{"Data", QString(65536, QLatin1Char('x'))}};
    kelsim->request("PUT", "/redfish/v1/Systems/1/Big/", big, &status);
    ASSERT_EQ(200, status);
    redfish::Client client("local:");
    ASSERT_EQ(0, client.Login("admin", "pa\"ss\\word"));
    redfish::Response r;
    ASSERT_EQ(0, client.Transaction("GET", "/redfish/v1/Systems/1/Big/", nullptr, nullptr, 0, &r));
    EXPECT_EQ(big, QJsonDocument::fromJson(QByteArray::fromStdString(text(r.Body))).object());
    EXPECT_FALSE(kelsim->get("/blobs").contains("volatile"));

    struct Case {
        int fault;
        int code;
    } cases[] = {{400, 400}, {401, 401}, {412, 412}, {415, 415}, {500, 500}};
    for (const Case& c : cases) {
        kelsim->post("/redfishfaults", QJsonObject{{"status", c.fault}});
        EXPECT_EQ(-12, client.Transaction("GET", "/redfish/v1/Systems/1/", nullptr, nullptr, 0, &r)) << c.fault;
        EXPECT_EQ(c.code, r.StatusCode);
    }
    // A redirect to an absolute URL is followed once, to its path.
    kelsim->post("/redfishfaults", QJsonObject{{"status", 308}, {"location", "https://127.0.0.1/redfish/v1/Systems/1/"}});
    ASSERT_EQ(0, client.Transaction("GET", "/redfish/v1/Systems/old/", nullptr, nullptr, 0, &r));
    EXPECT_EQ(200, r.StatusCode);
    EXPECT_EQ("/redfish/v1/Systems/1/", log().last().toObject().value("path").toString());
    // A bare path is not followed, nor a second redirect.
    kelsim->post("/redfishfaults", QJsonObject{{"status", 308}, {"location", "/redfish/v1/Systems/1/"}});
    EXPECT_EQ(-12, client.Transaction("GET", "/redfish/v1/Systems/old/", nullptr, nullptr, 0, &r));
    kelsim->post("/redfishfaults",
                 QJsonObject{{"status", 308}, {"count", 2}, {"location", "https://h/redfish/v1/Systems/1/"}});
    EXPECT_EQ(-12, client.Transaction("GET", "/redfish/v1/Systems/old/", nullptr, nullptr, 0, &r));
    EXPECT_EQ(308, r.StatusCode);
}

TEST_F(RedfishKelsimTest, ChannelIsKeptAcrossRequestsAndClosedAtLogout)
{
    redfish::Client client("local:");
    ASSERT_EQ(0, client.Login("admin", "pa\"ss\\word"));
    const int opened = kelsim->events(QStringLiteral("connect")).size();
    redfish::Response r;
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(0, client.Transaction("GET", "/redfish/v1/", nullptr, nullptr, 0, &r));
    EXPECT_EQ(opened, kelsim->events(QStringLiteral("connect")).size());
    EXPECT_EQ(0, client.Logout());
    EXPECT_TRUE(kelsim->waitForConnections(0));
    // The next request opens a fresh channel.
    ASSERT_EQ(0, client.Transaction("GET", "/redfish/v1/", nullptr, nullptr, 0, &r));
    EXPECT_EQ(opened + 1, kelsim->events(QStringLiteral("connect")).size());
}

TEST_F(RedfishKelsimTest, ALostReplyRepeatsEveryRequestButAPost)
{
    sandbox->set(HostKey::SmifRedfishTimeout, 1000);
    int status = 0;
    kelsim->request("PUT", "/redfish/v1/Systems/1/Jobs/", QJsonObject{{"Name", "jobs"}}, &status);
    ASSERT_EQ(200, status);
    redfish::Client client("local:");
    ASSERT_EQ(0, client.Login("admin", "pa\"ss\\word"));
    struct Case {
        const char* method;
        const char* fault;
        int result;
        int received;  // how often the processor saw the request
    } cases[] = {
        // A node that goes away mid-exchange reads as a runt packet.
        {"POST", "drop", ZQSRV_ERR_IO, 1},     {"POST", "restartMs", ZQSRV_ERR_INVALID_DATA_FORMAT, 1},
        {"PATCH", "drop", 0, 2},              {"GET", "drop", 0, 2},
        {"GET", "restartMs", 0, 2},
    };
    for (const Case& c : cases) {
        const QJsonValue value = QLatin1String(c.fault) == QLatin1String("drop") ? QJsonValue(true) : QJsonValue(100);
        kelsim->post("/faults", QJsonObject{{c.fault, value}, {"command", chifwire::smif::kCmdBlob}});
        const int before = log().size();
        redfish::Response r;
        EXPECT_EQ(c.result, client.Transaction(c.method, "/redfish/v1/Systems/1/Jobs/", nullptr, "{}", 2, &r))
            << c.method << " " << c.fault;
        const QJsonArray entries = log();
        int received = 0;
        for (int i = before; i < entries.size(); ++i)
            received += entries[i].toObject().value("method").toString() == QLatin1String(c.method) ? 1 : 0;
        EXPECT_EQ(c.received, received) << c.method << " " << c.fault;
        // The channel is usable again at once.
        ASSERT_EQ(0, client.Transaction("GET", "/redfish/v1/", nullptr, nullptr, 0, &r)) << c.method;
    }
}

TEST_F(RedfishKelsimTest, HeadIsAnsweredLikeGetWithoutTheBody)
{
    redfish::Client client("local:");
    ASSERT_EQ(0, client.Login("admin", "pa\"ss\\word"));
    redfish::Response get, head;
    ASSERT_EQ(0, client.Transaction("GET", "/redfish/v1/Systems/1/", nullptr, nullptr, 0, &get));
    ASSERT_EQ(0, client.Transaction("HEAD", "/redfish/v1/Systems/1/", nullptr, nullptr, 0, &head));
    EXPECT_EQ(200, head.StatusCode);
    EXPECT_FALSE(get.Body.empty());
    EXPECT_TRUE(head.Body.empty());
    EXPECT_EQ(std::to_string(get.Body.size()), head.Headers.GetHeader("Content-Length"));
    EXPECT_EQ(-12, client.Transaction("HEAD", "/redfish/v1/Systems/9/", nullptr, nullptr, 0, &head));
    EXPECT_EQ(404, head.StatusCode);
    EXPECT_TRUE(head.Body.empty());
}

}  // namespace
