// JSON form of a record: read with JsonCpp, written as compact text by hand.
#include "intent/hintent.h"

#include "intent/hintentconvert.h"

#include <json/json.h>

#include <cmath>
#include <exception>
#include <memory>

namespace {

// The number's own text from the document, which the reader keeps offsets for.
struct JsonSource {
    const char* begin = nullptr;
    size_t size = 0;
};

// Set by toHIntentFromJson for the length of one conversion and null at other times. It points
// into that call's stack frame and byte buffer, so it must be put back before the call ends. Being
// per thread, it keeps conversions running side by side from cutting numbers out of each other's
// text.
thread_local const JsonSource* t_source = nullptr;

// JsonCpp's offsets count bytes from the start of the parsed text. In {"a":1.50} the number has
// start 5 and limit 9, so the slice is "1.50", zero included, where the value alone would give
// 1.5.
QString numberText(const Json::Value& value)
{
    if (t_source) {
        const ptrdiff_t start = value.getOffsetStart();
        const ptrdiff_t limit = value.getOffsetLimit();
        // A value made in code has both offsets at 0, fails limit > start and goes on to the forms
        // below. The last test keeps the slice inside the buffer.
        if (start >= 0 && limit > start && static_cast<size_t>(limit) <= t_source->size)
            return QString::fromLatin1(t_source->begin + start, static_cast<int>(limit - start));
    }
    // A value built in code rather than parsed: its own text form.
    if (value.isInt64())
        return QString::number(static_cast<qlonglong>(value.asInt64()));
    // Reached by whole numbers above the signed 64-bit range; smaller ones, negatives included,
    // were taken by the test before.
    if (value.isUInt64())
        return QString::number(static_cast<qulonglong>(value.asUInt64()));
    // 17 significant digits tell any two doubles apart, so 0.1 becomes 0.10000000000000001 and
    // reads back as the same double.
    return hintentconv::doubleToText(value.asDouble(), 17);
}

// A number is an integer of the record's range when its text has no fraction,
// exponent or inner sign and lies within -2147483639..4294967289.
bool integerInRange(const QString& text, long long& out)
{
    if (text.isEmpty())
        return false;
    // The spelling decides, not the value: "2.0" and "1e3" are whole numbers but are refused here,
    // so the reader stores them as doubles.
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('.') || c == QLatin1Char('e') || c == QLatin1Char('E') || c == QLatin1Char('+'))
            return false;
        if (c == QLatin1Char('-') && i > 0)
            return false;
    }
    bool ok = false;
    const long long v = text.toLongLong(&ok, 10);
    // ok is false for text beyond 64 bits. The bounds are inclusive: 4294967289 is still an
    // integer, 4294967290 is stored as a double.
    if (!ok || v < -2147483639LL || v > 4294967289LL)
        return false;
    out = v;
    return true;
}

QString utf8(const Json::Value& value)
{
    const char* b = nullptr;
    const char* e = nullptr;
    if (!value.getString(&b, &e) || !b)
        return QString::fromUtf8("");
    // Cut at an embedded zero character.
    return QString::fromUtf8(b);
}

// Outside text above this size is refused: JsonCpp's tree of a document
// takes many times its text, and no page or file the program reads comes near.
constexpr int kMaxJsonBytes = 16 * 1024 * 1024;

// Carries a depth refusal up through all the nested calls at once. It does not derive from
// std::exception, so the handler in toHIntentFromJson would not take it; the outermost
// toHIntentFromJsonObject does.
struct TooDeep {};

QString writtenDouble(double d)
{
    // Infinities and NaN are caught before formatting, which would spell them as words that JSON
    // does not know. Finite values keep six significant digits: 3.14159265 gives 3.14159 and
    // 1234567 gives 1.23457e+06.
    if (!std::isfinite(d))
        return QStringLiteral("null");  // no JSON form for these
    return hintentconv::doubleToText(d, 6);
}

