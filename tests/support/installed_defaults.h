// The installed defaults of a namespace (schemas/<file> under the install
// root) with some members replaced: what a test seeds the processor with.
#pragma once

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

namespace oxutest {

inline QJsonObject installedDefaults(const QString& installRoot, const char* file,
                                     const QJsonObject& over = QJsonObject())
{
    QFile f(installRoot + QStringLiteral("/schemas/") + QLatin1String(file));
    f.open(QIODevice::ReadOnly);
    QJsonObject doc = QJsonDocument::fromJson(f.readAll()).object();
    for (auto it = over.begin(); it != over.end(); ++it)
        doc.insert(it.key(), it.value());
    return doc;
}

}  // namespace oxutest
