// Reading stored records back: by member values, all of a class, by a search
// condition; presence and counts.
#include "intent/db/conditionparser.h"
#include "intent/db/dbconnection.h"
#include "intent/db/dbconnectionpool.h"
#include "intent/db/dbhelpers.h"
#include "intent/db/dbstatement.h"
#include "intent/db/searchstatement.h"
#include "intent/hintent.h"

#include <QDebug>
#include <cstdio>
#include <sqlite3.h>

using namespace oxudb;

namespace {

// Puts the offset first, as SQLite's two-number form expects: offset 20 with limit 10 gives "
// LIMIT 20 , 10", which skips twenty rows and returns at most ten. A negative limit means no upper
// bound to SQLite.
QString limitClause(int offset, int limit)
{
    if (offset == 0)
        return QStringLiteral(" LIMIT %1 ").arg(limit);
    return QStringLiteral(" LIMIT %1 , %2").arg(offset).arg(limit);
}

// Keep the key column first whatever else is added, because both find_internal overloads read the
// record id from column 0.
QString selectedColumns(bool withAttachable)
{
    if (!withAttachable)
        return kKeyColumn;
    return kKeyColumn + QStringLiteral(",attachable_type_h_STRING,attachable_id_h_LONGLONG");
}

void printText(const QString& text)
{
    printLine(text);
}

}  // namespace

// Builds the ORDER BY from a member name, not from free text. An empty name, or one that is not a
// member, falls back to h_id, so a bad sort request changes the order instead of failing the
// search.
QString CHIntent::sortOrderString(QString orderBy, bool ascending)
{
    if (orderBy.isEmpty())
        orderBy = QStringLiteral("h_id");
    const QString direction = ascending ? QStringLiteral("ASC") : QStringLiteral("DESC");
    if (!hasMember(orderBy))
        orderBy = QStringLiteral("h_id");
    QString column = makeColumnName(orderBy, nullptr);
    if (column.isEmpty())
        column = kKeyColumn;
    return QStringLiteral(" ORDER BY %1 %2").arg(quoted(column), direction);
}

// Reports a search that cannot be built, here for an unknown key, by returning an untouched
// statement, which callers detect with isEmpty(). Names go into the text quoted since SQL cannot
// bind them, while the value travels in query.values to be bound to the "?".
CSearchStatement CHIntent::makeSearchQuery(QString key, QString value, int offset, int limit, QString orderBy,
                                           bool ascending, bool withAttachable)
{
    CSearchStatement query;
    if (!hasMember(key))
        return query;
    query.sql = QStringLiteral("SELECT %1 FROM %2 WHERE %3 = ?")
                    .arg(selectedColumns(withAttachable), quoted(getName()), quoted(makeColumnName(key, nullptr))) +
                sortOrderString(orderBy, ascending) + limitClause(offset, limit);
    query.values << value;
    return query;
}

// Pairs keys and values by position and joins them with AND. Lists of different length are
// refused, but a pair with an unknown key or an empty value is merely dropped, which widens the
// search: keys name, bogus, city with values Ann, x and an empty text leave one comparison on
// name, if bogus is not a member.
CSearchStatement CHIntent::makeSearchQuery(QStringList keys, QStringList values, int offset, int limit,
                                           QString orderBy, bool ascending, bool withAttachable)
{
    CSearchStatement query;
    if (keys.isEmpty() || values.isEmpty() || keys.size() != values.size())
        return query;
    QStringList comparisons;
    for (int i = 0; i < keys.size(); ++i) {
        if (!hasMember(keys.at(i)) || values.at(i).isEmpty())
            continue;
        // The comparison and its value are appended together, so the n-th "?" lines up with the
        // n-th entry of query.values.
        comparisons << quoted(makeColumnName(keys.at(i), nullptr)) + QStringLiteral(" = ?");
        query.values << values.at(i);
    }
    // A search that lost every pair would match (and delete) every row.
    if (comparisons.isEmpty()) {
        query.values.clear();
        return query;
    }
    query.sql = QStringLiteral("SELECT %1 FROM %2 WHERE %3")
                    .arg(selectedColumns(withAttachable), quoted(getName()), comparisons.join(QStringLiteral(" AND "))) +
                sortOrderString(orderBy, ascending) + limitClause(offset, limit);
    return query;
}

