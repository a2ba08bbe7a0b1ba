// Tables of the persisted record classes: one table per class, columns named
// member + "_h_" + kind tag, and a link table per class for its children.
#include "intent/db/dbconnection.h"
#include "intent/db/dbconnectionpool.h"
#include "intent/db/dbhelpers.h"
#include "intent/db/dbstatement.h"
#include "intent/db/dbtransaction.h"
#include "intent/hintent.h"

#include <QRegularExpression>
#include <cstdio>
#include <cxxabi.h>
#include <cstdlib>
#include <typeinfo>

using namespace oxudb;

namespace {

// Takes the record by reference to a polymorphic class, so typeid gives the class the object was
// built as, even when the caller holds only a CHIntent pointer. If demangling fails, the raw
// mangled name is returned instead, so the message still names something.
QString concreteClassName(const CHIntent& record)
{
    const char* mangled = typeid(record).name();
    int status = 0;
    char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
    const QString name = QString::fromLatin1(status == 0 && demangled ? demangled : mangled);
    // The demangler allocates its result with malloc, so it is released with free, and only after
    // the text is copied into the QString. After a failure the pointer is null, which free
    // accepts.
    std::free(demangled);
    return name;
}

}  // namespace

// Takes the kind from the given value, or from this record's own member when value is null. With
// the naming scheme above, an h_id member of kind LONGLONG becomes h_id_h_LONGLONG. An empty
// result means that the member is missing or its type has no kind, and createTable then leaves it
// without a column.
QString CHIntent::makeColumnName(QString name, QVariant* value)
{
    const QVariant* v = value ? value : pr_findMember(name);
    HIntentMemberType kind;
    if (!v || !kindOfVariant(*v, kind))
        return QString();
    return name + kColumnSeparator + kindTag(kind);
}

// Finds the kind the same way as makeColumnName, so the two must be called with the same arguments
// for one column. Strings, lists and child records all end in the default branch as TEXT.
QString CHIntent::makeColumnType(QString name, QVariant* value)
{
    const QVariant* v = value ? value : pr_findMember(name);
    HIntentMemberType kind;
    if (!v || !kindOfVariant(*v, kind))
        return QString();
    QString type;
    switch (kind) {
    case LONGLONG:
        // SQLite accepts AUTOINCREMENT only on a column declared exactly INTEGER PRIMARY KEY. Such
        // a column is the row id itself, and ids of deleted rows are not handed out again.
        type = name == QLatin1String("h_id") ? QStringLiteral("INTEGER PRIMARY KEY AUTOINCREMENT")
                                              : QStringLiteral("INTEGER");
        break;
    case BOOL: type = QStringLiteral("VARCHAR(6)"); break;
    case DOUBLE: type = QStringLiteral("DOUBLE"); break;
    default: type = QStringLiteral("TEXT"); break;
    }
    // NOT NULL is more than a constraint here: migrationCheck reads the flag back from the table
    // to learn which key members are already covered.
    if (m_primaryKey.contains(name))
        type += QStringLiteral(" NOT NULL");
    return type;
}

// Reverses kindTag, but returns the Qt type id so that the result can be compared directly with
// type(). Case and outer blanks are ignored, so " bool " gives QMetaType::Bool. An unknown tag
// gives 0, the same value type() gives for a missing member.
int CHIntent::stringToType(QString tag)
{
    const QString t = tag.trimmed().toUpper();
    if (t == QLatin1String("LONGLONG")) return QMetaType::LongLong;
    if (t == QLatin1String("BOOL")) return QMetaType::Bool;
    if (t == QLatin1String("DOUBLE")) return QMetaType::Double;
    if (t == QLatin1String("STRING")) return QMetaType::QString;
    if (t == QLatin1String("STRINGLIST")) return QMetaType::QStringList;
    if (t == QLatin1String("HINTENT")) return qMetaTypeId<QSharedPointer<CHIntent> >();
    if (t == QLatin1String("HINTENTLIST")) return qMetaTypeId<QList<QSharedPointer<CHIntent> > >();
    if (t == QLatin1String("INTLIST")) return qMetaTypeId<QList<long long> >();
    if (t == QLatin1String("DOUBLELIST")) return qMetaTypeId<QList<double> >();
    if (t == QLatin1String("BOOLLIST")) return qMetaTypeId<QList<bool> >();
    return 0;
}

// Passing false for begin commits. A failure is only reported through the result; no rollback is
// sent from here.
bool CHIntent::sqlTransaction(QSharedPointer<CDBConnection>& connection, bool begin)
{
    return executeStatement(connection, begin ? QStringLiteral("BEGIN") : QStringLiteral("COMMIT"), false);
}

