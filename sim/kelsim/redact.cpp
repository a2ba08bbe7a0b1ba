/*
 * Replaces secret values in JSON bodies and in request text before they are shown. secretName
 * decides for header and member names alike, so both follow one rule. redactedRequest splits the
 * text at the blank line, treats the head line by line and hands the rest to redactedBody, which
 * parses it and lets redact walk the values. What holds no secret comes back byte for byte.
 */
#include "sim/kelsim/redact.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <cctype>
#include <cstring>

namespace kelsim {

const char kRedacted[] = "<redacted>";

namespace {

// Walks objects and arrays to any depth and returns whether something was replaced. Qt's JSON
// values are copies, so a changed child has to be put back into its parent, and value is assigned
// only after a change.
bool redact(QJsonValue& value)
{
    bool changed = false;
    if (value.isObject()) {
        QJsonObject o = value.toObject();
        for (auto it = o.begin(); it != o.end(); ++it) {
            QJsonValue v = it.value();
            if (isSecretName(it.key().toUtf8())) {
                // A null stays, so a reader can still tell a cleared secret from one that was set.
                // Any other value, even a whole object, becomes the marker without being walked.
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

namespace {

// Works on a range instead of a QByteArray, so redactedRequest can test a name inside the raw text
// without copying it. Blanks around the name do not count.
bool secretName(const char* begin, const char* end)
{
    while (begin < end && std::isspace(static_cast<unsigned char>(*begin)))
        ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(end[-1])))
        --end;
    const size_t length = static_cast<size_t>(end - begin);
    // Every secret name is ASCII: a byte outside it never folds into one.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    const auto equalAt = [&](size_t at, const char* word, size_t n) {
        for (size_t i = 0; i < n; ++i)
            if (lower(begin[at + i]) != word[i])
                return false;
        return true;
    };
    const auto has = [&](const char* word) {
        const size_t n = std::strlen(word);
        for (size_t at = 0; at + n <= length; ++at)
            if (equalAt(at, word, n))
                return true;
        return false;
    };
    const auto is = [&](const char* word) { return length == std::strlen(word) && equalAt(0, word, length); };
    // The first three words match anywhere in the name, so "OldPassword" is secret. The token
    // names must match whole: "TokenCount" stays readable.
    return has("password") || has("passphrase") || has("sessionkey") || is("token") || is("x-auth-token");
}

}  // namespace

bool isSecretName(const QByteArray& name)
{
    // Asked for every header of every request: looked at in place.
    return secretName(name.constData(), name.constData() + name.size());
}

QByteArray redactedBody(const QByteArray& body)
{
    if (body.isEmpty())
        return body;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &error);
    // A body that does not parse, a gzip one for instance, is returned as it came.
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
    const char* data = raw.constData();
    // memmem: QByteArray::indexOf hashes its needle first, at every request.
    const void* blank = ::memmem(data, static_cast<size_t>(raw.size()), "\r\n\r\n", 4);
    // Without a blank line end is -1: the whole text is then treated as header lines and no body
    // is added.
    const int end = blank ? static_cast<int>(static_cast<const char*>(blank) - data) : -1;
    const char* headEnd = data + (end < 0 ? raw.size() : end);
    QByteArray out;
    out.reserve(raw.size());
    // Line by line as split at LF; a secret header keeps its name and a CR it ended in.
    for (const char* line = data;;) {
        const char* lf = static_cast<const char*>(std::memchr(line, '\n', static_cast<size_t>(headEnd - line)));
        const char* lineEnd = lf ? lf : headEnd;
        const char* colon = static_cast<const char*>(std::memchr(line, ':', static_cast<size_t>(lineEnd - line)));
        if (colon && colon > line && secretName(line, colon)) {
            out.append(line, static_cast<int>(colon - line)).append(": ").append(kRedacted);
            if (lineEnd > line && lineEnd[-1] == '\r')
                out.append('\r');
        } else {
            out.append(line, static_cast<int>(lineEnd - line));
        }
        if (!lf)
            break;
        out.append('\n');
        line = lf + 1;
    }
    // The head loop stops before the blank line, so it is put back here ahead of the body.
    if (end >= 0)
        out += "\r\n\r\n" + redactedBody(raw.mid(end + 4));
    return out;
}

}  // namespace kelsim
