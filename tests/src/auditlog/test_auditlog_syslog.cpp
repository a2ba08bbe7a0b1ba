// The system-log sink: a sink installed by a test replaces the syslog one
// until it is removed; and the system's syslog values, which the audit
// writer's tests compare what the writer hands the sink with.
#include "src/auditlog/systemlog.h"
#include "tests/src/auditlog/syslog_values.h"

#include <gtest/gtest.h>
#include <syslog.h>

namespace oxutest {
int syslogOpenOptions()
{
    return LOG_PID | LOG_CONS | LOG_NDELAY;
}
int syslogFacilityLocal1()
{
    return LOG_LOCAL1;
}
int syslogPriorityInfo()
{
    return LOG_INFO;
}
}  // namespace oxutest

namespace {

TEST(AuditLogSyslogTest, AnInstalledSinkReplacesSyslogUntilRemoved)
{
    struct Null : CSystemLogSink {
        void open(const QByteArray&, int, int) override {}
        void write(int, const QByteArray&) override {}
        void close() override {}
    } sink;
    CSystemLogSink* system = CSystemLogSink::current();
    ASSERT_NE(nullptr, dynamic_cast<CSyslogSink*>(system));
    EXPECT_EQ(system, CSystemLogSink::install(&sink));
    EXPECT_EQ(&sink, CSystemLogSink::current());
    EXPECT_EQ(&sink, CSystemLogSink::install(nullptr));
    EXPECT_EQ(system, CSystemLogSink::current());
}

}  // namespace
