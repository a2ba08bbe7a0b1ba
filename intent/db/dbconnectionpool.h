// The process-wide pool of connections to the current database file.
#pragma once

#include <QList>
#include <QMutex>
#include <QSharedPointer>
#include <QString>

class CDBConnection;

// Usable through getInstance() or as a separate object, since the constructor is public.
class CDBConnectionPool {
public:
    static CDBConnectionPool* getInstance();

    CDBConnectionPool();
    virtual ~CDBConnectionPool();
    CDBConnectionPool(const CDBConnectionPool&) = delete;
    CDBConnectionPool& operator=(const CDBConnectionPool&) = delete;

    void setFileName(QString fileName);
    QString getFileName() const { return m_fileName; }
    bool init();
    bool isInitialised() const { return m_initialised; }
    QSharedPointer<CDBConnection> popDBConnection();
    void pushDBConnection(QSharedPointer<CDBConnection> connection, bool drop);
    void reset();
    int idleCount() const;

private:
    // Connections waiting for reuse; those on loan are not listed.
    QList<QSharedPointer<CDBConnection>> m_idle;
    QString m_fileName;
    // Set by setFileName() and reset(); calling init() directly leaves it unchanged.
    bool m_initialised = false;
    // Not recursive: code holding it must not call another locking method.
    mutable QMutex m_mutex;
};
