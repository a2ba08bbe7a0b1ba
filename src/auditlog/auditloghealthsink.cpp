#include "src/auditlog/auditloghealthsink.h"

#include "src/auditlog/auditlog.h"

void CAuditLogHealthSink::open()
{
    if (!m_writer)
        m_writer = m_given ? m_given : CAuditLog::processWriter();
}

bool CAuditLogHealthSink::isReady() const
{
    return m_writer && m_writer->isReady();
}

bool CAuditLogHealthSink::writeLogger(const QString& text, int category)
{
    return m_writer && m_writer->writeLogger(text, category);
}

bool CAuditLogHealthSink::write(const QString& message, int code, const QString& componentName, bool isInstall,
                                int mode, int logTo)
{
    if (!m_writer)
        return false;
    return m_writer->write(message, code, componentName, isInstall, static_cast<CAuditLog::LogMode>(mode),
                           static_cast<CAuditLog::LogTo>(logTo));
}

void CAuditLogHealthSink::installProcessSink()
{
    // Never destroyed: a logger may hand off during the process's exit.
    static CAuditLogHealthSink* const sink = new CAuditLogHealthSink;
    CHealthLogSink::install(sink);
}
