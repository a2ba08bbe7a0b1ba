// Where the logger hands its health-log buffers and audit events: the audit
// and health-log writer of the application, which this layer cannot reach.
// The application installs its adapter at start; until one is installed the
// buffered entries only accumulate and audit events are dropped.
#pragma once

#include <QString>

class CHealthLogSink {
public:
    virtual ~CHealthLogSink() = default;

    // Makes the writer behind the sink when it does not exist yet.
    virtual void open() = 0;
    // The writer exists and can store health-log records.
    virtual bool isReady() const = 0;
    // Buffered log text of one category; false keeps the caller's buffer.
    virtual bool writeLogger(const QString& text, int category) = 0;
    // One audit event (system log and health log, by the mode's bits).
    virtual bool write(const QString& message, int code, const QString& componentName, bool isInstall, int mode,
                       int logTo) = 0;

    // The process's sink, null when none was installed.
    static CHealthLogSink* current();
    // Installs a sink (null removes it) and gives the previous one.
    static CHealthLogSink* install(CHealthLogSink* sink);
};
