/*
 * Carries a Redfish session from login to logout over a local or a network transport. A Client
 * gets its transport from a server name or an open channel, and the choice holds until Reset.
 * Login passes credentials to the transport, whose session POST comes back through
 * Client::Transaction; token and location from the reply are stored in the client, and later
 * requests carry the token as a header. Each Transport keeps a pointer to its client, so both
 * sides work on the same m_AuthToken, m_Location and m_LogoutOnDestroy.
 */
#include "zqsrv/redfish/redfish.h"

#include "zqsrv/net/vnic.h"
#include "zqsrv/redfish/networktransport.h"

#include "zqsrv/sysutil/debuglog.h"
#include "zqsrv/sysutil/status.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <strings.h>

namespace {

// The path of an absolute URL ("scheme://host/path"): the text from the
// first "/" after the "//"; empty when the value has no such form.
std::string pathOfAbsoluteUrl(const std::string& value)
{
    const size_t slash = value.find('/');
    if (slash == std::string::npos || value.compare(slash, 2, "//") != 0)
        return std::string();
    const size_t path = value.find('/', slash + 2);
    return path == std::string::npos ? std::string() : value.substr(path);
}

// Appends to out, so a caller can build a JSON text piece by piece; the quotes around the value
// are the caller's.
void jsonEscape(const char* text, std::string& out)
{
    // Unsigned bytes matter: as signed char, the bytes of a UTF-8 sequence would be negative and
    // fall under the control character test below. They pass through unchanged.
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        switch (*p) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        default:
            if (*p < 0x20) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\u%04x", *p);
                out += hex;
            } else {
                out += static_cast<char>(*p);
            }
        }
    }
}

void wipeString(std::string& s)
{
    // Writes through a volatile pointer may not be optimized away, while plain writes to a string
    // about to be cleared could be. This must come before clear(), which sets the size to 0 and
    // would leave the loop nothing to do.
    volatile char* p = &s[0];
    for (size_t i = 0; i < s.size(); ++i)
        p[i] = 0;
    s.clear();
}

}  // namespace

namespace redfish {
bool isHeaderValue(const std::string& value)
{
    // The explicit length 3 brings the NUL into the set; built from the bare literal, the string
    // would end in front of it. An empty value passes.
    return value.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}
}  // namespace redfish

std::string WUFormatA(const char* format, ...)
{
    std::vector<char> buffer(256);
    for (;;) {
        // vsnprintf uses up the argument list, so each round starts a new one.
        va_list args;
        va_start(args, format);
        const int n = std::vsnprintf(buffer.data(), buffer.size(), format, args);
        va_end(args);
        if (n < 0)
            return std::string();
        // n leaves out the terminating NUL, so 255 characters fit into 256 bytes while 256 do not.
        // The resize then gives n + 1 bytes, and the second round fits.
        if (static_cast<size_t>(n) < buffer.size())
            return std::string(buffer.data(), static_cast<size_t>(n));
        buffer.resize(static_cast<size_t>(n) + 1);
    }
}


// ---- redfish::Transport ----

