/*
 * Opens, commits and rolls back through the record's own methods, with m_open telling the
 * destructor whether work is left to undo.
 */
#include "intent/db/dbtransaction.h"

#include "intent/db/dbconnection.h"
#include "intent/hintent.h"

#include <sqlite3.h>

CDBTransaction::CDBTransaction(CHIntent& record, QSharedPointer<CDBConnection>& connection, bool keepTree)
    : m_record(record), m_connection(connection), m_keepTree(keepTree)
{
}

bool CDBTransaction::begin()
{
    // Collected before the transaction opens, so the values predate the attempt.
    if (m_keepTree)
        m_record.collectDefaults(m_tree);
    m_open = m_record.sqlTransaction(m_connection, true);
    return m_open;
}

bool CDBTransaction::commit()
{
    if (!m_open)
        return false;
    // A failed commit leaves m_open set, so the destructor still rolls back.
    if (!m_record.sqlTransaction(m_connection, false))
        return false;
    m_open = false;
    m_tree.clear();
    return true;
}

CDBTransaction::~CDBTransaction()
{
    if (!m_open)
        return;
    // A failed statement may have ended the transaction already.
    sqlite3* handle = m_connection ? m_connection->getDatabaseHandle() : nullptr;
    // Autocommit is 0 only while a transaction is open.
    if (handle && sqlite3_get_autocommit(handle) == 0)
        m_record.rollBack(m_connection);
    if (m_keepTree)
        CHIntent::restoreDefaults(m_tree);
}
