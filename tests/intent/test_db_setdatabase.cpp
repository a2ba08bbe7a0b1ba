// Opening the process's database, the stored details class, and a second
// process holding the file's lock.
#include "common/src/global.h"
#include "common/src/logger.h"
#include "intent/records/keldetails.h"
#include "tests/intent/db_testsupport.h"

#include <QFileInfo>
#include <QProcess>
#include <atomic>
#include <sqlite3.h>
#include <sys/stat.h>
#include <thread>

using oxutest::SandboxTest;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

// The tests point the sandbox's settings at a file, open it with CGlobal::setDatabase() and then
// look at the file's mode, the output, the log or the stored records. The connection pool is
// shared by the whole process, so it is reset after each test to keep one test's file from
// reaching the next.
class DbOpenTest : public SandboxTest {
protected:
    void TearDown() override
    {
        // The pool goes first, while the sandbox that holds its file still exists.
        CDBConnectionPool::getInstance()->reset();
        SandboxTest::TearDown();
    }
    static int mode(const QString& path)
    {
        struct stat st {};
        // The mask drops the file type, so a regular file with st_mode 0100600 gives 0600. A
        // failed stat gives -1, which equals no expected mode.
        return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
    }
};

}  // namespace

TEST(DbKelDetails, RegisteredBeforeMainWithItsMembers)
{
    // Nothing in this program registers the class at run time.
    ASSERT_TRUE(CHIntent::isClassRegistered("COXUKelDetails"));
    QScopedPointer<CHIntent> made(CHIntent::factory("COXUKelDetails", false));
    // The scoped pointer owns what factory() returns, and the cast proves that it is the derived
    // class and not a plain CHIntent.
    ASSERT_TRUE(dynamic_cast<COXUKelDetails*>(made.data()));

    COXUKelDetails details;
    QStringList names = details.getMemberList();
    names.sort();
    EXPECT_EQ(names, (QStringList{"attachable_id", "attachable_type", "certificatepath", "created_at", "h_id", "kelname",
                                  "oxuversionDB", "passphrase", "password", "privatekeypassword", "privatekeypath",
                                  "providertype", "update_at", "username"}));
    bool ok = false;
    EXPECT_EQ(details.gs("kelname", ok), "localkel");
    EXPECT_EQ(details.gs("oxuversionDB", ok), "2.5.0.0");
    HIntentMemberType kind;
    ASSERT_TRUE(details.memberKind("providertype", kind));
    EXPECT_EQ(kind, LONGLONG);
    EXPECT_TRUE(details.isActiveRecord());

    details.amm("username", QStringLiteral("u"));
    details.amm("h_id", 4LL);
    QScopedPointer<CHIntent> copy(details.clone());
    ASSERT_TRUE(dynamic_cast<COXUKelDetails*>(copy.data()));
    EXPECT_EQ(copy->gs("username", ok), "u");
    EXPECT_EQ(copy->gi("h_id", ok), 4);
    EXPECT_EQ(copy->getName(), "COXUKelDetails");
}

TEST_F(DbOpenTest, SetDatabaseOpensTheConfiguredFileOwnerOnly)
{
    const QString file = sandbox->path("config/oxu.pdb");
    // The folder has to be made here, since setDatabase() does not create one.
    ASSERT_EQ(::mkdir(QFile::encodeName(sandbox->path("config")).constData(), 0700), 0);
    sandbox->set(HostKey::DatabaseFile, file);
    CaptureStdout();
    CGlobal::setDatabase();
    CGlobal::setDatabase();  // a second call (the migration's) changes nothing
    EXPECT_EQ(GetCapturedStdout(), "");
    EXPECT_EQ(mode(file), 0600);
    EXPECT_EQ(mode(QFileInfo(file).absolutePath()), 0700);
    EXPECT_EQ(CDBConnectionPool::getInstance()->getFileName(), file);

    COXUKelDetails details;
    ASSERT_GT(details.save(-1, ""), 0);
    bool ok = false;
    EXPECT_TRUE(CHIntent::findOne("COXUKelDetails", ok, "kelname", "localkel"));
    EXPECT_EQ(mode(file), 0600);
}

