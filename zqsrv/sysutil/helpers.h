// Small helpers shared by every layer of the host library. Allocation never
// returns null: it throws std::bad_alloc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

void* umalloc(size_t size);
void* ucalloc(size_t count, size_t size);
void* urealloc(void* block, size_t size);
void ufree(void* block);
char* ustrdup(const char* text);

// Pauses the calling thread for ms milliseconds, resumed after a signal so the
// full pause always passes; nothing for ms <= 0.
void SleepMs(long long ms);

// Runs init exactly once per flag across all threads; 0, or the error of the
// run-once primitive.
int OneTimeInit(std::once_flag* flag, void (*init)());

// This build's text form is 8-bit: both are ustrdup.
char* ASCIItoTSTR(const char* text);
char* UTF8toTSTR(const char* text);

// Zero bytes the compiler may not drop (key and password buffers).
void SecureZeroMemory(void* block, size_t size);

char* strupr(char* text);
char* strlwr(char* text);
wchar_t* wcsupr(wchar_t* text);
wchar_t* wcslwr(wchar_t* text);

struct _GUID {
    uint32_t Data1;
    uint16_t Data2;
    uint16_t Data3;
    uint8_t Data4[8];
};

namespace zqsrv {

std::wstring UTF8toCStrW(const char* text);

char* GUIDtoStringA(const _GUID& guid, char* buffer, size_t size, bool braces);
wchar_t* GUIDtoStringW(const _GUID& guid, wchar_t* buffer, size_t size, bool braces);
std::string GUIDtoCStrA(const _GUID& guid, bool braces);
std::wstring GUIDtoCStrW(const _GUID& guid, bool braces);

// One line per 16 bytes: the prefix format applied to the running address
// ("%04llX: " when null), the byte columns and the printable characters.
std::vector<std::string> HexDump(const void* data, int length, unsigned long long address = 0,
                                 const char* prefixFormat = nullptr);

// The library's random source: the kernel's cryptographic generator, never
// rand(). False when it cannot deliver every byte.
bool GenerateSecureRandom(void* buffer, size_t size);

}  // namespace zqsrv
