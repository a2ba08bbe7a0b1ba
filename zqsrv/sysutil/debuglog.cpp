/*
 * Appends time-stamped trace messages to one log file for the whole process. A shared
 * DebugLogState holds the settings and the open file. The functions that depend on the environment
 * call initOnce first, which reads it once and then does nothing until _DebugPrintTerminate resets
 * the state. Output needs _DebugPrintInitialize to turn it on, and the file is opened by the first
 * message written, not by initialisation.
 */
#include "zqsrv/sysutil/debuglog.h"

#include "common/src/hostsettings.h"
#include "zqsrv/sysutil/helpers.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <string>
#include <strings.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

const char* const kDefaultAppId = "ZQX";
const char* const kDefaultHeading = "Debug Log";
constexpr int kCategories = 64;

// The library's default file ("/tmp/server.debug.log" unless the host moves it).
std::string libraryDefaultLogFile()
{
    return CHostSettings::text(HostKey::HostLibDebugLog).toStdString();
}

struct DebugLogState {
    bool needsInit = true;
    bool enabled = false;
    std::string appId = kDefaultAppId;
    std::string defaultLogFile;
    // A flag of its own is needed because an empty defaultLogFile is a valid setting, which means
    // that no file is written.
    bool defaultLogFileSet = false;  // false: the library's default, read when first needed
    std::string heading = kDefaultHeading;
    unsigned char maxLevel[kCategories] = {};
    std::string currentLogFile;
    FILE* file = nullptr;
    bool sendToDebugger = true;
};

DebugLogState& state()
{
    static DebugLogState s;
    return s;
}

bool isOffName(const char* value)
{
    return strcasecmp(value, "none") == 0 || strcasecmp(value, "nul") == 0 || strcasecmp(value, "null") == 0
        || strcasecmp(value, "/dev/null") == 0;
}

// A missing or unknown value gives 15, which lets every level through. Numbers come back whole and
// initOnce keeps their low four bits, so "18" ends up as level 2.
unsigned levelOf(const char* value)
{
    if (!value)
        return 15;
    if (std::isdigit(static_cast<unsigned char>(value[0])))
        return static_cast<unsigned>(std::strtoul(value, nullptr, 10));
    if (strcasecmp(value, "E") == 0)
        return 2;
    if (strcasecmp(value, "W") == 0)
        return 4;
    if (strcasecmp(value, "T") == 0)
        return 6;
    if (strcasecmp(value, "I") == 0)
        return 8;
    if (strcasecmp(value, "S") == 0)
        return 10;
    return 15;
}

void initOnce()
{
    DebugLogState& s = state();
    if (!s.needsInit)
        return;
    s.needsInit = false;
    if (!s.defaultLogFileSet) {
        s.defaultLogFile = libraryDefaultLogFile();
        s.defaultLogFileSet = true;
    }
    // Both variable names are built from appId, so it must be set before this runs; the default
    // gives ZQXDEBUGLOG and ZQXDEBUGLEVEL. A file named there replaces the one passed to
    // _DebugPrintInitialize, and an off name such as "none" turns tracing off again.
    const std::string logVar = s.appId + "DEBUGLOG";
    if (const char* value = std::getenv(logVar.c_str())) {
        if (isOffName(value)) {
            s.defaultLogFile.clear();
            s.enabled = false;
        } else {
            s.defaultLogFile = value;
        }
    }
    s.currentLogFile = s.defaultLogFile;
    const std::string levelVar = s.appId + "DEBUGLEVEL";
    const unsigned level = levelOf(std::getenv(levelVar.c_str())) & 0xF;
    for (unsigned char& max : s.maxLevel)
        max = static_cast<unsigned char>(level);
}

// The trace may hold channel details: private to the user, and never written
// through a link someone planted at the name.
FILE* openLog(const std::string& name)
{
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return nullptr;
    FILE* f = ::fdopen(fd, "a");
    if (!f)
        ::close(fd);
    return f;
}

// Written at each opening, because the file is appended to and the banner separates the runs. Its
// time is local, while the message stamps are UTC.
void writeBanner(FILE* f, const std::string& heading)
{
    const std::string dashes(79, '-');
    const time_t now = std::time(nullptr);
    char when[64] = {};
    ctime_r(&now, when);  // ends with its own line feed
    std::fprintf(f, "%s\n\n\t\t%s\n\n\t\t%s\n%s\n\n", dashes.c_str(), heading.c_str(), when, dashes.c_str());
}

}  // namespace

