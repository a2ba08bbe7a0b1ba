// CDBTransaction: the record layer's transaction guard. begin() opens a
// transaction on the connection; leaving scope without a successful commit()
// rolls it back and, for a record tree, puts the ids and stamps the attempt
// gave the records back as they were. Used by save, write-back and remove.
#pragma once

#include <QHash>
#include <QList>
#include <QPair>
#include <QSharedPointer>
#include <QString>
#include <QVariant>

class CDBConnection;
class CHIntent;

class CDBTransaction {
public:
    // keepTree: also remember the tree's default members for the rollback.
    CDBTransaction(CHIntent& record, QSharedPointer<CDBConnection>& connection, bool keepTree);
    ~CDBTransaction();
    CDBTransaction(const CDBTransaction&) = delete;
    CDBTransaction& operator=(const CDBTransaction&) = delete;

    bool begin();
    bool commit();

private:
    CHIntent& m_record;
    QSharedPointer<CDBConnection>& m_connection;
    bool m_keepTree;
    bool m_open = false;
    QList<QPair<CHIntent*, QHash<QString, QVariant> > > m_tree;
};
