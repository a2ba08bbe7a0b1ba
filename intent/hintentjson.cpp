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

thread_local const JsonSource* t_source = nullptr;

QString numberText(const Json::Value& value)
{
    if (t_source) {
        const ptrdiff_t start = value.getOffsetStart();
        const ptrdiff_t limit = value.getOffsetLimit();
        if (start >= 0 && limit > start && static_cast<size_t>(limit) <= t_source->size)
            return QString::fromLatin1(t_source->begin + start, static_cast<int>(limit - start));
    }
    // A value built in code rather than parsed: its own text form.
    if (value.isInt64())
        return QString::number(static_cast<qlonglong>(value.asInt64()));
    if (value.isUInt64())
        return QString::number(static_cast<qulonglong>(value.asUInt64()));
    return hintentconv::doubleToText(value.asDouble(), 17);
}

// A number is an integer of the record's range when its text has no fraction,
// exponent or inner sign and lies within -2147483639..4294967289.
bool integerInRange(const QString& text, long long& out)
{
    if (text.isEmpty())
        return false;
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QLatin1Char('.') || c == QLatin1Char('e') || c == QLatin1Char('E') || c == QLatin1Char('+'))
            return false;
        if (c == QLatin1Char('-') && i > 0)
            return false;
    }
    bool ok = false;
    const long long v = text.toLongLong(&ok, 10);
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

struct TooDeep {};

QString writtenDouble(double d)
{
    if (!std::isfinite(d))
        return QStringLiteral("null");  // no JSON form for these
    return hintentconv::doubleToText(d, 6);
}

}  // namespace

QSharedPointer<CHIntent> CHIntent::toHIntentFromJson(QString json)
{
    if (json.isEmpty())
        return QSharedPointer<CHIntent>();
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
        builder["stackLimit"] = hintentconv::kMaxNesting;  // its default, made explicit
        std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
        Json::Value root;
        std::string errors;
        if (!reader->parse(bytes.constData(), bytes.constData() + bytes.size(), &root, &errors))
            return QSharedPointer<CHIntent>();
        if (!root.isObject() || root.empty())
            return QSharedPointer<CHIntent>();
        JsonSource source{bytes.constData(), static_cast<size_t>(bytes.size())};
        const JsonSource* previous = t_source;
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

QSharedPointer<CHIntent> CHIntent::toHIntentFromJsonObject(const Json::Value& value, QString name)
{
    if (value.isNull() || !value.isObject())
        return QSharedPointer<CHIntent>();
    // A parsed document is bounded by the parser already; a value built in
    // code is not. Too deep a level unwinds to the outermost call.
    const hintentconv::NestingGuard nesting;
    if (nesting.tooDeep())
        throw TooDeep();
    if (nesting.outermost()) {
        try {
            return recordOfObject(value, name);
        } catch (const TooDeep&) {
            return QSharedPointer<CHIntent>();
        }
    }
    return recordOfObject(value, name);
}

QSharedPointer<CHIntent> CHIntent::recordOfObject(const Json::Value& value, const QString& name)
{
    QSharedPointer<CHIntent> record(CHIntent::factory(name, true));
    for (Json::Value::const_iterator it = value.begin(); it != value.end(); ++it) {
        const std::string key = it.name();
        const QString member = QString::fromUtf8(key.data(), static_cast<int>(key.size()));
        const Json::Value& v = *it;
        switch (v.type()) {
        case Json::nullValue:
            record->addModifyMember(member, QStringLiteral("null"));
            break;
        case Json::intValue:
        case Json::uintValue:
        case Json::realValue: {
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
                default: texts.append(QString::fromUtf8("")); break;  // null, nested array
                }
            }
            if (children.size() > texts.size())
                record->adoptMember(member, children);
            else
                record->addModifyMember(member, texts);
            break;
        }
        }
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
    bool first = true;
    for (auto it = m_members.constBegin(); it != m_members.constEnd(); ++it) {
        if (isDefaultMemberName(it.key()))
            continue;
        HIntentMemberType kind;
        if (!kindOfVariant(it.value(), kind))
            continue;
        if (!first)
            out += QLatin1Char(',');
        first = false;
        out += QLatin1Char('"') + removeJSONSpecialCharacters(it.key()) + QLatin1String("\":");
        const QVariant& v = it.value();
        switch (kind) {
        case BOOL: out += v.toBool() ? QLatin1String("true") : QLatin1String("false"); break;
        case LONGLONG: out += QString::number(v.toLongLong()); break;
        case DOUBLE: out += writtenDouble(v.toDouble()); break;
        case STRING: {
            const QString s = v.toString();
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
    }
    out += QLatin1Char('}');
    return out;
}
