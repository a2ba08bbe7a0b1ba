// The external REST command-line path against the kelrest stand-in: its
// arguments, the output-to-RetCode table, the one retry and the session.
#include "tests/src/ris/ris_fixture.h"

#include <QTextStream>

using namespace oxutest;

namespace {

class KelrestTest : public RisTest {
protected:
    void SetUp() override
    {
        RisTest::SetUp();
        sim = sandbox->path("hosttools");
        QDir().mkpath(sim);
        sandbox->set(HostKey::RestTool, Sandbox::sourceDir() + "/sim/hosttools/kelrest");
        sandbox->set(HostKey::RestToolFolder, sandbox->path("rest"));
        QDir().mkpath(sandbox->path("rest"));
        // The token comes back as --sessionid in later command lines, and the path part of the
        // location is what deleteSession() asks to delete.
        write("kelrest.session", "{\"x-auth-token\":\"tok123\",\"location\":\"https://127.0.0.1/redfish/v1/Sessions/9/\"}");
    }
    void write(const QString& name, const QString& text)
    {
        QFile f(sim + "/" + name);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(text.toUtf8());
    }
    // Hides the fixture's calls(), which lists the processor's requests; a test that wants those
    // writes RisTest::calls(). Without a log file the list is empty, meaning that the tool did not
    // run.
    QStringList calls() const
    {
        QFile f(sim + "/kelrest.log");
        if (!f.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(f.readAll()).split('\n', Qt::SkipEmptyParts);
    }
    QString sim;
};

// The tool's own code can outweigh the HTTP status: 75 gives an invalid session although [200]
// follows. A 200 read without a brace is an error of its own, while 201 on a POST needs no body.
TEST_F(KelrestTest, OutputMapsToRetCodes)
{
    CRISAdapter a(appDir, false, true);
    struct Case {
        const char* op;
        const char* output;
        RetCode expected;
    } cases[] = {
        {"rawget", "[200]\n{\"a\":1}", RC_OK},
        {"rawget", "[200]\nno object", RC_NO_JSON_OBJECT},
        {"rawpost", "[201]", RC_OK},
        {"rawget", "[204]", RC_HTTP_204},
        {"rawpatch", "[400]", RC_HTTP_400},
        {"rawget", "[404]", RC_HTTP_404},
        {"rawput", "[412]", RC_STATE_CHANGED_IN_SERVER_SETTINGS},
        {"rawput", "[415]", RC_HTTP_415},
        {"rawget", "KELREST return code: 75\n[200]{}", RC_KELREST_SESSION_INVALID},
        {"zqgooey", "KELREST return code: 0", RC_OK},
        {"zqgooey", "nothing", RC_HTTP_OTHER},
        {"downloadcomp", "KELREST return code: 3", RC_HTTP_OTHER},
        {"rawget", "[302]", RC_HTTP_OTHER},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        QByteArray out(c.output);
        EXPECT_EQ(c.expected, a.validateZQRESTReturnCode(c.op, out));
    }
}

TEST_F(KelrestTest, ArgumentsSessionAndOneRetry)
{
    CRISAdapter a(appDir, false, true);
    a.setKelCredentials(kUser, kPassword);
    write("kelrest.out", "[401]");
    QByteArray reply;
    EXPECT_EQ(RC_HTTP_401, a.runZQREST("rawpatch", "/redfish/v1/x/", reply, false));
    const QStringList log = calls();
    ASSERT_EQ(3, log.size()) << log.join("\n").toStdString();
    EXPECT_TRUE(log[0].startsWith("--nologo rawpost "));
    // The text after -u is cut from the line itself, so the check fixes the options before it
    // without spelling out the encoded credentials.
    EXPECT_TRUE(log[0].endsWith(" --getheaders --service -u " + log[0].section(" -u ", 1)));
    EXPECT_TRUE(log[1].startsWith("-v --nologo rawpatch /redfish/v1/x/ --getheaders --response --service "
                                  "--providerid=OXU-PROVIDER -u "));
    EXPECT_TRUE(log[1].endsWith("--enc --sessionid=tok123"));
    EXPECT_TRUE(log[2].startsWith("-v --nologo -d rawpatch "));
    EXPECT_FALSE(log.join(" ").contains(kPassword)) << "only the encoded form";
    EXPECT_TRUE(logged("Retrying zqrest operation"));

    // The payload file was owner-only and is gone.
    QFile mode(sim + "/kelrest.payload.mode");
    ASSERT_TRUE(mode.open(QIODevice::ReadOnly));
    EXPECT_EQ("600", mode.readAll().trimmed());
    EXPECT_TRUE(QDir(appDir).entryList({"JsonPayload_*"}).isEmpty());
}

TEST_F(KelrestTest, AToolThatCannotStartIsNotRetried)
{
    sandbox->set(HostKey::RestTool, sandbox->path("no-such-tool"));
    CRISAdapter a(appDir, false, true);
    QByteArray reply;
    EXPECT_EQ(RC_FAILURE, a.runZQREST("rawget", "/redfish/v1/", reply, false));
    EXPECT_FALSE(logged("Retrying zqrest operation"));
}

TEST_F(KelrestTest, DeleteSessionNeedsAStoredLocation)
{
    startKelsim();
    auto a = adapter();
    // Before a login no location is stored, so there is nothing to delete and the call fails.
    EXPECT_EQ(RC_FAILURE, a->deleteSession());
    ASSERT_EQ(0, a->zqrestPostSessions());
    ASSERT_EQ(200, put("/redfish/v1/Sessions/9/", QJsonObject{{"UserName", kUser}}));
    EXPECT_EQ(0, a->deleteSession());
    EXPECT_EQ("DELETE /redfish/v1/Sessions/9/", RisTest::calls().last());
}

}  // namespace