// The last argument must stay false: executeStatement calls this method when asked to roll back on
// failure, so a failing ROLLBACK would otherwise call itself again without end.
bool CHIntent::rollBack(QSharedPointer<CDBConnection>& connection)
{
    return executeStatement(connection, QStringLiteral("ROLLBACK"), false);
}

bool CHIntent::executeStatement(QSharedPointer<CDBConnection>& connection, QString sql, bool rollBackOnFailure)
{
    return executeStatement(connection, sql, QVariantList(), rollBackOnFailure);
}

// Prepares, binds and runs one statement whose result rows are not needed. A null connection, an
// empty text or a statement that cannot be created gives false before anything runs, and in these
// cases no rollback is sent even if it was asked for.
bool CHIntent::executeStatement(QSharedPointer<CDBConnection>& connection, QString sql, const QVariantList& values,
                                bool rollBackOnFailure)
{
    if (connection.isNull() || sql.isEmpty())
        return false;
    CDBStatement* statement = connection->createStatement(sql);
    if (!statement)
        return false;
    if (bindAll(statement, values) && statement->execute()) {
        connection->deleteStatement(&statement);
        return true;
    }
    // The message is taken from the statement, so it has to be printed before the statement is
    // deleted. The deletion in turn comes before the rollback, so the failed statement is no
    // longer open when ROLLBACK runs.
    statement->printStatusMsg(getName());
    connection->deleteStatement(&statement);
    if (rollBackOnFailure)
        rollBack(connection);
    return false;
}

// Creates the record's table, its unique key index and its link table, or brings an existing table
// up to date, all in one transaction on one connection. Every failing step returns before
// commit(), so true means that the whole set of changes was committed.
bool CHIntent::createTable()
{
    CDBConnectionPool* pool = CDBConnectionPool::getInstance();
    QSharedPointer<CDBConnection> connection = pool->popDBConnection();
    if (connection.isNull())
        return false;
    CDBTransaction transaction(*this, connection, false);
    if (!transaction.begin())
        return false;
    // The result is 0 when there is no readable table yet and everything must be created, 1 when a
    // needed change failed, and 2 when the existing table is ready. With 2 the creation block is
    // skipped and only the commit remains.
    const int check = migrationCheck(connection);
    if (check == 1)
        return false;
    if (check == 0) {
        const QString table = quoted(getName());
        QStringList columns;
        QStringList keyColumns;
        const QStringList members = getMemberList();
        for (const QString& name : members) {
            const QString column = makeColumnName(name, nullptr);
            if (column.isEmpty())
                continue;
            columns << quoted(column) + QLatin1Char(' ') + makeColumnType(name, nullptr);
            if (m_primaryKey.contains(name))
                keyColumns << quoted(column);
        }
        if (!executeStatement(connection,
                              QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (%2)").arg(table, columns.join(QLatin1Char(','))),
                              false))
            return false;
        // Without key members there is no index, because an empty column list is not valid SQL.
        // The name, class name plus _index, must match the one migrationCheck drops and rebuilds.
        if (!keyColumns.isEmpty() &&
            !executeStatement(connection,
                              QStringLiteral("CREATE UNIQUE INDEX %1 ON %2 (%3)")
                                  .arg(quoted(getName() + QStringLiteral("_index")), table,
                                       keyColumns.join(QLatin1Char(','))),
                              false))
            return false;
        // Children are not stored in the parent's row but linked by rows here. As child_type is
        // part of each link, children of different classes can share one link table, and
        // child_name tells which member of the parent they belong to.
        const QString links = linkTable(getName());
        const QStringList linkStatements = {
            QStringLiteral("CREATE TABLE IF NOT EXISTS %1 ( h_id INTEGER PRIMARY KEY AUTOINCREMENT,parent_id INTEGER "
                           "NOT NULL,child_id INTEGER NOT NULL,child_type TEXT NOT NULL,child_name TEXT NOT NULL)")
                .arg(links),
            QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2 ( parent_id ,child_name)")
                .arg(quoted(getName() + QStringLiteral("_index_ONE")), links),
            QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2 ( parent_id )")
                .arg(quoted(getName() + QStringLiteral("_index_TWO")), links),
            QStringLiteral("CREATE INDEX IF NOT EXISTS %1 ON %2 ( parent_id ,child_id,child_type)")
                .arg(quoted(getName() + QStringLiteral("_index_THREE")), links),
        };
        for (const QString& sql : linkStatements)
            if (!executeStatement(connection, sql, false))
                return false;
    }
    // The commit comes before the connection goes back to the pool, so the next user does not
    // receive it with this transaction still open.
    if (!transaction.commit())
        return false;
    pool->pushDBConnection(connection, false);
    return true;
}

