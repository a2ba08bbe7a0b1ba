// What reached kelsim's server health log: the JSON lines it appends to
// <root>/kelsim/healthlog.jsonl, one per request it accepted.
#pragma once

#include "tests/support/sandbox.h"

#include <QByteArray>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QString>

namespace oxutest {

inline QList<QJsonObject> healthLogEntries(const Sandbox& sandbox, const QString& event = QString())
{
    QList<QJsonObject> out;
    QFile f(sandbox.path(QStringLiteral("kelsim/healthlog.jsonl")));
    if (!f.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.trimmed().isEmpty())
            continue;
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        if (event.isEmpty() || o.value(QStringLiteral("event")).toString() == event)
            out.append(o);
    }
    return out;
}

// The bytes of a hex member ("data", or one descriptor of "descriptors").
inline QByteArray hexBytes(const QJsonValue& v)
{
    return QByteArray::fromHex(v.toString().toLatin1());
}

}  // namespace oxutest