namespace redfish {

// The pointer is borrowed: the client owns the transport and deletes it, so the client outlives
// it.
Transport::Transport(Client* client) : m_Client(client)
{
}

Transport::~Transport()
{
    FreeLoadedCredentials(&m_Credentials);
}


int Transport::UseCredentials(ZQSRV_CREDENTIALS* credentials)
{
    // Credentials loaded earlier are released first, since ProcessCredentials fills the same
    // structure.
    FreeLoadedCredentials(&m_Credentials);
    ZQDBG(ZQDBG_DETAIL, "redfish::Transport::UseCredentials: Using type %d credentials\n",
          credentials ? static_cast<int>(credentials->CredentialType) : 0);
    return ProcessCredentials(credentials, &m_Credentials);
}

namespace {

int sessionPost(Client* client, const char* user, const char* password)
{
    ZQDBG(ZQDBG_DETAIL, "redfish::Transport::Login: Creating session\n");
    std::string body = "{\"UserName\":\"";
    // Escaping keeps a quote or backslash in a name or password from ending the JSON string early.
    // It also leaves no raw line feed in the body, so the line-end rewriting in
    // Client::Transaction does not touch it.
    jsonEscape(user, body);
    body += "\",\"Password\":\"";
    jsonEscape(password, body);
    body += "\"}";
    Response response;
    client->Transaction("POST", "/redfish/v1/SessionService/Sessions/", nullptr, body.c_str(), body.size(), &response);
    // The body holds the password in plain text, so it is wiped as soon as the request is over,
    // whatever the outcome.
    wipeString(body);
    // Safe to call before the status check: on a failed transaction it returns without touching
    // the client's token or location.
    client->m_Transport->ExtractSessionInfoFromLoginResponse(&response);
    if (response.TransportStatus != 0)
        ZQDBG(ZQDBG_FAILURE, "redfish::Transport::Login: Login failed\n");
    return response.TransportStatus;
}

}  // namespace

int Transport::Login()
{
    switch (m_Credentials.CredentialType) {
    case ZQSRV_CRED_NONE:
        ZQDBG(ZQDBG_DETAIL, "redfish::Transport::Login: Not using credentials\n");
        return 0;
    // The credentials are kept encoded and decoded just for this one request. Both buffers are
    // handed back on either path, so if only one of them decodes, that one is still released.
    case ZQSRV_CRED_USER_PASSWORD_ENCODED: {
        char* user = DecodeCredentialData(m_Credentials.pszUserName);
        char* password = DecodeCredentialData(m_Credentials.pszPassword);
        int result;
        if (!user || !password) {
            ZQDBG(ZQDBG_FAILURE, "redfish::Transport::Login: Invalid credential encoding\n");
            result = ZQSRV_ERR_ACCESS_DENIED;
        } else {
            result = sessionPost(m_Client, user, password);
        }
        FreeCredentialDataBuffer(user);
        FreeCredentialDataBuffer(password);
        return result;
    }
    case ZQSRV_CRED_PUBLIC_KEY:
        ZQDBG(ZQDBG_FAILURE, "redfish::Transport::Login: Unexpected certificate credentials\n");
        return ZQSRV_ERR_NOT_SUPPORTED;
    case ZQSRV_CRED_SESSION_TOKEN:
        if (m_Credentials.szSessionToken[0] && m_Credentials.TokenLength != 0) {
            ZQDBG(ZQDBG_DETAIL, "redfish::Transport::Login: Using existing session\n");
            m_Client->m_AuthToken = m_Credentials.szSessionToken;
            // This session was opened elsewhere, so destroying the client must not end it.
            m_Client->m_LogoutOnDestroy = false;
            return 0;
        }
        ZQDBG(ZQDBG_FAILURE, "redfish::Transport::Login: Invalid session token\n");
        return ZQSRV_ERR_NOT_SUPPORTED;
    default:
        ZQDBG(ZQDBG_FAILURE, "redfish::Transport::Login: Invalid credential type (%d)\n",
              static_cast<int>(m_Credentials.CredentialType));
        return ZQSRV_ERR_NOT_SUPPORTED;
    }
}

int Transport::Logout()
{
    // Without a token there is no session to end, which counts as success. A token without a
    // location cannot be ended, since the DELETE has no resource to name.
    if (m_Client->m_AuthToken.empty())
        return 0;
    if (m_Client->m_Location.empty())
        return ZQSRV_ERR_NOT_SUPPORTED;
    Response response;
    const std::string location = m_Client->m_Location;
    return m_Client->Transaction("DELETE", location.c_str(), nullptr, nullptr, 0, &response);
}

// The base class has no connection of its own, so it reports unusable and its Transaction refuses;
// a transport that talks to a server brings its own versions.
bool Transport::IsOK()
{
    return false;
}

int Transport::Transaction(Request*, Response*)
{
    return ZQSRV_ERR_NOT_SUPPORTED;
}

void Transport::ExtractSessionInfoFromLoginResponse(Response* response)
{
    if (response->TransportStatus != 0)
        return;
    const std::string token = response->Headers.GetHeader("X-Auth-Token");
    // Headers missing from the reply leave the values the client already has.
    if (!token.empty())
        m_Client->m_AuthToken = token;
    const std::string location = response->Headers.GetHeader("Location");
    if (!location.empty()) {
        const std::string path = pathOfAbsoluteUrl(location);
        m_Client->m_Location = path.empty() ? location : path;
    }
}

// ---- redfish::Client ----

Client::Client(const char* serverName)
{
    // A constructor cannot return the error. If the name is refused, no transport is set, and
    // later calls answer ZQSRV_ERR_NOT_CONNECTED.
    if (serverName)
        SetServerName(serverName);
}

Client::~Client()
{
    // The session has to end before the transport goes, because the DELETE travels over it.
    // Sessions taken over from elsewhere clear the flag and are left open.
    if (m_LogoutOnDestroy)
        Logout();
    delete m_Transport;
}

int Client::SetServerName(const char* name)
{
    // The transport is chosen once; changing the server takes a Reset first.
    if (m_Transport)
        return status(ZQSRV_ERR_NOT_SUPPORTED);
    if (!name || !*name)
        return status(ZQSRV_ERR_INVALID_PARAMETER);
    ZQDBG(ZQDBG_DETAIL, "redfish::Client::SetServerName: %s\n", name);
    std::string n = name;
    if (strcasecmp(n.c_str(), "local:") == 0)
        n = "chif:";
    // "local:" arrives here too, as it was just replaced by "chif:". Passing no channel makes the
    // transport use its own.
    if (strcasecmp(n.c_str(), "chif:") == 0) {
        m_Transport = new LocalTransport(this, nullptr);
        return status(0);
    }
    if (strcasecmp(n.c_str(), "vnic:") == 0) {
        // "vnic:" is turned into an https URL from the SMBIOS record and then treated like a
        // remote server. The port is added only when it differs from the https default, with 0
        // read as "default": port 8443 adds ":8443". The connection itself is not tested here.
        const std::string address = Kel::VNIC::GetIPAddress();
        if (address.empty())
            return status(ZQSRV_ERR_INVALID_SERVER_NAME);
        n = "https://" + address;
        const uint16_t port = Kel::VNIC::GetServicePort();
        if (port != 443 && port != 0)
            n += ":" + std::to_string(port);
    }
    m_Transport = new NetworkTransport(this, n.c_str());
    return status(0);
}

int Client::UseLocalServer(CHIF::Channel* channel)
{
    if (m_Transport)
        return status(ZQSRV_ERR_NOT_SUPPORTED);
    if (!channel)
        return status(ZQSRV_ERR_INVALID_PARAMETER);
    // The channel stays the caller's and must remain valid until this client is reset or
    // destroyed, because logging out still uses it.
    m_Transport = new LocalTransport(this, channel);
    ZQDBG(ZQDBG_DETAIL, "redfish::Client::UseLocalServer: Using existing channel\n");
    return status(0);
}

int Client::Login(ZQSRV_CREDENTIALS* credentials)
{
    if (!m_Transport)
        return status(ZQSRV_ERR_NOT_CONNECTED);
    // A second login would overwrite the token of the open session, so the caller must log out
    // first.
    if (!m_AuthToken.empty())
        return status(ZQSRV_ERR_NOT_SUPPORTED);
    if (!credentials)
        return status(ZQSRV_ERR_INVALID_PARAMETER);
    int result = m_Transport->UseCredentials(credentials);
    if (result == 0)
        result = m_Transport->Login();
    // Success does not imply a token: with ZQSRV_CRED_NONE the login succeeds and requests go out
    // without one.
    if (result == 0) {
        ZQDBG(ZQDBG_DETAIL, m_AuthToken.empty() ? "redfish::Client::Login: No AuthToken generated\n"
                                                : "redfish::Client::Login: AuthToken = (hidden)\n");
        if (!m_Location.empty())
            ZQDBG(ZQDBG_DETAIL, "redfish::Client::Login: Location  = %s\n", m_Location.c_str());
    }
    return status(result);
}

int Client::Login(const char* userName, const char* password)
{
    if (!m_Transport)
        return status(ZQSRV_ERR_NOT_CONNECTED);
    if (!m_AuthToken.empty())
        return status(ZQSRV_ERR_NOT_SUPPORTED);
    // An empty password is allowed, an empty user name is not.
    if (!userName || !*userName || !password)
        return status(ZQSRV_ERR_INVALID_PARAMETER);
    ZQDBG(ZQDBG_DETAIL, "redfish::Client::Login: UserName = %s\n", userName);
    ZQDBG(ZQDBG_DETAIL, "redfish::Client::Login: Password = (hidden)\n");
    ZQSRV_CREDENTIALS credentials;
    // The structure only points at the caller's strings and lives for this one call.
    credentials.CredentialType = ZQSRV_CRED_USER_PASSWORD;
    credentials.pszUserName = const_cast<char*>(userName);
    credentials.pszPassword = const_cast<char*>(password);
    return Login(&credentials);
}

int Client::Login(const char* userAndPassword)
{
    if (!userAndPassword || !*userAndPassword)
        return status(ZQSRV_ERR_INVALID_PARAMETER);
    // The first colon splits, so "a:b:c" means user "a" and password "b:c". For ":x" the user is
    // empty, and the overload called below refuses it.
    const char* colon = std::strchr(userAndPassword, ':');
    if (!colon)
        return status(ZQSRV_ERR_INVALID_PARAMETER);
    std::string user(userAndPassword, static_cast<size_t>(colon - userAndPassword));
    std::string password(colon + 1);
    const int result = Login(user.c_str(), password.c_str());
    wipeString(password);
    return result;
}

int Client::UseAuthToken(const char* token, const char* location)
{
    if (!m_Transport)
        return status(ZQSRV_ERR_NOT_CONNECTED);
    if (!m_AuthToken.empty())
        return status(ZQSRV_ERR_NOT_SUPPORTED);
    // A null location is fine and means that the session cannot be ended through this client; an
    // empty string is taken for a mistake.
    if (!token || !*token || (location && !*location))
        return status(ZQSRV_ERR_INVALID_PARAMETER);
    m_AuthToken = token;
    m_Location = location ? location : "";
    m_LogoutOnDestroy = false;
    return status(0);
}

int Client::Transaction(const char* method, const char* path, const zqsrv::HttpHeaders* headers, const char* body,
                        size_t length, Response* response)
{
    if (!m_Transport)
        return status(ZQSRV_ERR_NOT_CONNECTED);
    // Body and length must agree: both given, or null together with 0.
    if (!method || !*method || !path || !*path || (body && length == 0) || (!body && length != 0))
        return status(ZQSRV_ERR_INVALID_PARAMETER);
    Request request;
    request.Method = method;
    request.Path = path;
    request.Headers.MergeHeaders(headers);
    if (body) {
        request.Body.assign(body, body + length);
        // Has to be worked out before the default Content-Type is added below, which would make
        // each body look typed by the caller.
        const bool typed = request.Headers.find_first("Content-Type") != request.Headers.end()
            || request.Headers.find_first("Content-Encoding") != request.Headers.end();
        const bool hasLf = std::memchr(body, '\n', length) != nullptr;
        const bool hasCr = std::memchr(body, '\r', length) != nullptr;
        // Rewrites bare LF to CR LF, so "a\nb" grows from 3 bytes to 4. A body that holds any CR,
        // or whose type or encoding the caller named, is sent byte for byte.
        if (!typed && hasLf && !hasCr) {
            std::vector<uint8_t> crlf;
            crlf.reserve(length + 16);
            for (uint8_t c : request.Body) {
                if (c == '\n')
                    crlf.push_back('\r');
                crlf.push_back(c);
            }
            request.Body.swap(crlf);
        }
        request.Headers.AddHeader("Content-Type", "application/json", false);
        // Counted from the final body, since the rewriting may have made it longer than length.
        request.Headers.AddHeader("Content-Length", std::to_string(request.Body.size()), true);
    }
    return Transaction(&request, response);
}

int Client::Transaction(Request* request, Response* response)
{
    if (!m_Transport)
        return status(ZQSRV_ERR_NOT_CONNECTED);
    if (!request || !response)
        return status(ZQSRV_ERR_INVALID_PARAMETER);
    ZQDBG(ZQDBG_DETAIL, "redfish::Client::Transaction: %s %s\n", request->Method.c_str(), request->Path.c_str());
    if (!m_AuthToken.empty()) {
        // A token with a line break or NUL would split or cut the header.
        if (!isHeaderValue(m_AuthToken)) {
            ZQDBG(ZQDBG_FAILURE, "redfish::Client::Transaction: The session token is not a valid header value\n");
            response->TransportStatus = ZQSRV_ERR_INVALID_DATA;
            return status(response->TransportStatus);
        }
        // Headers, and on a redirect the path, are changed in the caller's request, so the same
        // object sent again starts with them.
        request->Headers.AddHeader("X-Auth-Token", m_AuthToken, true);
    }
    if (!m_NoODataVersion)
        request->Headers.AddHeader("OData-Version", "4.0", true);
    response->TransportStatus = m_Transport->Transaction(request, response);
    // A redirect is followed once, with the same method, headers and body. Just the path of the
    // new location is used, so the request and its token stay with the same server. A location
    // that is not an absolute URL is not followed, and the 308 then counts as an error below.
    if (response->TransportStatus == 0 && response->StatusCode == 308) {
        const std::string path = pathOfAbsoluteUrl(response->Headers.GetHeader("Location"));
        if (!path.empty()) {
            request->Path = path;
            ZQDBG(ZQDBG_PROGRESS, "redfish::Client::Transaction: Redirect to %s\n", path.c_str());
            response->TransportStatus = m_Transport->Transaction(request, response);
        }
    }
    // Turns an HTTP answer outside 200 to 299 into an error status. StatusCode keeps the server's
    // code, so callers can still tell the cases apart.
    if (response->TransportStatus == 0 && (response->StatusCode < 200 || response->StatusCode > 299))
        response->TransportStatus = ZQSRV_ERR_HTTP_ERROR_STATUS;
    return status(response->TransportStatus);
}

int Client::Logout()
{
    if (!m_Transport)
        return status(ZQSRV_ERR_NOT_CONNECTED);
    ZQDBG(ZQDBG_DETAIL, "redfish::Client::Logout: Ending session\n");
    // The transport goes first, as it needs token and location for the DELETE. Both are then
    // dropped even if that failed, so a new Login is possible afterwards.
    const int result = m_Transport->Logout();
    wipeString(m_AuthToken);
    m_Location.clear();
    return status(result);
}

void Client::Reset()
{
    // Unlike the destructor, this logs out without looking at m_LogoutOnDestroy. The fields set
    // below return the client to a state in which SetServerName is accepted again.
    Logout();
    delete m_Transport;
    m_Transport = nullptr;
    m_Status = -1;
    m_LogoutOnDestroy = true;
    m_NoODataVersion = false;
}

const char* GetErrorMessage(int status)
{
    return ZQSRV_GetMessage(status);
}

}  // namespace redfish
