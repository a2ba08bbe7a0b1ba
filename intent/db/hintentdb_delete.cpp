// Deleting stored records with everything below them, and reading the link
// tables on which every cascade rests.
#include "intent/db/dbconnection.h"
#include "intent/db/dbconnectionpool.h"
#include "intent/db/dbhelpers.h"
#include "intent/db/dbstatement.h"
#include "intent/db/dbtransaction.h"
#include "intent/db/searchstatement.h"
#include "intent/hintent.h"

#include <cstdio>
#include <sqlite3.h>

using namespace oxudb;

typedef QList<QSharedPointer<CHIntent> > HIntentList;

namespace {

// Builds the value half of a link entry, which splitAtTag() later takes apart again.
// remove_internal() strikes links by comparing this exact text, so both sides must build it here.
QString linkKey(const QString& childClass, const QString& member)
{
    return (childClass + kColumnSeparator + member).trimmed();
}

void printRefusedName(const QString& prefix, const char* what)
{
    std::printf("%s Error :: %s is not a valid class name\n", prefix.toLatin1().constData(), what);
    std::fflush(stdout);
}

}  // namespace

// Reads the links of one parent as child id mapped to class plus member name. An empty childName
// selects the links of every member. It is a multi-hash because ids are unique only per class:
// child 3 of class A and child 3 of class B are two entries under key 3. The result is empty for
// an empty class, an id below 1, a null connection or a failed statement.
QMultiHash<int, QString> CHIntent::getChildsFromPolymorphic(QSharedPointer<CDBConnection>& connection,
                                                            QString childName, QString parentType, int parentId)
{
    QMultiHash<int, QString> links;
    if (parentType.isEmpty() || parentId <= 0 || connection.isNull())
        return links;
    // A table name cannot be a bound parameter, so it is put into the text; the id and member name
    // are bound.
    QString sql = QStringLiteral("SELECT child_id , child_type, child_name FROM  %1 WHERE parent_id=?")
                      .arg(linkTable(parentType));
    QVariantList values{static_cast<qlonglong>(parentId)};
    if (!childName.isEmpty()) {
        sql += QStringLiteral(" AND child_name=?");
        values << childName;
    }
    CDBStatement* statement = connection->createStatement(sql);
    if (!statement)
        return links;
    if (!bindAll(statement, values) || !statement->execute()) {
        statement->printStatusMsg(getName());
        connection->deleteStatement(&statement);
        return links;
    }
    // execute() has already stepped onto the first row, hence the do-while below; with no rows the
    // status is SQLITE_DONE and the block is skipped.
    if (statement->getStatus() == SQLITE_ROW) {
        // Columns are found by name. One that is not found stays -1, which the getters refuse, so
        // its value is 0 or empty and the row is skipped.
        int idColumn = -1;
        int typeColumn = -1;
        int nameColumn = -1;
        for (int i = 0; i < statement->numColumns(); ++i) {
            const QString column = statement->columnName(i);
            if (column == QLatin1String("child_id")) idColumn = i;
            else if (column == QLatin1String("child_type")) typeColumn = i;
            else if (column == QLatin1String("child_name")) nameColumn = i;
        }
        do {
            bool ok = false;
            const int id = statement->getInt(idColumn, ok);
            const QString type = statement->getText(typeColumn, ok);
            const QString name = statement->getText(nameColumn, ok);
            if (id == 0 || type.isEmpty() || name.isEmpty())
                continue;
            // The child's class names the table it is deleted from and read back from.
            if (!acceptedTableName(type)) {
                printRefusedName(getName(), "a link's child_type");
                continue;
            }
            links.insert(id, linkKey(type, name));
        } while (statement->nextRow());
    }
    connection->deleteStatement(&statement);
    return links;
}

// Deletes a stored child that is not loaded as a record, depth first: its own children by
// recursion, then its row, then the link that led to it. For A 1 owning B 2 owning C 3, the call
// for B 2 first deletes C 3 and its link in B's link table, then B 2 and its link in A's. It opens
// no transaction, so after a false return the caller's transaction has to undo the part already
// done.
bool CHIntent::deleteChild(QSharedPointer<CDBConnection>& connection, int childId, QString childType,
                           QString childName, int parentId, QString parentType)
{
    Q_UNUSED(childName);
    if (!acceptedTableName(childType) || !acceptedTableName(parentType)) {
        printRefusedName(getName(), "a child's or parent's class");
        return false;
    }
    // The child is now the parent being asked about, and the empty name takes in all its members.
    const QMultiHash<int, QString> links = getChildsFromPolymorphic(connection, QString(), childType, childId);
    for (auto it = links.constBegin(); it != links.constEnd(); ++it) {
        QString grandchildType;
        QString member;
        splitAtTag(it.value(), grandchildType, member);
        if (!deleteChild(connection, it.key(), grandchildType, member, childId, childType))
            return false;
    }
    if (!executeStatement(connection, QStringLiteral("DELETE  FROM %1 WHERE h_id_h_LONGLONG=?").arg(quoted(childType)),
                          QVariantList{static_cast<qlonglong>(childId)}, false))
        return false;
    // Ids are unique only per class table: the child's class belongs to its link.
    return executeStatement(connection,
                            QStringLiteral("DELETE FROM %1 WHERE parent_id=? AND child_id=? AND child_type=?")
                                .arg(linkTable(parentType)),
                            QVariantList{static_cast<qlonglong>(parentId), static_cast<qlonglong>(childId), childType},
                            false);
}