// Compares the stored columns with the members of this record and adds what is missing. Columns
// are never removed or retyped. It runs inside the transaction of createTable, which turns a
// result of 1 into a failure of the whole step.
int CHIntent::migrationCheck(QSharedPointer<CDBConnection>& connection)
{
    CDBStatement* statement =
        connection->createStatement(QStringLiteral("pragma table_info( %1 )").arg(quoted(getName())));
    if (!statement)
        return 0;
    if (!statement->execute() || statement->getStatus() != 100) {
        connection->deleteStatement(&statement);
        return 0;
    }
    int nameColumn = -1;
    int notNullColumn = -1;
    for (int i = 0; i < statement->numColumns(); ++i) {
        if (statement->columnName(i) == QLatin1String("name"))
            nameColumn = i;
        else if (statement->columnName(i) == QLatin1String("notnull"))
            notNullColumn = i;
    }
    // Both lists start full and shrink while the rows are read. What remains in the first are
    // members without a column, and in the second key members whose column is absent or not marked
    // NOT NULL.
    QStringList unmatchedMembers = getMemberList();
    QStringList unmatchedKeys = m_primaryKey;
    QStringList notNullColumns;
    bool unsafeColumn = false;
    do {
        bool ok = false;
        const QString column = statement->getText(nameColumn, ok);
        const int notNull = statement->getInt(notNullColumn, ok);
        QString member;
        QString tag;
        if (!splitAtTag(column, member, tag))
            member = column;
        if (unmatchedMembers.contains(member)) {
            unmatchedMembers.removeAll(member);
            // A changed kind is only reported. The member has already been taken off the list, so
            // no second column is added for it and the old one stays as it is. A member that is
            // now DOUBLE over a LONGLONG column prints LONGLONG as the type from the table.
            if (stringToType(tag) != type(member)) {
                std::printf("Error %s data mismatch for variable %s got %s type from table\n",
                            getName().toLatin1().constData(), member.toLatin1().constData(),
                            tag.toLatin1().constData());
                std::fflush(stdout);
            }
        }
        if (notNull != 0) {
            unmatchedKeys.removeAll(member);
            // Column names come from the file: only plain names go back into a statement.
            if (!plainIdentifier(column))
                unsafeColumn = true;
            notNullColumns << column;
        }
    } while (statement->nextRow());
    connection->deleteStatement(&statement);

    const QStringList members = getMemberList();
    for (const QString& name : members) {
        if (!unmatchedMembers.contains(name))
            continue;
        // SQLite refuses to add a NOT NULL column without a default other than null, and key
        // members get NOT NULL from makeColumnType. Rows that already exist read 0 in the new
        // column.
        const QString sql = QStringLiteral("ALTER TABLE %1 ADD COLUMN %2 %3 DEFAULT 0")
                                .arg(quoted(getName()), quoted(makeColumnName(name, nullptr)),
                                     makeColumnType(name, nullptr));
        if (!executeStatement(connection, sql, false))
            return 1;
    }
    // Every key member already has its NOT NULL column, so the unique index is left untouched.
    if (unmatchedKeys.isEmpty())
        return 2;
    // This test stands before the DROP INDEX, so a refused table has not lost its index.
    if (unsafeColumn) {
        std::printf("%s Error :: the table holds a column whose name cannot be indexed\n",
                    getName().toLatin1().constData());
        std::fflush(stdout);
        return 1;
    }
    // The old index must go first: the CREATE below uses IF NOT EXISTS with the same name and
    // would silently keep the old column set.
    if (!executeStatement(connection,
                          QStringLiteral("DROP INDEX IF EXISTS %1").arg(quoted(getName() + QStringLiteral("_index"))),
                          false))
        return 1;
    // The new index covers the newly needed keys and then the columns that were NOT NULL before.
    // If the table had key a and the record now has keys a and b, the index is built on b, a. No
    // column appears twice, because a key found as NOT NULL was taken off unmatchedKeys.
    QStringList indexColumns;
    for (const QString& key : unmatchedKeys)
        if (hasMember(key))
            indexColumns << quoted(makeColumnName(key, nullptr));
    for (const QString& column : notNullColumns)
        indexColumns << quoted(column);
    const QString sql = QStringLiteral("CREATE UNIQUE INDEX IF NOT EXISTS %1 ON %2 (%3)")
                            .arg(quoted(getName() + QStringLiteral("_index")), quoted(getName()),
                                 indexColumns.join(QLatin1Char(',')));
    // Building the unique index fails when existing rows agree in all its columns. That gives 1,
    // and createTable then leaves without committing.
    return executeStatement(connection, sql, false) ? 2 : 1;
}

