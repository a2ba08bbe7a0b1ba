// The entry line every adapter operation logs first. The adapter's timer is
// never started, so the time placeholder stays empty.
#pragma once

#include <QString>

void logEngineEntry(const char* operation);
