// The Redfish client's transport over HTTPS to the processor's network
// address (a URL, or the virtual NIC's address).
#pragma once

#include "zqsrv/net/httpclient.h"
#include "zqsrv/redfish/redfish.h"

namespace redfish {

class NetworkTransport : public Transport {
public:
    // Parses the server URL (its scheme forced to "https", any user name and
    // password dropped) and sets it as the HTTP client's target.
    NetworkTransport(Client* client, const char* serverUrl);
    ~NetworkTransport() override;

    int Login() override;
    bool IsOK() override;
    int Transaction(Request* request, Response* response) override;

    // The location's last path segment lower-cased, as the certificate login
    // gives it back.
    static std::string LowerLastSegment(const std::string& location);

    zqsrv::HttpClient m_HttpClient;
};

}  // namespace redfish
