// The migration of a previous installation's database. Every previous folder
// is built here at test time: its database by the record layer itself (with
// extra columns and odd values added by plain SQL), its key file and stored
// password by the program's own crypto. The current database is read back
// with sqlite directly, and the credentials are deciphered in a new process.
#include "common/src/cryptointerfacelinux.h"
#include "common/src/global.h"
#include "common/src/hostsettings.h"
#include "intent/db/dbconnectionpool.h"
#include "intent/hintent.h"
#include "intent/migration/migrationsequence.h"
#include "intent/records/keldetails.h"
#include "tests/support/child_test.h"
#include "tests/support/log_capture.h"
#include "tests/support/sandbox.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <cstdio>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

using oxutest::ChildTestRun;
using oxutest::LogCapture;
using oxutest::SandboxTest;
using oxutest::runChildTest;

namespace {

// The escaped bytes are one non-ASCII letter in UTF-8. A conversion through another encoding
// anywhere between storing and deciphering would change them and show in the printed password.
const char kPassword[] = "s3cret-\xc3\xa9-pw";

// The three texts belong together: the cipher opens only with the pass phrase and wrapped key from
// the same makeKeys() call. They end up in the row's passphrase column, the oxu_aes file and the
// row's password column.
struct Keys {
    QString passphrase;
    QString wrappedKey;
    QString cipher;
};

// What the credentials layer stores: the pass phrase in the row, the session
// key wrapped under it in the key file, the password under the session key.
Keys makeKeys(const QString& password)
{
    CCryptoInterfaceLinux crypto;
    Keys keys;
    // The pass phrase has to exist before the session key can be exported wrapped under it. The
    // checks are EXPECT and not ASSERT because an ASSERT cannot be used in a function that returns
    // a value.
    EXPECT_EQ(crypto.generateKey(CCryptoInterface::PASSPHRASE_KEY), 0);
    EXPECT_EQ(crypto.generateKey(CCryptoInterface::SESSION_KEY), 0);
    EXPECT_EQ(crypto.exportKey(CCryptoInterface::SESSION_KEY, keys.wrappedKey, true), 0);
    EXPECT_EQ(crypto.exportKey(CCryptoInterface::PASSPHRASE_KEY, keys.passphrase, false), 0);
    EXPECT_EQ(crypto.encrypt(password, keys.cipher), 0);
    return keys;
}

// Runs a statement past the record layer, for columns and values that layer would not write
// itself. A failure of the statement is reported with its text, and the false result lets the
// caller stop.
bool sql(const QString& file, const QString& statement)
{
    sqlite3* db = nullptr;
    bool ok = sqlite3_open(QFile::encodeName(file).constData(), &db) == SQLITE_OK;
    // Stays null unless sqlite3_exec() reports an error. The message is allocated by sqlite and
    // has to go back through sqlite3_free().
    char* error = nullptr;
    ok = ok && sqlite3_exec(db, statement.toUtf8().constData(), nullptr, nullptr, &error) == SQLITE_OK;
    if (error) {
        ADD_FAILURE() << error << " in " << statement.toStdString();
        sqlite3_free(error);
    }
    sqlite3_close(db);
    return ok;
}

// The rows of a query, each row's columns joined by "|".
QStringList rows(const QString& file, const QString& query)
{
    QStringList out;
    sqlite3* db = nullptr;
    // Opened read-only so that looking at a database which does not exist fails instead of
    // creating an empty file. The handle is closed after a failed open too, because sqlite may
    // have allocated it.
    if (sqlite3_open_v2(QFile::encodeName(file).constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return out;
    }
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, query.toUtf8().constData(), -1, &st, nullptr) == SQLITE_OK) {
        while (sqlite3_step(st) == SQLITE_ROW) {
            QStringList columns;
            for (int i = 0; i < sqlite3_column_count(st); ++i)
                columns << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(st, i)));
            out << columns.join(QLatin1Char('|'));
        }
    }
    // The statement goes before the connection, because sqlite3_close() refuses to close while a
    // statement is open. Finalizing the null pointer of a failed prepare does nothing.
    sqlite3_finalize(st);
    sqlite3_close(db);
    return out;
}

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The default mode matters, since the migration refuses files that others can write. It is set
// after writing and so does not depend on the umask. A failing ASSERT leaves only this helper, not
// the test that called it.
void writeFile(const QString& path, const QByteArray& data, int mode = 0600)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << path.toStdString();
    ASSERT_EQ(f.write(data), data.size());
    f.close();
    ::chmod(QFile::encodeName(path).constData(), mode);
}

// Uses lstat(), so a symbolic link is reported by its own mode and not its target's. The mask
// removes the file type bits, leaving a value such as 0600, and -1 means that nothing is there.
int modeOf(const QString& path)
{
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? int(st.st_mode & 07777) : -1;
}

struct OldRow {
    QString kelname = QStringLiteral("localkel");
    QString username = QStringLiteral("admin");
    QString version = QStringLiteral("2.4.0.0");
};

