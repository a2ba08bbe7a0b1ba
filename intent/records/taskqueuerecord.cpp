// The queue item's state words.
#include "intent/records/taskqueuerecord.h"

#include "common/src/textcompare.h"

namespace {

// In the order of eTaskState from 1; "Canceled" is written but never read.
const char* const kReadWords[] = {"Pending", "InProgress", "Complete", "Expired", "Exception"};

}  // namespace

eTaskState parseTaskState(const QString& word)
{
    for (int i = 0; i < static_cast<int>(sizeof kReadWords / sizeof kReadWords[0]); ++i)
        if (sameText(word, kReadWords[i]))
            return static_cast<eTaskState>(i + 1);
    return TASK_STATE_UNKNOWN;
}

QString taskStateText(eTaskState state)
{
    if (state == TASK_STATE_CANCELED)
        return QStringLiteral("Canceled");
    const int n = static_cast<int>(sizeof kReadWords / sizeof kReadWords[0]);
    return state >= 1 && state <= n ? QLatin1String(kReadWords[state - 1]) : QStringLiteral("Unknown");
}
