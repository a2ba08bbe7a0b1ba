// One prepared SQLite statement with its last result code. Used once:
// create (through its connection), bind, execute, read rows, delete.
#pragma once

#include <QByteArray>
#include <QString>

struct sqlite3_stmt;
class CDBConnection;

class CDBStatement {
public:
    CDBStatement(QString sql, CDBConnection* connection);
    CDBStatement();
    ~CDBStatement();
    // A copy would finalize the same handle a second time.
    CDBStatement(const CDBStatement&) = delete;
    CDBStatement& operator=(const CDBStatement&) = delete;

    bool init();
    bool execute();
    bool nextRow();

    // 0 whenever no row is current, including after the last row.
    int numColumns() const { return m_columns; }
    QString columnName(int index) const;
    int columnType(int index) const;
    int getInt(int index, bool& ok) const;
    long long getInt64(int index, bool& ok) const;
    double getDouble(int index, bool& ok) const;
    QString getText(int index, bool& ok) const;
    QByteArray getBLOB(int index, bool& ok) const;

    int bindParameterIndex(QString name) const;
    bool bindInt(int index, int value);
    bool bindInt64(int index, long long value);
    bool bindDouble(int index, double value);
    bool bindText(int index, const char* data, int length);
    bool bindBLOB(int index, const void* data, int length);
    // Convenience over bindText for Qt text (UTF-8).
    bool bindString(int index, const QString& value);

    int getStatus() const { return m_status; }
    QString getStatusMsg() const;
    void printStatusMsg(QString prefix) const;

    int getId() const { return m_id; }
    void setId(int id) { m_id = id; }

private:
    bool onRow(int index) const;
    bool step(bool waitWhileBusy);

    // Must live as long as the statement, since m_tail points into this buffer once init() has
    // run.
    QByteArray m_sql;
    // Owned: set by init() and finalized in the destructor.
    sqlite3_stmt* m_handle = nullptr;
    // Not owned; it has to outlive calls to init() and getStatusMsg(), which ask it for the
    // database handle.
    CDBConnection* m_connection = nullptr;
    int m_id = 0;
    // Last SQLite result code; it gates binding, stepping and reading, so overwriting it changes
    // what the object will still do.
    int m_status = 0;
    // Set by step() for the current row, and the upper bound for column indexes.
    int m_columns = 0;
    const char* m_tail = nullptr;
};
