/*
 * Exercises the SQLite access classes on real files inside a per-test sandbox. A CDBConnection
 * opens its file with initDB, hands out CDBStatement objects and takes them back through
 * deleteStatement, while the single CDBConnectionPool lends connections for one current file. The
 * tests check returned flags, SQLite status codes and the messages printed to standard output,
 * which callers see as part of the behaviour. The helpers run and journalMode cover the usual
 * create, execute, read and delete sequence.
 */
#include "intent/db/dbconnection.h"
#include "intent/db/dbconnectionpool.h"
#include "intent/db/dbstatement.h"
#include "tests/support/sandbox.h"

#include <QFileInfo>
#include <QSharedPointer>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <thread>

using oxutest::SandboxTest;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

namespace {

class DbAccessTest : public SandboxTest {
protected:
    // The pool is one object for the whole process, so it is reset after each test. Otherwise the
    // file name and idle connections of one test would carry over into the next.
    void TearDown() override
    {
        CDBConnectionPool::getInstance()->reset();
        SandboxTest::TearDown();
    }

    QString file(const char* name) const { return sandbox->path(QString::fromLatin1(name)); }

    // Reports only whether the step succeeded. Invalid SQL still yields a statement object, so the
    // failure shows up in execute and not in the pointer; a null pointer, from a connection that
    // is not open, also gives false.
    static bool run(CDBConnection& db, const char* sql)
    {
        CDBStatement* s = db.createStatement(QString::fromUtf8(sql));
        const bool ok = s && s->execute();
        db.deleteStatement(&s);
        return ok;
    }

    // Asks through a connection of its own. WAL mode is recorded in the database file, so a fresh
    // connection shows what the file holds and not what some other connection was told.
    static QString journalMode(const QString& path)
    {
        CDBConnection db(path);
        db.initDB();
        CDBStatement* s = db.createStatement("PRAGMA journal_mode");
        bool ok = false;
        const QString mode = s && s->execute() ? s->getText(0, ok) : QString();
        db.deleteStatement(&s);
        return mode;
    }
};

}  // namespace

TEST_F(DbAccessTest, ConnectionWithoutFileIsNeverOpened)
{
    // Braces are needed: with parentheses, the line would declare a function instead of a
    // connection.
    CDBConnection db{QString()};
    EXPECT_FALSE(db.initDB());
    EXPECT_FALSE(db.isIntialized());
    CaptureStdout();
    EXPECT_EQ(db.createStatement("SELECT 1"), nullptr);
    CDBStatement* none = nullptr;
    EXPECT_FALSE(db.deleteStatement(&none));
    // Messages end without a line break, so the one from createStatement and the one from
    // deleteStatement run together.
    EXPECT_EQ(GetCapturedStdout(), "ERROR :: Database not yet initializedERROR :: Database not yet initialized");
    EXPECT_TRUE(db.cleanUpDB());
}

TEST_F(DbAccessTest, OpenHappensOnceAndFailedOpenStaysFailed)
{
    CDBConnection db(file("a.pdb"));
    EXPECT_TRUE(db.initDB());
    // False here does not mean the connection is unusable; it says that this call did not open
    // anything.
    EXPECT_FALSE(db.initDB());
    EXPECT_TRUE(db.isIntialized());

    CDBConnection bad(file("missing-folder/a.pdb"));
    CaptureStdout();
    EXPECT_FALSE(bad.initDB());
    // Searching backwards from position 0 is a "starts with" test. 14 is SQLITE_CANTOPEN; the
    // SQLite text that follows is left unchecked because it may vary.
    EXPECT_EQ(GetCapturedStdout().rfind("ERROR 14 :: ", 0), 0u);
    // The flag is set even though the open failed, so it tells that an open was attempted, not
    // that the database can be used.
    EXPECT_TRUE(bad.isIntialized());
    EXPECT_FALSE(bad.initDB());
}