TEST_F(DbOpenTest, DatabaseLogIsRegisteredOnceAndOnlyWithALogger)
{
    sandbox->set(HostKey::DatabaseFile, sandbox->path("logged.pdb"));
    const QDir previousFolder = CGlobal::g_engineTmpDir;
    QDir().mkpath(sandbox->path("work"));
    CGlobal::g_engineTmpDir = QDir(sandbox->path("work"));
    const QString log = sandbox->path("work/database.log");

    // A logger left over from elsewhere would make the no-log check below meaningless.
    ASSERT_EQ(CGlobal::gp_logger, nullptr);
    CGlobal::setDatabase();
    EXPECT_FALSE(QFileInfo::exists(log)) << "no logger, no database log";

    CLogger logger(QStringLiteral("Global"), CLogger::LOG_MODE_PROCESS, true, false, CLogger::LOG_FORMAT_LINE);
    ASSERT_TRUE(logger.initialize());
    CGlobal::gp_logger = &logger;
    CGlobal::setDatabase();
    CGlobal::setDatabase();  // the migration opens it again
    // logger lives on this function's stack, so the global pointer must be cleared before it goes
    // out of scope.
    CGlobal::gp_logger = nullptr;
    CGlobal::g_engineTmpDir = previousFolder;

    QFile file(log);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(file.readAll()).count(QStringLiteral("Database Log")), 1);
}

TEST_F(DbOpenTest, LooseModeIsTightenedAndMissingParentIsReported)
{
    const QString file = sandbox->path("loose.pdb");
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.close();
    // Set explicitly, because the mode the file was created with depends on the umask.
    ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), 0644), 0);
    sandbox->set(HostKey::DatabaseFile, file);
    CGlobal::setDatabase();
    EXPECT_EQ(mode(file), 0600);
    EXPECT_EQ(CHIntent::recordCount("COXUKelDetails"), 0);

    // A missing folder (its parent present or not) is not made: the open
    // fails, the call returns.
    for (const char* missing : {"no/oxu.pdb", "no/such/oxu.pdb"}) {
        SCOPED_TRACE(missing);
        sandbox->set(HostKey::DatabaseFile, sandbox->path(missing));
        CaptureStdout();
        CGlobal::setDatabase();
        const std::string out = GetCapturedStdout();
        EXPECT_EQ(out.rfind("ERROR 14 :: ", 0), 0u) << out;
        EXPECT_FALSE(QFileInfo::exists(sandbox->path("no")));
    }
}

TEST_F(DbOpenTest, AWriteWaitsForAnotherProcessHoldingTheLock)
{
    const QString file = sandbox->path("shared.pdb");
    sandbox->set(HostKey::DatabaseFile, file);
    sandbox->set(HostKey::DatabaseBusyPause, 20);
    // The deadline has to outlast the time the other process holds the lock, or the save would
    // give up before COMMIT.
    sandbox->set(HostKey::DatabaseBusyDeadline, 20000);
    CGlobal::setDatabase();

    QProcess holder;
    // The shell reads its commands from standard input, so its transaction stays open until COMMIT
    // is written to it further down.
    holder.start(QStringLiteral("sqlite3"), {file});
    ASSERT_TRUE(holder.waitForStarted(10000));
    holder.write("BEGIN EXCLUSIVE;\n");
    holder.waitForBytesWritten(10000);

    // Wait until the other process really holds the lock.
    sqlite3* probe = nullptr;
    ASSERT_EQ(sqlite3_open_v2(QFile::encodeName(file).constData(), &probe, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
    bool locked = false;
    for (int i = 0; i < 1000 && !locked; ++i) {
        // Bytes written do not mean the command has run, hence the probe. BEGIN IMMEDIATE asks for
        // the write lock: success means the lock was still free, and it is rolled back at once so
        // as not to block the holder; SQLITE_BUSY means the lock is taken. With 1000 tries and 10
        // ms between them the loop gives up after roughly ten seconds.
        const int rc = sqlite3_exec(probe, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
        if (rc == SQLITE_OK)
            sqlite3_exec(probe, "ROLLBACK", nullptr, nullptr, nullptr);
        locked = rc == SQLITE_BUSY;
        if (!locked)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    sqlite3_close(probe);
    ASSERT_TRUE(locked);

    std::atomic<int> saved{-1};
    // The save needs its own thread: on this one it would wait for a COMMIT that this thread has
    // yet to send. saved starts at -1 and is atomic because it is read below while the writer may
    // still be running.
    std::thread writer([&] {
        COXUKelDetails details;
        saved = details.save(-1, "");
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(saved.load(), -1);  // still waiting for the lock
    holder.write("COMMIT;\n.quit\n");
    holder.waitForBytesWritten(10000);
    holder.closeWriteChannel();
    writer.join();
    EXPECT_TRUE(holder.waitForFinished(10000));
    EXPECT_GT(saved.load(), 0);
    EXPECT_EQ(CHIntent::recordCount("COXUKelDetails"), 1);
    EXPECT_EQ(mode(file), 0600);
}