// Goes through the registered prototypes and creates or updates a table for each one that is an
// active record. A class that fails is reported and the others are still tried, so the caller
// learns nothing of a failure except from the output.
void CHIntent::initializeDataBase()
{
    if (!mp_registeredClasses)
        return;
    for (auto it = mp_registeredClasses->constBegin(); it != mp_registeredClasses->constEnd(); ++it) {
        const QSharedPointer<CHIntent>& prototype = it.value();
        if (!prototype || !prototype->isActiveRecord())
            continue;
        if (!prototype->createTable()) {
            std::printf("Error creating table for class %s\n", prototype->getName().toLatin1().constData());
            std::fflush(stdout);
        }
    }
}

// Tests whether this record still has the shape of its registered prototype, and so of its table:
// the same number of members, the same names and the same kinds. Child records are tested the same
// way against the prototypes of their own names. An unregistered name fails at once.
bool CHIntent::checkActiveRecordCompliant()
{
    QSharedPointer<CHIntent> prototype = getRegisteredClass(getName());
    if (!prototype) {
        std::printf("Save failed : class %s is not registered with CHIntent\n", getName().toLatin1().constData());
        std::fflush(stdout);
        return false;
    }
    const QStringList expected = prototype->getMemberList();
    QStringList actual = getMemberList();
    if (expected.isEmpty())
        return actual.isEmpty();
    if (expected.size() != actual.size()) {
        std::printf("%s", QStringLiteral("Save failed : Original registered members list:\n %1 \n Current saveing "
                                         "members list: \n %2 \n")
                              .arg(expected.join(QLatin1Char('\n')), actual.join(QLatin1Char('\n')))
                              .toLatin1()
                              .constData());
        std::fflush(stdout);
        return false;
    }
    for (const QString& name : expected) {
        HIntentMemberType expectedKind;
        HIntentMemberType kind;
        if (!prototype->memberKind(name, expectedKind) || !memberKind(name, kind) || kind != expectedKind) {
            std::printf("Save failed : %s registered member %s type is different from the saving member type\n",
                        getName().toLatin1().constData(), name.toLatin1().constData());
            std::fflush(stdout);
            return false;
        }
        bool ok = false;
        // A null child passes, since there is nothing to compare.
        if (kind == HINTENT) {
            QSharedPointer<CHIntent> child = gh(name, ok);
            if (child && !child->checkActiveRecordCompliant())
                return false;
        } else if (kind == HINTENTLIST) {
            const QList<QSharedPointer<CHIntent> > children = ghl(name, ok);
            for (int i = 0; i < children.size(); ++i) {
                const QSharedPointer<CHIntent>& child = children.at(i);
                if (!child || child->checkActiveRecordCompliant())
                    continue;
                const QSharedPointer<CHIntent>& first = children.first();
                if (first) {
                    // typeid is applied to references to the objects, which gives their dynamic
                    // classes; applied to the shared pointers it would compare equal for every
                    // record.
                    const CHIntent& childRecord = *child;
                    const CHIntent& firstRecord = *first;
                    if (typeid(childRecord) == typeid(firstRecord))
                        continue;
                }
                std::printf("Save failed : HIntent array %s has mismatched objects. Array start with = %s got one "
                            "%s at index %d\n",
                            name.toLatin1().constData(),
                            first ? concreteClassName(*first).toLatin1().constData() : "",
                            concreteClassName(*child).toLatin1().constData(), i);
                std::fflush(stdout);
                return false;
            }
        }
        actual.removeAll(name);
    }
    return actual.isEmpty();
}

// Each table gets its own connection, which goes back to the pool before the next one is taken. A
// refused name or a failed drop does not stop the loop but makes the result false; an empty list
// gives true.
bool CHIntent::dropTables(QStringList tables)
{
    bool allDropped = true;
    CDBConnectionPool* pool = CDBConnectionPool::getInstance();
    for (const QString& table : tables) {
        QSharedPointer<CDBConnection> connection = pool->popDBConnection();
        // A table name cannot be bound as a parameter and has to become part of the SQL text, so
        // it is checked before the statement is built.
        if (!acceptedTableName(table)) {
            allDropped = false;
            pool->pushDBConnection(connection, false);
            continue;
        }
        CDBStatement* statement = connection->createStatement(QStringLiteral("DROP TABLE %1").arg(quoted(table)));
        if (!statement) {
            allDropped = false;
        } else {
            if (!statement->execute()) {
                statement->printStatusMsg(table);
                allDropped = false;
            }
            connection->deleteStatement(&statement);
        }
        pool->pushDBConnection(connection, false);
    }
    return allDropped;
}

