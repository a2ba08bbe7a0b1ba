// The Redfish client: one session with the processor's Redfish service, its
// requests sent through a transport. The local transport writes each request
// as HTTP/1.1 text into the BLOB store's Redfish operation over a CHIF channel.
#pragma once

#include "zqsrv/commands/smif.h"
#include "zqsrv/net/httpmessage.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "zqsrv/security/credentials.h"


namespace redfish {

struct Request : zqsrv::HttpRequest {};
struct Response : zqsrv::HttpResponse {
    int TransportStatus = 0;
};

class Client;

class Transport {
public:
    explicit Transport(Client* client);
    virtual ~Transport();
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    virtual int UseCredentials(ZQSRV_CREDENTIALS* credentials);
    virtual int Login();
    virtual int Logout();
    virtual bool IsOK();
    virtual int Transaction(Request* request, Response* response);

    void ExtractSessionInfoFromLoginResponse(Response* response);

protected:
    Client* m_Client;
    ZQSRV_CREDENTIALS m_Credentials;
};

class LocalTransport : public Transport {
public:
    // With a null channel the transport makes and owns its channel.
    LocalTransport(Client* client, CHIF::Channel* channel);
    ~LocalTransport() override;

    int UseCredentials(ZQSRV_CREDENTIALS* credentials) override;
    int Login() override;
    int Logout() override;
    bool IsOK() override;
    int Transaction(Request* request, Response* response) override;

    bool CreateChannel();
    void UseChannelToken();
    static std::string CreateHttpRequest(const Request* request);
    static void ParseHttpResponse(const std::vector<uint8_t>& bytes, Response* response);
    static std::string ExtractLineFromResponse(const std::vector<uint8_t>& bytes, size_t& position);
    static std::string ExtractStringFromResponse(const std::vector<uint8_t>& bytes, size_t& position, size_t count);
    static int ChifErrorToRedfishError(int chifStatus);

private:
    CHIF::Channel m_Channel;
    CHIF::Channel* m_pChannel;
    bool m_ChannelTokenUsed = false;
    bool m_TokenFromChannel = false;  // the client's token is this channel's session key

    uint32_t Send(Request* request, std::vector<uint8_t>& reply);
};

class Client {
public:
    explicit Client(const char* serverName = nullptr);
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;

    int SetServerName(const char* name);
    int UseLocalServer(CHIF::Channel* channel);
    int Login(ZQSRV_CREDENTIALS* credentials);
    int Login(const char* userName, const char* password);
    int Login(const char* userAndPassword);
    int UseAuthToken(const char* token, const char* location);
    int Transaction(const char* method, const char* path, const zqsrv::HttpHeaders* headers, const char* body,
                    size_t length, Response* response);
    int Transaction(Request* request, Response* response);
    int Logout();
    void Reset();

    int m_Status = -1;
    std::string m_AuthToken;
    std::string m_Location;
    bool m_LogoutOnDestroy = true;
    bool m_NoODataVersion = false;
    Transport* m_Transport = nullptr;

private:
    int status(int s)
    {
        m_Status = s;
        return s;
    }
};

const char* GetErrorMessage(int status);
// False for a value holding CR, LF or NUL.
bool isHeaderValue(const std::string& value);

}  // namespace redfish

std::string WUFormatA(const char* format, ...) __attribute__((format(printf, 1, 2)));
