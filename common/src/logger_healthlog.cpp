// The logger's side of the server health-log hand-off: copies of warnings,
// errors and tagged entries kept per category and sent in batches through the
// installed health-log sink (the application's audit writer).
#include "common/src/healthlogsink.h"
#include "common/src/logger.h"
#include "common/src/logger_p.h"

#include <QMutexLocker>

namespace {

constexpr int kFlushAbove = 1024;
constexpr int kHeaderWidth = 122;

}  // namespace

QByteArray CLoggerPrivate::versionHeader()
{
    return (QStringLiteral("OXU Version: ") + buildText()).leftJustified(kHeaderWidth, QLatin1Char(' ')).toUtf8()
        + QByteArrayLiteral("\n\n");
}

QByteArray* CLoggerPrivate::bufferFor(int category)
{
    switch (category) {
    case 1:
        return &m_componentBuffer;
    case 6:
    case 7:
        return &m_serviceBuffer;
    case 8:
        return &m_installerBuffer;
    default:
        return nullptr;
    }
}

QByteArray CLoggerPrivate::buffer(int category) const
{
    QByteArray* b = const_cast<CLoggerPrivate*>(this)->bufferFor(category);
    return b ? *b : QByteArray();
}

void CLoggerPrivate::writetoBuffer(const QString& text, int category)
{
    QByteArray* b = bufferFor(category);
    if (!b)
        return;
    if (b->isEmpty())
        b->append(versionHeader());
    QByteArray bytes = text.toUtf8();
    // The health log takes the text up to its first zero byte: one in a
    // message must not hide the entries after it.
    bytes.replace('\0', QByteArray());
    b->append(bytes);
    if (b->size() > kBufferLimit) {
        // The health log has been out of reach for long: the oldest entries go
        // (a line entry ends in an empty line; other formats at a line end).
        const int header = versionHeader().size();
        const int from = header + (b->size() - kBufferLimit);
        int cut = b->indexOf("\n\n", from);
        if (cut >= 0) {
            cut += 2;
        } else {
            cut = b->indexOf('\n', from);
            cut = cut < 0 ? b->size() : cut + 1;
        }
        b->remove(header, cut - header);
        if (b->size() == header)
            b->clear();
    }
}

bool CLoggerPrivate::hasAuditWriter() const
{
    return m_auditWriterMade && CHealthLogSink::current();
}

void CLoggerPrivate::initializeAuditLogger()
{
    CHealthLogSink* sink = CHealthLogSink::current();
    if (!sink)
        return;
    sink->open();
    m_auditWriterMade = true;
}

bool CLoggerPrivate::sendBuffer(QByteArray& b, int category)
{
    CHealthLogSink* sink = CHealthLogSink::current();
    if (b.isEmpty() || !sink || !sink->isReady())
        return false;
    m_sending = true;
    const QByteArray sent = b;
    const bool stored = sink->writeLogger(QString::fromUtf8(sent), category);
    m_sending = false;
    if (!stored)
        return false;
    // Entries the writer logged during the send stay for the next batch.
    b.remove(0, sent.size());
    if (!b.isEmpty())
        b.prepend(versionHeader());
    return true;
}

void CLoggerPrivate::checkWriteToBlackbox(int category)
{
    if (m_sending || !hasAuditWriter())
        return;
    if (category != 1 && category != 7 && category != 8)
        return;
    QByteArray* b = bufferFor(category);
    if (b->size() > kFlushAbove)
        sendBuffer(*b, category);
}

void CLoggerPrivate::logToBlackBox()
{
    if (m_sending || !hasAuditWriter())
        return;
    sendBuffer(m_componentBuffer, 1);
    sendBuffer(m_serviceBuffer, 7);
    sendBuffer(m_installerBuffer, 8);
}

void CLogger::postEventLog(const QString& message, int code, const QString& componentName, bool isInstall, int mode,
                           int logTo)
{
    QMutexLocker lock(&m_lock);
    if (!m_worker)
        return;
    if (!m_worker->hasAuditWriter())
        m_worker->initializeAuditLogger();
    // An installation log keeps its lines; a component name is one line.
    if (CHealthLogSink* sink = CHealthLogSink::current())
        (void)sink->write(inertEntry(message, true), code, inertEntry(componentName, false), isInstall, mode,
                          logTo);
}

void CLogger::postLogsToVTL()
{
    QMutexLocker lock(&m_lock);
    if (!m_worker)
        return;
    if (!m_worker->hasAuditWriter())
        m_worker->initializeAuditLogger();
    m_worker->logToBlackBox();
}

QByteArray CLogger::healthLogBuffer(int category) const
{
    QMutexLocker lock(&m_lock);
    return m_worker ? m_worker->buffer(category) : QByteArray();
}
