// The management processor's update task queue, read whole by the access
// layer and never written back; its "Members" links are walked in order by
// the queued-update work, and "Members@odata.count" is the item count the
// self-update test reads.
#pragma once

#include "intent/hintent.h"

class CKELTaskQueueNS : public CHIntentInheritor {
public:
    CKELTaskQueueNS() { setName(QStringLiteral("CKELTaskQueueNS")); }
    CKELTaskQueueNS(const CKELTaskQueueNS& other) = default;
    ~CKELTaskQueueNS() override = default;
    CKELTaskQueueNS* clone() const override { return new CKELTaskQueueNS(*this); }
    CKELTaskQueueNS* instance() const override { return new CKELTaskQueueNS(); }
};