// Lists what SQLite itself records as tables, which includes its own sqlite_sequence once a table
// with AUTOINCREMENT exists. An empty list can mean an empty database or a failed query; only the
// printed message tells them apart.
QStringList CHIntent::getTableList()
{
    QStringList tables;
    CDBConnectionPool* pool = CDBConnectionPool::getInstance();
    QSharedPointer<CDBConnection> connection = pool->popDBConnection();
    CDBStatement* statement =
        connection->createStatement(QStringLiteral("SELECT Name FROM sqlite_master WHERE type = ?"));
    if (!statement) {
        pool->pushDBConnection(connection, true);
        return tables;
    }
    if (bindTexts(statement, {QStringLiteral("table")}) && statement->execute()) {
        if (statement->getStatus() == 100) {
            do {
                for (int i = 0; i < statement->numColumns(); ++i) {
                    // The query spells the column Name, so the comparison ignores case.
                    if (statement->columnName(i).compare(QLatin1String("name"), Qt::CaseInsensitive) == 0) {
                        bool ok = false;
                        tables << statement->getText(i, ok);
                    }
                }
            } while (statement->nextRow());
        }
    } else {
        statement->printStatusMsg(QStringLiteral("sqlite_master"));
    }
    connection->deleteStatement(&statement);
    pool->pushDBConnection(connection, false);
    return tables;
}

// Saves the bookkeeping members of this record and of all records below it, parents before
// children, for restoreDefaults. The entries hold plain pointers, so the records must stay alive
// until then. A member that is absent is not noted, and restoring does not remove one that was
// added in between.
void CHIntent::collectDefaults(TreeDefaults& out)
{
    QHash<QString, QVariant> values;
    for (const char* name : {"h_id", "attachable_id", "attachable_type", "created_at", "update_at"}) {
        const QString key = QString::fromLatin1(name);
        if (const QVariant* v = pr_findMember(key))
            values.insert(key, *v);
    }
    out.append(qMakePair(this, values));
    for (auto it = m_members.begin(); it != m_members.end(); ++it) {
        HIntentMemberType kind;
        if (!kindOfVariant(it.value(), kind))
            continue;
        if (kind == HINTENT) {
            QSharedPointer<CHIntent> child = it.value().value<QSharedPointer<CHIntent> >();
            if (child)
                child->collectDefaults(out);
        } else if (kind == HINTENTLIST) {
            for (const QSharedPointer<CHIntent>& child : it.value().value<QList<QSharedPointer<CHIntent> > >())
                if (child)
                    child->collectDefaults(out);
        }
    }
}

// Puts the saved values back into records whose row still exists, and turns those marked m_rowGone
// into unsaved ones.
void CHIntent::restoreDefaults(const TreeDefaults& saved)
{
    for (const auto& entry : saved)
        if (!entry.first->m_rowGone)
            for (auto it = entry.second.constBegin(); it != entry.second.constEnd(); ++it)
                entry.first->m_members.insert(it.key(), it.value());
    // This needs its own pass after the first. markTreeUnsaved also resets the children and clears
    // their m_rowGone, so in a single pass a child visited after its parent would get its old h_id
    // back.
    for (const auto& entry : saved)
        if (entry.first->m_rowGone)
            entry.first->markTreeUnsaved();
}

// Gives this record and everything below it the starting values of addDefaultMembers, such as h_id
// -1, so that none of them refers to a stored row any more.
void CHIntent::markTreeUnsaved()
{
    m_rowGone = false;
    addDefaultMembers();
    for (auto it = m_members.begin(); it != m_members.end(); ++it) {
        HIntentMemberType kind;
        if (!kindOfVariant(it.value(), kind))
            continue;
        if (kind == HINTENT) {
            QSharedPointer<CHIntent> child = it.value().value<QSharedPointer<CHIntent> >();
            if (child)
                child->markTreeUnsaved();
        } else if (kind == HINTENTLIST) {
            for (const QSharedPointer<CHIntent>& child : it.value().value<QList<QSharedPointer<CHIntent> > >())
                if (child)
                    child->markTreeUnsaved();
        }
    }
}
