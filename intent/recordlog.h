// Log lines of the record classes. They go to the process log; a test may also
// collect them with a CRecordLogTap while it is alive.
#pragma once

#include "common/src/global.h"
#include "common/src/logger.h"

#include <QList>
#include <QPair>
#include <QString>

class CRecordLogTap {
public:
    CRecordLogTap();
    ~CRecordLogTap();
    CRecordLogTap(const CRecordLogTap&) = delete;
    CRecordLogTap& operator=(const CRecordLogTap&) = delete;

    // Level and text of every line noted since the tap was made.
    const QList<QPair<int, QString> >& lines() const { return m_lines; }
    QStringList texts() const;

    static void note(int level, const QString& text);

private:
    QList<QPair<int, QString> > m_lines;
    CRecordLogTap* m_previous;
};

#define OXU_RECORD_LOG(level, text)                  \
    do {                                             \
        const QString oxuRecordLogText_ = (text);    \
        OXU_LOG(level, oxuRecordLogText_);           \
        CRecordLogTap::note(CLogger::level, oxuRecordLogText_); \
    } while (0)
