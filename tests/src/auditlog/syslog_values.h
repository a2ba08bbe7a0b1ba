// The system's own syslog values, from <syslog.h> in a file of their own
// (that header's macros would hide the logger's level names).
#pragma once

namespace oxutest {
int syslogOpenOptions();  // LOG_PID | LOG_CONS | LOG_NDELAY
int syslogFacilityLocal1();
int syslogPriorityInfo();
}  // namespace oxutest
