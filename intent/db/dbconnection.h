// One SQLite connection to one database file, with the registry of the
// statements prepared on it (the connection owns them).
#pragma once

#include <QHash>
#include <QMutex>
#include <QString>

struct sqlite3;
class CDBStatement;

class CDBConnection {
public:
    explicit CDBConnection(QString fileName);
    CDBConnection();
    virtual ~CDBConnection();
    CDBConnection(const CDBConnection&) = delete;
    CDBConnection& operator=(const CDBConnection&) = delete;

    bool initDB();
    // Opens an existing file for reading only, with schema code untrusted:
    // for databases that come from outside (the bundle's catalogue copy).
    bool initDBReadOnly();
    bool isIntialized() const { return m_openResult != -1; }
    sqlite3* getDatabaseHandle() const { return m_handle; }
    void setFileName(QString fileName) { m_fileName = fileName; }
    QString getFileName() const { return m_fileName; }

    CDBStatement* createStatement(QString sql);
    bool deleteStatement(CDBStatement** statement);
    // False when the pragma could not run.
    bool shrinkMemory();
    void cleanUpStatements();
    bool cleanUpDB();
    int backupDB(QString targetFile);
    void printDBStatus();
    void printSQLliteStatus();

    int statementCount() const;

private:
    QString m_fileName;
    sqlite3* m_handle = nullptr;
    QHash<int, CDBStatement*> m_statements;
    int m_lastId = 0;
    int m_openResult = -1;
    mutable QMutex m_mutex;
};
