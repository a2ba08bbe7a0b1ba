// Saving a record tree, writing it back and reloading it from its rows.
#include "intent/db/dbconnection.h"
#include "intent/db/dbconnectionpool.h"
#include "intent/db/dbhelpers.h"
#include "intent/db/dbstatement.h"
#include "intent/db/dbtransaction.h"
#include "intent/hintent.h"
#include "intent/hintentconvert.h"

#include <QScopedPointer>
#include <cstdio>
#include <sqlite3.h>

using namespace oxudb;

typedef QList<QSharedPointer<CHIntent> > HIntentList;

namespace {

// The text has to match the values getChildsFromPolymorphic returns for a child, because
// update_internal looks a child up by id and this key together.
QString linkKey(const QString& childClass, const QString& member)
{
    return (childClass + kColumnSeparator + member).trimmed();
}

// An id of -1 marks a record without a row; an id that cannot be read counts as not stored too.
bool stored(const CHIntent& record)
{
    bool ok = false;
    const int id = record.gi(QStringLiteral("h_id"), ok);
    return ok && id != -1;
}


}  // namespace

// Binds a member, or the given value when there is one, in the text form that the reload branch of
// update_internal reads back, so the two must change together. False means a missing statement, an
// unknown member, a type without a kind or a failed bind.
bool CHIntent::bindValue(QString name, int index, CDBStatement* statement, QVariant* value)
{
    const QVariant* v = value ? value : pr_findMember(name);
    HIntentMemberType kind;
    if (!statement || !v || !kindOfVariant(*v, kind))
        return false;
    QStringList parts;
    switch (kind) {
    case LONGLONG: return statement->bindInt64(index, v->toLongLong());
    case DOUBLE: return statement->bindDouble(index, v->toDouble());
    case BOOL: return statement->bindString(index, v->toBool() ? QStringLiteral("TRUE") : QStringLiteral("FALSE"));
    case STRING: return statement->bindString(index, v->toString());
    case STRINGLIST: return statement->bindString(index, v->toStringList().join(kListSeparator));
    case INTLIST:
        for (long long n : v->value<QList<long long> >())
            parts << QString::number(n);
        return statement->bindString(index, parts.join(kListSeparator));
    case DOUBLELIST:
        for (double d : v->value<QList<double> >())
            parts << hintentconv::doubleToText(d, 6);
        return statement->bindString(index, parts.join(kListSeparator));
    case BOOLLIST:
        for (bool b : v->value<QList<bool> >())
            parts << (b ? QStringLiteral("1") : QStringLiteral("0"));
        return statement->bindString(index, parts.join(kListSeparator));
    // Only the child's class name goes into this column. The child has a row of its own, found
    // through the link table, and the reload uses the name to create an object to fill.
    case HINTENT: {
        QSharedPointer<CHIntent> child = v->value<QSharedPointer<CHIntent> >();
        return statement->bindString(index, child ? child->getName() : QString(QLatin1String("")));
    }
    // The first child's class stands for the list, and an empty list binds empty text. The reload
    // does not use this text: it starts from an empty list and takes the classes from the link
    // rows.
    case HINTENTLIST: {
        const HIntentList list = v->value<HIntentList>();
        return statement->bindString(index, !list.isEmpty() && list.first() ? list.first()->getName()
                                                                            : QString(QLatin1String("")));
    }
    }
    return false;
}

// Inserts a new record or, if it already has an id, goes through update(true) so that no second
// row appears. update() calls back here only for an id of -1, which stored() rejects, so the two
// cannot call each other endlessly. Returns the id, or 0 on failure.
int CHIntent::save(int parentId, QString parentType)
{
    if (!checkActiveRecordCompliant())
        return 0;
    if (stored(*this))
        return update(true);
    CDBConnectionPool* pool = CDBConnectionPool::getInstance();
    QSharedPointer<CDBConnection> connection = pool->popDBConnection();
    const int id = save_internal(connection, parentId, parentType);
    pool->pushDBConnection(connection, false);
    return id;
}

