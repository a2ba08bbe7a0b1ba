// Small pieces shared by the record persistence: identifier quoting, time
// stamps, the value-list encodings of the columns, and binding of values.
#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

class CDBStatement;

namespace oxudb {

// Separator of list elements in a column.
inline const QString kListSeparator = QStringLiteral("|$|");
inline const QString kColumnSeparator = QStringLiteral("_h_");
inline const QString kKeyColumn = QStringLiteral("h_id_h_LONGLONG");

// [A-Za-z_][A-Za-z0-9_]*
bool plainIdentifier(const QString& name);
// A name read from the database that may be used as a table: a registered
// class name or a plain identifier.
bool acceptedTableName(const QString& name);
// The identifier in double quotes (inner quotes doubled), so no name can
// change the statement around it.
QString quoted(const QString& name);
// The record's link table, quoted.
QString linkTable(const QString& className);

// Local time in the stored pattern "MMM-dd-yyyy hh:mm:ss:zzz ap".
QString timeStamp();

// Binds values to the positional parameters 1..n: integers as 64-bit
// integers, everything else as UTF-8 text. False at the first failed bind.
bool bindAll(CDBStatement* statement, const QVariantList& values);
bool bindTexts(CDBStatement* statement, const QStringList& values);

// The list kinds read back from their column text (empty text: empty list;
// parts that do not read give 0).
QStringList decodeStringList(const QString& text);
QList<long long> decodeIntList(const QString& text);
QList<double> decodeDoubleList(const QString& text);
QList<bool> decodeBoolList(const QString& text);

// Split a name at the first "_h_"; false when it has none.
bool splitAtTag(const QString& name, QString& left, QString& right);

// Prints one line on standard output (the database layer's diagnostics).
void printLine(const QString& text);

}  // namespace oxudb