// Each test lays out a work folder with subfolders named after versions, runs the migration and
// then looks at the current rows, the key file, the folder names and the log. The connection pool
// is one shared object, so whoever points it at a file resets it before another file is used or
// sqlite opens the same one.
class MigrationTest : public SandboxTest {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        // The library functions are global and stay set for the whole process, so only the first
        // test has to load them.
        if (!CGlobal::g_OpenSSL_fptr_EVP_aes_256_cbc) {
            ASSERT_EQ(CGlobal::setupCryptoLibraryFunctions(), 0);
        }
        // Has to come before makeKeys() below, which generates keys and needs a source of random
        // bytes.
        sandbox->set(HostKey::RandomDevice, QStringLiteral("/dev/urandom"));
        // The work folder is a global. The old value is kept here and put back in TearDown(), so
        // that later tests do not work in a removed sandbox.
        previousWork = CGlobal::g_engineTmpDir;
        work = sandbox->path(QStringLiteral("var/tmp/oxu"));
        ASSERT_TRUE(QDir().mkpath(work));
        ::chmod(QFile::encodeName(work).constData(), 0700);
        CGlobal::g_engineTmpDir = QDir(work);
        currentDb = CHostSettings::text(HostKey::DatabaseFile);
        keyFile = CHostSettings::text(HostKey::AesKeyFile);
        // sqlite creates a missing database file but not a missing folder.
        ASSERT_TRUE(QDir().mkpath(QFileInfo(currentDb).absolutePath()));
        log = std::make_unique<LogCapture>(sandbox->path(QStringLiteral("oxu_1.log")));
        keys = makeKeys(QString::fromUtf8(kPassword));
    }
    // The reverse of the set-up: the pool lets go of its database and the log capture ends while
    // the sandbox with their files is still there. The base class comes last.
    void TearDown() override
    {
        CDBConnectionPool::getInstance()->reset();
        log.reset();
        CGlobal::g_engineTmpDir = previousWork;
        SandboxTest::TearDown();
    }

    QString folder(const QString& name) const { return work + QLatin1Char('/') + name; }

    // A previous installation's folder: its database made by the record layer
    // (then changed by the extra statements), and its key file.
    void makePrevious(const QString& name, const QList<OldRow>& oldRows = {OldRow()},
                      const QStringList& extra = {}, bool withKey = true)
    {
        ASSERT_TRUE(QDir().mkpath(folder(name)));
        ::chmod(QFile::encodeName(folder(name)).constData(), 0700);
        const QString file = folder(name) + QStringLiteral("/oxu.pdb");
        CDBConnectionPool* pool = CDBConnectionPool::getInstance();
        // From here until the reset, the record layer creates its tables and saves its rows in the
        // previous folder's file and not in the current database.
        pool->setFileName(file);
        CHIntent::initializeDataBase();
        // The rows are saved in list order into a new table, so their ids are 1, 2, 3 and so on.
        // Extra statements can pick a row by its h_id because of this.
        for (const OldRow& row : oldRows) {
            COXUKelDetails details;
            details.amm("kelname", row.kelname);
            details.amm("username", row.username);
            details.amm("password", keys.cipher);
            details.amm("passphrase", keys.passphrase);
            details.amm("oxuversionDB", row.version);
            ASSERT_GT(details.save(-1, ""), 0);
        }
        // The pool has to release the file before the plain SQL below and, later, the migration
        // open it.
        pool->reset();
        // The extra statements run once the rows exist, so an UPDATE among them finds something to
        // change.
        for (const QString& statement : extra)
            ASSERT_TRUE(sql(file, statement));
        ::chmod(QFile::encodeName(file).constData(), 0600);
        if (withKey)
            writeFile(folder(name) + QStringLiteral("/oxu_aes"), keys.wrappedKey.toLatin1());
    }

    // Gives the current database its tables and, if wanted, rows that take up the first ids. Their
    // names are spare0, spare1 and so on, so they are not mistaken for the localkel record.
    void makeCurrent(int spareRows)
    {
        CDBConnectionPool* pool = CDBConnectionPool::getInstance();
        CGlobal::setDatabase();
        for (int i = 0; i < spareRows; ++i) {
            COXUKelDetails spare;
            spare.amm("kelname", QStringLiteral("spare%1").arg(i));
            ASSERT_GT(spare.save(-1, ""), 0);
        }
        pool->reset();
    }

    QStringList folders() const
    {
        // Files such as oxuversion.txt are not listed, but a symbolic link to a folder is. The
        // order is that of text, so 10_0_0_0 stands before 2_4_0_0, and expected lists have to be
        // written that way.
        QStringList names = QDir(work).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
        return names;
    }

    // The column names carry the kind of the member after "_h_". Ordering by id gives the rows in
    // the order in which they were inserted.
    QStringList currentRows(const QString& columns = QStringLiteral("kelname_h_STRING,username_h_STRING,"
                                                                    "oxuversionDB_h_STRING"))
    {
        return rows(currentDb, QStringLiteral("select %1 from COXUKelDetails order by h_id_h_LONGLONG").arg(columns));
    }

    // The result is true when the previous database could not be read. A finished migration,
    // nothing to migrate, a refused folder and an undone transfer all give false, so each test
    // also has to check the rows, folders or log.
    bool migrate()
    {
        CMigrationSequence migration;
        const bool result = migration.migrateDBESXi();
        CDBConnectionPool::getInstance()->reset();
        return result;
    }

    QString work;
    QString currentDb;
    QString keyFile;
    QDir previousWork;
    // Made once for each test and used for every previous folder in it, so whichever folder is
    // taken, its row and key file fit together.
    Keys keys;
    std::unique_ptr<LogCapture> log;
};

}  // namespace

