/*
 * Opens, uses and closes one SQLite database and keeps track of the statements made on it.
 * m_openResult steers everything: -1 means no open has been tried since construction or the last
 * successful cleanUpDB(), any other value is the result of the last open, failed ones included.
 * The file name must be set before an open. Statements are created and deleted through the
 * connection, which deletes those still registered before it closes the handle.
 */
#include "intent/db/dbconnection.h"

#include "intent/db/dbstatement.h"

#include <QFile>
#include <QMutexLocker>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void printNotInitialised()
{
    std::fputs("ERROR :: Database not yet initialized", stdout);
    std::fflush(stdout);
}

// A database that does not exist yet is created owner-only before SQLite opens
// it, so its content is never readable by others, not even for a moment.
void createPrivately(const QByteArray& path)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0)
        ::close(fd);
}

}  // namespace

CDBConnection::CDBConnection(QString fileName) : m_fileName(fileName) {}

CDBConnection::CDBConnection() = default;

// cleanUpDB() can be refused and leave the handle open, but a destructor has no later chance to
// try again, hence the second way of closing.
CDBConnection::~CDBConnection()
{
    shrinkMemory();
    if (!cleanUpDB() && m_handle) {
        // Still busy: hand the handle to SQLite to close once it is free.
        sqlite3_close_v2(m_handle);
        m_handle = nullptr;
    }
}

// A failed open also leaves m_openResult different from -1, so cleanUpDB() has to run before
// another attempt is accepted.
bool CDBConnection::initDB()
{
    if (m_fileName.isEmpty() || m_openResult != -1)
        return false;
    // The system calls take the path in the file system's encoding, while SQLite expects UTF-8;
    // the two byte strings can differ.
    const QByteArray path = QFile::encodeName(m_fileName);
    createPrivately(path);
    m_openResult = sqlite3_open_v2(m_fileName.toUtf8().constData(), &m_handle,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX, nullptr);
    if (m_openResult != SQLITE_OK) {
        // SQLite normally hands out a handle even when the open fails. It carries the message and
        // is kept in m_handle until cleanUpDB() closes it.
        std::printf("ERROR %d :: %s\n", m_openResult, m_handle ? sqlite3_errmsg(m_handle) : "out of memory");
        std::fflush(stdout);
        return false;
    }
    struct stat st {};
    // For a file that existed before with other rights: 0644 is changed to 0600. The mask 07777
    // makes set-id and sticky bits count as a difference too. A failed change is only reported,
    // and the open still succeeds.
    if (::stat(path.constData(), &st) == 0 && (st.st_mode & 07777) != 0600 && ::chmod(path.constData(), 0600) != 0) {
        std::printf("Notice :: could not set the mode of %s to 0600: %s\n", path.constData(), std::strerror(errno));
        std::fflush(stdout);
    }
    return true;
}

// Without the create flag a missing file is an error, and neither the file nor its mode is changed
// here.
bool CDBConnection::initDBReadOnly()
{
    if (m_fileName.isEmpty() || m_openResult != -1)
        return false;
    m_openResult = sqlite3_open_v2(m_fileName.toUtf8().constData(), &m_handle,
                                   SQLITE_OPEN_READONLY | SQLITE_OPEN_FULLMUTEX, nullptr);
    // Views and triggers of a foreign file must not call functions with side
    // effects; a library too old to switch that off is not used at all.
    if (m_openResult == SQLITE_OK)
        m_openResult = sqlite3_exec(m_handle, "PRAGMA trusted_schema=OFF", nullptr, nullptr, nullptr);
    int trusted = 1;
    if (m_openResult == SQLITE_OK &&
        sqlite3_db_config(m_handle, SQLITE_DBCONFIG_TRUSTED_SCHEMA, -1, &trusted) == SQLITE_OK && trusted != 0)
        m_openResult = SQLITE_MISUSE;
    if (m_openResult != SQLITE_OK) {
        std::printf("ERROR %d :: %s\n", m_openResult, m_handle ? sqlite3_errmsg(m_handle) : "out of memory");
        std::fflush(stdout);
        return false;
    }
    return true;
}

// The pointer stays owned by the connection: give it back through deleteStatement(), never with
// delete, or the registry would delete it a second time.
CDBStatement* CDBConnection::createStatement(QString sql)
{
    if (m_openResult == -1) {
        printNotInitialised();
        return nullptr;
    }
    QMutexLocker lock(&m_mutex);
    auto* statement = new CDBStatement(sql, this);
    statement->setId(++m_lastId);
    m_statements.insert(statement->getId(), statement);
    statement->init();
    return statement;
}

