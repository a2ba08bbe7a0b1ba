// How the migration reads a table of an older version by the columns it has
// and writes the records into the tables of the current schema, with
// statements of its own (it must not depend on the registered classes, whose
// members may differ from the old columns).
#include "intent/migration/migrationsequence.h"

#include "common/src/global.h"
#include "common/src/logger.h"
#include "intent/db/dbconnection.h"
#include "intent/db/dbhelpers.h"
#include "intent/db/dbstatement.h"
#include "intent/hintent.h"
#include "intent/hintentconvert.h"
#include "intent/migration/migrationfiles.h"

#define MIGRATION_LOG(level, message) OXU_LOG_TAG(level, "../common/src/migrationsequence", message)

using namespace oxudb;

typedef QList<QSharedPointer<CHIntent> > HIntentList;

namespace {

// The search list of kindOfTag(). A kind left out here would have its columns skipped when a table
// is read, without a log entry, so a new kind needs an entry here as well as a case in each switch
// below.
const HIntentMemberType kAllKinds[] = {BOOL,   LONGLONG,    DOUBLE,  STRING,     STRINGLIST,
                                       HINTENT, HINTENTLIST, INTLIST, DOUBLELIST, BOOLLIST};

// Compares the tag exactly, so a caller that wants to accept other spellings must normalise it
// first, as createTableStructure() does. On false, kind is left unset and must not be read.
bool kindOfTag(const QString& tag, HIntentMemberType& kind)
{
    for (HIntentMemberType k : kAllKinds) {
        if (CHIntent::kindTag(k) == tag) {
            kind = k;
            return true;
        }
    }
    return false;
}

// The default decides the member's kind: the type of the value passed is what memberKind() reports
// later, hence 0LL rather than 0. A column the previous database lacks ends up in the new row with
// this value.
void addDefault(CHIntent& record, const QString& name, HIntentMemberType kind)
{
    switch (kind) {
    case BOOL: record.amm(name, false); break;
    case LONGLONG: record.amm(name, 0LL); break;
    case DOUBLE: record.amm(name, 0.0); break;
    case STRING: record.amm(name, QString(QLatin1String(""))); break;
    case STRINGLIST: record.amm(name, QStringList()); break;
    // An empty object rather than a null pointer, which keeps the member's kind while isChild()
    // can still tell that no child was read.
    case HINTENT: record.amm(name, QSharedPointer<CHIntent>(new CHIntent()), false); break;
    case HINTENTLIST: record.amm(name, HIntentList(), false); break;
    case INTLIST: record.amm(name, QList<long long>()); break;
    case DOUBLELIST: record.amm(name, QList<double>()); break;
    case BOOLLIST: record.amm(name, QList<bool>()); break;
    }
}

// A child member's value stands for a child only when it holds one with
// members; the empty default of a structure is no child.
bool isChild(const QSharedPointer<CHIntent>& child)
{
    return child && !child->getMemberList().isEmpty();
}

}  // namespace

// The reverse of splitAtTag(): joins the member, the separator and the tag of the kind the record
// holds now. Changing a member's kind therefore changes the column an INSERT names. A null record
// or an unknown member gives a null string.
QString CMigrationSequence::makeColumnName(QSharedPointer<CHIntent> record, QString member)
{
    HIntentMemberType kind;
    if (!record || !record->memberKind(member, kind))
        return QString();
    return member + kColumnSeparator + CHIntent::kindTag(kind);
}

// Answers from what was stored earlier and does not query the database. An unknown class gives
// null, which populatePolyMorphicInfo() uses to refuse a child type.
QSharedPointer<CHIntent> CMigrationSequence::getStructure(QString className)
{
    return m_structures.value(className);
}