// Run in a child process by the test below: opens the migrated database and
// key file as a later start would, and prints the deciphered password.
TEST(MigrationChild, DISABLED_DeciphersTheStoredPassword)
{
    // The DISABLED_ prefix keeps this out of ordinary runs, where these variables are not set. The
    // parent test names it explicitly and passes the two paths through the environment.
    const QString db = qEnvironmentVariable("OXU_MIGRATED_DB");
    const QString key = qEnvironmentVariable("OXU_MIGRATED_KEY");
    ASSERT_FALSE(db.isEmpty());
    ASSERT_EQ(CGlobal::setupCryptoLibraryFunctions(), 0);
    CDBConnectionPool::getInstance()->setFileName(db);
    bool ok = false;
    QSharedPointer<CHIntent> row = CHIntent::findOne("COXUKelDetails", ok, "kelname", "localkel");
    ASSERT_TRUE(row);
    CCryptoInterfaceLinux crypto;
    // The pass phrase has to be imported first, because the session key in the file is wrapped
    // under it and cannot be opened without it.
    ASSERT_EQ(crypto.importKey(CCryptoInterface::PASSPHRASE_KEY, row->gs("passphrase", ok), false), 0);
    ASSERT_EQ(crypto.importKey(CCryptoInterface::SESSION_KEY, QString::fromLatin1(readAll(key)), true), 0);
    QString plain;
    ASSERT_EQ(crypto.decrypt(row->gs("password", ok), plain), 0);
    // The parent test searches the output for this line as one piece, so the order of the fields
    // and the single spaces are part of the agreement between the two.
    std::printf("PASSWORD=%s USER=%s VERSION=%s\n", plain.toUtf8().constData(),
                row->gs("username", ok).toUtf8().constData(), row->gs("oxuversionDB", ok).toUtf8().constData());
    CDBConnectionPool::getInstance()->reset();
}

TEST_F(MigrationTest, AnAdmittedMigrationCarriesTheCredentialsAndRetiresTheFolders)
{
    makeCurrent(2);  // the migrated row's new id differs from its old one
    makePrevious("2_4_0_0");
    {
        // A different user name marks the second folder's row. If that folder were taken instead
        // of the older one, "newer" would appear among the current rows.
        OldRow other;
        other.username = QStringLiteral("newer");
        makePrevious("10_0_0_0", {other});
    }
    ASSERT_TRUE(QDir().mkpath(folder("2_4_0")));
    ASSERT_TRUE(QDir().mkpath(folder("v2_4_0_0")));
    ASSERT_TRUE(QDir().mkpath(folder("2_3_0_0")));  // no database
    writeFile(work + "/oxuversion.txt", "2.4.0.0");

    EXPECT_FALSE(migrate());

    EXPECT_EQ(currentRows(), (QStringList{"spare0||2.5.0.0", "spare1||2.5.0.0", "localkel|admin|2.5.0.0"}));
    EXPECT_EQ(readAll(keyFile), keys.wrappedKey.toLatin1()) << "the key file byte for byte";
    EXPECT_EQ(modeOf(keyFile), 0600);
    // The key is copied under this name first, and nothing of it may remain once the key file is
    // in place.
    EXPECT_FALSE(QFileInfo::exists(keyFile + ".migrating"));
    // Both version folders with a database are retired, including 10_0_0_0, which was not the
    // source. The folder without a database and the two whose names are not four numbers keep
    // their names.
    EXPECT_EQ(folders(), (QStringList{"10_0_0_0_old", "2_3_0_0", "2_4_0", "2_4_0_0_old", "v2_4_0_0"}));
    // The spare rows hold ids 1 and 2, so the row that had id 1 in its old database is found here
    // under 3.
    const QStringList stamps = rows(currentDb, "select created_at_h_STRING, attachable_id_h_LONGLONG, "
                                               "attachable_type_h_STRING from COXUKelDetails where h_id_h_LONGLONG = 3");
    ASSERT_EQ(stamps.size(), 1);
    EXPECT_TRUE(stamps[0].endsWith("|-1|")) << stamps[0].toStdString();
    EXPECT_TRUE(log->has(CLogger::LOG_INFO, "Migration will be done from 2.4.0.0 to 2.5.0.0"));
    EXPECT_TRUE(log->has(CLogger::LOG_INFO, "Successfully transfered and saved data for COXUKelDetails"));
    EXPECT_TRUE(log->has(CLogger::LOG_INFO, "AES file copied successfully"));
    EXPECT_TRUE(log->has(CLogger::LOG_INFO, "Modified the OXU version successfully"));

    // A new process has no keys in memory, so it can open the password only with what the
    // migration left in the row and the key file.
    const ChildTestRun child = runChildTest(QStringLiteral("MigrationChild.DISABLED_DeciphersTheStoredPassword"),
                                            {{"OXU_MIGRATED_DB", currentDb}, {"OXU_MIGRATED_KEY", keyFile}});
    ASSERT_TRUE(child.finished);
    const QByteArray& out = child.output;
    EXPECT_EQ(child.exitCode, 0) << out.constData();
    EXPECT_TRUE(out.contains(QByteArray("PASSWORD=") + kPassword + " USER=admin VERSION=2.5.0.0")) << out.constData();

    // Nothing is taken twice: the next start sees no previous installation.
    log->clear();
    EXPECT_FALSE(migrate());
    EXPECT_EQ(currentRows().size(), 3);
    EXPECT_TRUE(log->has(CLogger::LOG_INFO, "No previous version of OXU DB detected to migrate"));
}

