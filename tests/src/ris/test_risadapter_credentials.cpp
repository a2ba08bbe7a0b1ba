// Stored credentials: saved by one process, loaded and deciphered by the
// next; the key file's form and mode; no secret in any log of the run.
#include "tests/src/ris/ris_fixture.h"
#include "tests/support/child_test.h"
#include "tests/support/db_lock.h"

#include "common/src/fd.h"
#include "common/src/global.h"
#include "intent/db/dbconnectionpool.h"
#include "intent/records/keldetails.h"

#include <QProcess>
#include <QRegularExpression>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <memory>

using namespace oxutest;

namespace {

const char kParentSettings[] = "OXU_RIS_TEST_PARENT_SETTINGS";
const char kParentAppDir[] = "OXU_RIS_TEST_PARENT_APPDIR";
const char kChildLog[] = "OXU_RIS_TEST_CHILD_LOG";

int loadCrypto()
{
    return CGlobal::g_OpenSSL_fptr_EVP_aes_256_cbc ? 0 : CGlobal::setupCryptoLibraryFunctions();
}

class CredentialsTest : public RisTest {
protected:
    void SetUp() override
    {
        RisTest::SetUp();
        sandbox->set(HostKey::RandomDevice, QStringLiteral("/dev/urandom"));
        ASSERT_EQ(0, loadCrypto());
        CGlobal::setDatabase();
    }
    QString keyFile() const { return CHostSettings::text(HostKey::AesKeyFile); }
    QString readAll(const QString& path) const
    {
        QFile f(path);
        return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
    }
    // The database file whole, read with no connection open.
    QByteArray snapshotDatabase() const
    {
        CDBConnectionPool::getInstance()->reset();
        QFile file(CHostSettings::text(HostKey::DatabaseFile));
        const QByteArray bytes = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        CGlobal::setDatabase();
        return bytes;
    }
    void restoreDatabase(const QByteArray& bytes) const
    {
        CDBConnectionPool::getInstance()->reset();
        QFile out(CHostSettings::text(HostKey::DatabaseFile));
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        ASSERT_EQ(bytes.size(), out.write(bytes));
        out.close();
        CGlobal::setDatabase();
    }
    // Writes the file whole, or removes it when content is null.
    static void putFile(const QString& path, const QString& content)
    {
        QFile::remove(path);
        if (content.isNull())
            return;
        QFile out(path);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(content.toUtf8());
    }
    QSharedPointer<CHIntent> row() const
    {
        bool ok = false;
        return CHIntent::findOne("COXUKelDetails", ok, "kelname", "localkel");
    }
};

TEST_F(CredentialsTest, SavedInOneProcessAreLoadedInTheNextAndNoSecretIsLogged)
{
    startKelsim();
    {
        auto a = adapter(true, false);
        EXPECT_EQ(0, a->readKelCredentials()) << "nothing stored yet";
        ASSERT_EQ(0, a->saveKelCredentials(kUser, kPassword));
        QByteArray reply;
        EXPECT_EQ(0, a->performRIScalls("rawget", "/redfish/v1/Systems/1/", reply, CHIntent()));
    }
    const QString wrapped = readAll(keyFile());
    EXPECT_TRUE(QRegularExpression("^[0-9a-f]{64}$").match(wrapped).hasMatch()) << wrapped.toStdString();
    struct stat st {};
    ASSERT_EQ(0, ::stat(QFile::encodeName(keyFile()).constData(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777u);
    bool ok = false;
    const QSharedPointer<CHIntent> stored = row();
    ASSERT_TRUE(stored);
    EXPECT_EQ(kUser, stored->gs("username", ok));
    const QString enciphered = stored->gs("password", ok);
    const QString passphrase = stored->gs("passphrase", ok);
    EXPECT_FALSE(enciphered.isEmpty());
    EXPECT_NE(kPassword, enciphered);
    EXPECT_EQ(64, passphrase.size());

    const QString childLog = sandbox->path("child.log");
    const ChildTestRun child =
        runChildTest(QStringLiteral("CredentialsChild.DISABLED_LoadsWhatTheParentSaved"),
                     {{kParentSettings, sandbox->hostIni()}, {kParentAppDir, appDir}, {kChildLog, childLog}});
    ASSERT_TRUE(child.finished);
    const QByteArray& childOutput = child.output;
    EXPECT_EQ(0, child.exitCode) << childOutput.constData();
    EXPECT_TRUE(childOutput.contains("[  PASSED  ] 1 test")) << childOutput.constData();

    const QString all = logs->text() + readAll(childLog);
    EXPECT_TRUE(all.contains("Loading kel credentials"));
    for (const QString& secret : {QString::fromLatin1(kPassword), passphrase, wrapped, enciphered})
        EXPECT_FALSE(all.contains(secret)) << secret.toStdString();
}

// Run by the test above in a process of its own.
TEST(CredentialsChild, DISABLED_LoadsWhatTheParentSaved)
{
    const QByteArray settings = qgetenv(kParentSettings);
    ASSERT_FALSE(settings.isEmpty());
    qputenv(CHostSettings::kEnvironmentVariable, settings);
    CHostSettings::reload();
    LogCapture logs(QString::fromLocal8Bit(qgetenv(kChildLog)));
    ASSERT_EQ(0, loadCrypto());
    CGlobal::setDatabase();
    CRISAdapter a(QString::fromLocal8Bit(qgetenv(kParentAppDir)), false, true);
    ASSERT_EQ(0, a.readKelCredentials());
    QString user, password;
    a.getKelCredentials(user, password);
    EXPECT_EQ(kUser, user);
    EXPECT_EQ(kPassword, password);
    EXPECT_EQ(RC_FAILURE, a.readKelCredentials()) << "loaded once per process";
    QByteArray reply;
    EXPECT_EQ(0, a.performRIScalls("rawget", "/redfish/v1/Systems/1/", reply, CHIntent()));
}

TEST_F(CredentialsTest, ClearingForgetsAndRemovesTheKeyWhenNothingElseIsStored)
{
    startKelsim();
    auto a = adapter(true, false);
    ASSERT_EQ(0, a->saveKelCredentials(kUser, kPassword));
    ASSERT_EQ(0, a->saveKelCertificate("/certs/c.pem", "/certs/c.key", "keypw"));
    const QString key = readAll(keyFile());
    ASSERT_EQ(0, a->saveKelCredentials(kUser, "second"));
    EXPECT_EQ(key, readAll(keyFile())) << "keys made once";

    EXPECT_EQ(0, a->removeKelCredentials());
    EXPECT_TRUE(QFile::exists(keyFile())) << "the certificate is still stored";
    EXPECT_EQ(0, a->removeKelCertificate());
    EXPECT_FALSE(QFile::exists(keyFile()));
    EXPECT_TRUE(a->hasRedfishLib());
    EXPECT_EQ(0, a->readKelCredentials());
    QString user, password;
    a->getKelCredentials(user, password);
    EXPECT_TRUE(user.isEmpty());
    EXPECT_FALSE(a->hasRedfishLib());
}

TEST_F(CredentialsTest, AKeyFolderThatIsNotTheProgramsIsRefused)
{
    const QString real = sandbox->path("elsewhere");
    QDir().mkpath(real);
    const QString link = sandbox->path("linked");
    ASSERT_TRUE(QFile::link(real, link));
    const QString foreign = sandbox->path("foreign");
    QDir().mkpath(foreign);
    const bool canChown = ::chown(QFile::encodeName(foreign).constData(), ::geteuid() + 1, ::getegid()) == 0;

    struct Case {
        QString folder;
        QString written;  // where a wrongly accepted key would land
    } cases[] = {{link, real}, {foreign, foreign}};
    for (const Case& c : cases) {
        if (c.folder == foreign && !canChown)
            continue;  // only root can hand a folder to someone else
        SCOPED_TRACE(c.folder.toStdString());
        sandbox->set(HostKey::AesKeyFile, c.folder + "/oxu_aes");
        const int refusals = logs->text().count("is not owned by the program");
        auto a = adapter(true, false);
        EXPECT_EQ(RC_FAILURE, a->saveKelCredentials(kUser, kPassword));
        EXPECT_FALSE(QFile::exists(c.written + "/oxu_aes"));
        EXPECT_TRUE(logged("Failed to write AES key to file"));
        EXPECT_EQ(refusals + 1, logs->text().count("is not owned by the program"));
    }
}

TEST_F(CredentialsTest, AMissingKeyFolderIsMadeForTheOwnerOnly)
{
    const QString folder = sandbox->path("fresh/config");
    QDir().mkpath(sandbox->path("fresh"));
    sandbox->set(HostKey::AesKeyFile, folder + "/oxu_aes");
    auto a = adapter(true, false);
    ASSERT_EQ(0, a->saveKelCredentials(kUser, kPassword));
    struct stat st {};
    ASSERT_EQ(0, ::stat(QFile::encodeName(folder).constData(), &st));
    EXPECT_EQ(0700u, st.st_mode & 0777u);
    EXPECT_FALSE(QFile::exists(folder + "/oxu_aes.new")) << "the temporary file is renamed away";
}

}  // namespace

// A store that is there but cannot be read or opened is never re-keyed: both
// saves fail, the key file stays as it was, and once the store is mended (the
// lock gone, the database backup put back) the stored credentials log in.
TEST_F(CredentialsTest, AStoreThatCannotBeReadIsNeverReKeyedAndLogsInOnceMended)
{
    startKelsim();
    sandbox->set(HostKey::DatabaseBusyPause, 10);
    sandbox->set(HostKey::DatabaseBusyDeadline, 300);
    const QString database = CHostSettings::text(HostKey::DatabaseFile);
    {
        auto first = adapter(true, false);
        ASSERT_EQ(0, first->saveKelCredentials(kUser, kPassword));
    }
    const QString key = readAll(keyFile());
    const QByteArray backup = snapshotDatabase();
    ASSERT_FALSE(backup.isEmpty());

    std::unique_ptr<DatabaseLockHolder> lock;
    const struct {
        const char* name;
        std::function<void()> damage;
    } cases[] = {
        {"a lock held by another process",
         [&] {
             lock = std::make_unique<DatabaseLockHolder>(database);
             ASSERT_TRUE(lock->held());
         }},
        {"a damaged pass phrase",
         [&] {
             QProcess tool;
             tool.start("sqlite3", {database, "UPDATE COXUKelDetails SET passphrase_h_STRING = 'zz'"});
             ASSERT_TRUE(tool.waitForFinished(10000));
             ASSERT_EQ(0, tool.exitCode());
         }},
        {"a truncated database file",
         [&] {
             CDBConnectionPool::getInstance()->reset();
             ASSERT_TRUE(QFile::resize(database, 1536));
             CGlobal::setDatabase();
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.damage();
        {
            auto a = adapter(true, false);
            EXPECT_NE(0, a->saveKelCredentials(kUser, "replaced"));
            EXPECT_NE(0, a->saveKelCertificate("/certs/c.pem", "/certs/c.key", "keypw"));
        }
        EXPECT_EQ(key, readAll(keyFile())) << "the key file is never replaced";
        EXPECT_FALSE(QFile::exists(keyFile() + ".new"));
        lock.reset();
        restoreDatabase(backup);

        auto mended = adapter(true, false);
        ASSERT_EQ(0, mended->readKelCredentials());
        QString user, password;
        mended->getKelCredentials(user, password);
        EXPECT_EQ(kUser, user);
        EXPECT_EQ(kPassword, password);
        QByteArray reply;
        EXPECT_EQ(0, mended->performRIScalls("rawget", "/redfish/v1/Systems/1/", reply, CHIntent()));
    }
}

// New keys reach the key file only after the row holding their pass phrase is
// committed: a key-making whose row cannot be written leaves no key file.
TEST_F(CredentialsTest, NewKeysArePutInPlaceOnlyAfterTheirRowIsCommitted)
{
    sandbox->set(HostKey::DatabaseBusyPause, 10);
    sandbox->set(HostKey::DatabaseBusyDeadline, 300);
    DatabaseLockHolder lock(CHostSettings::text(HostKey::DatabaseFile));
    ASSERT_TRUE(lock.held());
    auto a = adapter(true, false);
    EXPECT_NE(0, a->saveKelCredentials(kUser, kPassword));
    EXPECT_FALSE(QFile::exists(keyFile()));
    EXPECT_FALSE(QFile::exists(keyFile() + ".new"));
    lock.release();
    ASSERT_EQ(0, a->saveKelCredentials(kUser, kPassword)) << "a later save makes the keys";
    EXPECT_EQ(64, readAll(keyFile()).size());
}

// A save killed between its row commit and the rename of its new key file
// leaves the row under the new key, the pending file and the old key file; one
// killed before the commit leaves the old row beside the pending file. Every
// road that reads or drops the key file first keeps the key that opens the
// stored row, and the next command logs in with what is stored.
TEST_F(CredentialsTest, AKeyFileLeftPendingByAKilledSaveIsSettledByTheKeyThatOpensTheStoredRow)
{
    startKelsim();
    const QByteArray empty = snapshotDatabase();
    const QString pending = keyFile() + ".new";
    enum class Road { Load, Save, Clear };
    const struct {
        const char* name;
        bool committed;      // the kill came after the row commit
        bool oldKeyFile;     // a key file was there before the save
        bool makerAlive;     // the saving process still holds the check lock
        Road road;
    } cases[] = {
        {"killed after the commit, old key file beside, next command loads", true, true, false, Road::Load},
        {"killed after the commit, no key file before", true, false, false, Road::Load},
        {"killed after the commit, next command saves a certificate", true, true, false, Road::Save},
        {"killed after the commit, next command clears the credentials", true, true, false, Road::Clear},
        {"killed before the commit", false, true, false, Road::Load},
        {"killed before the commit, next command saves a certificate", false, true, false, Road::Save},
        {"another process is between its commit and its rename", true, true, true, Road::Load},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        restoreDatabase(empty);
        putFile(keyFile(), QString());
        // The stored row opens with kPassword under the key the case expects.
        ASSERT_EQ(0, adapter(true, false)->saveKelCredentials(kUser, c.committed ? "stale" : kPassword));
        const QString oldKey = readAll(keyFile());
        const QByteArray oldRow = snapshotDatabase();
        putFile(keyFile(), QString());
        ASSERT_EQ(0, adapter(true, false)->saveKelCredentials(kUser, c.committed ? kPassword : "stale"));
        const QString newKey = readAll(keyFile());
        if (!c.committed)
            restoreDatabase(oldRow);
        putFile(pending, newKey);
        putFile(keyFile(), c.oldKeyFile ? oldKey : QString());
        Fd maker(c.makerAlive ? ::open(QFile::encodeName(keyFile() + ".check").constData(), O_RDWR) : -1);
        if (c.makerAlive) {
            ASSERT_EQ(0, ::flock(maker.get(), LOCK_EX | LOCK_NB));
        }

        auto next = adapter(true, false);
        if (c.road == Road::Load)
            next->readKelCredentials();
        if (c.road == Road::Save) {
            ASSERT_EQ(0, next->saveKelCertificate("/certs/c.pem", "/certs/c.key", "keypw"));
        }
        if (c.road == Road::Clear) {
            ASSERT_EQ(0, next->removeKelCredentials());
            EXPECT_FALSE(QFile::exists(keyFile()));
            EXPECT_FALSE(QFile::exists(pending)) << "nothing is left to bring the cleared store back";
            continue;
        }
        if (c.makerAlive) {
            EXPECT_EQ(newKey, readAll(pending)) << "a key-making that is alive is left to finish";
            EXPECT_EQ(oldKey, readAll(keyFile()));
            EXPECT_TRUE(logged("New Kel keys are being made by another process"));
            continue;
        }
        EXPECT_FALSE(QFile::exists(pending));
        EXPECT_EQ(c.committed ? newKey : oldKey, readAll(keyFile()));
        EXPECT_TRUE(logged(c.committed ? "open the stored row; put in place" : "do not open the stored row; dropped"));
        auto command = adapter(true, false);
        ASSERT_EQ(0, command->readKelCredentials());
        QString user, password;
        command->getKelCredentials(user, password);
        EXPECT_EQ(kUser, user);
        EXPECT_EQ(kPassword, password);
        QByteArray reply;
        EXPECT_EQ(0, command->performRIScalls("rawget", "/redfish/v1/Systems/1/", reply, CHIntent()));
    }
}

// Keys are made only under the check file's lock, in a check file of the
// program's own: a link, another user's file or a key-making already running
// refuses the save, and nothing is written through the link.
TEST_F(CredentialsTest, NewKeysAreMadeOnlyUnderTheCheckLockOfTheProgramsOwnFile)
{
    const QString check = keyFile() + ".check";
    const QString target = sandbox->path("elsewhere.txt");
    std::unique_ptr<Fd> other;  // the lock of the other key-making
    const struct {
        const char* name;
        std::function<bool()> lay;  // false when the case cannot be laid out here
    } cases[] = {
        {"a link to a file elsewhere", [&] { return QFile::link(target, check); }},
        {"a file of another user",
         [&] {
             putFile(check, "x");
             return ::chown(QFile::encodeName(check).constData(), ::geteuid() + 1, ::getegid()) == 0;
         }},
        {"a key-making running in another process",
         [&] {
             other = std::make_unique<Fd>(::open(QFile::encodeName(check).constData(), O_RDWR | O_CREAT, 0600));
             return ::flock(other->get(), LOCK_EX | LOCK_NB) == 0;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        putFile(target, "untouched");
        QFile::remove(check);
        if (!c.lay())
            continue;  // only root can hand a file to someone else
        EXPECT_EQ(RC_FAILURE, adapter(true, false)->saveKelCredentials(kUser, kPassword));
        EXPECT_TRUE(logged("Failed to write AES key to file"));
        EXPECT_FALSE(QFile::exists(keyFile()));
        EXPECT_FALSE(QFile::exists(keyFile() + ".new"));
        EXPECT_EQ("untouched", readAll(target));
        other.reset();
    }
}