QSharedPointer<CHIntent> CMigrationSequence::createTableStructure(QString table,
                                                                  QSharedPointer<CDBConnection> connection)
{
    // SQLite cannot bind an identifier as a parameter, so the table name goes into the text and
    // has to be quoted. A null connection yields a null statement and takes the same exit as a
    // missing table.
    CDBStatement* statement =
        connection ? connection->createStatement(QStringLiteral("pragma table_info( %1 )").arg(quoted(table)))
                   : nullptr;
    if (!statement || !statement->execute() || statement->numColumns() == 0) {
        if (statement)
            connection->deleteStatement(&statement);
        MIGRATION_LOG(LOG_ERROR, QStringLiteral("ERROR :: Table %1 does not exist.").arg(table));
        return QSharedPointer<CHIntent>();
    }
    QSharedPointer<CHIntent> structure(new CHIntent());
    // execute() already stands on the first row, so the row is read before nextRow() is called; a
    // plain while loop would lose the first column of the table.
    do {
        for (int i = 0; i < statement->numColumns(); ++i) {
            if (statement->columnName(i) != QLatin1String("name"))
                continue;
            bool ok = false;
            QString member;
            QString tag;
            HIntentMemberType kind;
            // The tag is trimmed and upper-cased here, so a column with a lower-case tag still
            // gives the record a member. populateData() does not normalise, so that member keeps
            // its default.
            if (splitAtTag(statement->getText(i, ok), member, tag) && kindOfTag(tag.trimmed().toUpper(), kind))
                addDefault(*structure, member, kind);
        }
    } while (statement->nextRow());
    connection->deleteStatement(&statement);
    return structure;
}

// Each id gets its own clone of the structure, so records share no values. populateData() has to
// come first because it fills the h_id that populatePolyMorphicInfo() searches by. A row that
// cannot be read is left out, while a record whose link table cannot be read is still appended,
// without children.
void CMigrationSequence::populateDataFromDB(QString table, QSharedPointer<CHIntent> structure,
                                            QSharedPointer<CDBConnection>& connection,
                                            QList<QSharedPointer<CHIntent> >& records)
{
    if (!structure)
        return;
    for (long long id : getallIds(table, connection)) {
        QSharedPointer<CHIntent> record(structure->clone());
        if (!populateData(table, record, connection, static_cast<int>(id)))
            continue;
        populatePolyMorphicInfo(table, record, connection);
        records.append(record);
    }
}

// Fills the members the record already has and adds none. With id -1 the whole table is read into
// this one record, each row overwriting the one before, so the last row's values remain. A result
// without columns leaves the defaults in place and still returns true; false means the statement
// itself failed.
bool CMigrationSequence::populateData(QString table, QSharedPointer<CHIntent> record,
                                      QSharedPointer<CDBConnection> connection, int id)
{
    if (!record || !connection)
        return false;
    const bool whole = id == -1;
    CDBStatement* statement = connection->createStatement(
        whole ? QStringLiteral("select * from %1").arg(quoted(table))
              : QStringLiteral("select * from %1 where %2 = ?").arg(quoted(table), quoted(kKeyColumn)));
    if (!statement || (!whole && !statement->bindInt64(1, id)) || !statement->execute()) {
        if (statement)
            connection->deleteStatement(&statement);
        MIGRATION_LOG(LOG_ERROR, QStringLiteral("ERROR :: Table %1 does not exist.").arg(table));
        return false;
    }
    if (statement->numColumns() > 0) {
        do {
            for (int i = 0; i < statement->numColumns(); ++i) {
                QString member;
                QString tag;
                HIntentMemberType kind;
                // Only the exact tag fills a member: the structure took it in any case.
                if (!splitAtTag(statement->columnName(i), member, tag) || !record->hasMember(member)
                    || !kindOfTag(tag, kind))
                    continue;
                bool ok = false;
                const QString text = statement->getText(i, ok);
                switch (kind) {
                case LONGLONG: record->amm(member, statement->getInt64(i, ok)); break;
                case DOUBLE: record->amm(member, statement->getDouble(i, ok)); break;
                // Only the exact text "TRUE", which bindValue() writes, counts as true; "true" or
                // "1" gives false.
                case BOOL: record->amm(member, text == QLatin1String("TRUE")); break;
                case STRING: record->amm(member, text); break;
                case STRINGLIST: record->amm(member, decodeStringList(text)); break;
                case INTLIST: record->amm(member, decodeIntList(text)); break;
                case DOUBLELIST: record->amm(member, decodeDoubleList(text)); break;
                case BOOLLIST: record->amm(member, decodeBoolList(text)); break;
                // Starts from an empty list, since populatePolyMorphicInfo() appends the children
                // one by one.
                case HINTENTLIST: record->amm(member, HIntentList(), false); break;
                case HINTENT: break;  // children come from the link table
                }
            }
        } while (statement->nextRow());
    }
    connection->deleteStatement(&statement);
    return true;
}