TEST_F(MigrationTest, WhichFolderIsChosenAndWhetherItIsAdmitted)
{
    const struct {
        const char* name;
        QStringList folders;     // each holds a database whose user is the folder's name
        QByteArray hint;         // written when not null
        // Each row's user is the name of its folder, so this value tells which folder the row came
        // from.
        const char* migrated;    // the user carried over, "" when nothing was
        QStringList afterwards;  // the folders left
        const char* logLine;
    } cases[] = {
        {"the highest by version, not by name, is refused", {"2_4_0_0", "10_0_0_0"}, QByteArray(), "",
         {"10_0_0_0", "2_4_0_0"}, "Migration not allowed from 10.0.0.0 to 2.5.0.0."},
        {"a hint with a line end names no folder", {"2_4_0_0", "10_0_0_0"}, QByteArray("2.4.0.0\n"), "",
         {"10_0_0_0", "2_4_0_0"}, "Migration not allowed from 10.0.0.0 to 2.5.0.0."},
        {"the fourth field is not compared", {"2_5_0_9"}, QByteArray(), "", {"2_5_0_9"},
         "Migration not allowed from 2.5.0.9 to 2.5.0.0."},
        {"equal versions: the first in name order", {"02_4_0_0", "2_4_0_0"}, QByteArray(), "02_4_0_0",
         {"02_4_0_0_old", "2_4_0_0_old"}, "Migration will be done from 02.4.0.0 to 2.5.0.0"},
        {"a hint naming an older folder", {"2_3_0_0", "2_4_0_0"}, QByteArray("2.3.0.0"), "2_3_0_0",
         {"2_3_0_0_old", "2_4_0_0_old"}, "Migration will be done from 2.3.0.0 to 2.5.0.0"},
        {"an empty hint names no folder", {"2_3_0_0", "2_4_0_0"}, QByteArray(""), "2_4_0_0",
         {"2_3_0_0_old", "2_4_0_0_old"}, "Migration will be done from 2.4.0.0 to 2.5.0.0"},
        {"no folder names a version", {"0_0_0_0"}, QByteArray(), "", {"0_0_0_0"},
         "No previous version of OXU DB detected to migrate"},
        {"the own version's folder is no previous installation", {"2_5_0_0"}, QByteArray(), "", {"2_5_0_0"},
         "No previous version of OXU DB detected to migrate"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one sandbox. Removing the work folder also removes the last hint, and
        // without the current database and key file no case can pass on what an earlier one left.
        QDir(work).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(work));
        QFile::remove(currentDb);
        QFile::remove(keyFile);
        for (const QString& name : c.folders) {
            OldRow row;
            row.username = name;
            // A failed ASSERT inside makePrevious() only leaves that helper. This wrapper ends the
            // test as well, instead of migrating a half-built folder.
            ASSERT_NO_FATAL_FAILURE(makePrevious(name, {row}));
        }
        // QByteArray() is null and writes no hint, while QByteArray("") is empty but not null and
        // writes an empty file. The cases need both.
        if (!c.hint.isNull())
            writeFile(work + "/oxuversion.txt", c.hint);
        log->clear();

        EXPECT_FALSE(migrate());

        const QStringList users = rows(currentDb, "select username_h_STRING from COXUKelDetails");
        if (*c.migrated) {
            EXPECT_EQ(users, QStringList{c.migrated});
        } else {
            // The table need not be empty when nothing was migrated, because a record with default
            // values may have been added. Only users from the previous folders are ruled out.
            EXPECT_FALSE(users.contains("2_4_0_0") || users.contains("10_0_0_0") || users.contains("2_5_0_9"));
        }
        EXPECT_EQ(folders(), c.afterwards);
        EXPECT_TRUE(log->has(CLogger::LOG_INFO, c.logLine)) << log->text().toStdString();
    }
}

TEST_F(MigrationTest, FoldersThatAreNotVersionFoldersAreLeftAlone)
{
    makeCurrent(0);
    ASSERT_TRUE(QDir().mkpath(folder("2_4_0_0")));  // without a database
    // These folders hold complete databases, so nothing but the name keeps them out. The one
    // ending in "_old" stands for a folder already retired, which must not be taken a second time.
    for (const char* name : {"2_4_0", "v2_4_0_0", "2_4_0_0_old"})
        makePrevious(name);
    EXPECT_FALSE(migrate());
    EXPECT_EQ(folders(), (QStringList{"2_4_0", "2_4_0_0", "2_4_0_0_old", "v2_4_0_0"}));
    EXPECT_TRUE(log->has(CLogger::LOG_INFO, "No previous version of OXU DB detected to migrate"));
    // With nothing to take over, the program still needs its localkel row, so one is made with an
    // empty user name and the current version.
    EXPECT_EQ(currentRows(), QStringList{"localkel||2.5.0.0"}) << "the record with its defaults";
    EXPECT_FALSE(QFileInfo::exists(keyFile));
}

