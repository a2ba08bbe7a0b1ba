// kelsim itself: its control face and its clean stop.
#include "tests/zqsrv/kelsim_fixture.h"

#include <QFile>
#include <QFileInfo>
#include <gtest/gtest.h>

using oxutest::Kelsim;

namespace {

class KelsimTest : public oxutest::SandboxTest {};

TEST_F(KelsimTest, BindsItsNodesAndRemovesThemOnSigterm)
{
    Kelsim kelsim(*sandbox);
    ASSERT_TRUE(kelsim.start(QJsonObject{{QStringLiteral("channels"), QJsonArray{0, 2}}}));
    EXPECT_TRUE(QFileInfo(kelsim.nodePath(0)).exists());
    EXPECT_TRUE(QFileInfo(kelsim.nodePath(2)).exists());
    EXPECT_FALSE(QFileInfo(kelsim.nodePath(1)).exists());
    kelsim.stop();
    EXPECT_FALSE(kelsim.running());
    EXPECT_EQ(0, kelsim.exitCode());
    EXPECT_TRUE(kelsim.output().contains("kelsim: stopped"));
    EXPECT_FALSE(QFileInfo(kelsim.nodePath(0)).exists());
    EXPECT_TRUE(QFile::exists(sandbox->path(QStringLiteral("kelsim/trace.jsonl"))));
}

TEST_F(KelsimTest, ControlFaceServesHealthAndFaults)
{
    Kelsim kelsim(*sandbox);
    ASSERT_TRUE(kelsim.start(QJsonObject{{QStringLiteral("generation"), 5},
                                         {QStringLiteral("firmware"),
                                          QJsonObject{{QStringLiteral("major"), 1}, {QStringLiteral("minor"), 5}}},
                                         {QStringLiteral("faults"), QJsonObject{{QStringLiteral("stale"), 1}}}}));
    int status = 0;
    const QJsonObject health = kelsim.request("GET", "/health", QJsonObject(), &status);
    EXPECT_EQ(200, status);
    EXPECT_EQ(QStringLiteral("ok"), health.value(QStringLiteral("status")).toString());
    EXPECT_EQ(5, health.value(QStringLiteral("generation")).toInt());
    EXPECT_EQ(QStringLiteral("1.05"), health.value(QStringLiteral("firmware")).toString());
    EXPECT_EQ(24, health.value(QStringLiteral("nodes")).toArray().size());
    // The profile armed a fault; the control face clears and re-arms.
    EXPECT_EQ(1, kelsim.get("/faults").value(QStringLiteral("stale")).toInt());
    kelsim.request("DELETE", "/faults", QJsonObject(), &status);
    EXPECT_EQ(200, status);
    EXPECT_FALSE(kelsim.get("/faults").value(QStringLiteral("armed")).toBool());
    EXPECT_EQ(0xFFFF0004, kelsim.post("/faults", QJsonObject{{QStringLiteral("errorReply"), QStringLiteral("0xFFFF0004")}})
                              .value(QStringLiteral("errorReply"))
                              .toDouble());
    kelsim.request("GET", "/nothing", QJsonObject(), &status);
    EXPECT_EQ(404, status);
    kelsim.request("PUT", "/faults", QJsonObject(), &status);
    EXPECT_EQ(405, status);
    EXPECT_TRUE(kelsim.running());
}

TEST_F(KelsimTest, RefusesAnUnreadableProfile)
{
    QFile bad(sandbox->path(QStringLiteral("bad.json")));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write("not json");
    bad.close();
    QProcess process;
    process.start(Kelsim::binary(), {QStringLiteral("--root"), sandbox->root(), QStringLiteral("--profile"),
                                     bad.fileName()});
    ASSERT_TRUE(process.waitForFinished(10000));
    EXPECT_EQ(1, process.exitCode());
    EXPECT_TRUE(process.readAllStandardError().contains("not a JSON object"));
}

}  // namespace
