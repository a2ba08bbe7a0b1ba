// Tests that hold whole conversations of the host library with kelsim up to
// the golden encoder: kelsim behind a relay on every channel node.
#pragma once

#include "tests/zqsrv/golden/relay.h"
#include "tests/zqsrv/golden_packets.h"
#include "tests/zqsrv/kelsim_test.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <gtest/gtest.h>
#include <memory>
#include <string>

namespace oxutest {

// The encoder's answer to one question (a mode and a JSON object on its
// standard input); empty when it failed.
inline QJsonObject goldenAnswer(const char* mode, const QJsonObject& input)
{
    QProcess python;
    python.start(QStringLiteral("python3"),
                 {QStringLiteral(OXU_SOURCE_DIR) + QStringLiteral("/tests/zqsrv/golden/golden_packets.py"),
                  QLatin1String(mode)});
    if (!python.waitForStarted(30000))
        return QJsonObject();
    python.write(QJsonDocument(input).toJson(QJsonDocument::Compact));
    python.closeWriteChannel();
    if (!python.waitForFinished(30000) || python.exitCode() != 0) {
        ADD_FAILURE() << python.readAllStandardError().constData();
        return QJsonObject();
    }
    return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
}

inline QByteArray hexOf(const QJsonValue& v)
{
    return QByteArray::fromHex(v.toString().toLatin1());
}

// Hex texts as std::string, so a mismatch prints as readable text.
inline std::string hexText(const QByteArray& bytes)
{
    return bytes.toHex().toStdString();
}
inline std::string hexText(const QJsonValue& v)
{
    return v.toString().toStdString();
}

// A packet with its sequence number cleared: the encoder's use 0.
inline QByteArray withoutSequence(QByteArray p)
{
    if (p.size() >= 4)
        p[2] = p[3] = 0;
    return p;
}

class GoldenRelayTest : public KelsimChannelTest {
protected:
    void TearDown() override
    {
        endChannels();
        relay.reset();
        KelsimChannelTest::TearDown();
    }

    // kelsim on the profile, the relay in front of each node it bound, the
    // channel layer pointed at the relay.
    void begin(const QJsonObject& profile)
    {
        ASSERT_TRUE(kelsim->start(profile)) << kelsim->output().constData();
        QStringList nodes;
        while (QFileInfo::exists(kelsim->nodePath(nodes.size())))
            nodes << kelsim->nodePath(nodes.size());
        ASSERT_FALSE(nodes.isEmpty());
        const QString folder = sandbox->path(QStringLiteral("relay"));
        ASSERT_TRUE(QDir().mkpath(folder));
        relay = std::make_unique<GoldenRelay>(folder, nodes);
        ASSERT_TRUE(relay->ok());
        sandbox->set(HostKey::ChifDeviceTemplate, relay->nodeTemplate());
        ChifInitialize(nullptr);
    }

    // What the host sent, in order, of one service and (bit 15 ignored) command.
    QList<QByteArray> sent(uint8_t service, int command = -1) const
    {
        QList<QByteArray> out;
        for (const GoldenRelay::Packet& p : relay->packets()) {
            if (!p.fromHost || p.bytes.size() < 8 || static_cast<uint8_t>(p.bytes[6]) != service)
                continue;
            const int c = (static_cast<uint8_t>(p.bytes[4]) | (static_cast<uint8_t>(p.bytes[5]) << 8)) & 0x7FFF;
            if (command < 0 || c == command)
                out << p.bytes;
        }
        return out;
    }

    std::unique_ptr<GoldenRelay> relay;
};

}  // namespace oxutest
