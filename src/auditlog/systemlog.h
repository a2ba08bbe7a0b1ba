// Where the audit writer's system-log lines go: the system's syslog(3) unless
// a test installs a sink of its own (there may be no /dev/log to read back).
#pragma once

#include <QByteArray>

class CSystemLogSink {
public:
    // The <syslog.h> values, here because its LOG_INFO macro would clash with
    // the logger's level names.
    static const int OPTION_PID;
    static const int OPTION_CONS;
    static const int OPTION_NDELAY;
    static const int FACILITY_LOCAL1;
    static const int PRIORITY_INFO;

    virtual ~CSystemLogSink() = default;
    // openlog(3): identity, options (LOG_PID, ...) and facility.
    virtual void open(const QByteArray& identity, int options, int facility) = 0;
    // One message at a priority (LOG_INFO, ...), sent as the "%s" argument.
    virtual void write(int priority, const QByteArray& message) = 0;
    virtual void close() = 0;

    // The process's sink: the syslog one unless another was installed.
    static CSystemLogSink* current();
    // Installs a sink (null puts the syslog one back) and gives the previous.
    static CSystemLogSink* install(CSystemLogSink* sink);
};

class CSyslogSink : public CSystemLogSink {
public:
    void open(const QByteArray& identity, int options, int facility) override;
    void write(int priority, const QByteArray& message) override;
    void close() override;

private:
    // openlog keeps the pointer, not the text: the identity must outlive it.
    QByteArray m_identity;
};
