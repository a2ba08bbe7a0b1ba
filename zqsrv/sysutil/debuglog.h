// The host library's own trace file: process-wide, level-filtered per
// category, and written only after _DebugPrintInitialize (which this program
// never calls). The environment chooses the file (<appid>DEBUGLOG) and the
// levels (<appid>DEBUGLEVEL).
//
// A message code holds the level in bits 0-3 and the category in bits 8-13.
// The library's own calls use category 0 and the levels below.
#pragma once

#include <cstdarg>

enum : unsigned {
    ZQDBG_FAILURE = 2,
    ZQDBG_WARNING = 4,
    ZQDBG_HEALTHLOG = 6,
    ZQDBG_PROGRESS = 8,
    ZQDBG_DETAIL = 10,
};

void _DebugPrintInitialize(const char* appId, const char* logFileName, const char* logHeading);
void _DebugPrintTerminate();
int _DebugPrintEnabled(unsigned code);
unsigned _DebugPrintSetMaxLevel(int code, unsigned level);
void _DebugPrintDisableDebuggerOutput();
void _DebugPrint(const char* format, ...) __attribute__((format(printf, 1, 2)));
void _DebugPrintV(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
void _DebugPrintHexDump(const unsigned char* data, int length);

namespace zqsrv {
namespace debuglog {
// Read-only views for tests and diagnostics.
bool isEnabled();
const char* currentLogFile();
unsigned maxLevel(int category);
bool debuggerOutput();
}  // namespace debuglog
}  // namespace zqsrv

// Every caller tests the level before formatting.
#define ZQDBG(level, ...)                  \
    do {                                   \
        if (_DebugPrintEnabled(level))     \
            _DebugPrint(__VA_ARGS__);      \
    } while (0)
