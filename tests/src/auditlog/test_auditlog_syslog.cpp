// The system-log sink: its constants are the <syslog.h> ones (kept apart from
// the logger's headers, whose level names that header's macros would hide),
// and a sink installed by a test replaces the syslog one until it is removed.
#include "src/auditlog/systemlog.h"

#include <gtest/gtest.h>
#include <syslog.h>

namespace {

TEST(AuditLogSyslogTest, ConstantsAreTheSystemOnes)
{
    EXPECT_EQ(LOG_PID, CSystemLogSink::OPTION_PID);
    EXPECT_EQ(LOG_CONS, CSystemLogSink::OPTION_CONS);
    EXPECT_EQ(LOG_NDELAY, CSystemLogSink::OPTION_NDELAY);
    EXPECT_EQ(LOG_LOCAL1, CSystemLogSink::FACILITY_LOCAL1);
    EXPECT_EQ(LOG_INFO, CSystemLogSink::PRIORITY_INFO);
}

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
