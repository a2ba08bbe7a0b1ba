/*
 * Sends Redfish requests over one HTTP client connection and performs the certificate login,
 * leaving other credential types to the base class. Transaction adds the client's session token,
 * sends, receives, and stores the result in m_HttpClient.m_Status, which IsOK reads. A certificate
 * login uses the HTTP client directly and closes the connection before and after, so the
 * certificate stays confined to that one exchange.
 */
#include "zqsrv/redfish/networktransport.h"

#include "zqsrv/sysutil/debuglog.h"
#include "zqsrv/sysutil/status.h"

#include <cctype>

namespace redfish {

NetworkTransport::NetworkTransport(Client* client, const char* serverUrl) : Transport(client)
{
    zqsrv::URL url;
    url.Parse(serverUrl);
    url.Scheme = "https";
    url.UserName.clear();
    url.Password.clear();
    if (m_HttpClient.Connect(&url) != 0)
        ZQDBG(ZQDBG_FAILURE, "redfish::NetworkTransport: Invalid server: %s\n", url.Host.c_str());
}

NetworkTransport::~NetworkTransport() = default;

bool NetworkTransport::IsOK()
{
    return m_HttpClient.m_Status == 0;
}

int NetworkTransport::Transaction(Request* request, Response* response)
{
    if (!request || !response)
        return ZQSRV_ERR_INVALID_PARAMETER;
    if (!m_Client->m_AuthToken.empty())
        request->Headers.AddHeader("X-Auth-Token", m_Client->m_AuthToken, true);
    int status = m_HttpClient.SendRequest(request);
    if (status == 0)
        status = m_HttpClient.ReceiveResponse(response);
    // A failed exchange therefore makes IsOK false until a later one succeeds.
    m_HttpClient.m_Status = status;
    response->TransportStatus = status;
    return status;
}

std::string NetworkTransport::LowerLastSegment(const std::string& location)
{
    std::string out = location;
    size_t slash = out.rfind('/');
    // A trailing slash is stepped over: "/a/Sessions/ABC/" becomes "/a/Sessions/abc/". "/ABC" and
    // "ABC" come back unchanged, as no slash is found beyond position 0.
    if (slash != std::string::npos && slash + 1 == out.size() && slash > 0)
        slash = out.rfind('/', slash - 1);
    if (slash == std::string::npos || slash == 0)
        return out;
    for (size_t i = slash; i < out.size(); ++i)
        out[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(out[i])));
    return out;
}

int NetworkTransport::Login()
{
    if (m_Credentials.CredentialType != ZQSRV_CRED_PUBLIC_KEY)
        return Transport::Login();

    ZQDBG(ZQDBG_DETAIL, "redfish::Transport::Login: Creating session\n");
    // The TLS connection presents the client certificate; one made before
    // without it must not carry the login.
    m_HttpClient.Close();
    int status = m_HttpClient.UseCredentials(&m_Credentials);
    Response response;
    if (status == 0) {
        Request request;
        request.Method = "GET";
        request.Path = "/html/login_cert.html";
        status = m_HttpClient.SendRequest(&request);
        if (status == 0)
            status = m_HttpClient.ReceiveResponse(&response);
    }
    // Set before the extraction, which receives the response even when the exchange failed.
    response.TransportStatus = status;
    ExtractSessionInfoFromLoginResponse(&response);

    // Drops the certificate from the HTTP client on success and failure alike.
    ZQSRV_CREDENTIALS none;
    none.CredentialType = ZQSRV_CRED_NONE;
    m_HttpClient.UseCredentials(&none);
    // Later requests carry the session token, not the certificate.
    m_HttpClient.Close();
    m_Client->m_Location = LowerLastSegment(m_Client->m_Location);

    // A refused login (an error status or no session token) is no login.
    if (status == 0 && (response.StatusCode < 200 || response.StatusCode > 299 || m_Client->m_AuthToken.empty()))
        status = ZQSRV_ERR_ACCESS_DENIED;
    if (status != 0)
        ZQDBG(ZQDBG_FAILURE, "redfish::Transport::Login: Login failed\n");
    return status;
}

}  // namespace redfish
