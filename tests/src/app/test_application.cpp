// Application pieces that need no processor: the provider-version rule, the
// offline-environment switch and the service loop's stop flag.
#include "src/app/serviceloop.h"
#include "src/app/zqtools.h"
#include "src/app/zqtoolsapplication.h"

#include "tests/support/log_capture.h"
#include "tests/support/sandbox.h"

#include <gtest/gtest.h>
#include <csignal>

namespace {

// The parts compare as numbers: 2.10 is not lower than 2.5, though "10" sorts before "5" as text.
// Text without a usable version, such as "" or "abc", counts as lower.
TEST(ProviderVersion, OlderThan25ByMajorAndMinorOnly)
{
    const struct {
        const char* version;
        bool lower;
    } cases[] = {
        {"2.4.9-1234", true}, {"2.4", true},   {"1.9.9", true},  {"", true},        {"abc", true},
        {"2.5.0", false},     {"3.0", false},  {"2.5.7-b", false}, {"2.10.0", false}, {"2.x.1", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CZQTOOLSApplication::isProviderOXULowerThan250(QString::fromLatin1(c.version)), c.lower) << c.version;
}

TEST(OfflineEnvironment, OnlyTheDecimalValueOneCounts)
{
    const QByteArray previous = qgetenv("MORAINE");
    // qgetenv gives an empty array both for an unset and for an empty variable, so this flag is
    // needed to restore the right state.
    const bool had = qEnvironmentVariableIsSet("MORAINE");
    const struct {
        const char* value;
        bool offline;
    } cases[] = {{"1", true}, {"01", true}, {"001", true}, {"2", false}, {"yes", false}, {"", false}, {"1x", false}};
    for (const auto& c : cases) {
        qputenv("MORAINE", c.value);
        EXPECT_EQ(offlineEnvironmentFromEnvironment(), c.offline) << c.value;
    }
    qunsetenv("MORAINE");
    EXPECT_FALSE(offlineEnvironmentFromEnvironment());
    if (had)
        qputenv("MORAINE", previous);
}

class ServiceWait : public oxutest::SandboxTest {
protected:
    void TearDown() override
    {
        // The stop flag and the signal handler belong to the whole process and would otherwise
        // carry over into later tests.
        CServiceLoop::resetKillSignal();
        std::signal(SIGUSR1, SIG_DFL);
        oxutest::SandboxTest::TearDown();
    }
};

TEST_F(ServiceWait, Sigusr1SetsTheStopFlag)
{
    // Registration must come first, since the default action of SIGUSR1 ends the process. raise
    // returns after the handler has run, so the flag can be read at once.
    ASSERT_TRUE(CServiceLoop::registerSignalhandler());
    EXPECT_FALSE(CServiceLoop::serviceTerminated());
    ::raise(SIGUSR1);
    EXPECT_TRUE(CServiceLoop::serviceTerminated());
}

}  // namespace
