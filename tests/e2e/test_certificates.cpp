// The certificate commands of the built oxu as a user types them: /addcertificate
// on a terminal (the key path and password questions answered through a
// pseudo-terminal) against a generation-5 kelsim that trusts the test CA, the
// next command logging in with what was stored, and /clearcertificate. The
// local database is read with the sqlite3 tool.
#include "tests/e2e/oxu_fixture.h"

#include "common/src/hostsettings.h"
#include "tests/support/pty.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>

#include <unistd.h>

namespace oxutest {
namespace {

// One constant serves three ends: openssl locks the key with it, the terminal run types it, and
// the first test searches the database row and the log for it.
const char kKeyPassword[] = "e2e-key-pass";

// SetUp prepares a password-locked copy of the client key and a kelsim that checks client
// certificates. The tests then drive oxu through onTerminal() or run() and look at the database
// through stored(), so oxu's own output is not the only witness of what was saved.
class Certificates : public OxuTest {
protected:
    void SetUp() override
    {
        // Comes first because the sandbox used below belongs to the base fixture. The skip that
        // follows leaves SetUp at once, and googletest then does not run the test body.
        OxuTest::SetUp();
        if (QStandardPaths::findExecutable(QStringLiteral("sqlite3")).isEmpty())
            GTEST_SKIP() << "sqlite3 is not installed";
        sandbox->set(HostKey::HostLibCaFiles, QStringList{testCert("testca.pem")});
        lockedKey = sandbox->path(QStringLiteral("keys/client-locked.key"));
        // openssl does not create the folder of its -out file, so it has to exist before the key
        // is written.
        QDir().mkpath(QFileInfo(lockedKey).path());
        QProcess openssl;
        // openssl reports errors on stderr; merged, they reach the readAll() of the failure
        // message.
        openssl.setProcessChannelMode(QProcess::MergedChannels);
        openssl.start(QStringLiteral("openssl"), {"pkey", "-in", testCert("client.key"), "-aes256", "-passout",
                                                  QStringLiteral("pass:") + kKeyPassword, "-out", lockedKey});
        ASSERT_TRUE(openssl.waitForFinished(30000) && openssl.exitCode() == 0) << openssl.readAll().constData();
        startKelsim({{"generation", 5},
                     {"firmware", QJsonObject{{"major", 2}, {"minor", 10}}},
                     {"security", QJsonObject{{"certificate", testCert("proc.pem")},
                                              {"key", testCert("proc.key")},
                                              {"clientCa", testCert("testca.pem")},
                                              {"keyAgreement", "any"}}}});
    }

    // oxu on a terminal: each answer is typed once its question shows.
    struct TerminalRun {
        int exitCode = -1;
        QByteArray screen;
    };
    // Answers are matched to the questions by position, so at most three may be given. A caller
    // answering "no" to the second question passes only two, and the loop then never waits for the
    // password question.
    TerminalRun onTerminal(const QStringList& arguments, const QList<QByteArray>& answers)
    {
        QList<QByteArray> argv{QFile::encodeName(binary)};
        for (const QString& a : arguments)
            argv.append(a.toUtf8());
        const QByteArray folder = QFile::encodeName(sandbox->root());
        PtyChild child([&]() {
            // execv wants pointers to writable characters. They point into the buffers of argv,
            // which therefore must stay alive and unchanged until the call.
            std::vector<char*> args;
            for (QByteArray& a : argv)
                args.push_back(a.data());
            // execv finds the end of the argument list by this null pointer.
            args.push_back(nullptr);
            if (::chdir(folder.constData()) == 0)
                ::execv(args[0], args.data());
            // Reached only when chdir or execv failed, since a successful execv does not return.
            return QByteArray("exec failed");
        });
        TerminalRun run;
        if (!child.ok())
            return run;
        const QByteArray questions[] = {"Enter private key path :\n",
                                        "Does private key has an associated password(yes/no) :\n",
                                        "Enter private key password :\n"};
        for (int i = 0; i < answers.size(); ++i) {
            child.readUntil(questions[i], 30000);
            child.type(answers[i] + "\n");
        }
        child.result();
        // An end by a signal has no exit code and gives -1, which neither test's expected 0 or 1
        // can match.
        run.exitCode = WIFEXITED(child.exitStatus()) ? WEXITSTATUS(child.exitStatus()) : -1;
        run.screen = child.shown();
        // A terminal shows a line end as "\r\n"; without the "\r" the expectations can be written
        // with plain "\n".
        run.screen.replace('\r', QByteArray());
        return run;
    }
    // A member of the stored details' row, as the sqlite3 tool reads it (the
    // record layer's column names carry a kind suffix after the member name).
    QString stored(const char* member)
    {
        QProcess sqlite;
        sqlite.start(QStringLiteral("sqlite3"), {QStringLiteral("-line"), CHostSettings::text(HostKey::DatabaseFile),
                                                 QStringLiteral("SELECT * FROM COXUKelDetails;")});
        sqlite.waitForFinished(30000);
        const QString name = QLatin1String(member);
        // The -line mode prints one "column = value" pair per line, with the column names padded
        // on the left.
        for (const QString& line : QString::fromUtf8(sqlite.readAllStandardOutput()).split(QLatin1Char('\n'))) {
            const int eq = line.indexOf(QLatin1String(" = "));
            const QString column = line.left(eq).trimmed();
            // For "  kelname_x = localkel", eq is 11, the trimmed column is longer than "kelname"
            // and goes on with "_", so the text from position 14, "localkel", is returned. A
            // letter or digit after the name means another member. Lines without " = " have eq -1
            // and are passed over.
            if (eq > 0 && column.startsWith(name) && column.size() > name.size() && !column.at(name.size()).isLetterOrNumber())
                return line.mid(eq + 3).trimmed();
        }
        // An absent row, an unknown member and an emptied value all come back as an empty string.
        return QString();
    }

