// The management processor's update task queue, read whole by the access
// layer and never written back; its "Members" links are walked in order by
// the queued-update work, and "Members@odata.count" is the item count the
// self-update test reads.
#pragma once

#include "intent/hintent.h"

#include <QString>

class CKELTaskQueueNS : public CHIntentInheritor {
public:
    CKELTaskQueueNS() { setName(QStringLiteral("CKELTaskQueueNS")); }
    CKELTaskQueueNS(const CKELTaskQueueNS& other) = default;
    ~CKELTaskQueueNS() override = default;
    CKELTaskQueueNS* clone() const override { return new CKELTaskQueueNS(*this); }
    CKELTaskQueueNS* instance() const override { return new CKELTaskQueueNS(); }
};

// The state word of a queue item; 0 for any word outside the table.
// "Canceled" is only written (a reset item skipped after a failure): read
// back it stays outside the table, so the walk treats it as unknown.
enum eTaskState : int {
    TASK_STATE_UNKNOWN = 0,
    TASK_STATE_PENDING = 1,
    TASK_STATE_INPROGRESS = 2,
    TASK_STATE_COMPLETE = 3,
    TASK_STATE_EXPIRED = 4,
    TASK_STATE_EXCEPTION = 5,
    TASK_STATE_CANCELED = 6,
};

// Any case; 0 for a word outside the table and for no word.
eTaskState parseTaskState(const QString& word);
// The word as the queue writes it; "Unknown" for 0.
QString taskStateText(eTaskState state);
