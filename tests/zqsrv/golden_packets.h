// The golden channel packets of tests/zqsrv/golden/golden_packets.py: made by
// an independent encoder from the documented layouts, so a misreading shared
// by the library and kelsim's wire constants still shows.
#pragma once

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace oxutest {

inline QJsonObject goldenPackets()
{
    QProcess python;
    python.start(QStringLiteral("python3"),
                 {QStringLiteral(OXU_SOURCE_DIR) + QStringLiteral("/tests/zqsrv/golden/golden_packets.py")});
    if (!python.waitForFinished(30000) || python.exitCode() != 0)
        return QJsonObject();
    return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
}

}  // namespace oxutest