    QString lockedKey;
};

TEST_F(Certificates, AddOnATerminalThenTheNextCommandLogsInWithItThenClear)
{
    const QString certificate = testCert("client.pem");
    // The two blanks before the path are deliberate: the screen shows them as typed, while the
    // stored path must equal lockedKey without them.
    const TerminalRun added = onTerminal({QStringLiteral("/addcertificate"), certificate},
                                         {"  " + lockedKey.toUtf8(), "yes", kKeyPassword});
    EXPECT_EQ(added.exitCode, 0) << added.screen.constData() << qPrintable(logText().right(4000));
    EXPECT_TRUE(added.screen.contains("Enter private key path :\n  " + lockedKey.toUtf8() + "\n"))
        << added.screen.constData();
    // Only the newline that ends the answer may follow the question; an echoed password would
    // stand between the two line ends.
    EXPECT_TRUE(added.screen.contains("Enter private key password :\n\n")) << "the password is not echoed";
    EXPECT_TRUE(added.screen.endsWith("Successfully connected to Kel. Use the command oxu -clearcertificate to clear "
                                      "stored Kel certificate.\n"))
        << added.screen.constData();
    EXPECT_EQ(stored("certificatepath"), certificate);
    EXPECT_EQ(stored("privatekeypath"), lockedKey);
    const QString enciphered = stored("privatekeypassword");
    EXPECT_FALSE(enciphered.isEmpty());
    EXPECT_FALSE(enciphered.contains(QLatin1String(kKeyPassword)));
    EXPECT_FALSE(logText().contains(QLatin1String(kKeyPassword)));

    // No user anywhere: the status command gets in with the stored certificate,
    // whose key opens only with the deciphered password.
    const OxuRun status = run({QStringLiteral("/status")});
    EXPECT_EQ(status.exitCode, 0) << status.out.constData() << qPrintable(logText().right(4000));
    EXPECT_TRUE(status.out.contains("Task Status")) << status.out.constData();

    const OxuRun cleared = run({QStringLiteral("/clearcertificate")});
    EXPECT_EQ(cleared.exitCode, 0) << cleared.out.constData() << qPrintable(logText().right(4000));
    EXPECT_EQ(cleared.out, QByteArray("Removed Kel certificate details from database.\n"));
    // Checked because the empty values expected below would look the same if the whole row had
    // been deleted.
    EXPECT_EQ(stored("kelname"), QStringLiteral("localkel")) << "the row stays, emptied";
    EXPECT_EQ(stored("certificatepath"), QString());
    EXPECT_EQ(stored("privatekeypath"), QString());
    EXPECT_EQ(stored("privatekeypassword"), QString());
}

TEST_F(Certificates, AnUntrustedCertificateIsNotStoredAndTheCommandFails)
{
    // This key is used as it is, without a password, so "no" is the last answer and the password
    // question must not appear.
    const TerminalRun added =
        onTerminal({QStringLiteral("/addcertificate"), testCert("stranger.pem")}, {testCert("stranger.key").toUtf8(), "no"});
    EXPECT_EQ(added.exitCode, 1) << added.screen.constData();
    EXPECT_TRUE(added.screen.endsWith("Kel connection was unsuccessful. Try again or verify Kel is in CAC mode and "
                                      "that this certificate has been imported\n"))
        << added.screen.constData();
    EXPECT_FALSE(added.screen.contains("Enter private key password"));
    EXPECT_EQ(stored("certificatepath"), QString());
}

}  // namespace
}  // namespace oxutest