// The whole string, zero characters included.
QString wholeUtf8(const Json::Value& value)
{
    const char* b = nullptr;
    const char* e = nullptr;
    if (!value.getString(&b, &e) || !b)
        return QString();
    return QString::fromUtf8(b, static_cast<int>(e - b));
}

// A value in compact JSON exactly as it was read: numbers in their own text,
// strings whole, arrays and objects of any shape.
QString exactJson(const Json::Value& value)
{
    // Recurses into arrays and objects. Numbers come from numberText, so this must run while
    // t_source is still set. Members of an object come out in JsonCpp's own key order:
    // {"b":1,"a":2} gives {"a":2,"b":1}.
    switch (value.type()) {
    case Json::nullValue: return QStringLiteral("null");
    case Json::intValue:
    case Json::uintValue:
    case Json::realValue: return numberText(value);
    case Json::stringValue:
        return QLatin1Char('"') + CHIntent::removeJSONSpecialCharacters(wholeUtf8(value)) + QLatin1Char('"');
    case Json::booleanValue: return value.asBool() ? QStringLiteral("true") : QStringLiteral("false");
    case Json::arrayValue: {
        QStringList parts;
        for (Json::ArrayIndex i = 0; i < value.size(); ++i)
            parts << exactJson(value[i]);
        return QLatin1Char('[') + parts.join(QLatin1Char(',')) + QLatin1Char(']');
    }
    case Json::objectValue: {
        QStringList parts;
        for (Json::Value::const_iterator it = value.begin(); it != value.end(); ++it) {
            const std::string key = it.name();
            parts << QLatin1Char('"') +
                         CHIntent::removeJSONSpecialCharacters(QString::fromUtf8(key.data(), static_cast<int>(key.size()))) +
                         QStringLiteral("\":") + exactJson(*it);
        }
        return QLatin1Char('{') + parts.join(QLatin1Char(',')) + QLatin1Char('}');
    }
    }
    return QStringLiteral("null");
}

// Two texts would not come back as read: one with a zero character, which utf8 cuts, and the word
// null in any case, which valueJson writes without quotes.
bool heldExactly(const QString& text)
{
    return !text.contains(QChar(0)) && text.compare(QLatin1String("null"), Qt::CaseInsensitive) != 0;
}

// Whether the kind the reader gives an array keeps every element as it was:
// texts only, or records only.
bool arrayHeldExactly(const Json::Value& array)
{
    // An empty array leaves both flags true and is indeed written back as []. [1,2] clears both,
    // because the reader turns its numbers into texts and would write ["1","2"]. Records inside an
    // array need no closer look, as each keeps the read forms of its own members.
    bool texts = true, records = true;
    for (Json::ArrayIndex i = 0; i < array.size(); ++i) {
        const Json::Value& e = array[i];
        texts = texts && e.isString() && !wholeUtf8(e).contains(QChar(0));
        records = records && e.isObject();
    }
    return texts || records;
}

// Whether a member as stored by the reader writes back as it was read. Only a
// number is written out to compare: the check runs for every member read.
bool memberHeldExactly(const Json::Value& v, const CHIntent& record, const QString& member)
{
    // 42 is written as 42 and passes; 1.50 is stored as 1.5 and fails, so its text is kept. A JSON
    // null also passes: it is stored as the text "null", which valueJson writes bare.
    switch (v.type()) {
    case Json::intValue:
    case Json::uintValue:
    case Json::realValue: return numberText(v) == record.memberJson(member);
    case Json::stringValue: return heldExactly(wholeUtf8(v));
    case Json::arrayValue: return arrayHeldExactly(v);
    default: return true;
    }
}

}  // namespace

// Must be called after the member is stored, because memberJson records what the stored value
// writes now. generateJson compares against that text later, so a value that has since come to
// write something else no longer uses the exact form.
void CHIntent::noteReadForm(const QString& name, const QString& exact)
{
    m_readForms.insert(name, ReadForm{memberJson(name), exact});
}

