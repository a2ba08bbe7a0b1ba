/*
 * Helper functions for building SQL names, binding values and reading list columns back. Names go
 * through a check or through quoting before they become part of a statement, values are bound by
 * position, and list texts are cut at kListSeparator and converted part by part. The functions
 * keep no state between calls.
 */
#include "intent/db/dbhelpers.h"

#include "intent/db/dbstatement.h"
#include "intent/hintent.h"
#include "intent/hintentconvert.h"

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>
#include <cstdio>

namespace oxudb {

bool plainIdentifier(const QString& name)
{
    static const QRegularExpression re(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    return re.match(name).hasMatch();
}

// A registered class name passes even when it is not a plain identifier, so the result still needs
// quoted() before it enters a statement.
bool acceptedTableName(const QString& name)
{
    return !name.isEmpty() && (CHIntent::isClassRegistered(name) || plainIdentifier(name));
}

// For example a"b becomes "a""b".
QString quoted(const QString& name)
{
    QString inner = name;
    inner.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + inner + QLatin1Char('"');
}

QString linkTable(const QString& className)
{
    // The suffix is added before quoting so that it lies inside the quotes: Item gives
    // "Item_polymorphic".
    return quoted(className + QStringLiteral("_polymorphic"));
}

// Month names and the am/pm text follow the default locale, and because the month comes first the
// stamps do not sort by time as text.
QString timeStamp()
{
    return QLocale().toString(QDateTime::currentDateTime(), QStringLiteral("MMM-dd-yyyy hh:mm:ss:zzz ap"));
}

// SQLite counts parameters from 1, the list from 0, hence i + 1. Types not listed in the switch
// are bound as text, so a bool arrives as "true" and not as 1.
bool bindAll(CDBStatement* statement, const QVariantList& values)
{
    for (int i = 0; i < values.size(); ++i) {
        const QVariant& v = values.at(i);
        bool bound = false;
        switch (v.userType()) {
        case QMetaType::Int:
        case QMetaType::LongLong:
        case QMetaType::UInt:
            bound = statement->bindInt64(i + 1, v.toLongLong());
            break;
        case QMetaType::Double:
            bound = statement->bindDouble(i + 1, v.toDouble());
            break;
        default:
            bound = statement->bindString(i + 1, v.toString());
            break;
        }
        if (!bound)
            return false;
    }
    return true;
}

bool bindTexts(CDBStatement* statement, const QStringList& values)
{
    for (int i = 0; i < values.size(); ++i)
        if (!statement->bindString(i + 1, values.at(i)))
            return false;
    return true;
}

// For h_id_h_LONGLONG the tag is found at 4, giving h_id and LONGLONG. Without a tag the outputs
// are left alone.
bool splitAtTag(const QString& name, QString& left, QString& right)
{
    const int at = name.indexOf(kColumnSeparator);
    if (at < 0)
        return false;
    left = name.left(at);
    right = name.mid(at + kColumnSeparator.size());
    return true;
}

void printLine(const QString& text)
{
    std::printf("%s\n", text.toLatin1().constData());
    std::fflush(stdout);
}

namespace {

template <typename T, typename F>
QList<T> splitList(const QString& text, F convert)
{
    QList<T> out;
    // Splitting an empty text would give one empty part, and so a list with one element instead of
    // none.
    if (text.isEmpty())
        return out;
    // Empty parts are kept, so the elements hold their positions: 1|$||$|3 gives three.
    for (const QString& part : text.split(kListSeparator))
        out.append(convert(part));
    return out;
}

}  // namespace

// A list holding just one empty string has the same text as an empty list and comes back empty.
QStringList decodeStringList(const QString& text)
{
    return text.isEmpty() ? QStringList() : text.split(kListSeparator);
}

QList<long long> decodeIntList(const QString& text)
{
    return splitList<long long>(text, [](const QString& p) { return hintentconv::textToInteger(p); });
}

QList<double> decodeDoubleList(const QString& text)
{
    return splitList<double>(text, [](const QString& p) { return hintentconv::textToDouble(p); });
}

// Any number other than 0 counts as true.
QList<bool> decodeBoolList(const QString& text)
{
    return splitList<bool>(text, [](const QString& p) { return hintentconv::textToInteger(p) != 0; });
}

}  // namespace oxudb
