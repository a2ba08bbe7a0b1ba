#include "sim/kelsim/redact.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <cctype>

namespace kelsim {

const char kRedacted[] = "<redacted>";

namespace {

bool redact(QJsonValue& value)
{
    bool changed = false;
    if (value.isObject()) {
        QJsonObject o = value.toObject();
        for (auto it = o.begin(); it != o.end(); ++it) {
            QJsonValue v = it.value();
            if (isSecretName(it.key().toUtf8())) {
                if (!v.isNull()) {
                    it.value() = QLatin1String(kRedacted);
                    changed = true;
                }
            } else if (redact(v)) {
                it.value() = v;
                changed = true;
            }
        }
        if (changed)
            value = o;
    } else if (value.isArray()) {
        QJsonArray a = value.toArray();
        for (int i = 0; i < a.size(); ++i) {
            QJsonValue v = a.at(i);
            if (redact(v)) {
                a.replace(i, v);
                changed = true;
            }
        }
        if (changed)
            value = a;
    }
    return changed;
}

}  // namespace

bool isSecretName(const QByteArray& name)
{
    // Asked for every header of every request: looked at in place.
    const char* begin = name.constData();
    const char* end = begin + name.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(*begin)))
        ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(end[-1])))
        --end;
    const QLatin1String n(begin, static_cast<int>(end - begin));
    const auto has = [&n](const char* word) { return n.contains(QLatin1String(word), Qt::CaseInsensitive); };
    return has("password") || has("passphrase") || has("sessionkey")
        || n.compare(QLatin1String("token"), Qt::CaseInsensitive) == 0
        || n.compare(QLatin1String("x-auth-token"), Qt::CaseInsensitive) == 0;
}

QByteArray redactedBody(const QByteArray& body)
{
    if (body.isEmpty())
        return body;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError)
        return body;
    QJsonValue value = doc.isObject() ? QJsonValue(doc.object()) : QJsonValue(doc.array());
    if (!redact(value))
        return body;  // kept byte for byte when nothing was secret
    return value.isObject() ? QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact)
                            : QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact);
}

QByteArray redactedRequest(const QByteArray& raw)
{
    const int end = raw.indexOf("\r\n\r\n");
    const QByteArray head = end < 0 ? raw : raw.left(end);
    QList<QByteArray> lines = head.split('\n');
    for (QByteArray& line : lines) {
        const int colon = line.indexOf(':');
        if (colon > 0 && isSecretName(line.left(colon)))
            line = line.left(colon) + ": " + kRedacted + (line.endsWith('\r') ? "\r" : "");
    }
    QByteArray out = lines.join('\n');
    if (end >= 0)
        out += "\r\n\r\n" + redactedBody(raw.mid(end + 4));
    return out;
}

}  // namespace kelsim
