/*
 * Links the live taps of each thread into a stack; a noted line reaches only the newest, so
 * destroy them in reverse order.
 */
#include "intent/recordlog.h"

#include <QStringList>

namespace {
thread_local CRecordLogTap* t_tap = nullptr;
}

CRecordLogTap::CRecordLogTap() : m_previous(t_tap)
{
    t_tap = this;
}

CRecordLogTap::~CRecordLogTap()
{
    t_tap = m_previous;
}

QStringList CRecordLogTap::texts() const
{
    QStringList out;
    for (const auto& line : m_lines)
        out << line.second;
    return out;
}

void CRecordLogTap::note(int level, const QString& text)
{
    if (t_tap)
        t_tap->m_lines.append(qMakePair(level, text));
}