// Finds the children through the parent's link table: each row gives the child's id, its class and
// the parent's member that holds it. The record's h_id must be filled already. Only direct
// children are attached, as a child's own link rows are not followed.
bool CMigrationSequence::populatePolyMorphicInfo(QString table, QSharedPointer<CHIntent> record,
                                                 QSharedPointer<CDBConnection> connection)
{
    if (!record || !connection)
        return false;
    bool ok = false;
    const int id = record->gi(QStringLiteral("h_id"), ok);
    CDBStatement* statement =
        connection->createStatement(QStringLiteral("select * from %1 where parent_id = ?").arg(linkTable(table)));
    if (!statement || !statement->bindInt64(1, id) || !statement->execute()) {
        if (statement)
            connection->deleteStatement(&statement);
        MIGRATION_LOG(LOG_ERROR, QStringLiteral("ERROR :: Table %1 does not exist.").arg(table));
        return false;
    }
    struct Link {
        int childId;
        QString childType;
        QString childName;
    };
    // The links are collected first so that this statement is finished and released before
    // populateData() opens others on the same connection.
    QList<Link> links;
    if (statement->numColumns() > 0) {
        do {
            // Starts afresh for each row, so a column missing from the link table gives 0 or an
            // empty text instead of the previous row's value.
            Link link{0, QString(), QString()};
            for (int i = 0; i < statement->numColumns(); ++i) {
                const QString column = statement->columnName(i);
                if (column == QLatin1String("child_id"))
                    link.childId = statement->getInt(i, ok);
                else if (column == QLatin1String("child_type"))
                    link.childType = statement->getText(i, ok);
                else if (column == QLatin1String("child_name"))
                    link.childName = statement->getText(i, ok);
            }
            links.append(link);
        } while (statement->nextRow());
    }
    connection->deleteStatement(&statement);

    for (const Link& link : links) {
        // Only a kept structure names a table: the link row's text never does.
        QSharedPointer<CHIntent> structure = getStructure(link.childType);
        if (!structure)
            continue;
        QSharedPointer<CHIntent> child(structure->clone());
        populateData(link.childType, child, connection, link.childId);
        HIntentMemberType kind;
        // A link naming a member the parent's structure does not have is dropped, as is one whose
        // member is of a plain kind.
        if (!record->memberKind(link.childName, kind))
            continue;
        // A single child replaces what the member held, so with two links to the same member the
        // later row stays; a list member keeps both.
        if (kind == HINTENT)
            record->amm(link.childName, child, true);
        else if (kind == HINTENTLIST)
            record->append(link.childName, child, true);
    }
    return true;
}

// Reads a table's columns once per class and returns the shared structure, which callers must
// clone before filling. The class name alone is the key, so one object must keep to one target
// schema. A failed read is not stored, so the next call tries again.
QSharedPointer<CHIntent> CMigrationSequence::targetStructure(const QString& className,
                                                             QSharedPointer<CDBConnection>& connection)
{
    QSharedPointer<CHIntent> structure = m_targetStructures.value(className);
    if (structure)
        return structure;
    structure = createTableStructure(className, connection);
    if (!structure)
        return structure;
    // The name must be set before the structure is cloned: insertRecord() takes the table to write
    // from the record's name.
    structure->setName(className);
    m_targetStructures.insert(className, structure);
    return structure;
}

