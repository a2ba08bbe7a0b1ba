// The channel record shared by the channel, device and security layers.
// Callers outside the host library see only the opaque HCHANNEL.
#pragma once

#include "zqsrv/channel/vdxci.h"

#include <cstdint>
#include <mutex>

constexpr uint64_t kChannelMagic = 0x6E616843;  // "Chan"
constexpr uint64_t kChannelDeadMagic = 0xDEADBEEF;
constexpr int kStagingSize = 4096;

struct CHANNEL {
    uint64_t magic = kChannelMagic;
    int purpose = 0;
    size_t sendDepth = 0;
    size_t sendSize = 0;
    size_t recvDepth = 0;
    size_t recvSize = 0;
    int priority = 0;
    int recvTimeout = 0;
    PVDXCI device = nullptr;
    void* abortEvent = nullptr;
    std::recursive_mutex lock;
    int (*initCallback)(CHANNEL*, void*) = nullptr;
    void* initUserData = nullptr;
    bool secured = false;
    // Secured channels only: context and the three staging buffers, one block.
    unsigned char* securityBlock = nullptr;
    unsigned char* securityContext = nullptr;
    unsigned char* recvStaging = nullptr;
    unsigned char* sendStaging = nullptr;
    unsigned char* securityWork = nullptr;
    bool negotiationPending = false;
    bool needsReset = false;
    int autoReset = 0;
    bool preparing = false;
    int channelNumber = -1;
    CHANNEL* prev = nullptr;
    CHANNEL* next = nullptr;
};
