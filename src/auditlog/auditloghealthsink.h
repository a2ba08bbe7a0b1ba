// The audit writer behind the logger's health-log sink: the logger (below
// this layer) hands its buffers and audit events to CAuditLog through it.
//
// The application installs the process's sink once at start, after the
// logger exists:  CAuditLogHealthSink::installProcessSink();
#pragma once

#include "common/src/healthlogsink.h"

class CAuditLog;

class CAuditLogHealthSink : public CHealthLogSink {
public:
    // The writer is the process's one (CAuditLog::processWriter), made on open().
    CAuditLogHealthSink() = default;
    // A writer of the caller's, not owned (tests).
    explicit CAuditLogHealthSink(CAuditLog* writer) : m_given(writer) {}

    void open() override;
    bool isReady() const override;
    bool writeLogger(const QString& text, int category) override;
    bool write(const QString& message, int code, const QString& componentName, bool isInstall, int mode,
               int logTo) override;

    // Installs the sink of the process's writer; it stays for the process's life.
    static void installProcessSink();

private:
    CAuditLog* m_given = nullptr;
    CAuditLog* m_writer = nullptr;  // set by open()
};
