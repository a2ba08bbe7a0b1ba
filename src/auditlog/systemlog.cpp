#include "src/auditlog/systemlog.h"

#include <syslog.h>

const int CSystemLogSink::OPTION_PID = LOG_PID;
const int CSystemLogSink::OPTION_CONS = LOG_CONS;
const int CSystemLogSink::OPTION_NDELAY = LOG_NDELAY;
const int CSystemLogSink::FACILITY_LOCAL1 = LOG_LOCAL1;
const int CSystemLogSink::PRIORITY_INFO = LOG_INFO;

namespace {

CSyslogSink& syslogSink()
{
    static CSyslogSink sink;
    return sink;
}

CSystemLogSink* s_installed = nullptr;

}  // namespace

CSystemLogSink* CSystemLogSink::current()
{
    return s_installed ? s_installed : &syslogSink();
}

CSystemLogSink* CSystemLogSink::install(CSystemLogSink* sink)
{
    CSystemLogSink* previous = current();
    s_installed = sink;
    return previous;
}

void CSyslogSink::open(const QByteArray& identity, int options, int facility)
{
    ::closelog();
    m_identity = identity;
    ::openlog(m_identity.constData(), options, facility);
}

void CSyslogSink::write(int priority, const QByteArray& message)
{
    ::syslog(priority, "%s", message.constData());
}

void CSyslogSink::close()
{
    ::closelog();
}