void _DebugPrintInitialize(const char* appId, const char* logFileName, const char* logHeading)
{
    // This resets every setting, so a null argument means the default and not a value left from an
    // earlier call.
    _DebugPrintTerminate();
    DebugLogState& s = state();
    // Must come before initOnce, which may switch it off again.
    s.enabled = true;
    if (appId)
        s.appId = appId;
    if (logFileName) {
        s.defaultLogFile = logFileName;
        s.defaultLogFileSet = true;
    }
    if (logHeading)
        s.heading = logHeading;
    initOnce();
}

void _DebugPrintTerminate()
{
    DebugLogState& s = state();
    if (!s.needsInit && s.file) {
        std::fputc('\n', s.file);
        std::fclose(s.file);
    }
    s.file = nullptr;
    s.needsInit = true;
    s.enabled = false;
    s.appId = kDefaultAppId;
    s.defaultLogFile.clear();
    s.defaultLogFileSet = false;
    s.heading = kDefaultHeading;
    s.currentLogFile.clear();
    s.sendToDebugger = true;
}

int _DebugPrintEnabled(unsigned code)
{
    initOnce();
    const DebugLogState& s = state();
    if (!s.enabled)
        return 0;
    // Code 0x305 is level 5 in category 3 and passes when maxLevel[3] is 5 or more.
    return (code & 0xF) <= s.maxLevel[(code >> 8) & 0x3F] ? 1 : 0;
}

unsigned _DebugPrintSetMaxLevel(int code, unsigned level)
{
    initOnce();
    DebugLogState& s = state();
    const unsigned char value = static_cast<unsigned char>(level & 0xF);
    // -1 sets all categories and returns 0, not an old level. It is tested before the shift, which
    // would turn it into category 63.
    if (code == -1) {
        for (unsigned char& max : s.maxLevel)
            max = value;
        return 0;
    }
    unsigned char& max = s.maxLevel[(static_cast<unsigned>(code) >> 8) & 0x3F];
    const unsigned previous = max;
    max = value;
    return previous;
}

void _DebugPrintDisableDebuggerOutput()
{
    initOnce();
    state().sendToDebugger = false;
}

void _DebugPrintV(const char* format, va_list args)
{
    initOnce();
    DebugLogState& s = state();
    if (!s.enabled || !format)
        return;

    char buffer[1024];
    int used = 0;
    // The tag is added when an application with its own id writes to the library's default file,
    // to mark its messages there.
    if (s.appId != kDefaultAppId && s.defaultLogFile == libraryDefaultLogFile())
        used = std::snprintf(buffer, sizeof buffer, "<%s> ", s.appId.c_str());
    // snprintf returns the length it wanted, so a long id could put used past the buffer; the
    // message then overwrites the tag.
    if (used < 0 || used >= static_cast<int>(sizeof buffer))
        used = 0;
    std::vsnprintf(buffer + used, sizeof buffer - static_cast<size_t>(used), format, args);

    if (!s.file && !s.currentLogFile.empty()) {
        s.file = openLog(s.currentLogFile);
        if (!s.file) {
            std::fprintf(stderr, "Failed to open log file: %s\n", s.currentLogFile.c_str());
            // Without a name, later messages neither try the open again nor repeat the error line.
            s.currentLogFile.clear();
        } else {
            writeBanner(s.file, s.heading);
        }
    }
    if (!s.file)
        return;

    struct timeval tv = {};
    gettimeofday(&tv, nullptr);
    struct tm utc = {};
    gmtime_r(&tv.tv_sec, &utc);
    std::fprintf(s.file, "%04d/%02d/%02d %02d:%02d:%02d.%03d %s", utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_mday,
                 utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(tv.tv_usec / 1000), buffer);
    // Flushed per message, so the trace survives if the process dies right after.
    std::fflush(s.file);
}

void _DebugPrint(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    _DebugPrintV(format, args);
    va_end(args);
}

void _DebugPrintHexDump(const unsigned char* data, int length)
{
    if (!data || length <= 0)
        return;
    // The line is an argument, not the format, since its text column may hold percent signs.
    for (const std::string& line : zqsrv::HexDump(data, length, 0, "%04llX: "))
        _DebugPrint("%s\n", line.c_str());
}

namespace zqsrv {
namespace debuglog {

bool isEnabled()
{
    initOnce();
    return state().enabled;
}

// The pointer refers to the shared state, so do not keep it across _DebugPrintTerminate or another
// change of the name.
const char* currentLogFile()
{
    initOnce();
    return state().currentLogFile.c_str();
}

unsigned maxLevel(int category)
{
    initOnce();
    return state().maxLevel[category & 0x3F];
}

bool debuggerOutput()
{
    return state().sendToDebugger;
}

}  // namespace debuglog
}  // namespace zqsrv