// The statement must still be alive, since its id is read from it; pointers kept across
// cleanUpStatements() or cleanUpDB() must not be passed. On success the caller's pointer is set to
// null.
bool CDBConnection::deleteStatement(CDBStatement** statement)
{
    QMutexLocker lock(&m_mutex);
    if (!statement || !*statement || m_openResult == -1) {
        printNotInitialised();
        return false;
    }
    // Each connection numbers its statements from 1, so the same id can exist on another
    // connection. Comparing the pointer as well refuses such a foreign statement.
    auto it = m_statements.find((*statement)->getId());
    if (it == m_statements.end() || it.value() != *statement)
        return false;
    m_statements.erase(it);
    delete *statement;
    *statement = nullptr;
    return true;
}

int CDBConnection::statementCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_statements.size();
}

bool CDBConnection::shrinkMemory()
{
    if (!m_handle)
        return false;
    return sqlite3_exec(m_handle, "PRAGMA shrink_memory", nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Every pointer createStatement() handed out and that is not yet deleted dangles after this.
void CDBConnection::cleanUpStatements()
{
    if (m_openResult == -1)
        return;
    qDeleteAll(m_statements);
    m_statements.clear();
}

// Returns true when there is nothing to close. After success the object can be opened again, also
// under a new file name; after a failure handle and state are kept, so the call can be repeated.
bool CDBConnection::cleanUpDB()
{
    if (m_openResult == -1)
        return true;
    // Statements go first, because sqlite3_close() answers SQLITE_BUSY while prepared statements
    // remain.
    qDeleteAll(m_statements);
    m_statements.clear();
    const int rc = sqlite3_close(m_handle);
    if (rc == SQLITE_OK) {
        m_handle = nullptr;
        m_openResult = -1;
        return true;
    }
    if (rc == SQLITE_BUSY)
        std::printf("Warning :: Sqlite database at %s is busy. Please try again.\n", m_fileName.toLatin1().constData());
    else
        std::printf("ERROR %d :: %s\n", rc, sqlite3_errmsg(m_handle));
    std::fflush(stdout);
    return false;
}

// Returns an SQLite code, so 0 is success. The content of an existing target database is replaced.
int CDBConnection::backupDB(QString targetFile)
{
    if (targetFile.isEmpty() || !m_handle)
        return SQLITE_ERROR;
    sqlite3* target = nullptr;
    int rc = sqlite3_open(targetFile.toUtf8().constData(), &target);
    if (rc == SQLITE_OK) {
        sqlite3_backup* backup = sqlite3_backup_init(target, "main", m_handle, "main");
        if (backup) {
            // -1 copies all pages in a single step.
            sqlite3_backup_step(backup, -1);
            sqlite3_backup_finish(backup);
        }
        // SQLite records a failed init or copy in the target connection, so this one query covers
        // both cases.
        rc = sqlite3_errcode(target);
    }
    // Needed after a failed open too, which can still have allocated a handle.
    sqlite3_close(target);
    return rc;
}

void CDBConnection::printDBStatus()
{
    if (m_openResult == -1) {
        std::fputs("Database not yet initialized", stdout);
        std::fflush(stdout);
        return;
    }
    static const char* const labels[10] = {"Lookaside used", "Cache used",          "Schema overflow",
                                           "Statements used", "Lookaside hit",      "Lookaside miss size",
                                           "Lookaside miss full", "Cache hit",      "Cache miss",
                                           "Cache write"};
    std::printf("Database usage statistics for file %s\n", m_fileName.toLatin1().constData());
    std::printf("%s\n", QByteArray(41, '-').constData());
    // op is itself the SQLite status code, so the order of the labels matters: index 7, "Cache
    // hit", belongs to SQLITE_DBSTATUS_CACHE_HIT. The final 0 leaves the recorded maximum values
    // as they are.
    for (int op = 0; op < 10; ++op) {
        int current = 0;
        int highest = 0;
        sqlite3_db_status(m_handle, op, &current, &highest, 0);
        std::printf("%s :: pCurrent=%d , Max reached = %d\n", labels[op], current, highest);
    }
    std::fflush(stdout);
}

// These counters cover the whole process rather than this connection, so no open database is
// needed. Labels are again matched to status codes by position.
void CDBConnection::printSQLliteStatus()
{
    static const char* const labels[10] = {"Memory used", "Pagecache used", "Pagecache overflow", "Scratch used",
                                           "Scratch overflow", "Malloc size", "Parser stack", "Pagecache size",
                                           "Scratch size", "Malloc count"};
    std::printf("SQLlite usage statistics\n%s\n", QByteArray(27, '-').constData());
    for (int op = 0; op < 10; ++op) {
        int current = 0;
        int highest = 0;
        sqlite3_status(op, &current, &highest, 0);
        std::printf("%s :: pCurrent=%d , Max reached = %d\n", labels[op], current, highest);
    }
    std::fflush(stdout);
}