TEST_F(MigrationTest, FilesOthersCouldHaveWrittenAreRefused)
{
    const struct {
        const char* name;
        // Changes one thing in a folder that would otherwise be migrated, so a refusal can only
        // come from that change.
        std::function<void(const QString& folder)> spoil;
        // Giving a file to another user needs root, so these cases are passed over in an ordinary
        // run.
        bool asRootOnly;
    } cases[] = {
        {"folder writable by its group", [](const QString& f) { ::chmod(QFile::encodeName(f).constData(), 0770); },
         false},
        {"database writable by others",
         [](const QString& f) { ::chmod(QFile::encodeName(f + "/oxu.pdb").constData(), 0606); }, false},
        {"folder owned by another user",
         [](const QString& f) { ASSERT_EQ(::chown(QFile::encodeName(f).constData(), 65534, 65534), 0); }, true},
        {"database owned by another user",
         [](const QString& f) { ASSERT_EQ(::chown(QFile::encodeName(f + "/oxu.pdb").constData(), 65534, 65534), 0); },
         true},
        {"folder is a symbolic link",
         [this](const QString& f) {
             // The real folder moves away with its contents and modes unchanged, and a link takes
             // its place. Everything behind the link would pass the other checks, which leaves the
             // link itself as the reason.
             const QString elsewhere = sandbox->path("elsewhere");
             ASSERT_TRUE(QDir().rename(f, elsewhere));
             ASSERT_TRUE(QFile::link(elsewhere, f));
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.asRootOnly && ::geteuid() != 0)
            continue;
        QDir(work).removeRecursively();
        QDir(sandbox->path("elsewhere")).removeRecursively();
        ASSERT_TRUE(QDir().mkpath(work));
        // Without the old database, the row of defaults found below must have been made in this
        // case.
        QFile::remove(currentDb);
        ASSERT_NO_FATAL_FAILURE(makePrevious("2_4_0_0"));
        ASSERT_NO_FATAL_FAILURE(c.spoil(folder("2_4_0_0")));
        log->clear();

        EXPECT_FALSE(migrate());
        // A refused folder keeps its name and is not marked as retired, so it can still be taken
        // once its modes are put right.
        EXPECT_EQ(folders(), QStringList{"2_4_0_0"});
        EXPECT_EQ(currentRows(), QStringList{"localkel||2.5.0.0"}) << "defaults only";
        // Only the fixed start of the warning is compared, since the reason after it differs from
        // case to case.
        EXPECT_EQ(log->countStarting(CLogger::LOG_WARN, "The folder 2_4_0_0 is not migrated: "), 1);
    }
}

// The row and the key file are taken together or not at all. A row without its key would hold a
// password that cannot be deciphered, so the transfer is undone when the key cannot be copied.
TEST_F(MigrationTest, AKeyFileThatCannotBeTakenLeavesNoRowsAndKeepsTheFolder)
{
    makeCurrent(0);
    makePrevious("2_4_0_0");
    const QString key = folder("2_4_0_0") + "/oxu_aes";
    // The key file already in place must survive the failed attempt unchanged, so it gets contents
    // that differ from the previous folder's key.
    writeFile(keyFile, "current key");
    ::chmod(QFile::encodeName(key).constData(), 0622);  // others could have chosen the key

    EXPECT_FALSE(migrate());
    EXPECT_EQ(currentRows(), QStringList()) << "the transfer was undone";
    EXPECT_EQ(readAll(keyFile), QByteArray("current key"));
    EXPECT_FALSE(QFileInfo::exists(keyFile + ".migrating"));
    EXPECT_EQ(folders(), QStringList{"2_4_0_0"});
    EXPECT_EQ(log->countStarting(CLogger::LOG_ERROR, "ERROR :: the AES key file could not be copied to "), 1);
    EXPECT_FALSE(log->anyContains("Modified the OXU version successfully"));

    // Mended, the next start takes it once.
    log->clear();
    ::chmod(QFile::encodeName(key).constData(), 0600);
    // Because the first attempt left no row and did not rename the folder, the same call now
    // succeeds and gives exactly one row.
    EXPECT_FALSE(migrate());
    EXPECT_EQ(currentRows(), QStringList{"localkel|admin|2.5.0.0"});
    EXPECT_EQ(readAll(keyFile), keys.wrappedKey.toLatin1());
    EXPECT_EQ(folders(), QStringList{"2_4_0_0_old"});
}

TEST_F(MigrationTest, AFailedTransferLeavesNoRowsSoARetryDoublesNone)
{
    makeCurrent(0);
    OldRow second;
    second.kelname = QStringLiteral("second");
    makePrevious("2_4_0_0", {OldRow(), second});
    // The trigger lets the first row in and refuses the second. RAISE(ABORT) undoes only the
    // refused statement, so the first row would stay unless the migration itself undoes the whole
    // transfer.
    ASSERT_TRUE(sql(currentDb, "CREATE TRIGGER refuse BEFORE INSERT ON COXUKelDetails WHEN "
                               "NEW.kelname_h_STRING = 'second' BEGIN SELECT RAISE(ABORT, 'refused'); END"));
    // Keeps what is printed about the failed insert out of the test output. The capture lasts
    // until GetCapturedStdout() is called, so the two calls have to stay paired.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(migrate());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(currentRows(), QStringList());
    EXPECT_EQ(folders(), QStringList{"2_4_0_0"});
    EXPECT_TRUE(log->has(CLogger::LOG_ERROR, "ERROR :: to save data for COXUKelDetails"));
    // The rows are transferred before the key is copied, so a failure there leaves the key file
    // untouched.
    EXPECT_FALSE(QFileInfo::exists(keyFile));

    ASSERT_TRUE(sql(currentDb, "DROP TRIGGER refuse"));
    EXPECT_FALSE(migrate());
    // Both rows are transferred, but only the localkel record is stamped with the current version;
    // the second keeps its 2.4.0.0.
    EXPECT_EQ(currentRows(),
              (QStringList{"localkel|admin|2.5.0.0", "second|admin|2.4.0.0"}));
    EXPECT_EQ(folders(), QStringList{"2_4_0_0_old"});
}

// A database that can be read but holds no localkel row has nothing to hand over. It still counts
// as dealt with, so its folder is retired and is not searched again at the next start.
TEST_F(MigrationTest, APreviousDatabaseWithoutTheRecordGivesDefaultsAndIsRetired)
{
    OldRow other;
    other.kelname = QStringLiteral("remotekel");
    makePrevious("2_4_0_0", {other});
    EXPECT_FALSE(migrate());
    EXPECT_EQ(currentRows(), QStringList{"localkel||2.5.0.0"});
    EXPECT_FALSE(QFileInfo::exists(keyFile)) << "nothing is copied";
    EXPECT_EQ(folders(), QStringList{"2_4_0_0_old"});
    EXPECT_TRUE(log->has(CLogger::LOG_INFO, "No entry in the DB..adding default values"));
}

TEST_F(MigrationTest, APreviousDatabaseThatCannotBeReadIsReportedAndKept)
{
    ASSERT_TRUE(QDir().mkpath(folder("2_4_0_0")));
    ::chmod(QFile::encodeName(folder("2_4_0_0")).constData(), 0700);
    // These bytes are no sqlite database, while the folder and file modes are acceptable. The
    // migration therefore gets past those checks and fails at reading.
    writeFile(folder("2_4_0_0") + "/oxu.pdb", QByteArray(4096, 'x'));
    testing::internal::CaptureStdout();
    EXPECT_TRUE(migrate()) << "the caller logs the failed migration";
    testing::internal::GetCapturedStdout();
    // The folder is kept under its name and its file unchanged, so nothing is lost and a later
    // start can try again.
    EXPECT_EQ(folders(), QStringList{"2_4_0_0"});
    EXPECT_EQ(readAll(folder("2_4_0_0") + "/oxu.pdb"), QByteArray(4096, 'x'));
    EXPECT_TRUE(log->has(CLogger::LOG_ERROR, "ERROR :: Error getting node information from the selected database."));
    EXPECT_TRUE(currentRows().isEmpty());
}

// A missing key file is not an error, unlike one that is present but cannot be taken: the row is
// kept and the folder is retired.
TEST_F(MigrationTest, APreviousInstallationWithoutAKeyFileStillMigrates)
{
    makePrevious("2_4_0_0", {OldRow()}, {}, false);
    EXPECT_FALSE(migrate());
    EXPECT_EQ(currentRows(), (QStringList{"localkel|admin|2.5.0.0"}));
    EXPECT_FALSE(QFileInfo::exists(keyFile));
    EXPECT_EQ(folders(), QStringList{"2_4_0_0_old"});
}

// Whether the folder is admitted depends on the version in its name, so a row with an empty
// version passes and is then stamped like any other.
TEST_F(MigrationTest, ARecordWithoutAVersionIsStampedWithTheCurrentOne)
{
    OldRow row;
    row.version = QString();
    makePrevious("2_4_0_0", {row});
    EXPECT_FALSE(migrate());
    EXPECT_EQ(currentRows(), (QStringList{"localkel|admin|2.5.0.0"}));
    EXPECT_EQ(readAll(keyFile), keys.wrappedKey.toLatin1());
    EXPECT_EQ(folders(), QStringList{"2_4_0_0_old"});
}

TEST_F(MigrationTest, OldColumnsTheNewTableLacksAreSkippedAndLogged)
{
    // The row is saved first, then the column is added and filled, so the migration meets a value
    // it has nowhere to put.
    makePrevious("2_4_0_0", {OldRow()},
                 {"ALTER TABLE COXUKelDetails ADD COLUMN oldsetting_h_STRING TEXT",
                  "UPDATE COXUKelDetails SET oldsetting_h_STRING = 'kept in the old file'"});
    EXPECT_FALSE(migrate());
    EXPECT_EQ(currentRows(), (QStringList{"localkel|admin|2.5.0.0"}));
    // Only the unknown column is left out; the rest of the row arrives as usual. The value itself
    // stays in the retired folder's database.
    EXPECT_TRUE(log->has(CLogger::LOG_INFO,
                         "Column oldsetting_h_STRING of COXUKelDetails is not in the new database; it is not migrated."));
    EXPECT_EQ(folders(), QStringList{"2_4_0_0_old"});
}

TEST_F(MigrationTest, AnOlderNarrowerTableIsReadByTheColumnsItHas)
{
    // An older version's table, made by the record layer from that version's members.
    const QString file = folder("2_2_0_0") + "/oxu.pdb";
    ASSERT_TRUE(QDir().mkpath(folder("2_2_0_0")));
    ::chmod(QFile::encodeName(folder("2_2_0_0")).constData(), 0700);
    CDBConnectionPool::getInstance()->setFileName(file);
    // A plain record with the class's name creates a table of that name from just the members
    // given here. Their values serve only to fix the columns' kinds: text for two of them and a
    // long long for providertype.
    CHIntent old("COXUKelDetails");
    old.amm("kelname", QStringLiteral(""));
    old.amm("providertype", 0LL);
    old.amm("oldsetting", QStringLiteral(""));
    old.enableActiveRecord();
    ASSERT_TRUE(old.createTable());
    CDBConnectionPool::getInstance()->reset();
    ASSERT_TRUE(sql(file, "INSERT INTO COXUKelDetails (kelname_h_STRING, providertype_h_LONGLONG, "
                          "oldsetting_h_STRING) VALUES ('localkel', 4, 'gone')"));
    ::chmod(QFile::encodeName(file).constData(), 0600);

    EXPECT_FALSE(migrate());
    // providertype arrives as 4, and username, which the old table lacks, is empty like a default.
    // The version is missing there too and is stamped as the current one.
    EXPECT_EQ(currentRows("kelname_h_STRING, providertype_h_LONGLONG, username_h_STRING, oxuversionDB_h_STRING"),
              QStringList{"localkel|4||2.5.0.0"});
    EXPECT_TRUE(log->has(CLogger::LOG_INFO, "The previous installation has no AES key file; none is copied"));
    EXPECT_EQ(folders(), QStringList{"2_2_0_0_old"});
}

// Reads the old records without migrating them, to check how stored text becomes a member. The tag
// after "_h_" in the column name decides the kind and has to match exactly, capitals included.
TEST_F(MigrationTest, OldColumnsAreReadByTheirExactTags)
{
    // Four equal rows get the ids 1 to 4, and each UPDATE changes one of them. List entries are
    // separated by |$|, so 'a|$||$|b' has an empty entry in the middle.
    makePrevious("2_4_0_0", {OldRow(), OldRow(), OldRow(), OldRow()},
                 {"ALTER TABLE COXUKelDetails ADD COLUMN flag_h_BOOL TEXT",
                  "ALTER TABLE COXUKelDetails ADD COLUMN tags_h_STRINGLIST TEXT",
                  "ALTER TABLE COXUKelDetails ADD COLUMN nums_h_INTLIST TEXT",
                  "ALTER TABLE COXUKelDetails ADD COLUMN lower_h_bool TEXT",
                  "UPDATE COXUKelDetails SET flag_h_BOOL = 'TRUE', tags_h_STRINGLIST = 'a|$||$|b', "
                  "nums_h_INTLIST = '1|$|x|$|-3', lower_h_bool = 'TRUE' WHERE h_id_h_LONGLONG = 1",
                  "UPDATE COXUKelDetails SET flag_h_BOOL = 'true', tags_h_STRINGLIST = '' WHERE h_id_h_LONGLONG = 2",
                  "UPDATE COXUKelDetails SET flag_h_BOOL = '1' WHERE h_id_h_LONGLONG = 3",
                  "UPDATE COXUKelDetails SET flag_h_BOOL = 'FALSE' WHERE h_id_h_LONGLONG = 4"});
    // makePrevious() has reset the pool, and getDataFromDB() reads whatever database the pool
    // points at, so the file has to be named again.
    CDBConnectionPool::getInstance()->setFileName(folder("2_4_0_0") + "/oxu.pdb");
    CMigrationSequence migration;
    QList<QSharedPointer<CHIntent> > records;
    ASSERT_TRUE(migration.getDataFromDB(records));
    ASSERT_EQ(records.size(), 4);
    // Only the exact text TRUE reads as true. The other three rows hold 'true', '1' and 'FALSE',
    // and all of them read as false.
    const bool flags[] = {true, false, false, false};
    bool ok = false;
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(records[i]->gb("flag", ok), flags[i]) << "row " << i + 1;
        EXPECT_TRUE(ok);
        EXPECT_FALSE(records[i]->gb("lower", ok)) << "a tag not written exactly stays at its default";
        EXPECT_EQ(records[i]->getName(), "COXUKelDetails");
    }
    EXPECT_EQ(records[0]->gsl("tags", ok), (QStringList{"a", "", "b"}));
    // An empty text is a list with no entries, not a list with one empty string.
    EXPECT_EQ(records[1]->gsl("tags", ok), QStringList());
    // An entry that is no number becomes 0 and keeps its place: '1|$|x|$|-3' gives {1, 0, -3}. The
    // typed XML reader differs here, since it drops such an entry.
    EXPECT_EQ(records[0]->gil("nums", ok), (QList<long long>{1, 0, -3}));
    EXPECT_EQ(records[0]->gs("username", ok), "admin");
    EXPECT_EQ(records[0]->gi("h_id", ok), 1);
}