// Starts from the target table's defaults and copies the members that both sides have with the
// same kind. A text member "port" of the old table that is a LONGLONG in the new one thus stays 0
// instead of being converted. Children are copied recursively, and one that cannot be copied makes
// the whole result null, so no record is passed on with part of its children. The record's name
// must be that of its table.
QSharedPointer<CHIntent> CMigrationSequence::copyToNewStructure(QSharedPointer<CHIntent> record,
                                                                QSharedPointer<CDBConnection> connection)
{
    if (!record)
        return QSharedPointer<CHIntent>();
    // Built from the target table's columns: an insert naming a column the
    // new table lacks would fail the whole migration.
    QSharedPointer<CHIntent> structure = targetStructure(record->getName(), connection);
    if (!structure)
        return structure;
    QSharedPointer<CHIntent> counterpart(structure->clone());
    counterpart->enableActiveRecord();
    const QStringList members = counterpart->getMemberList();
    for (const QString& name : members) {
        HIntentMemberType kind;
        HIntentMemberType oldKind;
        if (!record->memberKind(name, oldKind) || !counterpart->memberKind(name, kind) || kind != oldKind)
            continue;
        bool ok = false;
        switch (kind) {
        // An h_id is copied like other members, so the reset to -1 that addToPolymorphicTable()
        // insists on has to be done before this copy.
        case LONGLONG: counterpart->amm(name, record->gll(name, ok)); break;
        case BOOL: counterpart->amm(name, record->gb(name, ok)); break;
        case DOUBLE: counterpart->amm(name, record->gd(name, ok)); break;
        case STRING: counterpart->amm(name, record->gs(name, ok)); break;
        case STRINGLIST: counterpart->amm(name, record->gsl(name, ok)); break;
        case INTLIST: counterpart->amm(name, record->gil(name, ok)); break;
        case DOUBLELIST: counterpart->amm(name, record->gdl(name, ok)); break;
        case BOOLLIST: counterpart->amm(name, record->gbl(name, ok)); break;
        case HINTENT: {
            const QSharedPointer<CHIntent> child = record->gh(name, ok);
            // The empty default is skipped because it has no table to look up; copying it would
            // fail and take the whole record with it.
            if (!isChild(child))
                break;
            QSharedPointer<CHIntent> copy = copyToNewStructure(child, connection);
            if (!copy)
                return QSharedPointer<CHIntent>();
            counterpart->amm(name, copy, true);
            break;
        }
        case HINTENTLIST: {
            HIntentList copies;
            for (const QSharedPointer<CHIntent>& child : record->ghl(name, ok)) {
                QSharedPointer<CHIntent> copy = copyToNewStructure(child, connection);
                // A null entry in the list ends here too, since copying null returns null.
                if (!copy)
                    return QSharedPointer<CHIntent>();
                copies.append(copy);
            }
            counterpart->amm(name, copies, true);
            break;
        }
        }
    }
    for (const QString& name : record->getMemberList()) {
        if (!counterpart->hasMember(name))
            MIGRATION_LOG(LOG_INFO, QStringLiteral("Column %1 of %2 is not in the new database; it is not migrated.")
                                        .arg(makeColumnName(record, name), record->getName()));
    }
    return counterpart;
}

