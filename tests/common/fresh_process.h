// Runs the current test again in a process of its own, so what it checks of
// the program's start state does not depend on which tests ran before it.
#pragma once

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <gtest/gtest.h>

namespace oxutest {

// True in the fresh child: the caller goes on with its checks. False in the
// parent, which has then run the child and expected it to pass.
inline bool inFreshProcess()
{
    if (qEnvironmentVariableIsSet("OXU_TEST_FRESH_PROCESS"))
        return true;
    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("OXU_TEST_FRESH_PROCESS"), QStringLiteral("1"));
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=%1.%2")
                     .arg(QString::fromLatin1(test->test_suite_name()), QString::fromLatin1(test->name()))});
    const bool finished = child.waitForFinished(60000);
    if (!finished)
        child.kill(), child.waitForFinished();
    EXPECT_TRUE(finished);
    EXPECT_EQ(0, child.exitCode()) << child.readAll().constData();
    return false;
}

}  // namespace oxutest
