// The processor credentials given to the set command with the built oxu: the
// password taken byte for byte from the command line or the prompt, never
// readable in the process list, and a save that fails ending with 1 while the
// stored credentials stay usable.
#include "tests/e2e/oxu_fixture.h"
#include "tests/support/db_lock.h"

#include "common/src/hostsettings.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <unistd.h>

namespace oxutest {
namespace {

const QByteArray kSaved = "Successfully saved Kel credentials.";

class SetCredentials : public OxuTest {
protected:
    QString database() const { return CHostSettings::text(HostKey::DatabaseFile); }
    // A later run without credentials: it reads the program's namespaces
    // with the stored ones (a refused login ends it before the refusal).
    bool storedOnesLogIn()
    {
        const OxuRun r = run({QStringLiteral("/verify")});
        return r.out.endsWith("Verify command is not allowed\n");
    }
};

TEST_F(SetCredentials, ThePasswordIsEverythingAfterTheFirstEqualsOrTheWholePromptLine)
{
    const QStringList passwords{"a=b", "==", " lead", "trail ", " both = sides ", "\tt\t"};
    QJsonArray users;
    for (int i = 0; i < passwords.size(); ++i)
        users.append(QJsonObject{{"name", QStringLiteral("user%1").arg(i)}, {"password", passwords.at(i)}});
    startKelsim(QJsonObject{{"users", users}});
    for (int i = 0; i < passwords.size(); ++i) {
        const QString user = QStringLiteral("kelusername=user%1").arg(i);
        SCOPED_TRACE(passwords.at(i).toStdString());
        const OxuRun given = run({"/set", user, "kelpassword=" + passwords.at(i)});
        EXPECT_TRUE(given.out.startsWith(kSaved)) << given.out.constData();
        EXPECT_TRUE(storedOnesLogIn());
        const OxuRun typed = run({"/set", user}, passwords.at(i).toUtf8() + "\n");
        EXPECT_TRUE(typed.out.contains(kSaved)) << typed.out.constData();
        EXPECT_TRUE(storedOnesLogIn());
    }
}

TEST_F(SetCredentials, ASaveThatFailsEndsWithOneAndTheStoredCredentialsStillLogIn)
{
    startKelsim();
    storeCredentials();
    ASSERT_TRUE(storedOnesLogIn());
    const QByteArray key = read(CHostSettings::text(HostKey::AesKeyFile));
    sandbox->set(HostKey::DatabaseBusyPause, 20);
    sandbox->set(HostKey::DatabaseBusyDeadline, 300);
    {
        DatabaseLockHolder lock(database());
        ASSERT_TRUE(lock.held());
        const OxuRun r = run({"/set", QStringLiteral("kelusername=") + kKelUser,
                              QStringLiteral("kelpassword=") + kKelPassword, "savelogs=true"});
        EXPECT_EQ(1, r.exitCode);
        EXPECT_TRUE(r.out.contains("Error while saving credentials to database.\n")) << r.out.constData();
    }
    EXPECT_EQ(key, read(CHostSettings::text(HostKey::AesKeyFile)));
    EXPECT_TRUE(storedOnesLogIn());
}

TEST_F(SetCredentials, AnotherUserNeverReadsThePasswordFromTheProcessList)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "another user's view needs root to switch users";
    startKelsim();
    // The certificate's question holds the run while the credentials are
    // being taken in.
    const QString certificate = sandbox->path("client.pem");
    write(certificate, "not a certificate\n");
    QProcess oxu;
    oxu.setWorkingDirectory(sandbox->root());
    oxu.start(binary, {"/set", QStringLiteral("kelusername=") + kKelUser, QStringLiteral("kelpassword=") + kKelPassword,
                       "kelcertificate=" + certificate});
    ASSERT_TRUE(oxu.waitForStarted(10000));
    QByteArray out;
    while (!out.contains("Enter private key path :") && oxu.waitForReadyRead(10000))
        out += oxu.readAllStandardOutput();
    ASSERT_TRUE(out.contains("Enter private key path :")) << out.constData();
    const QString cmdline = QStringLiteral("/proc/%1/cmdline").arg(oxu.processId());
    for (int sample = 0; sample < 5; ++sample) {
        QProcess reader;
        reader.start("setpriv", {"--reuid=65534", "--regid=65534", "--clear-groups", "cat", cmdline});
        ASSERT_TRUE(reader.waitForFinished(10000));
        const QByteArray seen = reader.readAllStandardOutput();
        EXPECT_TRUE(seen.contains("kelusername=")) << seen.constData();
        EXPECT_FALSE(seen.contains(kKelPassword)) << QByteArray(seen).replace(char(0), "|").constData();
    }
    oxu.write("\n");
    oxu.closeWriteChannel();
    EXPECT_TRUE(oxu.waitForFinished(60000));
}

}  // namespace
}  // namespace oxutest
