// The Redfish reply parser of the local transport (the HTTP text the BLOB
// store hands back), and the session details taken from a login reply.
#include "tests/fuzz/fuzz_support.h"
#include "zqsrv/redfish/redfish.h"

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<uint8_t> bytes(data, data + size);
    redfish::Response response;
    redfish::LocalTransport::ParseHttpResponse(bytes, &response);
    size_t position = 0;
    while (position < bytes.size()) {
        const size_t before = position;
        (void)redfish::LocalTransport::ExtractLineFromResponse(bytes, position);
        if (position == before)
            break;
    }
    redfish::Client client;
    client.m_LogoutOnDestroy = false;
    redfish::Transport transport(&client);
    transport.ExtractSessionInfoFromLoginResponse(&response);
    std::string lines;
    response.Headers.GetHeaderLines(lines);
    return 0;
}
