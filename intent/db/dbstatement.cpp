/*
 * Runs one SQLite statement through prepare, bind, step and column reads, with m_status carrying
 * the last result code from call to call. init() must come first, then the binds, then execute(),
 * which already makes the first step, so a query's first row is current before nextRow() is
 * called. A failed prepare or bind stays in m_status and makes later binds and execute() refuse.
 * The column getters answer only while a row is current, which onRow() decides for them.
 */
#include "intent/db/dbstatement.h"

#include "common/src/hostsettings.h"
#include "intent/db/dbconnection.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QThread>
#include <cstdio>
#include <sqlite3.h>

CDBStatement::CDBStatement(QString sql, CDBConnection* connection)
    : m_sql(sql.toUtf8()), m_connection(connection)
{
}

// Leaves m_handle null while m_status is 0, the same value as SQLITE_OK, which is why binds and
// execute() test the handle as well as the status.
CDBStatement::CDBStatement() = default;

CDBStatement::~CDBStatement()
{
    // SQLite does not fully close a connection that still has an unfinalized statement.
    if (m_handle)
        sqlite3_finalize(m_handle);
}

bool CDBStatement::init()
{
    sqlite3* db = m_connection ? m_connection->getDatabaseHandle() : nullptr;
    // The length counts the terminating zero, which spares SQLite a copy of the text. Only the
    // first statement in the text is compiled, and m_tail points at whatever follows it.
    m_status = sqlite3_prepare_v2(db, m_sql.constData(), m_sql.size() + 1, &m_handle, &m_tail);
    return m_status == SQLITE_OK;
}

QString CDBStatement::getStatusMsg() const
{
    // SQLite keeps the message per connection, so it must be asked for before another call on the
    // same connection replaces it.
    sqlite3* db = m_connection ? m_connection->getDatabaseHandle() : nullptr;
    return db ? QString::fromUtf8(sqlite3_errmsg(db)) : QString();
}

void CDBStatement::printStatusMsg(QString prefix) const
{
    std::printf("%s Error %d :: %s\n", prefix.toLatin1().constData(), m_status, getStatusMsg().toUtf8().constData());
    std::fflush(stdout);
}

// One step. Busy and locked files are waited for (random short pauses) up to a
// total deadline, so another process's transaction cannot stall us for ever.
bool CDBStatement::step(bool waitWhileBusy)
{
    int rc = sqlite3_step(m_handle);
    if (waitWhileBusy && (rc == SQLITE_BUSY || rc == SQLITE_LOCKED)) {
        const qint64 deadline = CHostSettings::number(HostKey::DatabaseBusyDeadline);
        // bounded() needs a range of at least 1. The pause is 0 to bound - 1 milliseconds, so a
        // setting of 50 sleeps 0 to 49.
        const qint64 bound = qMax<qint64>(1, CHostSettings::number(HostKey::DatabaseBusyPause));
        QElapsedTimer waited;
        waited.start();
        // The deadline is tested before a pause, so the total wait can overrun it by about one
        // pause; a deadline of 0 means no retry.
        while ((rc == SQLITE_BUSY || rc == SQLITE_LOCKED) && waited.elapsed() < deadline) {
            QThread::msleep(static_cast<unsigned long>(QRandomGenerator::global()->bounded(static_cast<quint32>(qMin<qint64>(bound, 0x7fffffff)))));
            rc = sqlite3_step(m_handle);
        }
    }
    m_status = rc;
    if (rc == SQLITE_ROW) {
        m_columns = sqlite3_data_count(m_handle);
        return true;
    }
    m_columns = 0;
    // SQLITE_DONE counts as success without a row, so callers must look at m_status to learn
    // whether there is one.
    return rc == SQLITE_OK || rc == SQLITE_DONE;
}

bool CDBStatement::execute()
{
    if (m_status != SQLITE_OK || !m_handle) {
        std::printf("Error while executing the statement  %d :: %s\n", m_status, getStatusMsg().toUtf8().constData());
        std::fflush(stdout);
        return false;
    }
    if (step(true))
        return true;
    std::printf("Error while executing the statement  %d :: %s\n", m_status, getStatusMsg().toUtf8().constData());
    std::fflush(stdout);
    return false;
}