// The parser first rewrites the condition into a space-separated normal form, then whereClause
// turns that into SQL, looking up columns through the lambda and receiving query.values to fill.
// An empty condition, one that normalises to nothing, or one that whereClause rejects yields an
// empty statement.
CSearchStatement CHIntent::makeConditionSearchQuery(QString condition, int offset, int limit, QString orderBy,
                                                    bool ascending)
{
    CSearchStatement query;
    if (condition.isEmpty())
        return query;
    CConditionParser parser(condition);
    const QString normal = parser.start();
    const QStringList tokens = normal.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (tokens.isEmpty())
        return query;
    QString where;
    const auto column = [this](const QString& name) {
        const QString c = makeColumnName(name, nullptr);
        return c.isEmpty() ? QString() : quoted(c);
    };
    // Returns a new statement instead of query, because query.values was handed to whereClause and
    // may already hold entries when it fails.
    if (!CConditionParser::whereClause(normal, column, where, query.values))
        return CSearchStatement();
    query.sql = QStringLiteral("SELECT %1 FROM %2 WHERE ").arg(kKeyColumn, quoted(getName())) + where +
                sortOrderString(orderBy, ascending) + limitClause(offset, limit);
    return query;
}

// Runs the query for an id, then loads that row into the record passed in and returns the same
// object. The result and ok together tell three cases apart: null with ok false means the search
// or the read failed, null with ok true means no row matched, and a record comes back with ok
// true.
QSharedPointer<CHIntent> CHIntent::find_internal(QSharedPointer<CHIntent> record, const CSearchStatement& query,
                                                 bool& ok)
{
    ok = false;
    if (!record || query.isEmpty())
        return QSharedPointer<CHIntent>();
    CDBConnectionPool* pool = CDBConnectionPool::getInstance();
    // Each way out below has to hand this connection back to the pool once, after its statement is
    // deleted.
    QSharedPointer<CDBConnection> connection = pool->popDBConnection();
    CDBStatement* statement = connection->createStatement(query.sql);
    if (!statement) {
        pool->pushDBConnection(connection, true);  // never opened: not worth keeping
        return QSharedPointer<CHIntent>();
    }
    if (!bindTexts(statement, query.values) || !statement->execute()) {
        statement->printStatusMsg(QString(QLatin1String("")));
        connection->deleteStatement(&statement);
        pool->pushDBConnection(connection, false);
        return QSharedPointer<CHIntent>();
    }
    ok = true;
    QSharedPointer<CHIntent> result;
    if (statement->getStatus() == SQLITE_ROW) {
        bool read = false;
        const int id = statement->getInt(0, read);
        // The id is copied out first, since the statement is gone before update_internal runs its
        // own statements on this connection.
        connection->deleteStatement(&statement);
        record->addModifyMember(QStringLiteral("h_id"), id);
        // A row found but not read (busy, damaged) is a failed read, never a
        // record of defaults.
        ok = record->update_internal(connection, false, false) != 0;
        if (ok)
            result = record;
    } else {
        connection->deleteStatement(&statement);
    }
    pool->pushDBConnection(connection, false);
    return result;
}

// Collects the matching ids in one pass and closes that statement before loading the records one
// at a time on the same connection, so no search cursor stays open while rows and children are
// read. When nothing matches, the list is empty and ok is true; ok false means the query was empty
// or did not run.
QList<QSharedPointer<CHIntent> > CHIntent::find_internal(const CSearchStatement& query, QString className, bool& ok)
{
    ok = false;
    QList<QSharedPointer<CHIntent> > result;
    if (query.isEmpty())
        return result;
    CDBConnectionPool* pool = CDBConnectionPool::getInstance();
    QSharedPointer<CDBConnection> connection = pool->popDBConnection();
    CDBStatement* statement = connection->createStatement(query.sql);
    if (!statement) {
        pool->pushDBConnection(connection, true);  // never opened: not worth keeping
        return result;
    }
    if (!bindTexts(statement, query.values) || !statement->execute()) {
        statement->printStatusMsg(QString(QLatin1String("")));
        connection->deleteStatement(&statement);
        pool->pushDBConnection(connection, false);
        return result;
    }
    ok = true;
    QList<int> ids;
    if (statement->getStatus() == SQLITE_ROW) {
        // The do-while reads the current row before moving on, because the first row is already
        // loaded when the loop starts; calling nextRow() first would skip it.
        do {
            bool read = false;
            ids << statement->getInt(0, read);
        } while (statement->nextRow());
    }
    connection->deleteStatement(&statement);
    for (int id : ids) {
        QSharedPointer<CHIntent> record(CHIntent::factory(className, false));
        if (!record)
            continue;
        record->addModifyMember(QStringLiteral("h_id"), id);
        record->update_internal(connection, false, false);
        result << record;
    }
    pool->pushDBConnection(connection, false);
    return result;
}

// Looks only at whether a first row exists and loads no record. A false result means absent only
// when ok is true; otherwise the question was not answered.
bool CHIntent::isPresent_internal(const CSearchStatement& query, bool& ok)
{
    ok = false;
    if (query.isEmpty())
        return false;
    CDBConnectionPool* pool = CDBConnectionPool::getInstance();
    QSharedPointer<CDBConnection> connection = pool->popDBConnection();
    CDBStatement* statement = connection->createStatement(query.sql);
    if (!statement) {
        pool->pushDBConnection(connection, true);  // never opened: not worth keeping
        return false;
    }
    bool present = false;
    if (bindTexts(statement, query.values) && statement->execute()) {
        ok = true;
        present = statement->getStatus() == SQLITE_ROW;
    } else {
        statement->printStatusMsg(QString(QLatin1String("")));
    }
    connection->deleteStatement(&statement);
    pool->pushDBConnection(connection, false);
    return present;
}