// Writes each kind in the text form populateData() reads back, so the two must be changed
// together. The index counts from 1, as SQLite parameters do. False means an unknown member or a
// failed bind, and the caller then gives up the row.
bool CMigrationSequence::bindValue(QString member, int index, CDBStatement* statement,
                                   QSharedPointer<CHIntent> record)
{
    HIntentMemberType kind;
    if (!statement || !record || !record->memberKind(member, kind))
        return false;
    bool ok = false;
    QStringList parts;
    switch (kind) {
    case LONGLONG: return statement->bindInt64(index, record->gll(member, ok));
    case DOUBLE: return statement->bindDouble(index, record->gd(member, ok));
    case BOOL:
        return statement->bindString(index, record->gb(member, ok) ? QStringLiteral("TRUE") : QStringLiteral("FALSE"));
    case STRING: return statement->bindString(index, record->gs(member, ok));
    case STRINGLIST: return statement->bindString(index, record->gsl(member, ok).join(kListSeparator));
    case INTLIST:
        for (long long n : record->gil(member, ok))
            parts << QString::number(n);
        return statement->bindString(index, parts.join(kListSeparator));
    case DOUBLELIST:
        for (double d : record->gdl(member, ok))
            parts << hintentconv::doubleToText(d, 6);
        return statement->bindString(index, parts.join(kListSeparator));
    case BOOLLIST:
        // List entries are written as 1 and 0, unlike the TRUE and FALSE of a single BOOL: true,
        // false becomes "1" and "0" joined by the separator.
        for (bool b : record->gbl(member, ok))
            parts << (b ? QStringLiteral("1") : QStringLiteral("0"));
        return statement->bindString(index, parts.join(kListSeparator));
    // The column holds just the child's class name, or an empty text. The child itself becomes a
    // row of its own table, tied to this one through the link table.
    case HINTENT: {
        const QSharedPointer<CHIntent> child = record->gh(member, ok);
        return statement->bindString(index, isChild(child) ? child->getName() : QString(QLatin1String("")));
    }
    case HINTENTLIST: {
        const HIntentList children = record->ghl(member, ok);
        // One name stands for the whole list, taken from the first child; the class of each child
        // is kept in its link row.
        return statement->bindString(index, !children.isEmpty() && children.first() ? children.first()->getName()
                                                                                   : QString(QLatin1String("")));
    }
    }
    return false;
}

// A call with a parent type is part of a save already under way and must run inside its
// transaction, so it opens none. A top-level call opens one and returns the id only after a
// successful commit, so a positive result means that the record and its children are stored.
int CMigrationSequence::save(QSharedPointer<CHIntent> record, QSharedPointer<CDBConnection>& connection,
                             int parentId, QString parentType)
{
    if (!parentType.isEmpty())
        return insertRecord(record, connection, parentId, parentType);
    migrationfiles::Transaction transaction(*this, connection);
    if (!transaction.begun())
        return 0;
    const int id = insertRecord(record, connection, parentId, parentType);
    if (id <= 0 || !transaction.commit())
        return 0;
    return id;
}