bool CDBStatement::nextRow()
{
    // Stepping again after SQLITE_DONE would start the statement afresh, so that status ends the
    // iteration here.
    if ((m_status != SQLITE_ROW && m_status != SQLITE_OK) || !m_handle)
        return false;
    // The end of the rows returns false silently; only a real error goes on to the message below.
    if (step(false))
        return m_status == SQLITE_ROW;
    std::printf("Failed getting the next row %d :: %s\n", m_status, getStatusMsg().toUtf8().constData());
    std::fflush(stdout);
    return false;
}

bool CDBStatement::onRow(int index) const
{
    return m_status == SQLITE_ROW && m_handle && index >= 0 && index < m_columns;
}

QString CDBStatement::columnName(int index) const
{
    return onRow(index) ? QString::fromUtf8(sqlite3_column_name(m_handle, index)) : QString();
}

// Returns 0 when there is no such column on a current row; SQLite's own type codes start at 1.
int CDBStatement::columnType(int index) const
{
    return onRow(index) ? sqlite3_column_type(m_handle, index) : 0;
}

// A stored NULL also reads as 0, but with ok true; ok is false only when there is no current row
// or the index is out of range.
int CDBStatement::getInt(int index, bool& ok) const
{
    ok = onRow(index);
    return ok ? sqlite3_column_int(m_handle, index) : 0;
}

long long CDBStatement::getInt64(int index, bool& ok) const
{
    ok = onRow(index);
    return ok ? sqlite3_column_int64(m_handle, index) : 0;
}

double CDBStatement::getDouble(int index, bool& ok) const
{
    ok = onRow(index);
    return ok ? sqlite3_column_double(m_handle, index) : 0.0;
}

QString CDBStatement::getText(int index, bool& ok) const
{
    ok = onRow(index);
    if (!ok)
        return QString();
    // The text must be fetched before the byte count, so that the count refers to the UTF-8 form.
    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(m_handle, index));
    const int bytes = sqlite3_column_bytes(m_handle, index);
    return text ? QString::fromUtf8(text, bytes) : QString(QLatin1String(""));
}

QByteArray CDBStatement::getBLOB(int index, bool& ok) const
{
    ok = onRow(index);
    if (!ok)
        return QByteArray();
    // SQLite returns a null pointer for a zero-length BLOB as well as for NULL, so both give an
    // empty array with ok true.
    const void* data = sqlite3_column_blob(m_handle, index);
    const int bytes = sqlite3_column_bytes(m_handle, index);
    return data ? QByteArray(static_cast<const char*>(data), bytes) : QByteArray();
}

int CDBStatement::bindParameterIndex(QString name) const
{
    // 0 is never a valid parameter, because SQLite numbers parameters from 1; binding to it fails.
    if (m_status != SQLITE_OK || !m_handle)
        return 0;
    return sqlite3_bind_parameter_index(m_handle, name.toUtf8().constData());
}

bool CDBStatement::bindInt(int index, int value)
{
    if (m_status != SQLITE_OK || !m_handle)
        return false;
    m_status = sqlite3_bind_int(m_handle, index, value);
    return m_status == SQLITE_OK;
}

bool CDBStatement::bindInt64(int index, long long value)
{
    if (m_status != SQLITE_OK || !m_handle)
        return false;
    m_status = sqlite3_bind_int64(m_handle, index, value);
    return m_status == SQLITE_OK;
}

bool CDBStatement::bindDouble(int index, double value)
{
    if (m_status != SQLITE_OK || !m_handle)
        return false;
    m_status = sqlite3_bind_double(m_handle, index, value);
    return m_status == SQLITE_OK;
}

bool CDBStatement::bindText(int index, const char* data, int length)
{
    if (m_status != SQLITE_OK || !m_handle)
        return false;
    // SQLITE_TRANSIENT makes SQLite take its own copy, so the caller's buffer may go once this
    // returns. The length is in bytes.
    m_status = sqlite3_bind_text(m_handle, index, data, length, SQLITE_TRANSIENT);
    return m_status == SQLITE_OK;
}

bool CDBStatement::bindBLOB(int index, const void* data, int length)
{
    if (m_status != SQLITE_OK || !m_handle)
        return false;
    m_status = sqlite3_bind_blob(m_handle, index, data, length, SQLITE_TRANSIENT);
    return m_status == SQLITE_OK;
}

bool CDBStatement::bindString(int index, const QString& value)
{
    const QByteArray utf8 = value.toUtf8();
    // utf8 dies at the end of this method, which works only because bindText() has SQLite copy it.
    return bindText(index, utf8.constData(), utf8.size());
}
