// Small readers of queue records shared by the queued-update executor's files
// (_walk, _items, _apply, _waits, _reset). Not for use outside them.
#pragma once

#include "intent/hintent.h"
#include "common/src/textcompare.h"

#include <QSharedPointer>
#include <QString>

namespace queuedwalk {

inline QString text(const QSharedPointer<CHIntent>& r, const char* name)
{
    bool ok = false;
    return r ? r->gs(QString::fromLatin1(name), ok) : QString();
}

inline QSharedPointer<CHIntent> child(const QSharedPointer<CHIntent>& r, const char* name)
{
    bool ok = false;
    const QSharedPointer<CHIntent> c = r ? r->gh(QString::fromLatin1(name), ok) : QSharedPointer<CHIntent>();
    return ok ? c : QSharedPointer<CHIntent>();
}

inline QString messageIdOf(const QSharedPointer<CHIntent>& item)
{
    return text(child(item, "result"), "MessageId");
}

inline bool hasResult(const QSharedPointer<CHIntent>& item)
{
    return !child(item, "result").isNull();
}

// The program's own package is recognised by its component name.
inline bool isOwnPackage(const QSharedPointer<CHIntent>& component)
{
    return text(component, "name").simplified().contains(QLatin1String("Oxuwares"), Qt::CaseInsensitive);
}

// An item this agent marked InProgress carries the marker as its result log.
inline bool carriesAgentMarker(const QSharedPointer<CHIntent>& item)
{
    return text(item, "resultlog").trimmed().startsWith(QLatin1String("!OXU!"), Qt::CaseInsensitive);
}

inline const char* flag(bool b)
{
    return b ? "TRUE" : "FALSE";
}

}  // namespace queuedwalk
