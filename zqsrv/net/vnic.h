// The management processor's virtual NIC on the host's USB bus, as the
// SMBIOS Management Controller Host Interface record (type 42) describes it.
#pragma once

#include <cstdint>
#include <string>

namespace Kel {

class VNIC {
public:
    static bool Exists();
    static std::string GetIPAddress();
    static std::string GetHostAddress();
    static uint16_t GetServicePort();
    static std::string GetFQDN();
    static std::string GetDeviceID();
    static std::string GetSubnet();
    static bool VerifyConnectivity();
    static bool ReadyToUse(bool recheck);
    static int ConfigureOSNetworkStack();
};

}  // namespace Kel
