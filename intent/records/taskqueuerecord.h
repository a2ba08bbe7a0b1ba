// The management processor's update task queue, read whole by the access
// layer; its "Members" links are walked by the queued-update work.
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