// Removes this record and everything below it in a transaction of its own. The guard inside
// remove_internal() has finished before the connection goes back to the pool.
bool CHIntent::remove()
{
    CDBConnectionPool* pool = CDBConnectionPool::getInstance();
    QSharedPointer<CDBConnection> connection = pool->popDBConnection();
    const bool removed = remove_internal(connection, true);
    pool->pushDBConnection(connection, false);
    return removed;
}

// Works in three passes: loaded children remove themselves, links with no loaded child are deleted
// from the tables, and last come this record's own links and row. Only the outermost call passes
// ownTransaction true; nested calls work inside its transaction.
bool CHIntent::remove_internal(QSharedPointer<CDBConnection> connection, bool ownTransaction)
{
    // In a nested call begin() is not reached, so this guard stays closed and its destructor does
    // nothing.
    CDBTransaction transaction(*this, connection, true);
    if (ownTransaction && !transaction.begin())
        return false;
    bool ok = false;
    const int id = gi(QStringLiteral("h_id"), ok);
    QMultiHash<int, QString> links;
    // A record without a positive id has no stored links to look up, but its loaded children are
    // still walked below.
    if (id > 0)
        links = getChildsFromPolymorphic(connection, QString(), getName(), id);

    for (const QString& name : getMemberList()) {
        HIntentMemberType kind;
        if (!memberKind(name, kind) || (kind != HINTENT && kind != HINTENTLIST))
            continue;
        HIntentList children;
        // A single child is put in a list as well, so that both member kinds share the loop below.
        // The entry may be null.
        if (kind == HINTENT)
            children << gh(name, ok);
        else
            children = ghl(name, ok);
        for (QSharedPointer<CHIntent>& child : children) {
            if (!child)
                continue;
            bool hasId = false;
            // Read before the nested remove, so that striking the link does not depend on what
            // that call leaves in the child.
            const int childId = child->gi(QStringLiteral("h_id"), hasId);
            if (!hasId || childId <= 0)
                continue;
            // A failed nested remove ends the whole remove; the owner rolls back.
            if (!child->remove_internal(connection, false))
                return false;
            // Struck off so that the pass below does not delete this child again. Only the entry
            // with the same class and member goes; another class's child with the same id stays.
            links.remove(childId, linkKey(child->getName(), name));
        }
    }
    // What is left are stored children that were not among the loaded members.
    for (auto it = links.constBegin(); it != links.constEnd(); ++it) {
        QString childType;
        QString childName;
        splitAtTag(it.value(), childType, childName);
        if (!deleteChild(connection, it.key(), childType, childName, id, getName()) && ownTransaction)
            return false;
    }
    if (id >= 1) {
        const QString parentType = gs(QStringLiteral("attachable_type"), ok);
        const int parentId = gi(QStringLiteral("attachable_id"), ok);
        // An empty class or an id of -1 means there is no parent, and so no link to delete.
        if (!parentType.isEmpty() && parentId != -1) {
            if (!acceptedTableName(parentType)) {
                printRefusedName(getName(), "the parent's class");
                return false;
            }
            if (!executeStatement(connection,
                                  QStringLiteral("DELETE FROM %1 WHERE parent_id=? AND child_id=? AND child_type=?")
                                      .arg(linkTable(parentType)),
                                  QVariantList{static_cast<qlonglong>(parentId), static_cast<qlonglong>(id), getName()},
                                  false))
                return false;
        }
        // Clears the links in which this record is the parent; the statement before cleared the
        // one in which it is the child.
        if (!executeStatement(connection, QStringLiteral("DELETE FROM %1 WHERE parent_id=?").arg(linkTable(getName())),
                              QVariantList{static_cast<qlonglong>(id)}, false))
            return false;
        if (!executeStatement(connection, QStringLiteral("DELETE FROM %1 WHERE h_id_h_LONGLONG=?").arg(quoted(getName())),
                              QVariantList{static_cast<qlonglong>(id)}, false))
            return false;
    }
    // Done before the commit: should that fail, the guard puts back the members it collected in
    // begin().
    addDefaultMembers();
    return !ownTransaction || transaction.commit();
}

// ---------------------------------------------------------------- deleting by look-up

