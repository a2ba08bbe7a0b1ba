// CRedfishLib against kelsim: the HTTP-to-RetCode table, the one re-login and
// repeat after 401, the provider and OData headers by generation, and the
// failed-request log that keeps the body out.
#include "tests/src/ris/ris_fixture.h"

#include "src/ris/redfishlib.h"

#include <QJsonDocument>

using namespace oxutest;

namespace {

class RedfishLibTest : public RisTest {
protected:
    void SetUp() override
    {
        RisTest::SetUp();
        startKelsim();
    }
    std::unique_ptr<CRedfishLib> lib(bool mk10 = true, const char* user = kUser, const char* password = kPassword)
    {
        return std::make_unique<CRedfishLib>(QString::fromLatin1(user), QString::fromLatin1(password), mk10,
                                             QString(), QString(), QString());
    }
    int count(const QString& call) { return calls().count(call); }
};

TEST_F(RedfishLibTest, HttpStatusesMapToRetCodes)
{
    ASSERT_EQ(200, put("/redfish/v1/systems/1/empty/", QJsonObject()));
    struct Case {
        const char* op;
        QJsonObject fault;  // armed for the one request; empty: none
        const char* path;
        int expected;
    } cases[] = {
        {"rawget", {}, "/redfish/v1/Systems/1/", 0},
        {"RAWGET", {}, "/redfish/v1/Systems/1/", 0},
        {"rawget", {}, "/redfish/v1/systems/1/empty/", 19},
        {"rawget", {}, "/redfish/v1/no/such/", 71},
        {"rawget", {{"status", 200}, {"body", "[]"}}, "/redfish/v1/Systems/1/", 22},
        {"rawpost", {{"status", 200}, {"body", ""}}, "/redfish/v1/Systems/", 0},
        {"rawpatch", {{"status", 400}}, "/redfish/v1/Systems/1/", 20},
        {"rawput", {{"status", 412}}, "/redfish/v1/Systems/1/", 16},
        {"rawput", {{"status", 415}}, "/redfish/v1/Systems/1/", 96},
        {"rawdelete", {{"status", 500}}, "/redfish/v1/Systems/1/", 17},
        {"rawget", {{"status", 202}, {"body", "{}"}}, "/redfish/v1/Systems/1/", 31},
        {"rawget", {{"status", 405}}, "/redfish/v1/Systems/1/", 31},
        {"rawpost", {}, "/redfish/v1/Systems/", 31},  // empty payload: refused by the client
        {"rawfoo", {}, "/redfish/v1/Systems/1/", 1},
    };
    auto l = lib();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.op) + " " + c.path + " " + QJsonDocument(c.fault).toJson().toStdString());
        if (!c.fault.isEmpty())
            fault(c.fault);
        QByteArray reply = "untouched";
        const QString payload = QString::fromLatin1(c.op).startsWith("rawp") && c.expected != 31
            ? QStringLiteral("{\"A\":1}") : QString();
        EXPECT_EQ(c.expected, l->executeRedfishCall(c.op, c.path, payload, reply, 0));
        if (c.expected == 1) {
            EXPECT_EQ("untouched", reply);
        }
        fault(QJsonObject());
    }
}

TEST_F(RedfishLibTest, A401GivesOneReloginAndOneRepeat)
{
    auto l = lib();
    const int logins = count("POST /redfish/v1/SessionService/Sessions/");
    ASSERT_EQ(1, logins);

    fault({{"status", 401}, {"path", "/redfish/v1/Systems/1/"}});
    QByteArray reply;
    EXPECT_EQ(0, l->executeRedfishCall("rawget", "/redfish/v1/Systems/1/", QString(), reply, 0));
    EXPECT_TRUE(reply.contains("\"Id\":\"1\""));
    EXPECT_EQ(2, count("GET /redfish/v1/Systems/1/"));
    EXPECT_EQ(2, count("POST /redfish/v1/SessionService/Sessions/"));

    // Refused twice: a second re-login, but no third request.
    fault({{"status", 401}, {"path", "/redfish/v1/Systems/1/"}, {"count", 2}});
    EXPECT_EQ(RC_HTTP_401, l->executeRedfishCall("rawget", "/redfish/v1/Systems/1/", QString(), reply, 0));
    EXPECT_EQ(4, count("GET /redfish/v1/Systems/1/")) << calls().join("\n").toStdString();
    EXPECT_EQ(4, count("POST /redfish/v1/SessionService/Sessions/")) << logs->text().toStdString();
}

TEST_F(RedfishLibTest, A401WhoseReloginFailsIsReturnedAfterOneRequest)
{
    auto l = lib(true, kUser, "wrong");
    QByteArray reply;
    EXPECT_EQ(RC_HTTP_401, l->executeRedfishCall("rawget", "/redfish/v1/Systems/1/", QString(), reply, 0));
    EXPECT_TRUE(logged("Unable to login to Kel"));
}

TEST_F(RedfishLibTest, AUserWithoutPasswordBindsNothingAndNeverRelogs)
{
    auto l = lib(true, kUser, "");
    QByteArray reply;
    EXPECT_EQ(RC_HTTP_OTHER, l->executeRedfishCall("rawget", "/redfish/v1/Systems/1/", QString(), reply, 0));
    EXPECT_TRUE(requests().isEmpty());
}