// Writes the parent row, reads its new id, then writes the children, which need that id;
// addToPolymorphicTable() calls back here for each of them, to whatever depth the record has. It
// stops at the first failure and returns 0 without removing rows already written, so the caller
// must hold a transaction and undo it.
int CMigrationSequence::insertRecord(QSharedPointer<CHIntent> record, QSharedPointer<CDBConnection>& connection,
                                     int parentId, QString parentType)
{
    if (!record || !connection)
        return 0;
    // These four members become columns of the INSERT below, so each target table must have them
    // with the tags of these kinds. For a top-level record the parent type is an empty text.
    record->amm(QStringLiteral("attachable_id"), static_cast<long long>(parentId));
    record->amm(QStringLiteral("attachable_type"), parentType.isNull() ? QString(QLatin1String("")) : parentType);
    record->amm(QStringLiteral("created_at"), timeStamp());
    record->amm(QStringLiteral("update_at"), timeStamp());

    // Column names come from the old file: each is quoted, and every value is
    // bound by position, so no name can change the statement.
    QStringList names;
    QStringList columns;
    QStringList parameters;
    for (const QString& name : record->getMemberList()) {
        // Left out so that SQLite assigns a new key; the id from the previous database could
        // collide with a row already present.
        if (name == QLatin1String("h_id"))
            continue;
        names << name;
        columns << quoted(makeColumnName(record, name));
        // The size is taken after the name was added, so the first parameter is ?1. Members h_id,
        // host, port give host ?1 and port ?2, which the bind loop reaches as i + 1 with i at 0
        // and 1.
        parameters << QStringLiteral("?%1").arg(names.size());
    }
    CDBStatement* statement =
        connection->createStatement(QStringLiteral("INSERT INTO %1 (%2) VALUES(%3);")
                                        .arg(quoted(record->getName()), columns.join(QLatin1Char(',')),
                                             parameters.join(QLatin1Char(','))));
    if (!statement)
        return 0;
    bool inserted = true;
    for (int i = 0; i < names.size() && inserted; ++i)
        inserted = bindValue(names.at(i), i + 1, statement, record);
    // Runs only if every bind succeeded; otherwise a parameter left unbound would be stored as
    // NULL.
    inserted = inserted && statement->execute();
    if (!inserted)
        statement->printStatusMsg(record->getName());
    connection->deleteStatement(&statement);
    if (!inserted)
        return 0;

    // Has to run on the same connection and before the children are inserted, because SQLite keeps
    // just the latest row id per connection. If this row got 7 and a child then got 3, asking
    // afterwards would return 3.
    statement = connection->createStatement(QStringLiteral("SELECT last_insert_rowid()"));
    if (!statement)
        return 0;
    bool read = false;
    // read stays false when execute() fails, so a failed query is not mistaken for an id. Result
    // columns count from 0, unlike parameters.
    const int id = statement->execute() ? statement->getInt(0, read) : 0;
    if (!read)
        statement->printStatusMsg(record->getName());
    connection->deleteStatement(&statement);
    if (!read || id <= 0)
        return 0;
    // Marks the record as saved. Passing it on as a child afterwards is refused, because its h_id
    // is no longer -1.
    record->amm(QStringLiteral("h_id"), static_cast<long long>(id));

    for (const QString& name : record->getMemberList()) {
        HIntentMemberType kind;
        if (!record->memberKind(name, kind))
            continue;
        bool ok = false;
        if (kind == HINTENT) {
            QSharedPointer<CHIntent> child = record->gh(name, ok);
            // An empty single child is passed over as "no child", whereas the list below has no
            // such test: a null entry there makes the save fail.
            if (isChild(child) && !addToPolymorphicTable(connection, child, record->getName(), id, name))
                return 0;
        } else if (kind == HINTENTLIST) {
            HIntentList children = record->ghl(name, ok);
            for (QSharedPointer<CHIntent>& child : children)
                if (!addToPolymorphicTable(connection, child, record->getName(), id, name))
                    return 0;
        }
    }
    return id;
}

// Stores the child first, because the link row needs its new id. Child row 3 of class Disk, held
// by member "disks" of row 7 of class Server, gives the link (7, 3, Disk, disks) in Server's link
// table, while the child's own row gets attachable_id 7 and attachable_type Server.
// populatePolyMorphicInfo() reads links of this same form.
bool CMigrationSequence::addToPolymorphicTable(QSharedPointer<CDBConnection>& connection,
                                               QSharedPointer<CHIntent>& child, QString parentClass, int parentId,
                                               QString memberName)
{
    if (!child)
        return false;
    bool ok = false;
    if (child->gi(QStringLiteral("h_id"), ok) != -1 || !ok)
        return false;  // every id was reset before the transfer: a saved child is out of place
    const int childId = insertRecord(child, connection, parentId, parentClass);
    if (childId <= 0)
        return false;
    migrationfiles::Statement link(connection,
                                   QStringLiteral("INSERT INTO %1 (parent_id,child_id,child_type,child_name) "
                                                  "VALUES(?,?,?,?)")
                                       .arg(linkTable(parentClass)));
    // The values must follow the column order of the INSERT. If this fails the child row is
    // already written, so false has to reach the holder of the transaction.
    return link.run({static_cast<qlonglong>(parentId), static_cast<qlonglong>(childId), child->getName(), memberName});
}