TEST_F(DbAccessTest, FilesAreOwnerOnly)
{
    // With this mask a file requested as 0644 would stay readable by everyone, so 0600 can only
    // come from the connection code. The mask belongs to the whole process and is put back
    // afterwards.
    const mode_t previous = ::umask(022);
    CDBConnection fresh(file("fresh.pdb"));
    ASSERT_TRUE(fresh.initDB());
    ::umask(previous);
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(file("fresh.pdb")).constData(), &st), 0);
    // 07777 strips the file type bits and keeps the permission, set-id and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    QFile existing(file("old.pdb"));
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.close();
    // Set explicitly so that the starting mode does not depend on the umask. Opening an existing
    // file must tighten it too.
    ASSERT_EQ(::chmod(QFile::encodeName(file("old.pdb")).constData(), 0644), 0);
    CDBConnection old(file("old.pdb"));
    ASSERT_TRUE(old.initDB());
    ASSERT_EQ(::stat(QFile::encodeName(file("old.pdb")).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST_F(DbAccessTest, ValuesRoundTripWithTheirTypes)
{
    CDBConnection db(file("values.pdb"));
    ASSERT_TRUE(db.initDB());
    ASSERT_TRUE(run(db, "CREATE TABLE t (i INTEGER, big INTEGER, d REAL, s TEXT, b BLOB, n TEXT)"));

    // Plain and named parameters share one numbering: the first three marks are 1 to 3, :text is
    // 4, and the last two are 5 and 6. Number 6 is never bound, so column n becomes NULL.
    CDBStatement* insert = db.createStatement("INSERT INTO t VALUES (?, ?, ?, :text, ?, ?)");
    ASSERT_NE(insert, nullptr);
    EXPECT_EQ(insert->bindParameterIndex(":text"), 4);
    EXPECT_EQ(insert->bindParameterIndex(":absent"), 0);
    const QByteArray text = QStringLiteral("Grüße 'quoted'; DROP TABLE t;").toUtf8();
    // The length is given because the first byte is zero; a length found by terminator would be 0.
    const QByteArray blob("\0\1\2\xff", 4);
    EXPECT_TRUE(insert->bindInt(1, -7));
    // This is 2^53 + 1, which a double cannot hold, so any detour through floating point would
    // return 9007199254740992.
    EXPECT_TRUE(insert->bindInt64(2, 9007199254740993LL));
    EXPECT_TRUE(insert->bindDouble(3, 0.1));
    EXPECT_TRUE(insert->bindText(4, text.constData(), -1));
    EXPECT_TRUE(insert->bindBLOB(5, blob.constData(), blob.size()));
    EXPECT_TRUE(insert->execute());
    EXPECT_EQ(insert->getStatus(), SQLITE_DONE);
    EXPECT_FALSE(insert->bindInt(1, 1)) << "binds after a step are refused";
    CaptureStdout();
    EXPECT_FALSE(insert->execute());
    // 101 is SQLITE_DONE: the refusal reports the status left by the earlier, successful step.
    EXPECT_EQ(GetCapturedStdout().rfind("Error while executing the statement  101 :: ", 0), 0u);
    EXPECT_TRUE(db.deleteStatement(&insert));
    EXPECT_EQ(insert, nullptr);

    CDBStatement* select = db.createStatement("SELECT i, big, d, s, b, n FROM t");
    // execute already steps onto the first row, so the getters work without a call to nextRow.
    ASSERT_TRUE(select->execute());
    ASSERT_EQ(select->numColumns(), 6);
    bool ok = false;
    EXPECT_EQ(select->getInt(0, ok), -7);
    EXPECT_TRUE(ok);
    EXPECT_EQ(select->getInt64(1, ok), 9007199254740993LL);
    EXPECT_DOUBLE_EQ(select->getDouble(2, ok), 0.1);
    EXPECT_EQ(select->getText(3, ok), QString::fromUtf8(text));
    EXPECT_EQ(select->getBLOB(4, ok), blob);
    EXPECT_EQ(select->getText(5, ok), QString());
    EXPECT_TRUE(ok) << "a NULL column reads as empty text";
    EXPECT_EQ(select->columnName(3), "s");
    EXPECT_EQ(select->columnType(0), SQLITE_INTEGER);
    EXPECT_EQ(select->columnType(5), SQLITE_NULL);

    // Out of range and after the last row: nothing, ok false.
    struct Probe {
        int index;
    };
    for (Probe p : {Probe{6}, Probe{-1}}) {
        EXPECT_EQ(select->getInt(p.index, ok), 0);
        EXPECT_FALSE(ok);
        EXPECT_EQ(select->getText(p.index, ok), QString());
        EXPECT_FALSE(ok);
        EXPECT_EQ(select->columnName(p.index), QString());
        EXPECT_EQ(select->columnType(p.index), 0);
    }
    CaptureStdout();
    EXPECT_FALSE(select->execute()) << "a statement runs once";
    // 100 is SQLITE_ROW, the state after the first step. The nextRow that follows moves past the
    // only row, after which the columns are gone.
    EXPECT_EQ(GetCapturedStdout().rfind("Error while executing the statement  100 :: ", 0), 0u);
    EXPECT_FALSE(select->nextRow());
    EXPECT_EQ(select->numColumns(), 0);
    EXPECT_EQ(select->getBLOB(4, ok), QByteArray());
    EXPECT_FALSE(ok);
    EXPECT_FALSE(select->nextRow()) << "silent after the end";
    db.deleteStatement(&select);
}

TEST_F(DbAccessTest, InvalidSqlIsReturnedButRefused)
{
    CDBConnection db(file("bad.pdb"));
    ASSERT_TRUE(db.initDB());
    CDBStatement* s = db.createStatement("SELEKT nothing");
    ASSERT_NE(s, nullptr);
    // A failed prepare is kept in the object as its status, so a non-null pointer does not prove
    // that the SQL was accepted.
    EXPECT_EQ(s->getStatus(), SQLITE_ERROR);
    EXPECT_FALSE(s->bindInt(1, 1));
    EXPECT_EQ(s->bindParameterIndex(":x"), 0);
    CaptureStdout();
    EXPECT_FALSE(s->execute());
    const std::string out = GetCapturedStdout();
    EXPECT_EQ(out.rfind("Error while executing the statement  1 :: ", 0), 0u) << out;
    EXPECT_NE(out.find("syntax error"), std::string::npos);
    EXPECT_TRUE(db.deleteStatement(&s));
}

TEST_F(DbAccessTest, NextRowStartsAFreshStatementAndWalksRows)
{
    CDBConnection db(file("rows.pdb"));
    ASSERT_TRUE(db.initDB());
    ASSERT_TRUE(run(db, "CREATE TABLE r (v INTEGER)"));
    ASSERT_TRUE(run(db, "INSERT INTO r VALUES (1), (2), (3)"));
    CDBStatement* s = db.createStatement("SELECT v FROM r ORDER BY v");
    QList<int> seen;
    bool ok = false;
    // On a fresh statement nextRow makes the first step itself. Calling execute beforehand would
    // use up the row with 1 and the loop would see only 2 and 3.
    while (s->nextRow())
        seen << s->getInt(0, ok);
    EXPECT_EQ(seen, (QList<int>{1, 2, 3}));
    EXPECT_EQ(s->getStatus(), SQLITE_DONE);
    db.deleteStatement(&s);
}

TEST_F(DbAccessTest, StatementsBelongToTheirConnection)
{
    CDBConnection a(file("x.pdb"));
    CDBConnection b(file("x.pdb"));
    ASSERT_TRUE(a.initDB());
    ASSERT_TRUE(b.initDB());
    CDBStatement* s = a.createStatement("SELECT 1");
    // Both connections use the same file, yet ownership goes by connection. The refusal also
    // leaves the caller's pointer as it was.
    EXPECT_FALSE(b.deleteStatement(&s));
    EXPECT_NE(s, nullptr);
    EXPECT_EQ(a.statementCount(), 1);
    a.cleanUpStatements();
    EXPECT_EQ(a.statementCount(), 0);
}

TEST_F(DbAccessTest, PoolHandsOutOldestFirstAndFinalisesOnReturn)
{
    CDBConnectionPool* pool = CDBConnectionPool::getInstance();
    EXPECT_EQ(pool, CDBConnectionPool::getInstance());
    pool->setFileName(file("pool.pdb"));
    EXPECT_TRUE(pool->isInitialised());
    EXPECT_EQ(pool->idleCount(), 0) << "the initialising connection is let go";

    QSharedPointer<CDBConnection> first = pool->popDBConnection();
    QSharedPointer<CDBConnection> second = pool->popDBConnection();
    ASSERT_NE(first, second);
    first->createStatement("SELECT 1");  // left undeleted by its user
    pool->pushDBConnection(first, false);
    EXPECT_EQ(first->statementCount(), 0);
    pool->pushDBConnection(second, false);
    // The idle queue holds first and second. The pop takes first, the oldest, and passing true
    // drops it, so the count goes from 2 to 1 and second remains.
    pool->pushDBConnection(pool->popDBConnection(), true);  // dropped: closes, idle unchanged
    EXPECT_EQ(pool->idleCount(), 1);
    EXPECT_EQ(pool->popDBConnection(), second);
}

TEST_F(DbAccessTest, SwitchingFilesLeavesNoOldConnectionAndSetsRollbackJournal)
{
    {
        // The inner scope closes this connection before the pool opens the file, since SQLite
        // cannot leave WAL mode while another connection is using the database.
        CDBConnection wal(file("second.pdb"));
        ASSERT_TRUE(wal.initDB());
        ASSERT_TRUE(run(wal, "PRAGMA journal_mode = WAL"));
    }
    ASSERT_EQ(journalMode(file("second.pdb")), "wal");

    CDBConnectionPool* pool = CDBConnectionPool::getInstance();
    pool->setFileName(file("first.pdb"));
    // Leaves an idle connection to first.pdb in the pool, so that the switch has an old one that
    // it could wrongly hand out.
    pool->pushDBConnection(pool->popDBConnection(), false);
    pool->setFileName(file("second.pdb"));
    EXPECT_EQ(pool->popDBConnection()->getFileName(), file("second.pdb"));
    EXPECT_EQ(journalMode(file("second.pdb")), "delete");

    pool->reset();
    QSharedPointer<CDBConnection> none = pool->popDBConnection();
    // After a reset the pool still returns an object, but one without a database handle, so a null
    // test on the pointer is not enough.
    EXPECT_FALSE(none->getDatabaseHandle());
    CaptureStdout();
    EXPECT_EQ(none->createStatement("SELECT 1"), nullptr);
    EXPECT_EQ(GetCapturedStdout(), "ERROR :: Database not yet initialized");
}

TEST_F(DbAccessTest, BusyFileIsWaitedForUntilReleasedOrDeadline)
{
    const QString path = file("busy.pdb");
    CDBConnection writer(path);
    CDBConnection holder(path);
    ASSERT_TRUE(writer.initDB());
    ASSERT_TRUE(holder.initDB());
    ASSERT_TRUE(run(writer, "CREATE TABLE w (v INTEGER)"));

    sandbox->set(HostKey::DatabaseBusyPause, 20);
    sandbox->set(HostKey::DatabaseBusyDeadline, 200);
    // BEGIN IMMEDIATE takes the write lock at once, without needing a write. The other connection
    // then gets 5, SQLITE_BUSY, when its deadline passes.
    ASSERT_TRUE(run(holder, "BEGIN IMMEDIATE"));
    CaptureStdout();
    EXPECT_FALSE(run(writer, "INSERT INTO w VALUES (1)"));
    EXPECT_EQ(GetCapturedStdout().rfind("Error while executing the statement  5 :: ", 0), 0u);

    // A transaction that ends while we wait lets the step through.
    sandbox->set(HostKey::DatabaseBusyDeadline, 60000);
    // The thread uses only the raw handle of holder while the main thread works on writer. It must
    // be joined before holder and the thread object go out of scope.
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(150));
        sqlite3_exec(holder.getDatabaseHandle(), "COMMIT", nullptr, nullptr, nullptr);
    });
    EXPECT_TRUE(run(writer, "INSERT INTO w VALUES (2)"));
    release.join();
}

TEST_F(DbAccessTest, BackupCopiesTheDatabase)
{
    CDBConnection db(file("src.pdb"));
    ASSERT_TRUE(db.initDB());
    ASSERT_TRUE(run(db, "CREATE TABLE k (v TEXT)"));
    ASSERT_TRUE(run(db, "INSERT INTO k VALUES ('kept')"));
    // backupDB returns an SQLite code, not a flag: success is SQLITE_OK, which is 0 and would read
    // as false.
    EXPECT_EQ(db.backupDB(QString()), SQLITE_ERROR);
    EXPECT_EQ(db.backupDB(file("copy.pdb")), SQLITE_OK);

    CDBConnection copy(file("copy.pdb"));
    ASSERT_TRUE(copy.initDB());
    CDBStatement* s = copy.createStatement("SELECT v FROM k");
    ASSERT_TRUE(s->execute());
    bool ok = false;
    EXPECT_EQ(s->getText(0, ok), "kept");
    copy.deleteStatement(&s);
}