// Parses, then converts the tree while the bytes it came from are still alive. Empty or oversized
// text, a parse error, a root that is not an object and an empty root object all give a null
// pointer, as does a standard exception on the way.
QSharedPointer<CHIntent> CHIntent::toHIntentFromJson(QString json)
{
    if (json.isEmpty())
        return QSharedPointer<CHIntent>();
    // The limit counts the UTF-8 bytes handed to the parser, not QString characters. The array
    // must also outlive the conversion, since numberText slices it.
    const QByteArray bytes = json.toUtf8();
    if (bytes.size() > kMaxJsonBytes)
        return QSharedPointer<CHIntent>();
    try {
        Json::CharReaderBuilder builder;
        // The classic reader's features: comments allowed, any root, no
        // trailing commas, text after the root not examined.
        builder["collectComments"] = true;
        builder["allowComments"] = true;
        builder["allowTrailingCommas"] = false;
        builder["strictRoot"] = false;
        builder["allowDroppedNullPlaceholders"] = false;
        builder["allowNumericKeys"] = false;
        builder["allowSingleQuotes"] = false;
        builder["failIfExtra"] = false;
        builder["rejectDupKeys"] = false;
        builder["allowSpecialFloats"] = false;
        // JsonCpp throws when nesting passes this limit, and the handler at the end of this
        // function turns that into a null result.
        builder["stackLimit"] = hintentconv::kMaxNesting;  // its default, made explicit
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        Json::Value root;
        std::string errors;
        if (!reader->parse(bytes.constData(), bytes.constData() + bytes.size(), &root, &errors))
            return QSharedPointer<CHIntent>();
        // The refusal of {} holds for the root alone; a nested {} becomes an empty record.
        if (!root.isObject() || root.empty())
            return QSharedPointer<CHIntent>();
        JsonSource source{bytes.constData(), static_cast<size_t>(bytes.size())};
        const JsonSource* previous = t_source;
        // The former pointer is put back on the normal path and on an exception alike. Otherwise
        // numberText would later read through a pointer to a struct that is gone.
        t_source = &source;
        QSharedPointer<CHIntent> result;
        try {
            result = toHIntentFromJsonObject(root, QStringLiteral("anonymous"));
        } catch (...) {
            t_source = previous;
            throw;
        }
        t_source = previous;
        return result;
    } catch (const std::exception&) {
        return QSharedPointer<CHIntent>();
    }
}

// Called for the root and again by recordOfObject for each nested object, so the guard counts
// object levels. Level 1000 is accepted and level 1001 throws.
QSharedPointer<CHIntent> CHIntent::toHIntentFromJsonObject(const Json::Value& value, QString name)
{
    if (value.isNull() || !value.isObject())
        return QSharedPointer<CHIntent>();
    // A parsed document is bounded by the parser already; a value built in
    // code is not. Too deep a level unwinds to the outermost call.
    const hintentconv::NestingGuard nesting;
    if (nesting.tooDeep())
        throw TooDeep();
    // Only the outermost call catches, so a tree that is too deep gives no record at all instead
    // of one with a branch cut off. The guards' destructors bring the counter back down during the
    // unwinding.
    if (nesting.outermost()) {
        try {
            return recordOfObject(value, name);
        } catch (const TooDeep&) {
            return QSharedPointer<CHIntent>();
        }
    }
    return recordOfObject(value, name);
}