// The new record does double duty: it supplies the table and column names for the search and is
// then filled with the row found. Ordering by h_id with limit 1 picks the match with the lowest
// id.
QSharedPointer<CHIntent> CHIntent::findOne(QString className, bool& ok, QString key, QString value)
{
    ok = false;
    if (!isClassRegistered(className) || key.isEmpty() || value.isEmpty())
        return QSharedPointer<CHIntent>();
    QSharedPointer<CHIntent> record(CHIntent::factory(className, false));
    if (!record)
        return record;
    const CSearchStatement query = record->makeSearchQuery(key, value, 0, 1, QStringLiteral("h_id"), true, false);
    if (query.isEmpty())
        return QSharedPointer<CHIntent>();
    return find_internal(record, query, ok);
}

// An empty entry inside values is not refused here; makeSearchQuery drops that pair and searches
// with the rest. If no pair survives, the result is null with ok false, the same as a failure.
QSharedPointer<CHIntent> CHIntent::findOne(QString className, bool& ok, QStringList keys, QStringList values)
{
    ok = false;
    if (!isClassRegistered(className) || keys.isEmpty() || values.isEmpty())
        return QSharedPointer<CHIntent>();
    QSharedPointer<CHIntent> record(CHIntent::factory(className, false));
    if (!record)
        return record;
    const CSearchStatement query = record->makeSearchQuery(keys, values, 0, 1, QStringLiteral("h_id"), true, false);
    if (query.isEmpty())
        return QSharedPointer<CHIntent>();
    return find_internal(record, query, ok);
}

QSharedPointer<CHIntent> CHIntent::findOne(QString className, bool& ok, QString condition)
{
    ok = false;
    if (!isClassRegistered(className) || condition.isEmpty())
        return QSharedPointer<CHIntent>();
    QSharedPointer<CHIntent> record(CHIntent::factory(className, false));
    if (!record)
        return record;
    const CSearchStatement query = record->makeConditionSearchQuery(condition, 0, 1, QStringLiteral("h_id"), true);
    if (query.isEmpty())
        return QSharedPointer<CHIntent>();
    return find_internal(record, query, ok);
}

// The registered prototype only builds the SQL here; the records returned are new objects that
// find_internal makes from className. A key that is not a member leaves the query empty, and ok
// stays false.
QList<QSharedPointer<CHIntent> > CHIntent::find(QString className, bool& ok, QString key, QString value, int offset,
                                                int limit, QString orderBy, bool ascending)
{
    ok = false;
    if (!isClassRegistered(className) || key.isEmpty() || value.isEmpty())
        return QList<QSharedPointer<CHIntent> >();
    const CSearchStatement query =
        getRegisteredClass(className)->makeSearchQuery(key, value, offset, limit, orderBy, ascending, false);
    return find_internal(query, className, ok);
}

QList<QSharedPointer<CHIntent> > CHIntent::find(QString className, bool& ok, QStringList keys, QStringList values,
                                                int offset, int limit, QString orderBy, bool ascending)
{
    ok = false;
    if (!isClassRegistered(className) || keys.isEmpty() || values.isEmpty())
        return QList<QSharedPointer<CHIntent> >();
    const CSearchStatement query =
        getRegisteredClass(className)->makeSearchQuery(keys, values, offset, limit, orderBy, ascending, false);
    return find_internal(query, className, ok);
}

QList<QSharedPointer<CHIntent> > CHIntent::find(QString className, bool& ok, QString condition, int offset,
                                                int limit, QString orderBy, bool ascending)
{
    ok = false;
    if (!isClassRegistered(className) || condition.isEmpty())
        return QList<QSharedPointer<CHIntent> >();
    const CSearchStatement query =
        getRegisteredClass(className)->makeConditionSearchQuery(condition, offset, limit, orderBy, ascending);
    return find_internal(query, className, ok);
}

