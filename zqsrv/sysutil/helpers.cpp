/*
 * Supplies allocation, sleeping, run-once, case conversion, GUID text, hex dumps and random bytes.
 * The allocators throw instead of returning null, so code built on them, such as ustrdup, does not
 * test the result, and their memory is released with ufree. The functions keep no state of their
 * own and need no order of calls.
 */
#include "zqsrv/sysutil/helpers.h"

#include "common/src/secretwipe.h"


#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <new>
#include <sys/random.h>
#include <system_error>
#include <time.h>

void* umalloc(size_t size)
{
    // malloc(0) may return null, which would look like a failure, so at least one byte is
    // requested.
    void* p = std::malloc(size ? size : 1);
    if (!p)
        throw std::bad_alloc();
    return p;
}

void* ucalloc(size_t count, size_t size)
{
    void* p = std::calloc(count ? count : 1, size ? size : 1);
    if (!p)
        throw std::bad_alloc();
    return p;
}

void* urealloc(void* block, size_t size)
{
    // Size 0 becomes 1 because realloc could otherwise free the block and return null. When this
    // throws, the old block is still valid and still belongs to the caller.
    void* p = std::realloc(block, size ? size : 1);
    if (!p)
        throw std::bad_alloc();
    return p;
}

void ufree(void* block)
{
    if (block)
        std::free(block);
}

char* ustrdup(const char* text)
{
    if (!text)
        return nullptr;
    const size_t n = std::strlen(text) + 1;
    char* copy = static_cast<char*>(umalloc(n));
    std::memcpy(copy, text, n);
    return copy;
}

void SleepMs(long long ms)
{
    if (ms <= 0)
        return;
    struct timespec ts = {static_cast<time_t>(ms / 1000), static_cast<long>((ms % 1000) * 1000000)};
    // nanosleep stores the time left in ts, so the next round waits only for the rest. 1500 ms
    // starts as 1 s and 500000000 ns.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

int OneTimeInit(std::once_flag* flag, void (*init)())
{
    if (!flag || !init)
        return EINVAL;
    try {
        // If init throws, the flag stays unset and a later call runs it again. A std::system_error
        // becomes the return value; other exceptions pass through.
        std::call_once(*flag, init);
    } catch (const std::system_error& e) {
        return e.code().value();
    }
    return 0;
}

char* ASCIItoTSTR(const char* text)
{
    return ustrdup(text);
}

char* UTF8toTSTR(const char* text)
{
    return ustrdup(text);
}

void SecureZeroMemory(void* block, size_t size)
{
    CSecretWipe::wipe(block, size);
}

char* strupr(char* text)
{
    // The cast to unsigned char is needed because toupper is undefined for negative values, which
    // bytes above 127 have where char is signed.
    for (char* p = text; p && *p; ++p)
        *p = static_cast<char>(std::toupper(static_cast<unsigned char>(*p)));
    return text;
}

char* strlwr(char* text)
{
    for (char* p = text; p && *p; ++p)
        *p = static_cast<char>(std::tolower(static_cast<unsigned char>(*p)));
    return text;
}

wchar_t* wcsupr(wchar_t* text)
{
    for (wchar_t* p = text; p && *p; ++p)
        *p = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(*p)));
    return text;
}

wchar_t* wcslwr(wchar_t* text)
{
    for (wchar_t* p = text; p && *p; ++p)
        *p = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(*p)));
    return text;
}

namespace zqsrv {

std::wstring UTF8toCStrW(const char*)
{
    return std::wstring();
}

char* GUIDtoStringA(const _GUID& g, char* buffer, size_t size, bool braces)
{
    if (!buffer || size == 0)
        return buffer;
    std::snprintf(buffer, size, "%s%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x%s", braces ? "{" : "",
                  static_cast<unsigned>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3],
                  g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7], braces ? "}" : "");
    return buffer;
}

wchar_t* GUIDtoStringW(const _GUID& g, wchar_t* buffer, size_t size, bool braces)
{
    if (!buffer || size == 0)
        return buffer;
    // 38 characters with braces plus the terminator fit in 40, and all are ASCII, so a cast is
    // enough to widen each one.
    char narrow[40];
    GUIDtoStringA(g, narrow, sizeof narrow, braces);
    size_t i = 0;
    for (; i + 1 < size && narrow[i]; ++i)
        buffer[i] = static_cast<wchar_t>(narrow[i]);
    buffer[i] = L'\0';
    return buffer;
}

std::string GUIDtoCStrA(const _GUID& g, bool braces)
{
    char text[40];
    return GUIDtoStringA(g, text, sizeof text, braces);
}

std::wstring GUIDtoCStrW(const _GUID& g, bool braces)
{
    wchar_t text[40];
    return GUIDtoStringW(g, text, sizeof text / sizeof text[0], braces);
}

std::vector<std::string> HexDump(const void* data, int length, unsigned long long address, const char* prefixFormat)
{
    std::vector<std::string> lines;
    if (!data || length <= 0)
        return lines;
    const unsigned char* bytes = static_cast<const unsigned char*>(data);
    const char* format = prefixFormat ? prefixFormat : "%04llX: ";
    // 20 bytes from address 0 give two lines, prefixed 0000 and 0010 by the default format. The
    // second has 4 byte columns and 12 blank ones, which keep the text column aligned.
    for (int start = 0; start < length; start += 16, address += 16) {
        char prefix[64] = {};
        std::snprintf(prefix, sizeof prefix, format, address);
        std::string line = prefix;
        for (int i = 0; i < 16; ++i) {
            if (start + i < length) {
                char column[4];
                std::snprintf(column, sizeof column, "%c%02X", i == 8 ? '-' : ' ', bytes[start + i]);
                line += column;
            } else {
                line += "   ";
            }
        }
        line += "  ";
        for (int i = 0; i < 16; ++i) {
            if (start + i < length)
                line += std::isprint(bytes[start + i]) ? static_cast<char>(bytes[start + i]) : '.';
            else
                line += ' ';
        }
        lines.push_back(line);
    }
    return lines;
}

bool GenerateSecureRandom(void* buffer, size_t size)
{
    unsigned char* p = static_cast<unsigned char*>(buffer);
    while (size > 0) {
        // getrandom can deliver fewer bytes than requested or be interrupted by a signal, so the
        // loop goes on until all have arrived. After a false result the buffer may be partly
        // filled.
        const ssize_t n = getrandom(p, size, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

}  // namespace zqsrv
