// The processor's BLOB store: objects named by namespace and key, reached
// with one SMIF command whose first payload byte picks the operation, and a
// legacy command that lists a namespace. `Kel::BLOB` holds the whole-object
// calls and the Redfish exchange through the store.
#pragma once

#include "zqsrv/commands/smif.h"

#include <cstdint>
#include <string>
#include <vector>

namespace SMIF {
namespace CMD {

class BLOB : public FramedCommand<4016, 4096> {
public:
    struct ID {
        char ns[16];
        char key[32];
        void Init(const char* ns, const char* key);
    };
    struct HEADER {
        uint32_t words[92];  // 368 bytes; the fields below by offset
        HEADER();            // the default header of Create
        void SetText(int offset, int field, const char* text);
        std::string Text(int offset, int field) const;
        std::string ETag() const;
        void Terminate();  // forces the last byte of each text field to NUL
    };

    explicit BLOB(CHIF::Channel* ch);

    bool Create(const char* ns, const char* key, const HEADER* header, const char* ifNoneMatch);
    bool Write(const char* ns, const char* key, unsigned long offset, const void* data, unsigned long length,
               const char* ifMatch, const char* newETag);
    bool Write(const char* ns, const char* key, const void* data, unsigned long length, const char* ifMatch,
               const char* newETag);
    bool GetInfo(const char* ns, const char* key, HEADER* header, unsigned long* length);
    bool Read(const char* ns, const char* key, unsigned long offset, void* buffer, unsigned long length,
              unsigned long* returned, const char* ifMatch);
    bool Read(const char* ns, const char* key, std::vector<uint8_t>& data, HEADER* header, const char* ifMatch);
    bool Delete(const char* ns, const char* key, const char* ifMatch);
    bool Finalize(const char* ns, const char* key, const char* ifMatch);

    // The Redfish sub-operation; the request goes inline or, with a request
    // key, through that object of "volatile".
    bool Redfish(const char* responseKey, const void* request, unsigned long length, const char* requestKey);
    uint32_t ReplyPlacement() const;
    uint32_t ReplyLength() const;
    const uint8_t* ReplyData() const;

private:
    void begin(uint8_t subop, const char* ns, const char* key);
    void putText(int offset, int field, const char* text);
    bool refuse();
};

class LegacyBLOB : public FramedCommand<80, 4096> {
public:
    explicit LegacyBLOB(CHIF::Channel* ch);
    bool List(const char* ns, uint32_t start);
    uint32_t Count() const;
    std::string Names() const;
};

}  // namespace CMD
}  // namespace SMIF

namespace Kel {
namespace BLOB {

enum : uint32_t {
    kSuccess = 0,
    kBadArgument = 2,
    kTransactionFailed = 65535,
};

uint32_t GetRetCode(const SMIF::COMMAND& command);

uint32_t Create(CHIF::Channel* channel, const char* ns, const char* key, const SMIF::CMD::BLOB::HEADER* header,
                const char* ifNoneMatch);
uint32_t Write(CHIF::Channel* channel, const char* ns, const char* key, const void* data, unsigned long length,
               const char* ifMatch, const char* newETag);
uint32_t GetInfo(CHIF::Channel* channel, const char* ns, const char* key, SMIF::CMD::BLOB::HEADER* header,
                 unsigned long* length);
uint32_t Read(CHIF::Channel* channel, const char* ns, const char* key, std::vector<uint8_t>& data,
              SMIF::CMD::BLOB::HEADER* header, const char* ifMatch);
uint32_t Delete(CHIF::Channel* channel, const char* ns, const char* key, const char* ifMatch);
uint32_t Finalize(CHIF::Channel* channel, const char* ns, const char* key, const char* ifMatch);
uint32_t List(CHIF::Channel* channel, const char* ns, std::vector<std::string>& names);
// Without repeatAfterReset a failed exchange of the Redfish command is left
// to the caller, which may have to rebuild the request before repeating it.
uint32_t Redfish(CHIF::Channel* channel, const void* request, unsigned long length, std::vector<uint8_t>& reply,
                 bool repeatAfterReset = true);

// 31 random capital letters and a NUL into a 32-byte buffer.
void GetRandomName(char* buffer);

}  // namespace BLOB
}  // namespace Kel