// Builds its own statement because the search builders refuse to work without a key or condition.
// The id is the only column selected, which is what find_internal expects, and a table without
// rows gives an empty list with ok true.
QList<QSharedPointer<CHIntent> > CHIntent::all(QString className, bool& ok, int offset, int limit, QString orderBy,
                                               bool ascending)
{
    ok = false;
    if (!isClassRegistered(className))
        return QList<QSharedPointer<CHIntent> >();
    QSharedPointer<CHIntent> prototype = getRegisteredClass(className);
    CSearchStatement query;
    const QString order = prototype->sortOrderString(orderBy, ascending);
    if (offset != 0)
        query.sql = QStringLiteral("SELECT h_id_h_LONGLONG FROM %1 %2 LIMIT %3, %4")
                        .arg(quoted(prototype->getName()), order)
                        .arg(offset)
                        .arg(limit);
    else
        query.sql = QStringLiteral("SELECT h_id_h_LONGLONG FROM %1 %2 LIMIT %3")
                        .arg(quoted(prototype->getName()), order)
                        .arg(limit);
    return find_internal(query, className, ok);
}

bool CHIntent::isPresent(QString className, bool& ok, QString key, QString value)
{
    ok = false;
    if (!isClassRegistered(className) || key.isEmpty() || value.isEmpty())
        return false;
    return isPresent_internal(
        getRegisteredClass(className)->makeSearchQuery(key, value, 0, 1, QStringLiteral("h_id"), true, false), ok);
}

bool CHIntent::isPresent(QString className, bool& ok, QStringList keys, QStringList values)
{
    ok = false;
    if (!isClassRegistered(className) || keys.isEmpty() || values.isEmpty())
        return false;
    return isPresent_internal(
        getRegisteredClass(className)->makeSearchQuery(keys, values, 0, 1, QStringLiteral("h_id"), true, false), ok);
}

// Returns -1 for an unregistered class or any failure, so 0 is a true count of an empty table.
int CHIntent::recordCount(QString className)
{
    if (className.isEmpty() || !getRegisteredClass(className))
        return -1;
    CDBConnectionPool* pool = CDBConnectionPool::getInstance();
    QSharedPointer<CDBConnection> connection = pool->popDBConnection();
    CDBStatement* statement = connection->createStatement(QStringLiteral("SELECT Count(*) FROM %1").arg(quoted(className)));
    if (!statement) {
        pool->pushDBConnection(connection, true);  // never opened: not worth keeping
        return -1;
    }
    int count = -1;
    if (statement->execute()) {
        bool ok = false;
        // Count(*) without GROUP BY yields one row even for an empty table, so the value is read
        // without testing for a row first.
        if (statement->numColumns() == 1) {
            const int n = statement->getInt(0, ok);
            if (ok)
                count = n;
        }
    } else {
        statement->printStatusMsg(QString(QLatin1String("")));
    }
    connection->deleteStatement(&statement);
    pool->pushDBConnection(connection, false);
    return count;
}

// Turns "Class.member" into table name, dot, column name, and leaves "Class.*" with its star. An
// empty string means the text did not split into two parts, the class is unknown or not an active
// record, or the member has no column.
QString CHIntent::createTabledotVariable(QString classDotMember)
{
    // Empty parts are kept so that "Person..name" counts as three and is refused; skipping them
    // would let it pass as "Person.name".
    const QStringList parts = classDotMember.split(QLatin1Char('.'), Qt::KeepEmptyParts);
    if (parts.size() != 2)
        return QString();
    QSharedPointer<CHIntent> prototype = getRegisteredClass(parts.at(0).trimmed());
    if (!prototype) {
        printText(QStringLiteral("Class %1 not registered or doesn't exist").arg(parts.at(0)));
        return QString();
    }
    if (!prototype->isActiveRecord()) {
        printText(QStringLiteral("Class %1 is not an active record enabled class").arg(parts.at(0)));
        return QString();
    }
    QString member = parts.at(1).trimmed();
    if (member != QLatin1String("*")) {
        member = prototype->makeColumnName(member, nullptr);
        if (member.isEmpty()) {
            printText(QStringLiteral("Variable %1 not found in class %2").arg(parts.at(1), parts.at(0)));
            return QString();
        }
    }
    return prototype->getName() + QLatin1Char('.') + member;
}

// Appends "Class.member" entries, the form createTabledotVariable takes, after whatever names
// already holds. Both checks come before the loop, so a false return leaves the list unchanged.
bool CHIntent::addAllElements(QString className, QStringList& names)
{
    QSharedPointer<CHIntent> prototype = getRegisteredClass(className);
    if (!prototype) {
        printText(QStringLiteral("Class %1 not registered or doesn't exist").arg(className));
        return false;
    }
    if (!prototype->isActiveRecord()) {
        printText(QStringLiteral("Class %1 is not an active record enabled class").arg(className));
        return false;
    }
    for (const QString& member : prototype->getMemberList())
        names << className + QLatin1Char('.') + member;
    return true;
}

void CHIntent::dumpRegisteredClasses()
{
    if (!mp_registeredClasses)
        return;
    for (auto it = mp_registeredClasses->constBegin(); it != mp_registeredClasses->constEnd(); ++it)
        qDebug().noquote() << it.key() + QLatin1Char('=') + (it.value() ? it.value()->getName() : QString());
}