TEST_F(MigrationTest, AStoredRecordIsStampedWithTheCurrentVersionWhenItIsOlder)
{
    const struct {
        const char* stored;
        const char* after;
        const char* logLine;
    } cases[] = {
        {"2.4.0.0", "2.5.0.0", "Modified the OXU version successfully"},
        {"2_4_0_0", "2.5.0.0", "DB Migration allowed"},
        {"2.5.0.0", "2.5.0.0", "Migration not allowed from 2.5.0.0 to 2.5.0.0."},
        {"3.0.0.0", "3.0.0.0", "Migration not allowed from 3.0.0.0 to 2.5.0.0."},
        {"", "", "l_oxuVersionFromDB is empty"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored);
        QFile::remove(currentDb);
        makeCurrent(0);
        // makeCurrent() ends with a reset of the pool, so the file has to be named again before
        // the record is saved.
        CDBConnectionPool::getInstance()->setFileName(currentDb);
        COXUKelDetails details;
        details.amm("oxuversionDB", QString::fromLatin1(c.stored));
        ASSERT_GT(details.save(-1, ""), 0);
        CDBConnectionPool::getInstance()->reset();
        log->clear();

        EXPECT_FALSE(migrate());
        EXPECT_EQ(currentRows(), QStringList{QStringLiteral("localkel||%1").arg(c.after)});
        EXPECT_TRUE(log->has(CLogger::LOG_INFO, c.logLine)) << log->text().toStdString();
    }
}

