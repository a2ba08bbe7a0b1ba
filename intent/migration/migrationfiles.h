// Small pieces of the migration: the trust test of the previous
// installation's files, a transaction and a statement released by scope, and
// the key-file copy that is put in place only after the rows are in.
#pragma once

#include <QSharedPointer>
#include <QString>
#include <QVariantList>

class CDBConnection;
class CDBStatement;
class CMigrationSequence;

namespace migrationfiles {

// The entry is what it should be (a folder, or a regular file), no symbolic
// link, owned by this program's user and writable by nobody else; why says
// what is wrong otherwise.
bool trusted(const QString& path, bool folder, QString& why);

// BEGIN at construction; ROLLBACK at the end unless commit() succeeded.
class Transaction {
public:
    Transaction(CMigrationSequence& owner, QSharedPointer<CDBConnection>& connection);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    bool begun() const { return m_open; }
    bool commit();

private:
    CMigrationSequence& m_owner;
    QSharedPointer<CDBConnection>& m_connection;
    bool m_open = false;
};

// One statement with positional parameters, released with the object.
class Statement {
public:
    Statement(QSharedPointer<CDBConnection>& connection, const QString& sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    // Binds the values (integers as integers, the rest as text) and runs it.
    bool run(const QVariantList& values);

private:
    QSharedPointer<CDBConnection>& m_connection;
    CDBStatement* m_statement = nullptr;
};

// A copy of a file to target made beside it first ("<target>.migrating",
// owner-only) and moved over target by commit(); dropped when not committed.
class StagedCopy {
public:
    explicit StagedCopy(const QString& target);
    ~StagedCopy();
    StagedCopy(const StagedCopy&) = delete;
    StagedCopy& operator=(const StagedCopy&) = delete;
    bool stage(const QString& source, QString& why);
    bool commit(QString& why);

private:
    QString m_target;
    QString m_staged;
    bool m_made = false;
};

}  // namespace migrationfiles