// Builds one record from one object, choosing the member kind from the JSON type. Nested objects
// go back through toHIntentFromJsonObject so that their depth is counted.
QSharedPointer<CHIntent> CHIntent::recordOfObject(const Json::Value& value, const QString& name)
{
    QSharedPointer<CHIntent> record(CHIntent::factory(name, true));
    for (Json::Value::const_iterator it = value.begin(); it != value.end(); ++it) {
        const std::string key = it.name();
        const QString member = QString::fromUtf8(key.data(), static_cast<int>(key.size()));
        const Json::Value& v = *it;
        // Asked before the value is stored, as afterwards the member would be there in any case. A
        // member that the new record already had gets no read form.
        const bool fresh = !record->hasMember(member);
        switch (v.type()) {
        case Json::nullValue:
            record->addModifyMember(member, QStringLiteral("null"));
            break;
        case Json::intValue:
        case Json::uintValue:
        case Json::realValue: {
            // 5 becomes an integer; 5.0 and 5000000000 become doubles. The latter would be written
            // as 5e+09, so the check at the end of the loop body keeps its own text.
            long long n = 0;
            if (integerInRange(numberText(v), n))
                record->addModifyMember(member, n);
            else
                record->addModifyMember(member, v.asDouble());
            break;
        }
        case Json::stringValue:
            record->addModifyMember(member, utf8(v));
            break;
        case Json::booleanValue:
            record->addModifyMember(member, v.asBool());
            break;
        case Json::objectValue: {
            QSharedPointer<CHIntent> child = toHIntentFromJsonObject(v, member);
            if (child)
                record->adoptMember(member, child);
            break;
        }
        case Json::arrayValue: {
            // Elements are sorted into two lists: objects into records, everything else into
            // texts. Only one of the lists is stored in the end.
            QList<QSharedPointer<CHIntent> > children;
            QStringList texts;
            for (Json::ArrayIndex i = 0; i < v.size(); ++i) {
                const Json::Value& e = v[i];
                switch (e.type()) {
                case Json::objectValue: {
                    QSharedPointer<CHIntent> child = toHIntentFromJsonObject(e, member);
                    if (child)
                        children.append(child);
                    break;
                }
                case Json::stringValue: texts.append(utf8(e)); break;
                case Json::booleanValue: texts.append(e.asBool() ? QStringLiteral("true") : QStringLiteral("false")); break;
                case Json::intValue:
                case Json::uintValue:
                case Json::realValue: {
                    long long n = 0;
                    if (integerInRange(numberText(e), n))
                        texts.append(QString::number(n));
                    else
                        texts.append(writtenDouble(e.asDouble()));
                    break;
                }
                // The empty text holds the element's place, so later texts keep their order and
                // the count used below includes it.
                default: texts.append(QString::fromUtf8("")); break;  // null, nested array
                }
            }
            // The longer list wins and a tie goes to the texts, so [] becomes an empty text list
            // and [{"a":1},"x"] keeps only "x". For such a mix the exact form still holds the
            // whole array.
            if (children.size() > texts.size())
                record->adoptMember(member, children);
            else
                record->addModifyMember(member, texts);
            break;
        }
        }
        // Only parsed text has the numbers' own forms to keep.
        if (t_source && fresh && v.type() != Json::objectValue && record->hasMember(member) &&
            !memberHeldExactly(v, *record, member))
            record->noteReadForm(member, exactJson(v));
    }
    return record;
}

