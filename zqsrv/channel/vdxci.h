// Channel device layer: finds the driver's nodes, opens one exclusively per
// channel, moves one whole packet per write and read, and turns its device
// statuses into the channel layer's errno-style statuses.
//
// A node may also be a SEQPACKET Unix socket (a stand-in driver): it is
// connected instead of opened, and a refused connection reads as busy.
#pragma once

#include <cstddef>
#include <string>

struct CHANNEL;
struct VDXCI_DEVICE;
typedef VDXCI_DEVICE* PVDXCI;

// Device statuses this layer produces.
enum : unsigned {
    VDXCI_SUCCESS = 0,
    VDXCI_NO_DEVICES = 1,
    VDXCI_OUT_OF_MEMORY = 3,
    VDXCI_NO_CHANNEL = 12,
    VDXCI_BUSY = 20,
    VDXCI_TIMEOUT = 21,
    VDXCI_ACCESS_DENIED = 24,
    VDXCI_NOT_IMPLEMENTED = 31,
    VDXCI_IO_ERROR = 38,
    VDXCI_INVALID = 39,
};

unsigned VdxCiInitialize(void* reserved);
void VdxCiTerminate();
unsigned VdxCiCreate(const char* reserved, PVDXCI* out, size_t sendCount, size_t sendSize, size_t recvCount,
                     size_t recvSize, int priority);
unsigned VdxCiOpen(const char* name, PVDXCI* out);
unsigned VdxCiClose(PVDXCI handle);
long VdxCiSend(PVDXCI handle, const void* packet, size_t length, unsigned* status);
size_t VdxCiRecv(PVDXCI handle, void* buffer, size_t size, unsigned* status, const int* timeoutMs);
int VdxCiGetChannelNumber(PVDXCI handle, unsigned* status);

// The channel status of a device status, with its side effects on the channel
// (closing its node, marking it as needing a reset).
int CiStatusToSystemErrorCode(CHANNEL* channel, unsigned deviceStatus);

namespace zqsrv {
namespace vdxci {
// The node name of an index: the template's first "%d" replaced by the index,
// "%%" read as "%", cut to 63 characters.
std::string nodeName(const std::string& pattern, int index);
int deviceCount();
bool driverHasPoll();
}  // namespace vdxci
}  // namespace zqsrv
