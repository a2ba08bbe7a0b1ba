/*
 * Lends out database connections and keeps returned ones open for reuse. setFileName() comes
 * first; it discards the idle connections and tries the new file through init(). popDBConnection()
 * then gives an idle connection or opens a new one, without an upper limit, and pushDBConnection()
 * takes it back or lets it go.
 */
#include "intent/db/dbconnectionpool.h"

#include "intent/db/dbconnection.h"
#include "intent/db/dbstatement.h"

#include <QMutexLocker>
#include <cstdio>

CDBConnectionPool* CDBConnectionPool::getInstance()
{
    static CDBConnectionPool connpoolObj;
    return &connpoolObj;
}

CDBConnectionPool::CDBConnectionPool() = default;

CDBConnectionPool::~CDBConnectionPool()
{
    m_idle.clear();
}

void CDBConnectionPool::setFileName(QString fileName)
{
    {
        // No connection to the previous file may be handed out after this.
        QMutexLocker lock(&m_mutex);
        m_idle.clear();
        m_fileName = fileName;
    }
    // Must stay outside the locked block: init() calls popDBConnection(), which takes the same
    // non-recursive mutex and would block forever.
    m_initialised = init();
    if (!m_initialised) {
        std::printf("Failed to enable WAL journal mode\n");
        std::fflush(stdout);
    }
}

// With an empty file name the connection is never opened, createStatement() gives null and the
// result is false.
bool CDBConnectionPool::init()
{
    QSharedPointer<CDBConnection> connection = popDBConnection();
    static const char* const pragmas[] = {"PRAGMA journal_mode = DELETE", "PRAGMA journal_mode",
                                          "PRAGMA cache_size = 10000", "PRAGMA cache_size"};
    for (const char* sql : pragmas) {
        CDBStatement* statement = connection->createStatement(QString::fromLatin1(sql));
        if (!statement)
            return false;
        const bool ran = statement->execute();
        connection->deleteStatement(&statement);
        if (!ran)
            return false;
    }
    // Released, not pooled: the journal mode stays with the file.
    return true;
}

QSharedPointer<CDBConnection> CDBConnectionPool::popDBConnection()
{
    QMutexLocker lock(&m_mutex);
    if (m_idle.isEmpty()) {
        QSharedPointer<CDBConnection> connection(new CDBConnection(m_fileName));
        // The result of the open is not passed on, so a non-null pointer does not prove that the
        // database opened.
        connection->initDB();
        return connection;
    }
    return m_idle.takeFirst();
}

void CDBConnectionPool::pushDBConnection(QSharedPointer<CDBConnection> connection, bool drop)
{
    // The connection closes once the last shared pointer to it is gone.
    if (drop)
        return;
    QMutexLocker lock(&m_mutex);
    if (connection.isNull())
        return;
    if (!connection->shrinkMemory()) {
        std::fputs("Warning :: Failed to shrink memory", stdout);
        std::fflush(stdout);
    }
    // Statement pointers the borrower still holds become invalid here.
    connection->cleanUpStatements();
    m_idle.append(connection);
}

// Connections on loan are not touched; they stay open until their holders let go.
void CDBConnectionPool::reset()
{
    QMutexLocker lock(&m_mutex);
    m_fileName.clear();
    m_initialised = false;
    m_idle.clear();
}

int CDBConnectionPool::idleCount() const
{
    QMutexLocker lock(&m_mutex);
    return m_idle.size();
}