TEST_F(RedfishLibTest, HeadersFollowTheGeneration)
{
    for (bool mk10 : {true, false}) {
        SCOPED_TRACE(mk10);
        auto l = lib(mk10);
        QByteArray reply;
        const int from = requests().size();
        l->executeRedfishCall("rawpatch", "/redfish/v1/Systems/1/", "{\"A\":1}", reply, 0);
        l->executeRedfishCall("rawget", "/redfish/v1/Systems/1/", QString(), reply, 0);
        // After a re-login the legacy form still has no OData-Version.
        fault({{"status", 401}, {"path", "/redfish/v1/Systems/1/"}});
        l->executeRedfishCall("rawget", "/redfish/v1/Systems/1/", QString(), reply, 0);
        const QJsonArray all = requests();
        for (int i = from; i < all.size(); ++i) {
            const QJsonObject r = all[i].toObject();
            const QJsonObject h = r.value("headers").toObject();
            if (r.value("path").toString().contains("/SessionService/"))
                continue;  // the login itself comes before the switch
            EXPECT_EQ(mk10, h.contains("OData-Version")) << r.value("method").toString().toStdString();
            if (r.value("method") == "PATCH") {
                EXPECT_EQ(mk10 ? "OXU-PROVIDER" : "ZQOXU-PROVIDER", h.value("X-VXNQ-RIS-PROVIDER-ID").toString());
            }
            if (r.value("method") == "GET") {
                EXPECT_FALSE(h.contains("X-VXNQ-RIS-PROVIDER-ID"));
            }
        }
    }
}

TEST_F(RedfishLibTest, AFailedWriteLogsTheBodyLengthNotTheBody)
{
    auto l = lib();
    fault({{"status", 400}});
    QByteArray reply;
    const QString body = QStringLiteral("{\"UriBaseline\":\"http://user:pw-in-uri@host/b.iso\"}");
    EXPECT_EQ(RC_HTTP_400, l->executeRedfishCall("rawpatch", "/redfish/v1/Systems/1/", body, reply, 0));
    EXPECT_TRUE(logged(QStringLiteral("Content provided for the Transaction is : %1 bytes").arg(body.toUtf8().size())));
    EXPECT_TRUE(logged("HTTP status: 400"));
    EXPECT_FALSE(logged("pw-in-uri"));
}

TEST_F(RedfishLibTest, BlobParametersFollowTheGrammar)
{
    struct Case {
        const char* line;
        bool ok;
        const char* ns;
        const char* key;
        const char* file;
    } cases[] = {
        {"--list --namespace tmp", true, "tmp", "", ""},
        {"--LIST --NAMESPACE tmp", true, "tmp", "", ""},
        {"--delete --key k1 --namespace tmp", true, "tmp", "k1", ""},
        {"--delete --key k1", false, "", "k1", ""},
        {"--read --key k1 --namespace tmp -f /x/y", true, "tmp", "k1", "/x/y"},
        {"--write --key k1 --namespace tmp", false, "tmp", "k1", ""},
        {"--write --key a-f --namespace tmp", false, "", "a-f", "--namespace"},
        {"--delete --key  --namespace tmp", false, "tmp", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        QString ns, key, file;
        EXPECT_EQ(c.ok, CRedfishLib::getParameters(c.line, ns, key, file));
        EXPECT_EQ(c.ns, ns);
        EXPECT_EQ(c.key, key);
        EXPECT_EQ(c.file, file);
    }
}

}  // namespace

namespace {

// A generation-5 processor that trusts only certificates of the test CA.
class SecuredLibTest : public RisTest {
protected:
    void SetUp() override
    {
        RisTest::SetUp();
        sandbox->set(HostKey::HostLibCaFiles, QStringList{testCert("testca.pem")});
        startKelsim({{"generation", 5},
                     {"firmware", QJsonObject{{"major", 1}, {"minor", 10}}},
                     {"security", QJsonObject{{"certificate", testCert("proc.pem")},
                                              {"key", testCert("proc.key")},
                                              {"clientCa", testCert("testca.pem")},
                                              {"keyAgreement", "any"}}}});
    }
};

TEST_F(SecuredLibTest, ARefusedCertificateFallsBackToThePasswordInTheSameLogin)
{
    CRedfishLib lib(kUser, kPassword, true, testCert("stranger.pem"), testCert("stranger.key"), QString());
    QByteArray reply;
    EXPECT_EQ(0, lib.executeRedfishCall("rawget", "/redfish/v1/Systems/1/", QString(), reply, 0));
    EXPECT_TRUE(logged("Passing available Kel certificate to login"));
    EXPECT_TRUE(logged("Passing available Kel credentials to login"));
}

TEST_F(SecuredLibTest, ARefusedCertificateWithoutAUserIsTheResult)
{
    CRedfishLib lib(QString(), QString(), true, testCert("stranger.pem"), testCert("stranger.key"), QString());
    EXPECT_FALSE(logged("Passing available Kel credentials to login"));
    EXPECT_NE(0, lib.login());
}

}  // namespace
