// Selected members of several stored classes read in one statement, one
// generic record per row.
#include "intent/db/conditionparser.h"
#include "intent/db/dbconnection.h"
#include "intent/db/dbconnectionpool.h"
#include "intent/db/dbhelpers.h"
#include "intent/db/dbstatement.h"
#include "intent/hintent.h"
#include "intent/hintentconvert.h"

#include <QScopedPointer>
#include <QSet>
#include <sqlite3.h>

using namespace oxudb;

typedef QList<QSharedPointer<CHIntent> > HIntentList;

namespace {

// These two separators shape the result column names that join() writes into the SQL and later
// takes apart. Writing and reading must use the same ones.
const QString kClassSeparator = QStringLiteral("___");
const QString kOrigSeparator = QStringLiteral("_orig_");

// "Class.column" of createTabledotVariable as a quoted SQL column.
QString sqlColumn(const QString& qualified)
{
    // Class and column are quoted separately, split at the first dot, so that the dot remains
    // SQL's own separator.
    const int dot = qualified.indexOf(QLatin1Char('.'));
    return quoted(qualified.left(dot)) + QLatin1Char('.') + quoted(qualified.mid(dot + 1));
}

QString classOf(const QString& qualified)
{
    return qualified.left(qualified.indexOf(QLatin1Char('.')));
}

// Expands Class.* entries in place; false when an entry has no dot or a
// wildcard class cannot be expanded.
bool expandWildcards(QStringList& fields)
{
    for (int i = 0; i < fields.size();) {
        QString entry = fields.at(i);
        // Spaces are dropped and the entry is written back, so join() later sees the compact form.
        entry.remove(QLatin1Char(' '));
        fields[i] = entry;
        if (!entry.contains(QLatin1Char('.')))
            return false;
        QString head = entry;
        bool candidate = true;
        // With an alias in brackets only the part before the bracket can hold the wildcard: for
        // A.*(x) the head is A.* and the member is *.
        if (entry.contains(QLatin1Char('(')) && entry.contains(QLatin1Char(')'))) {
            head = entry.left(entry.indexOf(QLatin1Char('(')));
            candidate = head.contains(QLatin1Char('.'));
        }
        const QString member = head.mid(head.indexOf(QLatin1Char('.')) + 1).trimmed();
        if (candidate && member == QLatin1String("*")) {
            const QString className = head.left(head.indexOf(QLatin1Char('.')));
            fields.removeAt(i);
            if (!CHIntent::addAllElements(className, fields))
                return false;
            // The list has changed, so the scan starts over. With A.x and B.* the second entry is
            // removed, addAllElements() is given the rest, and A.x is simply passed again.
            i = 0;
            continue;
        }
        ++i;
    }
    return true;
}

// A column holding child records, put aside while a row is read. The children need the row's key,
// which may come in a later column.
struct NotedChild {
    QString className;
    QString alias;
    QString member;
    HIntentMemberType kind;
};


}  // namespace

