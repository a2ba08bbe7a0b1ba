// What the service commands (start, stop, register, deregister) share: the
// busy-state rule (SET's staging-folder test uses it too), the wait that keeps events served, the audit event and
// health-log line of an outcome, and the status read that still answers
// from the local files when the processor cannot serve the namespace read.
#pragma once

#include "intent/records/requeststate.h"

#include <QSharedPointer>
#include <QString>

class CZQToolsServiceManager;

namespace servicecommands {

// Staging, Installing and Activating; with activatingIsBusy false
// "Activating" is left out. A word outside the known states (Unknown) is
// busy when its text ends in "ing" (any case), as a state in progress is
// named; text is the state as read and is looked at for Unknown only.
bool isBusyState(RequestState state, const QString& text, bool activatingIsBusy);

// Blocks for at least ms while the event queue is served.
void waitFor(int ms);

// The outcome as an audit event (code 0, mode 3, target 1).
void postAudit(const QString& text);
// An INFO line in the health-log category of the service commands (7).
void logOutcome(const QString& text);

// The manager, or std::runtime_error for a null one.
QSharedPointer<CZQToolsServiceManager> required(QSharedPointer<CZQToolsServiceManager> manager);

// getServiceStatus; when its namespace read throws, the status by the local
// files (the failure is logged).
int tolerantStatus(CZQToolsServiceManager& manager);

}  // namespace servicecommands