// The installer's step takes its target from the folder named after the current version and not
// from the database that migrate() fills.
TEST_F(MigrationTest, TheInstallerStepWritesIntoTheCurrentVersionsFolder)
{
    makePrevious("2_4_0_0");
    // The installer's target with the current schema.
    ASSERT_TRUE(QDir().mkpath(folder("2_5_0_0")));
    CDBConnectionPool::getInstance()->setFileName(folder("2_5_0_0") + "/oxu.pdb");
    CHIntent::initializeDataBase();
    CDBConnectionPool::getInstance()->reset();

    CMigrationSequence migration;
    EXPECT_FALSE(migration.migrateDB());
    CDBConnectionPool::getInstance()->reset();
    EXPECT_EQ(rows(folder("2_5_0_0") + "/oxu.pdb", "select kelname_h_STRING, username_h_STRING, "
                                                   "oxuversionDB_h_STRING, password_h_STRING from COXUKelDetails"),
              QStringList{"localkel|admin|2.4.0.0|" + keys.cipher});
    EXPECT_EQ(folders(), (QStringList{"2_4_0_0_old", "2_5_0_0"})) << "the target's folder stays";
    EXPECT_FALSE(QFileInfo::exists(keyFile)) << "the installer step copies no key";
}

TEST_F(MigrationTest, TheInstallerStepWithoutATargetTableRetiresNothing)
{
    makePrevious("2_4_0_0");
    ASSERT_TRUE(QDir().mkpath(folder("2_5_0_0")));
    // An empty file opens as a valid sqlite database without tables, so the target is found and
    // the failure comes only when the row is saved.
    writeFile(folder("2_5_0_0") + "/oxu.pdb", QByteArray());
    CMigrationSequence migration;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(migration.migrateDB());
    testing::internal::GetCapturedStdout();
    CDBConnectionPool::getInstance()->reset();
    // The previous folder must keep its name, because its row was not stored anywhere else. The
    // step returns false here too, so the folders and the log are what show the failure.
    EXPECT_EQ(folders(), (QStringList{"2_4_0_0", "2_5_0_0"}));
    EXPECT_TRUE(log->has(CLogger::LOG_ERROR, "ERROR :: to save data for COXUKelDetails"));
}

