// What the queue walk keeps in the program's own work folder beside the
// installer record, so that the next walk goes on from facts rather than
// guesses: the boot time when this agent took a reset item, and the result of
// a finished item that the processor does not hold yet. Both name the item
// they belong to; the queue lock makes the walk that writes them the only
// one. Used by CKELQueuedUpdateExecutor; CONFIGURE keeps its own records of
// the same form (keep, kept, forget under a name of its own).
#pragma once

#include <QDateTime>
#include <QSharedPointer>
#include <QString>

class CHIntent;

namespace walkrecords {

// One record `name` in the work folder: the key of what it belongs to and
// the value kept for it, neither holding a line end; false when it could not
// be kept.
bool keep(const char* name, const QString& key, const QByteArray& value);
// The kept value when the record names key; empty otherwise.
QByteArray kept(const char* name, const QString& key);
void forget(const char* name);

// The host's boot time when the reset item at uri was taken, and whether a
// reset has been asked on that boot; false when it could not be kept.
bool keepResetTaken(const QString& uri, const QDateTime& boot, bool asked = false);
// The kept boot time for uri; invalid when none of ours names that item.
// asked, when given, tells whether a reset was asked on that boot.
QDateTime resetTakenBoot(const QString& uri, bool* asked = nullptr);
void forgetResetTaken();

// The result written (or to be written) onto the item at uri.
bool keepOutcome(const QString& uri, const CHIntent& patch);
// The kept result for uri, or null.
QSharedPointer<CHIntent> keptOutcome(const QString& uri);
void forgetOutcome();

}  // namespace walkrecords