// Inserts this record's row, then its children, which need the new id as their parent. An empty
// parentType marks the top of the tree: only that call begins and commits the transaction, while
// nested saves work inside it. Failures return 0 without a commit.
int CHIntent::save_internal(QSharedPointer<CDBConnection>& connection, int parentId, QString parentType)
{
    const bool topLevel = parentType.isEmpty();
    CDBTransaction transaction(*this, connection, true);
    if (topLevel && !transaction.begin())
        return 0;

    addModifyMember(QStringLiteral("attachable_id"), parentId);
    addModifyMember(QStringLiteral("attachable_type"), parentType);
    addModifyMember(QStringLiteral("created_at"), timeStamp());
    addModifyMember(QStringLiteral("update_at"), timeStamp());

    QStringList names;
    QStringList columns;
    QStringList parameters;
    for (const QString& name : getMemberList()) {
        // h_id is left out so that SQLite assigns the key itself; it is read back after the
        // insert.
        if (name == QLatin1String("h_id"))
            continue;
        const QString column = makeColumnName(name, nullptr);
        if (column.isEmpty())
            continue;
        names << name;
        columns << quoted(column);
        parameters << QStringLiteral("?%1").arg(names.size());
    }
    CDBStatement* statement = connection->createStatement(
        QStringLiteral("INSERT INTO %1 (%2) VALUES(%3);")
            .arg(quoted(getName()), columns.join(QLatin1Char(',')), parameters.join(QLatin1Char(','))));
    if (!statement)
        return 0;
    for (int i = 0; i < names.size(); ++i) {
        if (!bindValue(names.at(i), i + 1, statement, nullptr)) {
            statement->printStatusMsg(getName());
            connection->deleteStatement(&statement);
            return 0;
        }
    }
    if (!statement->execute()) {
        statement->printStatusMsg(getName());
        connection->deleteStatement(&statement);
        return 0;
    }
    connection->deleteStatement(&statement);

    // last_insert_rowid() reports the latest insert on this connection. It must therefore run on
    // the same connection and before the children are saved, or it would return the id of another
    // row.
    statement = connection->createStatement(QStringLiteral("SELECT last_insert_rowid()"));
    if (!statement)
        return 0;
    bool read = false;
    int id = 0;
    if (statement->execute())
        id = statement->getInt(0, read);
    else
        statement->printStatusMsg(getName());
    connection->deleteStatement(&statement);
    if (!read || id <= 0)
        return 0;
    addModifyMember(QStringLiteral("h_id"), id);

    for (const QString& name : getMemberList()) {
        HIntentMemberType kind;
        if (!memberKind(name, kind))
            continue;
        bool ok = false;
        if (kind == HINTENT) {
            QSharedPointer<CHIntent> child = gh(name, ok);
            if (child && !addToPolymorphicTable(connection, child, getName(), id, name))
                return 0;
        } else if (kind == HINTENTLIST) {
            HIntentList children = ghl(name, ok);
            for (QSharedPointer<CHIntent>& child : children)
                if (!addToPolymorphicTable(connection, child, getName(), id, name))
                    return 0;
        }
    }
    if (topLevel && !transaction.commit())
        return 0;
    return id;
}

// Stores the child and then adds a row linking it to its parent, which must already have its id. A
// child with id -1 is inserted; one with a row gets the new parent's values and is written back.
// The caller's transaction covers both steps.
bool CHIntent::addToPolymorphicTable(QSharedPointer<CDBConnection>& connection, QSharedPointer<CHIntent>& child,
                                     QString parentType, int parentId, QString memberName)
{
    if (!child)
        return false;
    bool ok = false;
    const int current = child->gi(QStringLiteral("h_id"), ok);
    int childId = 0;
    if (ok && current == -1) {
        childId = child->save_internal(connection, parentId, parentType);
    } else {
        child->addModifyMember(QStringLiteral("attachable_id"), parentId);
        child->addModifyMember(QStringLiteral("attachable_type"), parentType);
        childId = child->update_internal(connection, true, false);
    }
    if (childId <= 0)
        return false;
    // The table name is part of the text because it cannot be bound. child_name holds the member
    // name, which tells apart two members that contain the same class.
    return executeStatement(
        connection,
        QStringLiteral("INSERT INTO %1 (parent_id,child_id,child_type,child_name) VALUES(?,?,?,?)")
            .arg(linkTable(parentType)),
        QVariantList{static_cast<qlonglong>(parentId), static_cast<qlonglong>(childId), child->getName(), memberName},
        false);
}

