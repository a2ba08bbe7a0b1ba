// SMIF commands: request/reply transactions carried as one CHIF packet of
// service 0. Every command object keeps its request and reply buffers inside
// itself and lives on the caller's stack; `CHIF::Channel` owns one channel
// handle; namespace `Kel` holds the status, repository and pass-string calls.
#pragma once

#include "zqsrv/channel/chif.h"

#include <cstdint>
#include <string>

namespace CHIF {

class Channel {
public:
    Channel();  // no handle; for a caller that fills it in or for a transport's own slot
    explicit Channel(CHANNELPURPOSE purpose);
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    int Create(CHANNELPURPOSE purpose);
    int Close();

    static uint32_t GetNextSequenceNumber();
    // Writes the next request sequence number into a packet's header.
    static void UpdateSequenceNumber(void* packet);

    HCHANNEL handle = nullptr;
    int lastStatus = 0;
    bool created = false;
};

}  // namespace CHIF

namespace SMIF {

struct DATE {
    uint8_t bytes[4];
};

class COMMAND {
public:
    virtual ~COMMAND() = default;
    COMMAND(const COMMAND&) = delete;
    COMMAND& operator=(const COMMAND&) = delete;

    bool ExecuteCommand(CHIF::Channel* channel, int timeout);
    bool ExecuteCommand(int timeout);
    virtual void CheckResponseForError();

    CHIF::Channel* channel = nullptr;
    int replyBufferLength = 0;
    uint8_t* request = nullptr;
    uint8_t* reply = nullptr;
    int transactionStatus = 84;
    uint32_t commandStatus = 0;
    unsigned defaultTimeout = 0;
    bool checkResponse = true;
    bool autoReset = true;

protected:
    COMMAND() = default;
    // Fills the request header and zeroes the payload; called by the
    // framed command once its buffers exist.
    void init(CHIF::Channel* ch, uint8_t* requestBuffer, int requestLength, uint16_t command, uint8_t* replyBuffer,
              int replyLength, unsigned timeout, bool reset);
    void clearPayload();
    int requestLength() const;
};

// The reset-and-verify that a failed exchange earns (none after a command
// failure, a refusal or a missing driver), for callers that repeat a
// command themselves; true when the channel answers again.
bool ResetAfterFailedExchange(CHIF::Channel* channel, int status);

// A command with its buffers inside the object.
template <int RequestLength, int ReplyLength>
class FramedCommand : public COMMAND {
public:
    static constexpr int kRequestLength = RequestLength;
    static constexpr int kReplyLength = ReplyLength;

protected:
    FramedCommand(CHIF::Channel* ch, uint16_t command, unsigned timeout, bool reset)
    {
        init(ch, m_request, RequestLength, command, m_reply, ReplyLength, timeout, reset);
    }
    uint8_t m_request[RequestLength];
    uint8_t m_reply[ReplyLength];
};

namespace CMD {

class GetStatus : public FramedCommand<8, 100> {
public:
    explicit GetStatus(CHIF::Channel* ch = nullptr);
    int GetGeneration() const;
    std::string GetFirmwareVersionString() const;
    int Major() const;
    int Minor() const;
    DATE Date() const;
    int SecurityByte() const;
};

class GetOEM : public FramedCommand<152, 2088> {
public:
    explicit GetOEM(CHIF::Channel* ch = nullptr);
    // Sub-operation 7: a piece of a repository file from the given offset.
    void SetRepoRead(uint32_t offset, const char* name);
    uint32_t DataLength() const;
    const uint8_t* Data() const;
};

class LegacyFlash : public FramedCommand<12, 189> {
public:
    explicit LegacyFlash(CHIF::Channel* ch = nullptr);
    void SetSubOperation(uint32_t op);
    std::string PassString() const;
};

// The liveness probe of the Redfish transport; its reply is not examined.
class GetTobbleInfo : public FramedCommand<8, 24> {
public:
    explicit GetTobbleInfo(CHIF::Channel* ch = nullptr);
};

}  // namespace CMD
}  // namespace SMIF

namespace zqsrv {
struct FwVersion {
    int generation = 0;
    int major = 0;
    int minor = 0;
    int year = 0;
    int month = 0;
    int day = 0;
};
}  // namespace zqsrv

namespace Kel {

extern int s_Generation;

int ReportFailure(const char* what, const SMIF::COMMAND& command);

bool GetFirmwareVersion(CHIF::Channel* channel, int* major, int* minor, int* generation, SMIF::DATE* date);
bool GetFirmwareVersion(CHIF::Channel* channel, zqsrv::FwVersion* out);
uint32_t GetPackedFirmwareVersion(CHIF::Channel* channel);
int GetGeneration(CHIF::Channel* channel);
int GetSecurityState(CHIF::Channel* channel);
std::string GetFirmwareVersionString(CHIF::Channel* channel);
std::string GetPassString(CHIF::Channel* channel);
// false (0) on success, true (1) on failure.
bool GetFileFromRepo(CHIF::Channel* channel, const char* name, const char* destination);

}  // namespace Kel