QString CHIntent::removeJSONSpecialCharacters(QString text)
{
    QString out;
    out.reserve(text.size() + 8);
    for (const QChar c : text) {
        const ushort u = c.unicode();
        switch (u) {
        case '\\': out += QLatin1String("\\\\"); break;
        case '"': out += QLatin1String("\\\""); break;
        case '\n': out += QLatin1String("\\n"); break;
        case '\r': out += QLatin1String("\\r"); break;
        case '\t': out += QLatin1String("\\t"); break;
        case '\b': out += QLatin1String("\\b"); break;
        case '\f': out += QLatin1String("\\f"); break;
        default:
            // Every other control character as \u00XX, so the text stays valid JSON.
            if (u < 0x20)
                out += QStringLiteral("\\u%1").arg(u, 4, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    return out;
}

QString CHIntent::generateJson() const
{
    QString out;
    out += QLatin1Char('{');
    // A flag rather than a position, because skipped members must not leave a stray comma behind.
    bool first = true;
    for (auto it = m_members.constBegin(); it != m_members.constEnd(); ++it) {
        if (isDefaultMemberName(it.key()))
            continue;
        QString text = valueJson(it.value());
        // A null QString means that the variant has no kind a record knows. An empty text is not
        // confused with it, since that arrives as a pair of quotes.
        if (text.isNull())
            continue;
        // A value still as it was read goes back in the exact text read.
        const auto form = m_readForms.constFind(it.key());
        // For 1.50 read from a document both sides are "1.5", so "1.50" goes out. After the member
        // is set to 2 the sides differ and "2" is written.
        if (form != m_readForms.constEnd() && form->written == text)
            text = form->exact;
        if (!first)
            out += QLatin1Char(',');
        first = false;
        out += QLatin1Char('"') + removeJSONSpecialCharacters(it.key()) + QLatin1String("\":") + text;
    }
    out += QLatin1Char('}');
    return out;
}

// Gives the form made from the value and leaves the member's own read form out of it. It has to
// stay so: noteReadForm and heldExactly both compare against this text. A missing member gives a
// null QString.
QString CHIntent::memberJson(const QString& name) const
{
    const QVariant* v = pr_findMember(name);
    return v ? valueJson(*v) : QString();
}

// False only while a read form exists and the member still writes what it wrote when it was read,
// which means the document's text said something the stored value does not.
bool CHIntent::heldExactly(const QString& name) const
{
    const auto form = m_readForms.constFind(name);
    return form == m_readForms.constEnd() || form->written != memberJson(name);
}

QString CHIntent::valueJson(const QVariant& v) const
{
    HIntentMemberType kind;
    if (!kindOfVariant(v, kind))
        return QString();
    QString out;
    switch (kind) {
    case BOOL: out += v.toBool() ? QLatin1String("true") : QLatin1String("false"); break;
    case LONGLONG: out += QString::number(v.toLongLong()); break;
    case DOUBLE: out += writtenDouble(v.toDouble()); break;
    case STRING: {
        const QString s = v.toString();
        // This is how a JSON null, stored by the reader as a text, comes out as null again. Within
        // a text list the word is quoted like any other.
        if (s.compare(QLatin1String("null"), Qt::CaseInsensitive) == 0)
            out += QLatin1String("null");
        else
            out += QLatin1Char('"') + removeJSONSpecialCharacters(s) + QLatin1Char('"');
        break;
    }
    case STRINGLIST: {
        QStringList parts;
        for (const QString& s : v.toStringList())
            parts << QLatin1Char('"') + removeJSONSpecialCharacters(s) + QLatin1Char('"');
        out += QLatin1Char('[') + parts.join(QLatin1Char(',')) + QLatin1Char(']');
        break;
    }
    case INTLIST: {
        QStringList parts;
        for (long long n : v.value<QList<long long> >())
            parts << QString::number(n);
        out += QLatin1Char('[') + parts.join(QLatin1Char(',')) + QLatin1Char(']');
        break;
    }
    case DOUBLELIST: {
        QStringList parts;
        for (double d : v.value<QList<double> >())
            parts << writtenDouble(d);
        out += QLatin1Char('[') + parts.join(QLatin1Char(',')) + QLatin1Char(']');
        break;
    }
    case BOOLLIST: {
        QStringList parts;
        for (bool b : v.value<QList<bool> >())
            parts << (b ? QStringLiteral("true") : QStringLiteral("false"));
        out += QLatin1Char('[') + parts.join(QLatin1Char(',')) + QLatin1Char(']');
        break;
    }
    case HINTENT: {
        QSharedPointer<CHIntent> child = v.value<QSharedPointer<CHIntent> >();
        // A null child is written as an empty object, while null children in a record list are
        // left out and shorten the array.
        out += child ? child->generateJson() : QStringLiteral("{}");
        break;
    }
    case HINTENTLIST: {
        QStringList parts;
        for (const QSharedPointer<CHIntent>& child : v.value<QList<QSharedPointer<CHIntent> > >())
            if (child)
                parts << child->generateJson();
        out += QLatin1Char('[') + parts.join(QLatin1Char(',')) + QLatin1Char(']');
        break;
    }
    }
    return out;
}