TEST(MigrationVersions, OnlyANewerFirstThreeFieldsAdmit)
{
    const struct {
        const char* current;
        const char* previous;
        bool allowed;
    } cases[] = {
        {"2.5.0.0", "2.4.0.0", true},   {"2.5.0.0", "2.4.9.9", true},  {"2.5.0.0", "1.9.9.9", true},
        {"2.5.0.0", "2.5.0.0", false},  {"2.5.0.0", "2.5.0.9", false}, {"2.5.0.9", "2.5.0.0", false},
        {"2.5.0.0", "10.0.0.0", false}, {"2.5.0.0", "2.5.1.0", false}, {"2.5.0.0", "", true},
        {"2.5.0.0", "x.y", true},       {"2.5.1", "2.5", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CMigrationSequence::migrationAllowed(c.current, c.previous), c.allowed)
            << c.current << " from " << c.previous;
}

// The current store decides: stored credentials are never replaced by a
// previous installation's, and a row without them is replaced, so the one
// row read always fits the key file.
TEST_F(MigrationTest, APreviousInstallationNeverLeavesARowTheKeyFileDoesNotOpen)
{
    // Both cases start with a localkel row at the current version in the current database and an
    // admissible previous folder. They differ only in whether that row comes with a pass phrase
    // and a key file.
    const struct {
        const char* name;
        bool liveCredentials;
        QStringList rowsAfter;
        bool migrated;
    } cases[] = {
        {"stored credentials", true, {"localkel|current|2.5.0.0"}, false},
        {"a row without credentials", false, {"localkel|admin|2.5.0.0"}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(currentDb);
        QFile::remove(keyFile);
        // The folder is removed under both names, since the migration may have renamed it, and a
        // leftover would get in the way of the next retirement.
        QDir(folder("2_4_0_0")).removeRecursively();
        QDir(folder("2_4_0_0_old")).removeRecursively();
        CGlobal::setDatabase();
        COXUKelDetails current;
        current.amm("username", QStringLiteral("current"));
        current.amm("oxuversionDB", QStringLiteral("2.5.0.0"));
        if (c.liveCredentials) {
            current.amm("passphrase", QString(64, QLatin1Char('a')));
            // Contents that differ from the previous folder's key, so the check after the
            // migration can tell which of the two key files is in place.
            writeFile(keyFile, QByteArray(64, 'b'));
        }
        ASSERT_GT(current.save(-1, ""), 0);
        CDBConnectionPool::getInstance()->reset();
        makePrevious("2_4_0_0");

        EXPECT_FALSE(migrate());
        EXPECT_EQ(currentRows(), c.rowsAfter);
        // The key file has to follow the row: it is replaced exactly when the row is, and
        // otherwise keeps every byte.
        EXPECT_EQ(readAll(keyFile), c.migrated ? keys.wrappedKey.toLatin1() : QByteArray(64, 'b'));
        EXPECT_EQ(folders(), QStringList{c.migrated ? "2_4_0_0_old" : "2_4_0_0"});
        if (c.migrated) {
            // One row with the previous pass phrase shows that the old row was replaced and not
            // joined by a second one, which a search for localkel could have found instead.
            EXPECT_EQ(rows(currentDb, "select passphrase_h_STRING from COXUKelDetails"), QStringList{keys.passphrase});
        }
    }
}