// Writes the record back or, with write false, reloads it from its row. With an id of -1 there is
// no row: a write becomes a first save without a parent, and a reload returns 0.
int CHIntent::update(bool write)
{
    if (!checkActiveRecordCompliant())
        return 0;
    bool ok = false;
    const int id = gi(QStringLiteral("h_id"), ok);
    if (!ok || id != -1) {
        CDBConnectionPool* pool = CDBConnectionPool::getInstance();
        QSharedPointer<CDBConnection> connection = pool->popDBConnection();
        const int result = update_internal(connection, write, true);
        pool->pushDBConnection(connection, false);
        return result;
    }
    return write ? save(-1, QString(QLatin1String(""))) : 0;
}

// With write false, overwrites the members from the row and loads the children recursively; with
// write true, stores the members and then brings the stored children in line with those in memory.
// ownTransaction is for the outermost write only, since nested writes already run inside the
// transaction of their caller. Returns 0 when the row cannot be read or written.
int CHIntent::update_internal(QSharedPointer<CDBConnection>& connection, bool write, bool ownTransaction)
{
    bool ok = false;
    const int id = gi(QStringLiteral("h_id"), ok);

    if (!write) {
        CDBStatement* statement = connection->createStatement(
            QStringLiteral("SELECT * FROM %1 WHERE h_id_h_LONGLONG  = ?").arg(quoted(getName())));
        if (!statement)
            return 0;
        if (!statement->bindInt64(1, id) || !statement->execute()) {
            statement->printStatusMsg(QString(QLatin1String("")));
            connection->deleteStatement(&statement);
            return 0;
        }
        if (statement->getStatus() != SQLITE_ROW) {
            connection->deleteStatement(&statement);
            return 0;
        }
        for (int i = 0; i < statement->numColumns(); ++i) {
            QString member;
            QString tag;
            // A column name carries its type after the member name: h_id_h_LONGLONG splits into
            // h_id and LONGLONG. Columns without a tag or without a matching member are ignored.
            if (!splitAtTag(statement->columnName(i), member, tag) || !hasMember(member))
                continue;
            bool read = false;
            const QString text = statement->getText(i, read);
            const QString t = tag.trimmed().toUpper();
            if (t == QLatin1String("LONGLONG")) {
                addModifyMember(member, statement->getInt64(i, read));
            } else if (t == QLatin1String("DOUBLE")) {
                addModifyMember(member, statement->getDouble(i, read));
            } else if (t == QLatin1String("BOOL")) {
                addModifyMember(member, text == QLatin1String("TRUE"));
            } else if (t == QLatin1String("STRING")) {
                addModifyMember(member, text);
            } else if (t == QLatin1String("STRINGLIST")) {
                addModifyMember(member, decodeStringList(text));
            } else if (t == QLatin1String("INTLIST")) {
                addModifyMember(member, decodeIntList(text));
            } else if (t == QLatin1String("DOUBLELIST")) {
                addModifyMember(member, decodeDoubleList(text));
            } else if (t == QLatin1String("BOOLLIST")) {
                addModifyMember(member, decodeBoolList(text));
            } else if (t == QLatin1String("HINTENT")) {
                // Only an object of the right class is made here; its contents come from the link
                // loop below. The scoped pointer deletes it at the end of this branch, so the
                // member must not depend on this address.
                QScopedPointer<CHIntent> child(CHIntent::factory(text, false));
                if (child)
                    addModifyMember(member, child.data(), false);
            } else if (t == QLatin1String("HINTENTLIST")) {
                // Starting from an empty list keeps children already in memory from appearing
                // twice when the link loop appends them.
                addModifyMember(member, HIntentList(), false);
            }
        }
        connection->deleteStatement(&statement);

        // Maps a child id to its class and member. A multi-hash is needed since ids are assigned
        // per table, so children of two classes may both have id 3.
        const QMultiHash<int, QString> links = getChildsFromPolymorphic(connection, QString(), getName(), id);
        for (auto it = links.constBegin(); it != links.constEnd(); ++it) {
            QString childClass;
            QString member;
            if (!splitAtTag(it.value(), childClass, member) || !hasMember(member))
                continue;
            HIntentMemberType kind;
            memberKind(member, kind);
            if (kind == HINTENT) {
                QSharedPointer<CHIntent> child = gh(member, ok);
                if (child) {
                    child->addModifyMember(QStringLiteral("h_id"), it.key());
                    child->update_internal(connection, false, false);
                }
            } else if (kind == HINTENTLIST) {
                QScopedPointer<CHIntent> child(CHIntent::factory(childClass, false));
                if (!child || child->getName() != childClass)
                    return 0;
                child->addModifyMember(QStringLiteral("h_id"), it.key());
                // The child has to be complete before append(), because this pointer is deleted
                // with its scope and is out of reach afterwards.
                child->update_internal(connection, false, false);
                append(member, child.data(), false);
            }
        }
        return id;
    }

    CDBTransaction transaction(*this, connection, true);
    if (ownTransaction && !transaction.begin())
        return 0;
    addModifyMember(QStringLiteral("update_at"), timeStamp());

    QStringList names;
    QStringList assignments;
    for (const QString& name : getMemberList()) {
        if (name == QLatin1String("h_id"))
            continue;
        HIntentMemberType kind;
        if (!memberKind(name, kind))
            continue;
        if (kind == HINTENT && !gh(name, ok))
            continue;  // no value to write
        names << name;
        assignments << quoted(makeColumnName(name, nullptr)) + QStringLiteral("=?%1").arg(names.size());
    }
    // The id takes the number after the last member: with three members, they use ?1 to ?3 and the
    // id uses ?4.
    CDBStatement* statement =
        connection->createStatement(QStringLiteral("UPDATE %1 SET %2 WHERE h_id_h_LONGLONG=?%3")
                                        .arg(quoted(getName()), assignments.join(QLatin1Char(',')))
                                        .arg(names.size() + 1));
    if (!statement)
        return 0;
    bool bound = true;
    for (int i = 0; i < names.size() && bound; ++i)
        bound = bindValue(names.at(i), i + 1, statement, nullptr);
    if (bound)
        bound = statement->bindInt64(names.size() + 1, id);
    if (!bound || !statement->execute()) {
        statement->printStatusMsg(getName());
        connection->deleteStatement(&statement);
        return 0;
    }
    connection->deleteStatement(&statement);
    // Writing back a row that is gone must not pass for success.
    if (sqlite3_changes(connection->getDatabaseHandle()) == 0) {
        std::printf("%s Error :: no stored row %d to write back\n", getName().toLatin1().constData(), id);
        std::fflush(stdout);
        // The tree goes back unsaved, as after a remove, so the next save inserts it.
        m_rowGone = true;
        return 0;
    }

    bool childrenOk = true;
    for (const QString& name : getMemberList()) {
        HIntentMemberType kind;
        if (!memberKind(name, kind) || (kind != HINTENT && kind != HINTENTLIST))
            continue;
        HIntentList children;
        if (kind == HINTENT) {
            QSharedPointer<CHIntent> child = gh(name, ok);
            if (!child)
                continue;
            children << child;
        } else {
            children = ghl(name, ok);
        }
        // links starts as what the database holds for this member, and each child still in memory
        // removes its entry; what remains was taken out of the tree. With stored children 4 and 5
        // and a list of 5 and one unsaved child, the unsaved one is inserted, 5 is updated and 4
        // is deleted.
        QMultiHash<int, QString> links = getChildsFromPolymorphic(connection, name, getName(), id);
        for (QSharedPointer<CHIntent>& child : children) {
            if (!child)
                continue;
            bool hasId = false;
            const int childId = child->gi(QStringLiteral("h_id"), hasId);
            const QString key = linkKey(child->getName(), name);
            bool done = true;
            if (hasId && childId == -1) {
                done = addToPolymorphicTable(connection, child, getName(), id, name);
            } else if (hasId && links.contains(childId, key)) {
                done = child->update_internal(connection, true, false) != 0;
                links.remove(childId, key);
            } else if (hasId) {
                done = addToPolymorphicTable(connection, child, getName(), id, name);
            }
            if (!done)
                childrenOk = false;
            if (!childrenOk && ownTransaction)
                return 0;
        }
        for (auto it = links.constBegin(); it != links.constEnd(); ++it) {
            QString childType;
            QString childName;
            splitAtTag(it.value(), childType, childName);
            if (!deleteChild(connection, it.key(), childType, childName, id, getName())) {
                childrenOk = false;
                if (ownTransaction)
                    return 0;
            }
        }
    }
    // The commit comes last, so the row and its children become permanent together.
    if (ownTransaction && !transaction.commit())
        return 0;
    return id;
}
