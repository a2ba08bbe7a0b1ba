// The certificate commands against a generation-5 kelsim that trusts the test
// CA: the version gate, the console questions answered through a
// pseudo-terminal, the login test with the typed values and what the local
// database holds afterwards (read back by a fresh adapter that logs in with
// it), and the clear command's state rule.
#include "tests/src/settings/settings_fixture.h"

#include "tests/support/pty.h"

#include "intent/records/keldetails.h"
#include "src/executor/command.h"
#include "src/settings/addcertificatecommandexecutor.h"
#include "src/settings/deletecertificatecommandexecutor.h"

#include <QProcess>

using namespace oxutest;

namespace {

const char kKeyPassword[] = "k3y-pass phrase";

QByteArray screen(const QByteArray& shown)
{
    QByteArray s = shown;
    s.replace('\r', QByteArray());
    return s;
}

QSharedPointer<CHIntent> fileParameter(const QString& path)
{
    auto p = QSharedPointer<CHIntent>::create();
    p->amm(QStringLiteral("parameter_name"), QStringLiteral("FILENAME"));
    p->amm(QStringLiteral("parameter_value"), path);
    return p;
}

class CertificateTest : public SettingsTest {
protected:
    void SetUp() override
    {
        SettingsTest::SetUp();
        sandbox->set(HostKey::RandomDevice, QStringLiteral("/dev/urandom"));
        if (!CGlobal::g_OpenSSL_fptr_EVP_aes_256_cbc) {
            ASSERT_EQ(0, CGlobal::setupCryptoLibraryFunctions());
        }
        // The test client key again, under a password.
        lockedKey = sandbox->path("locked.key");
        QProcess openssl;
        openssl.setProcessChannelMode(QProcess::MergedChannels);
        openssl.start("openssl", {"pkey", "-in", testCert("client.key"), "-aes256", "-passout",
                                  QStringLiteral("pass:") + kKeyPassword, "-out", lockedKey});
        ASSERT_TRUE(openssl.waitForFinished(30000) && openssl.exitCode() == 0) << openssl.readAll().constData();
    }
    QJsonObject profileExtra() override
    {
        sandbox->set(HostKey::HostLibCaFiles, QStringList{testCert("testca.pem")});
        return processor(5, 10);
    }
    static QJsonObject processor(int generation, int minor, int major = 2)
    {
        return {{"generation", generation},
                {"firmware", QJsonObject{{"major", major}, {"minor", minor}}},
                {"security", QJsonObject{{"certificate", testCert("proc.pem")},
                                         {"key", testCert("proc.key")},
                                         {"clientCa", testCert("testca.pem")},
                                         {"keyAgreement", "any"}}}};
    }
    void restartAs(const QJsonObject& profile)
    {
        ris.reset();
        kel.reset();
        kelsim.reset();
        startKelsim(profile);
        registerProvider();
    }

    // One add run in a child process on a pseudo-terminal, answering each
    // prompt in turn; the parent reads what the terminal showed. No adapter
    // is made in this process before the child ends.
    struct AddRun {
        int result = -1;
        QByteArray screen;
    };
    AddRun add(const QString& certificate, const QList<QByteArray>& answers, bool silent = false,
               bool withUser = false)
    {
        PtyChild child([&]() {
            CGlobal::setDatabase();
            CRISAdapter a(appDir, false, true);
            if (withUser)
                a.setKelCredentials(QString::fromLatin1(kUser), QString::fromLatin1(kPassword));
            CRISInterface r(a, false);
            CAddCertificateCommandExecutor e(false, silent, r, a, {fileParameter(certificate)});
            return QByteArray::number(e.execute());
        });
        AddRun run;
        if (!child.ok())
            return run;
        const QByteArray prompts[] = {"Enter private key path :\n",
                                      "Does private key has an associated password(yes/no) :\n",
                                      "Enter private key password :\n"};
        for (int i = 0; i < answers.size(); ++i) {
            child.readUntil(prompts[i]);
            child.type(answers[i] + "\n");
        }
        bool ok = false;
        run.result = child.result().toInt(&ok);
        if (!ok)
            run.result = -1;
        run.screen = screen(child.shown());
        return run;
    }
    QSharedPointer<CHIntent> row()
    {
        CGlobal::setDatabase();
        bool ok = false;
        return CHIntent::findOne("COXUKelDetails", ok, "kelname", "localkel");
    }
    QString member(const char* name)
    {
        const QSharedPointer<CHIntent> r = row();
        bool ok = false;
        return r ? r->gs(QLatin1String(name), ok) : QString();
    }
    // A fresh adapter with no user of its own logs in with what is stored.
    bool storedCertificateLogsIn()
    {
        CRISAdapter a(appDir, false, true);
        if (a.readKelCredentials() != 0)
            return false;
        return a.isKELAccessible();
    }