// Builds one SELECT over the named classes, with each result column's name carrying class, alias
// and type, then rebuilds a record per row from those names. Child members are loaded afterwards
// through the link tables on the same connection.
QList<QSharedPointer<CHIntent> > CHIntent::join(QStringList fields, bool& ok, QString condition, QString groupBy,
                                                bool distinct, int offset, int limit)
{
    // Stays false on each early return; it turns true only at the end, so an empty list with ok
    // true means that nothing matched.
    ok = false;
    const QList<QSharedPointer<CHIntent> > none;
    if (fields.isEmpty())
        return none;
    QString normal;
    if (!condition.isEmpty()) {
        CConditionParser parser(condition);
        normal = parser.start();
        if (normal.isEmpty())
            return none;
    }
    if (!expandWildcards(fields))
        return none;

    QString sql = QStringLiteral("SELECT ");
    if (distinct)
        sql += QStringLiteral("DISTINCT ");
    QStringList selectedClasses;
    // Key of the current row per class, 0 until one is read; child look-ups need it.
    QHash<QString, int> currentKey;
    QStringList keyNotes;
    for (const QString& entry : fields) {
        if (!entry.contains(QLatin1Char('.')))
            return none;
        QString qualifiedName;
        QString alias;
        // The form Class.member(alias). For A.name(n) the closing bracket is dropped, the opening
        // one is at 6, and the parts are A.name and n. Without brackets the member name serves as
        // alias.
        if (entry.contains(QLatin1Char('(')) && entry.contains(QLatin1Char(')'))) {
            QString text = entry;
            text.remove(QLatin1Char(')'));
            const int open = text.indexOf(QLatin1Char('('));
            qualifiedName = text.left(open);
            alias = text.mid(open + 1).section(QLatin1Char('('), 0, 0);
        } else {
            qualifiedName = entry;
            alias = entry.mid(entry.indexOf(QLatin1Char('.')) + 1);
        }
        const QString qualified = createTabledotVariable(qualifiedName);
        // The alias names a result column and a member: plain names only.
        if (qualified.isEmpty() || alias.isEmpty() || !plainIdentifier(alias) || alias.contains(kColumnSeparator) ||
            alias.contains(kClassSeparator))
            return none;
        const QString className = classOf(qualified);
        const QString member = qualifiedName.mid(qualifiedName.indexOf(QLatin1Char('.')) + 1).trimmed();
        // The part of the stored column name behind the separator is the type tag that tells the
        // reading loop how to decode the value.
        QString tag = qualified.mid(qualified.indexOf(kColumnSeparator) + kColumnSeparator.size());
        // Links are stored under the member's real name, which an alias would hide, so child
        // columns carry it along.
        if (tag.contains(QLatin1String("HINTENT")))
            tag += kOrigSeparator + member;
        sql += sqlColumn(qualified) + QStringLiteral(" AS ") +
               quoted(className + kClassSeparator + alias + kColumnSeparator + tag) + QLatin1Char(',');
        // A class is listed once however many of its members are selected, and starts out as
        // needing its key column.
        if (!currentKey.contains(className)) {
            currentKey.insert(className, 0);
            selectedClasses << className;
            keyNotes << className;
        }
        // The caller selects the key itself, so it need not be added again.
        if (qualified == className + QLatin1Char('.') + kKeyColumn)
            keyNotes.removeAll(className);
    }
    // Keys added here serve the child look-ups. Their names are remembered so that the reading
    // loop can take them out of the record again.
    QSet<QString> addedKeyColumns;
    for (const QString& className : keyNotes) {
        const QString resultName = className + kClassSeparator + kKeyColumn;
        sql += quoted(className) + QLatin1Char('.') + quoted(kKeyColumn) + QStringLiteral(" AS ") + quoted(resultName) +
               QLatin1Char(',');
        addedKeyColumns.insert(resultName);
    }
    // Each column was written with a trailing comma; the last one must go before FROM.
    sql.chop(1);

    QStringList fromClasses = selectedClasses;
    QString where;
    QStringList values;
    // Turns a name in the condition into a column and, as a side effect, adds its class to FROM.
    // Selecting A.x with a condition on B.y thus reads from A and B. An unknown name or a wildcard
    // gives an empty string.
    const auto column = [&fromClasses](const QString& name) {
        const QString c = createTabledotVariable(name);
        if (c.isEmpty() || c.endsWith(QLatin1String(".*")))
            return QString();
        if (!fromClasses.contains(classOf(c)))
            fromClasses << classOf(c);
        return sqlColumn(c);
    };
    if (!normal.isEmpty() && !CConditionParser::whereClause(normal, column, where, values))
        return none;
    // Must follow whereClause(), which may have extended fromClasses through the lambda.
    QStringList fromQuoted;
    for (const QString& className : fromClasses)
        fromQuoted << quoted(className);
    sql += QStringLiteral(" FROM ") + fromQuoted.join(QLatin1Char(','));
    if (!where.isEmpty())
        sql += QStringLiteral(" WHERE ") + where;
    if (!groupBy.isEmpty()) {
        // The class grouped by is not added to FROM here, so it must already be selected or used
        // in the condition.
        const QString group = createTabledotVariable(groupBy);
        if (group.isEmpty() || group.endsWith(QLatin1String(".*")))
            return none;
        sql += QStringLiteral(" GROUP BY ") + sqlColumn(group);
    }
    // A limit of -1 means no limit, and the offset is then not used. Offset 20 with limit 10 gives
    // LIMIT 20 , 10, SQLite's form with the offset first.
    if (limit != -1)
        sql += offset == 0 ? QStringLiteral(" LIMIT %1").arg(limit)
                           : QStringLiteral(" LIMIT %1 , %2").arg(offset).arg(limit);

    CDBConnectionPool* pool = CDBConnectionPool::getInstance();
    QSharedPointer<CDBConnection> connection = pool->popDBConnection();
    CDBStatement* statement = connection->createStatement(sql);
    if (!statement) {
        pool->pushDBConnection(connection, true);  // never opened: not worth keeping
        return none;
    }
    if (!bindTexts(statement, values) || !statement->execute()) {
        statement->printStatusMsg(QString(QLatin1String("")));
        connection->deleteStatement(&statement);
        pool->pushDBConnection(connection, false);
        return none;
    }
    QList<QSharedPointer<CHIntent> > result;
    bool failed = false;
    if (statement->getStatus() == SQLITE_ROW) {
        do {
            QSharedPointer<CHIntent> record(CHIntent::factory(QStringLiteral("CHIntent"), true));
            QList<NotedChild> noted;
            for (int i = 0; i < statement->numColumns(); ++i) {
                const QString column = statement->columnName(i);
                const int classEnd = column.indexOf(kClassSeparator);
                // Only names built above hold the class separator; others are passed over.
                if (classEnd < 0)
                    continue;
                const QString className = column.left(classEnd);
                QString alias;
                QString tag;
                if (!splitAtTag(column.mid(classEnd + kClassSeparator.size()), alias, tag))
                    continue;
                QString member;
                // For the tag HINTENT_orig_owner the separator is found at 7, so the member is
                // owner and the tag becomes HINTENT.
                const int orig = tag.indexOf(kOrigSeparator);
                if (orig >= 0) {
                    member = tag.mid(orig + kOrigSeparator.size());
                    tag = tag.left(orig);
                }
                bool read = false;
                const QString text = statement->getText(i, read);
                const int kind = stringToType(tag);
                if (kind == QMetaType::LongLong) {
                    const long long v = statement->getInt64(i, read);
                    record->addModifyMember(alias, v);
                    // The key is noted for the child look-ups before an added key column is
                    // removed from the record below.
                    if (alias.contains(QLatin1String("h_id")) && currentKey.contains(className))
                        currentKey[className] = static_cast<int>(v);
                    if (addedKeyColumns.contains(column))
                        record->removeMember(alias);
                } else if (kind == QMetaType::Bool) {
                    // Truth values are stored as text; anything other than TRUE reads as false.
                    record->addModifyMember(alias, text == QLatin1String("TRUE"));
                } else if (kind == QMetaType::Double) {
                    record->addModifyMember(alias, statement->getDouble(i, read));
                } else if (kind == QMetaType::QString) {
                    record->addModifyMember(alias, text);
                } else if (kind == QMetaType::QStringList) {
                    record->addModifyMember(alias, decodeStringList(text));
                } else if (kind == qMetaTypeId<QList<long long> >()) {
                    record->addModifyMember(alias, decodeIntList(text));
                } else if (kind == qMetaTypeId<QList<double> >()) {
                    record->addModifyMember(alias, decodeDoubleList(text));
                } else if (kind == qMetaTypeId<QList<bool> >()) {
                    record->addModifyMember(alias, decodeBoolList(text));
                } else if (kind == qMetaTypeId<QSharedPointer<CHIntent> >()) {
                    // The stored text of a child column is used as the class to create. The
                    // child's own members are loaded after the whole row has been read.
                    QScopedPointer<CHIntent> child(CHIntent::factory(text, true));
                    if (child)
                        record->addModifyMember(alias, child.data(), true);
                    noted << NotedChild{className, alias, member, HINTENT};
                } else if (kind == qMetaTypeId<HIntentList>()) {
                    // The empty list makes the member exist even if no child is found.
                    record->addModifyMember(alias, HIntentList(), false);
                    noted << NotedChild{className, alias, member, HINTENTLIST};
                }
            }
            for (const NotedChild& child : noted) {
                QSharedPointer<CHIntent> prototype = getRegisteredClass(child.className);
                const int key = currentKey.value(child.className);
                // Without a positive key the children cannot be looked up, so the member stays as
                // the column loop left it.
                if (!prototype || key <= 0)
                    continue;
                // Looked up by the real member name; the result goes into the record under the
                // alias.
                const QMultiHash<int, QString> links =
                    prototype->getChildsFromPolymorphic(connection, child.member, child.className, key);
                for (auto it = links.constBegin(); it != links.constEnd() && !failed; ++it) {
                    QString childType;
                    QString childMember;
                    splitAtTag(it.value(), childType, childMember);
                    QScopedPointer<CHIntent> loaded(CHIntent::factory(childType, false));
                    // A child class that cannot be created fails the whole join, not just this
                    // row.
                    if (!loaded) {
                        failed = true;
                        break;
                    }
                    // The id has to be set first, as it tells update_internal() which stored
                    // record to load. A child for which that returns 0 or less is left out.
                    loaded->addModifyMember(QStringLiteral("h_id"), it.key());
                    if (loaded->update_internal(connection, false, false) > 0) {
                        if (child.kind == HINTENT)
                            record->addModifyMember(child.alias, loaded.data(), false);
                        else
                            record->append(child.alias, loaded.data(), false);
                    }
                }
            }
            // Leaves the row loop without returning, so that the statement is deleted and the
            // connection given back below.
            if (failed)
                break;
            result << record;
        } while (statement->nextRow());
    }
    // The connection is kept until here because the child look-ups ran on it while this statement
    // was still open.
    connection->deleteStatement(&statement);
    pool->pushDBConnection(connection, false);
    if (failed)
        return none;
    ok = true;
    return result;
}