bool CHIntent::remove_internal(QSharedPointer<CDBConnection>& connection, const CSearchStatement& query)
{
    // Here the records to remove come from a query and not from a loaded tree. The connection
    // stays the caller's to give back.
    CDBStatement* statement = connection->createStatement(query.sql);
    if (!statement)
        return false;
    if (!bindTexts(statement, query.values) || !statement->execute()) {
        statement->printStatusMsg(QString(QLatin1String("")));
        connection->deleteStatement(&statement);
        return false;
    }
    struct Row {
        int id;
        int parentId;
        QString parentType;
    };
    // The rows are read before anything is deleted from the table they come from.
    QList<Row> rows;
    if (statement->getStatus() == SQLITE_ROW) {
        do {
            // The id 0 makes a row be skipped later, and the parent id -1 stands for no parent, so
            // a column the query did not select leaves its step out.
            Row row{0, -1, QString()};
            for (int i = 0; i < statement->numColumns(); ++i) {
                const QString column = statement->columnName(i);
                bool ok = false;
                // Matched by part of the name because stored columns carry a type suffix:
                // h_id_h_LONGLONG contains h_id.
                if (column.contains(QLatin1String("h_id")))
                    row.id = statement->getInt(i, ok);
                else if (column.contains(QLatin1String("attachable_id")))
                    row.parentId = statement->getInt(i, ok);
                else if (column.contains(QLatin1String("attachable_type")))
                    row.parentType = statement->getText(i, ok);
            }
            rows << row;
        } while (statement->nextRow());
    }
    // The statement is gone before the transaction begins, so no open read cursor stands in its
    // way.
    connection->deleteStatement(&statement);
    // No match gives false, the same answer as a failure.
    if (rows.isEmpty())
        return false;
    // No loaded tree is changed here, so there are no members to keep for a rollback.
    CDBTransaction transaction(*this, connection, false);
    if (!transaction.begin())
        return false;
    // All rows share one transaction: a failure on the third row also undoes the first two.
    for (const Row& row : rows) {
        if (row.id <= 0)
            continue;
        const QMultiHash<int, QString> links = getChildsFromPolymorphic(connection, QString(), getName(), row.id);
        for (auto it = links.constBegin(); it != links.constEnd(); ++it) {
            QString childType;
            QString childName;
            splitAtTag(it.value(), childType, childName);
            if (!deleteChild(connection, it.key(), childType, childName, row.id, getName())) {
                return false;
            }
        }
        if (!row.parentType.isEmpty() && row.parentId != -1) {
            if (!acceptedTableName(row.parentType)) {
                printRefusedName(getName(), "the parent's class");
                return false;
            }
            if (!executeStatement(connection,
                                  QStringLiteral("DELETE FROM %1 WHERE parent_id=? AND child_id=? AND child_type=?")
                                      .arg(linkTable(row.parentType)),
                                  QVariantList{static_cast<qlonglong>(row.parentId), static_cast<qlonglong>(row.id),
                                               getName()},
                                  false))
                return false;
        }
        if (!executeStatement(connection, QStringLiteral("DELETE FROM %1 WHERE parent_id=?").arg(linkTable(getName())),
                              QVariantList{static_cast<qlonglong>(row.id)}, false))
            return false;
        if (!executeStatement(connection, QStringLiteral("DELETE FROM %1 WHERE h_id_h_LONGLONG=?").arg(quoted(getName())),
                              QVariantList{static_cast<qlonglong>(row.id)}, false))
            return false;
    }
    return transaction.commit();
}

// Runs a look-up removal on a pooled connection. The prototype only supplies the class name and
// methods; it is not itself a stored record.
bool CHIntent::executeRemoveQuery(QSharedPointer<CHIntent> prototype, const CSearchStatement& query)
{
    if (!prototype || query.isEmpty())
        return false;
    CDBConnectionPool* pool = CDBConnectionPool::getInstance();
    QSharedPointer<CDBConnection> connection = pool->popDBConnection();
    // An unusable connection goes back with the flag true, while a working one is returned with
    // false, even if the removal failed.
    if (!connection->isIntialized()) {
        pool->pushDBConnection(connection, true);
        return false;
    }
    const bool removed = prototype->remove_internal(connection, query);
    pool->pushDBConnection(connection, false);
    return removed;
}

bool CHIntent::remove(QString className, QString key, QString value)
{
    // Checked first because the prototype is dereferenced to build the query, before
    // executeRemoveQuery() can test it for null.
    if (!isClassRegistered(className))
        return false;
    QSharedPointer<CHIntent> prototype = getRegisteredClass(className);
    return executeRemoveQuery(prototype,
                              prototype->makeSearchQuery(key, value, 0, 9999, QStringLiteral("h_id"), true, true));
}

bool CHIntent::remove(QString className, QStringList keys, QStringList values)
{
    if (!isClassRegistered(className))
        return false;
    QSharedPointer<CHIntent> prototype = getRegisteredClass(className);
    return executeRemoveQuery(prototype,
                              prototype->makeSearchQuery(keys, values, 0, 9999, QStringLiteral("h_id"), true, true));
}

bool CHIntent::removeAll(QString className)
{
    if (!isClassRegistered(className))
        return false;
    QSharedPointer<CHIntent> prototype = getRegisteredClass(className);
    CSearchStatement query;
    // Each row of the class is selected, with no values to bind. Going through the common path,
    // and not one DELETE on the table, takes the children and their links along.
    query.sql = QStringLiteral("SELECT h_id_h_LONGLONG FROM %1").arg(quoted(prototype->getName()));
    return executeRemoveQuery(prototype, query);
}