    QString lockedKey;
};

const char kSuccess[] =
    "Successfully connected to Kel. Use the command oxu -clearcertificate to clear stored Kel certificate.\n";
const char kUnreachable[] = "Kel connection was unsuccessful. Try again or verify Kel is in CAC mode and that this "
                            "certificate has been imported\n";

TEST_F(CertificateTest, OnlyAGenerationFiveProcessorAtTwoTenOrLaterTakesCertificates)
{
    struct Case {
        int generation, major, minor;
        bool allowed;
    } cases[] = {
        {5, 2, 10, true}, {5, 2, 9, false}, {5, 3, 0, true}, {5, 1, 99, false}, {4, 2, 30, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 %2.%3").arg(c.generation).arg(c.major).arg(c.minor).toStdString());
        restartAs(processor(c.generation, c.minor, c.major));
        CRISInterface& r = make();
        CAddCertificateCommandExecutor e(false, false, r, *kel, {fileParameter(testCert("client.pem"))});
        logs->clear();
        if (c.allowed) {
            EXPECT_TRUE(e.isCommandAllowed()) << qPrintable(logs->text());
            continue;
        }
        int result = -1;
        out = printed([&] { result = e.execute(); });
        EXPECT_EQ(RC_COMMAND_NOT_ALLOWED, result);
        EXPECT_EQ(QStringList{"Adding certificates is supported only for Kel 5 with version greater than or equal "
                              "to 2.10"},
                  out);
        EXPECT_TRUE(logs->has(CLogger::LOG_INFO, QStringLiteral("Kel version is %1, %2")
                                                     .arg(c.generation)
                                                     .arg(c.major + c.minor / 100.0)));
        EXPECT_TRUE(member("certificatepath").isEmpty());
    }
}

TEST_F(CertificateTest, TheTypedValuesAreTestedAndStoredWithThePasswordEnciphered)
{
    struct Case {
        const char* what;
        QByteArray key;  // as typed
        QByteArray answer;
        bool asksPassword;
        QString storedKey;
    } cases[] = {
        {"no password", testCert("client.key").toUtf8(), "no", false, testCert("client.key")},
        {"yes inside a longer answer in any case, the key path typed with blanks",
         "  " + lockedKey.toUtf8() + "  ", "Oh YeS please", true, lockedKey},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        logs->clear();
        QList<QByteArray> answers{c.key, c.answer};
        if (c.asksPassword)
            answers.append(QByteArray("  ") + kKeyPassword + "  ");
        const AddRun run = add(testCert("client.pem"), answers);
        EXPECT_EQ(0, run.result) << run.screen.constData() << qPrintable(logs->text());
        EXPECT_TRUE(run.screen.startsWith("Enter private key path :\n" + c.key + "\n" +
                                          "Does private key has an associated password(yes/no) :\n" + c.answer +
                                          "\n"))
            << run.screen.constData();
        EXPECT_EQ(c.asksPassword, run.screen.contains("Enter private key password :"));
        EXPECT_TRUE(run.screen.endsWith(kSuccess)) << run.screen.constData();
        EXPECT_FALSE(run.screen.contains("k3y-pass")) << "typed without echo";

        EXPECT_EQ(testCert("client.pem"), member("certificatepath"));
        EXPECT_EQ(c.storedKey, member("privatekeypath"));
        const QString stored = member("privatekeypassword");
        EXPECT_EQ(c.asksPassword, !stored.isEmpty());
        EXPECT_FALSE(stored.contains("k3y-pass"));
        EXPECT_FALSE(logs->anyContains("k3y-pass"));
        EXPECT_FALSE(logs->anyContains(stored.isEmpty() ? QStringLiteral("no such text") : stored));
        EXPECT_TRUE(logs->has(CLogger::LOG_INFO, "Adding the certificate"));
        // The locked key opens only with the trimmed password deciphered from the row.
        EXPECT_TRUE(storedCertificateLogsIn());
    }
}

TEST_F(CertificateTest, AFailedLoginTestOrSaveStoresNothingAndEndsWithOne)
{
    struct Case {
        const char* what;
        QString certificate, key;
        std::function<void()> arrange;
        const char* outcome;
        bool withUser;
    };
    const QList<Case> cases{
        {"a certificate the processor does not trust", testCert("stranger.pem"), testCert("stranger.key"), [] {},
         kUnreachable, false},
        {"an untrusted certificate while the user's password is at hand", testCert("stranger.pem"),
         testCert("stranger.key"), [] {}, kUnreachable, true},
        {"the key file cannot be stored", testCert("client.pem"), testCert("client.key"),
         [this] {
             // A key folder that is not the program's own is refused.
             const QString real = sandbox->path("elsewhere");
             QDir().mkpath(real);
             QFile::link(real, sandbox->path("linked"));
             sandbox->set(HostKey::AesKeyFile, sandbox->path("linked") + "/oxu_aes");
         },
         "Error while saving certificate to database.\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.arrange();
        logs->clear();
        const AddRun run = add(c.certificate, {c.key.toUtf8(), ""}, false, c.withUser);
        EXPECT_EQ(RC_FAILURE, run.result) << run.screen.constData();
        EXPECT_TRUE(run.screen.endsWith(c.outcome)) << run.screen.constData();
        EXPECT_FALSE(run.screen.contains("Enter private key password"));
        EXPECT_TRUE(member("certificatepath").isEmpty());
        EXPECT_TRUE(logs->has(CLogger::LOG_INFO, QString::fromLatin1(c.outcome).trimmed()));
    }
}

TEST_F(CertificateTest, AMissingFileEndsBeforeTheNextQuestionAndSilentOnlyLogsIt)
{
    const QString missing = sandbox->path("missing.pem");
    struct Case {
        const char* what;
        QString certificate;
        QList<QByteArray> answers;
        bool silent;
        QString absent;
        QByteArray shown;
    } cases[] = {
        {"certificate", missing, {}, false, missing,
         "The file " + missing.toUtf8() + " is not present in the provided location\n"},
        {"private key", testCert("client.pem"), {missing.toUtf8()}, false, missing,
         "Enter private key path :\n" + missing.toUtf8() + "\nThe file " + missing.toUtf8() +
             " is not present in the provided location\n"},
        {"private key, silent", testCert("client.pem"), {missing.toUtf8()}, true, missing,
         "Enter private key path :\n" + missing.toUtf8() + "\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        logs->clear();
        const AddRun run = add(c.certificate, c.answers, c.silent);
        EXPECT_EQ(RC_FAILURE, run.result);
        EXPECT_EQ(c.shown, run.screen);
        EXPECT_TRUE(logs->has(CLogger::LOG_ERROR,
                              QStringLiteral("The file %1 is not present in the provided location").arg(c.absent)));
    }
    // Silent: the questions and the outcome still reach the terminal.
    const AddRun run = add(testCert("client.pem"), {testCert("client.key").toUtf8(), "no"}, true);
    EXPECT_EQ(0, run.result);
    EXPECT_TRUE(run.screen.endsWith(kSuccess)) << run.screen.constData();
}

TEST_F(CertificateTest, ClearEmptiesTheStoredDetailsExceptWhileARequestIsWorkedOn)
{
    CGlobal::setDatabase();
    {
        CRISAdapter a(appDir, false, true);
        ASSERT_EQ(0, a.saveKelCertificate(testCert("client.pem"), lockedKey, kKeyPassword));
    }
    const auto clear = [this](int& result) {
        CRISInterface& r = make();
        CDeleteCertificateCommandExecutor e(false, false, r, *kel);
        logs->clear();
        out = printed([&] { result = e.execute(); });
    };
    for (const char* state : {"Staging", "installing", "ACTIVATING"}) {
        SCOPED_TRACE(state);
        seedSettings({{"RequestStatus", state}});
        int result = -1;
        clear(result);
        EXPECT_EQ(RC_COMMAND_NOT_ALLOWED, result);
        EXPECT_EQ(QStringList{QStringLiteral("Current deploy status is %1. Kel certificates cannot be cleared in this "
                                             "state").arg(state)},
                  out);
        EXPECT_EQ(testCert("client.pem"), member("certificatepath"));
    }
    const struct {
        const char* state;
        const char* printed;
        int result;
    } runs[] = {
        {"Idle", "Removed Kel certificate details from database.", 0},
        // The row is still there, so emptying it again succeeds.
        {"InstallFailed", "Removed Kel certificate details from database.", 0},
    };
    for (const auto& c : runs) {
        SCOPED_TRACE(c.state);
        seedSettings({{"RequestStatus", c.state}});
        int result = -1;
        clear(result);
        EXPECT_EQ(c.result, result);
        EXPECT_EQ(QStringList{c.printed}, out);
        EXPECT_TRUE(member("certificatepath").isEmpty());
        EXPECT_TRUE(member("privatekeypath").isEmpty());
        EXPECT_TRUE(member("privatekeypassword").isEmpty());
    }
}

TEST_F(CertificateTest, ClearWithNothingStoredSaysSoAndEndsWithOne)
{
    CGlobal::setDatabase();
    int result = -1;
    CRISInterface& r = make();
    CDeleteCertificateCommandExecutor e(false, false, r, *kel);
    out = printed([&] { result = e.execute(); });
    EXPECT_EQ(RC_FAILURE, result);
    EXPECT_EQ(QStringList{"Unable to remove Kel certificate details from database."}, out);
    EXPECT_TRUE(logs->has(CLogger::LOG_INFO, "Unable to remove Kel certificate details from database."));
}

TEST_F(CertificateTest, TheFactoryBuildsBothCommands)
{
    CRISInterface& r = make();
    CCommandExecutorFactory factory(*kel, r, false, false, false, false);
    QSharedPointer<CCommandExecutor> executor;
    ASSERT_TRUE(factory.create(CMD_ADDCERTIFICATE, {fileParameter(testCert("client.pem"))}, executor, false));
    EXPECT_TRUE(executor.dynamicCast<CAddCertificateCommandExecutor>());
    ASSERT_TRUE(factory.create(CMD_CLEARCERTIFICATE, {}, executor, false));
    EXPECT_TRUE(executor.dynamicCast<CDeleteCertificateCommandExecutor>());
}

}  // namespace
