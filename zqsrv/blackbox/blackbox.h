// Client of the management processor's server health log (the blackbox):
// plain functions, one request per call over one CHIF channel of the library's
// own (service 17). "-1" means a refused argument or a failed exchange; any
// other value is the processor's result. The process must have started the
// channel layer (ChifInitialize) before InitializeBlackboxLibrary.
#pragma once

#include <cstdint>

// A 96-byte code or field descriptor. The caller fills it; the library copies
// it unchanged into the request.
struct BLACKBOX_DESCRIPTOR {
    uint8_t flags;
    uint8_t classNumber;
    uint8_t code;
    uint8_t field;
    uint8_t severityAndType;  // low four bits severity, high four bits field type
    uint8_t size;
    uint8_t one;
    uint8_t reserved;
    char text[88];  // 87 characters, padded with zero bytes, and a zero byte
};
static_assert(sizeof(BLACKBOX_DESCRIPTOR) == 96, "a health-log descriptor is 96 bytes");

struct BLACKBOX_CODE_DESCRIPTOR : BLACKBOX_DESCRIPTOR {
};
struct BLACKBOX_FIELD_DESCRIPTOR : BLACKBOX_DESCRIPTOR {
};
static_assert(sizeof(BLACKBOX_CODE_DESCRIPTOR) == 96 && sizeof(BLACKBOX_FIELD_DESCRIPTOR) == 96,
              "descriptors are sent as arrays of 96-byte records");

// Library.
bool InitializeBlackboxLibrary();
void TerminateBlackboxLibrary();

// Logging.
int AllocateBlackboxClass(const char* name);
int RegisterBlackboxFeeder(const char* name, unsigned classNumber, unsigned flags, int size, int* handle);
int RegisterBlackboxArrayFeeder(const char* name, unsigned classNumber, unsigned flags, int size, int count,
                                int* handle);
int UnregisterBlackboxFeeder(unsigned handle);
int SetBlackboxFeederCode(unsigned handle, unsigned code);
int DescribeBlackboxClass(int handle, int size, const void* descriptors);
int DescribeBlackboxCode(int handle, int size, const BLACKBOX_CODE_DESCRIPTOR* descriptors);
int DescribeBlackboxField(int handle, int size, const BLACKBOX_FIELD_DESCRIPTOR* descriptors);
int SetBlackboxFilter(unsigned handle, unsigned type, int count, const unsigned* values);
int LogBlackboxText(int handle, const char* text);
int LogBlackboxData(int handle, const void* data, int size);
int LogBlackboxDataArray(int handle, const void* data, int size);
int LogBlackboxDataInstance(int handle, int instance, const void* data, int size);
int LogBlackboxDataField(int handle, int instance, int field, const void* data, int size);
int LogBlackboxDataStatic(int handle, const void* data, int size);

// Health-log files and directories.
int OpenBlackboxFile(const char* name, const char* mode);
int CloseBlackboxFile(unsigned handle);
long ReadBlackboxFile(unsigned handle, void* buffer, unsigned long length);
long WriteBlackboxFile(unsigned handle, const void* buffer, unsigned long length);
long SeekBlackboxFile(unsigned handle, long offset, unsigned origin);
int DeleteBlackboxFile(const char* name);
int OpenBlackboxDir(const char* name);
int ReadBlackboxDir(unsigned handle, void* entry);  // entry: 72 bytes; -3 after the last entry
int CloseBlackboxDir(unsigned handle);
int ChangeBlackboxDir(const char* name);
long GetBlackboxFileSize(const char* name);
int RewindBlackboxDir(unsigned handle);

namespace zqsrv {
namespace blackbox {
// The library's init count, for diagnostics and tests.
int initCount();
// Whether the library holds its channel.
bool hasChannel();
}  // namespace blackbox
}  // namespace zqsrv
