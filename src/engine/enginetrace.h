// The entry line every adapter operation logs first. The adapter's timer is
// never started, so the time placeholder stays empty.
#pragma once

#include <QString>
#include <QTime>

void logEngineEntry(const char* operation);
// The same line with the adapter's own timer.
void logEngineEntry(const char* operation, const QTime& traceTime);
