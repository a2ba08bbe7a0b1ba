/*
 * Runs Redfish requests over a CHIF channel instead of a network socket. Transaction opens the
 * channel if needed and adds headers; Send writes the request as HTTP/1.1 text and passes it to
 * Kel::BLOB::Redfish, and the reply bytes are parsed into a Response. The session token is stored
 * in the client but may come from the channel itself, so UseChannelToken runs at login and before
 * each request. m_pChannel points to the transport's own m_Channel or to one lent by the caller,
 * which decides who closes it.
 */
#include "zqsrv/commands/blob.h"

#include "common/src/secretwipe.h"
#include "zqsrv/redfish/redfish.h"
#include "zqsrv/security/chifsec.h"
#include "zqsrv/sysutil/debuglog.h"
#include "zqsrv/sysutil/status.h"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace redfish {

namespace {

bool isPost(const std::string& method)
{
    // Upper and lower case count alike because CreateHttpRequest writes the method in capitals:
    // "post" also goes out as POST. The size test comes first and keeps the indexes in range.
    return method.size() == 4 && std::toupper(static_cast<unsigned char>(method[0])) == 'P'
        && std::toupper(static_cast<unsigned char>(method[1])) == 'O'
        && std::toupper(static_cast<unsigned char>(method[2])) == 'S'
        && std::toupper(static_cast<unsigned char>(method[3])) == 'T';
}

}  // namespace

LocalTransport::LocalTransport(Client* client, CHIF::Channel* channel)
    : Transport(client), m_pChannel(channel ? channel : &m_Channel)
{
    // Paired with ChifTerminate in the destructor, so each transport object makes one call of
    // each.
    ChifInitialize(nullptr);
}

LocalTransport::~LocalTransport()
{
    // A borrowed channel is left open for its owner. The transport's own channel is closed before
    // ChifTerminate.
    if (m_pChannel == &m_Channel)
        m_Channel.Close();
    m_Channel.Close();
    ChifTerminate();
}

int LocalTransport::UseCredentials(ZQSRV_CREDENTIALS* credentials)
{
    // Credentials the CHIF layer already has are kept. If it refuses new ones, the base class
    // never loads them.
    if (!ChifHasCredentials()) {
        const int st = ChifUseCredentials(credentials);
        if (st != 0)
            return ChifErrorToRedfishError(st);
    }
    return Transport::UseCredentials(credentials);
}

int LocalTransport::ChifErrorToRedfishError(int chifStatus)
{
    // Folds the channel's errno values into the status codes callers of the client see. Several
    // causes share one code, and an unlisted value counts as a failure to connect.
    switch (chifStatus) {
    case 0:
        return 0;
    case ENOEXEC:
    case EAGAIN:
    case EBUSY:
    case EPIPE:
    case ETIMEDOUT:
        return ZQSRV_ERR_IO;
    case EACCES:
        return ZQSRV_ERR_ACCESS_DENIED;
    case ENODEV:
        return ZQSRV_ERR_DRIVER_NOT_INSTALLED;
    case EINVAL:
    case ERANGE:
        return ZQSRV_ERR_INVALID_PARAMETER;
    case EPROTO:
        return ZQSRV_ERR_INVALID_DATA_FORMAT;
    case EOPNOTSUPP:
        return ZQSRV_ERR_NOT_SUPPORTED;
    default:
        return ZQSRV_ERR_CANT_CONNECT;
    }
}

bool LocalTransport::IsOK()
{
    if (!m_pChannel->handle)
        return false;
    // An open handle alone proves little, so a small command is sent through the channel. The
    // outcome is read from the channel, and the handle is looked at again in case it was lost on
    // the way.
    SMIF::CMD::GetTobbleInfo probe(m_pChannel);
    probe.ExecuteCommand(0);
    return m_pChannel->handle && m_pChannel->lastStatus == 0;
}

bool LocalTransport::CreateChannel()
{
    // An old connection is closed first, and if that fails no new one is made. The new channel
    // counts only once the probe in IsOK has passed.
    if (m_pChannel->Close() != 0)
        return false;
    m_pChannel->Create(0);
    if (!m_pChannel->handle || m_pChannel->lastStatus != 0)
        return false;
    return IsOK();
}

void LocalTransport::UseChannelToken()
{
    // A key taken from the channel is asked for again before each request:
    // a reset in between logs the channel in afresh with a new key.
    if (!m_pChannel->handle || (m_ChannelTokenUsed && !m_TokenFromChannel))
        return;
    // A token the client already had, for instance from UseAuthToken, takes precedence over the
    // channel's key.
    if (!m_ChannelTokenUsed && !m_Client->m_AuthToken.empty())
        return;
    m_ChannelTokenUsed = true;
    unsigned char key[64];
    CSecretWipe keyWipe(key, sizeof key);
    // Goes in as the size of the buffer and comes back as the length of the key, hence the check
    // of both bounds before the bytes are used.
    int length = sizeof key;
    if (ChifGetSessionKey(m_pChannel->handle, key, &length) == 0 && length > 0 && length <= static_cast<int>(sizeof key)) {
        if (!m_TokenFromChannel)
            ZQDBG(ZQDBG_PROGRESS, "redfish::LocalTransport: Using SMIF session token\n");
        // Taken by length, not up to a NUL. If the request for a newer key fails, the earlier
        // token stays in place.
        m_Client->m_AuthToken.assign(reinterpret_cast<const char*>(key), static_cast<size_t>(length));
        // The session belongs to the channel, so destroying the client must not try to delete it.
        m_Client->m_LogoutOnDestroy = false;
        m_TokenFromChannel = true;
    }
}

int LocalTransport::Login()
{
    // An open channel is probed and not replaced: if the probe fails, its status is returned.
    const bool ok = m_pChannel->handle ? IsOK() : CreateChannel();
    if (!ok)
        return ChifErrorToRedfishError(m_pChannel->lastStatus);
    UseChannelToken();
    // With a token at hand, the credentials are not needed. Otherwise the base class posts them,
    // and that request comes back through Transaction below. The channel has been asked by then,
    // so the token from the reply is not replaced by a channel key.
    if (!m_Client->m_AuthToken.empty())
        return 0;
    return Transport::Login();
}

int LocalTransport::Logout()
{
    if (!m_pChannel->handle)
        return 0;
    // The DELETE has to go out while the channel is still open, so closing comes after it.
    const int result = Transport::Logout();
    if (m_pChannel == &m_Channel)
        m_Channel.Close();
    // With both flags cleared, the next login asks the channel for its key again.
    m_ChannelTokenUsed = false;
    m_TokenFromChannel = false;
    return result;
}

std::string LocalTransport::CreateHttpRequest(const Request* request)
{
    std::string text;
    // The 32 spare bytes cover the 14 fixed ones: a space, the version with its line end and the
    // blank line.
    text.reserve(request->Method.size() + request->Path.size() + request->Headers.GetHeaderLinesLength()
                 + request->Body.size() + 32);
    for (char c : request->Method)
        text += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    text += ' ';
    text += request->Path;
    text += " HTTP/1.1\r\n";
    request->Headers.GetHeaderLines(text);
    text += "\r\n";
    // The body follows the blank line byte for byte and may contain NULs, which is why the text is
    // passed on with its size.
    text.append(request->Body.begin(), request->Body.end());
    return text;
}

std::string LocalTransport::ExtractLineFromResponse(const std::vector<uint8_t>& bytes, size_t& position)
{
    if (position >= bytes.size())
        return std::string();
    // The line is returned without its end, and position moves past that end. From 0 in "OK\r\nA"
    // it returns "OK" and sets position to 4. Without a line end the rest of the bytes is the
    // line.
    size_t end = position;
    while (end < bytes.size() && bytes[end] != '\r' && bytes[end] != '\n')
        ++end;
    std::string line(bytes.begin() + static_cast<long>(position), bytes.begin() + static_cast<long>(end));
    if (end >= bytes.size())
        position = bytes.size();
    else if (bytes[end] == '\r' && end + 1 < bytes.size() && bytes[end + 1] == '\n')
        position = end + 2;
    else
        position = end + 1;
    return line;
}

std::string LocalTransport::ExtractStringFromResponse(const std::vector<uint8_t>& bytes, size_t& position,
                                                      size_t count)
{
    if (position >= bytes.size())
        return std::string();
    // Near the end of the data fewer than count bytes come back, so callers must check what they
    // received.
    const size_t n = std::min(count, bytes.size() - position);
    std::string s(bytes.begin() + static_cast<long>(position), bytes.begin() + static_cast<long>(position + n));
    position += n;
    return s;
}

void LocalTransport::ParseHttpResponse(const std::vector<uint8_t>& bytes, Response* response)
{
    response->StatusCode = 0;
    response->StatusText.clear();
    response->Headers.clear();
    response->Body.clear();
    // Set to failure in advance, so each early return below reports bad data; only the last line
    // of the method sets 0.
    response->TransportStatus = ZQSRV_ERR_INVALID_DATA_FORMAT;
    size_t position = 0;
    if (ExtractStringFromResponse(bytes, position, 9) != "HTTP/1.1 ") {
        ZQDBG(ZQDBG_FAILURE, "redfish::LocalTransport::ParseHttpResponse: Doesn't begin with HTTP/1.1\n");
        return;
    }
    // Three digits and the byte after them: "HTTP/1.1 200 OK" gives "200 ", where atoi stops at
    // the space and the status text starts at "OK".
    const std::string code = ExtractStringFromResponse(bytes, position, 4);
    response->StatusCode = std::atoi(code.c_str());
    if (response->StatusCode < 100 || response->StatusCode > 999) {
        ZQDBG(ZQDBG_FAILURE, "redfish::LocalTransport::ParseHttpResponse: Invalid status code\n");
        return;
    }
    // The four bytes may have taken the line's end: a status line of three
    // digits and CR LF leaves the CR in them.
    if (code.size() == 4 && (code[3] == '\r' || code[3] == '\n')) {
        // The LF belongs to the status line. Left in place, it would read as the blank line that
        // ends the headers, and the reply would be refused for having none.
        if (code[3] == '\r' && position < bytes.size() && bytes[position] == '\n')
            ++position;
    } else {
        response->StatusText = ExtractLineFromResponse(bytes, position);
    }
    ZQDBG(ZQDBG_DETAIL, "redfish::LocalTransport::ParseHttpResponse: Status code = %d\n", response->StatusCode);
    ZQDBG(ZQDBG_DETAIL, "redfish::LocalTransport::ParseHttpResponse: Status text = %s\n",
          response->StatusText.c_str());
    bool any = false;
    // Header lines are read in place; a line ends at CR LF, CR or LF, as
    // ExtractLineFromResponse splits them.
    const char* const data = reinterpret_cast<const char*>(bytes.data());
    while (position < bytes.size()) {
        size_t end = position;
        while (end < bytes.size() && data[end] != '\r' && data[end] != '\n')
            ++end;
        const char* line = data + position;
        const size_t length = end - position;
        // The position moves on before the test for a blank line, so that line is consumed as well
        // and the body starts right behind it.
        if (end >= bytes.size())
            position = bytes.size();
        else if (data[end] == '\r' && end + 1 < bytes.size() && data[end + 1] == '\n')
            position = end + 2;
        else
            position = end + 1;
        if (length == 0)
            break;
        const char* colon = static_cast<const char*>(std::memchr(line, ':', length));
        if (!colon) {
            ZQDBG(ZQDBG_FAILURE, "redfish::LocalTransport::ParseHttpResponse: Header line has no colon\n");
            return;
        }
        const size_t nameLength = static_cast<size_t>(colon - line);
        // The value starts directly after the colon, with any space in front of it: "Host: x"
        // gives a name of 4 and a value of 2 characters.
        response->Headers.append(line, nameLength, colon + 1, length - nameLength - 1);
        any = true;
    }
    if (!any) {
        ZQDBG(ZQDBG_FAILURE, "redfish::LocalTransport::ParseHttpResponse: No headers found\n");
        return;
    }
    // All remaining bytes are the body; a length stated in the headers is not consulted.
    response->Body.assign(bytes.begin() + static_cast<long>(position), bytes.end());
    if (!response->Body.empty())
        ZQDBG(ZQDBG_DETAIL, "redfish::LocalTransport::ParseHttpResponse: Body length = %lu bytes\n",
              static_cast<unsigned long>(response->Body.size()));
    response->TransportStatus = 0;
}

uint32_t LocalTransport::Send(Request* request, std::vector<uint8_t>& reply)
{
    // Must run before the header is built. Client::Transaction may have added an older token
    // already, and the channel can have a new key since.
    UseChannelToken();
    if (!m_Client->m_AuthToken.empty()) {
        if (!isHeaderValue(m_Client->m_AuthToken)) {
            ZQDBG(ZQDBG_FAILURE, "redfish::LocalTransport: The session token is not a valid header value\n");
            return Kel::BLOB::kBadArgument;
        }
        request->Headers.AddHeader("X-Auth-Token", m_Client->m_AuthToken, true);
    }
    const std::string text = CreateHttpRequest(request);
    return Kel::BLOB::Redfish(m_pChannel, text.data(), text.size(), reply, false);
}

int LocalTransport::Transaction(Request* request, Response* response)
{
    if (!m_pChannel->handle && !CreateChannel()) {
        response->TransportStatus = ChifErrorToRedfishError(m_pChannel->lastStatus);
        return response->TransportStatus;
    }
    request->Headers.AddHeader("Host", "127.0.0.1", true);
    request->Headers.AddHeader("Accept", "*/*", true);
    request->Headers.AddHeader("Accept-Encoding", "identity", false);
    request->Headers.AddHeader("Connection", "Keep-Alive", true);
    request->Headers.AddHeader("User-Agent", "dadurevu/1.6.0.0 (VMware)", true);
    std::vector<uint8_t> reply;
    // The result tells whether the exchange worked; why it failed is in the channel's lastStatus.
    uint32_t result = Send(request, reply);
    if (result == Kel::BLOB::kTransactionFailed
        && SMIF::ResetAfterFailedExchange(m_pChannel, m_pChannel->lastStatus)) {
        // The lost reply may belong to a POST the processor carried out: a
        // second one would create the resource twice, so its caller gets the
        // time-out. Other requests go once more, built anew with the new
        // channel's key.
        if (!isPost(request->Method))
            result = Send(request, reply);
    }
    if (result == 0)
        ParseHttpResponse(reply, response);
    else if (result == Kel::BLOB::kTransactionFailed && m_pChannel->lastStatus != 0)
        response->TransportStatus = ChifErrorToRedfishError(m_pChannel->lastStatus);
    else if (result == Kel::BLOB::kBadArgument && !isHeaderValue(m_Client->m_AuthToken))
        response->TransportStatus = ZQSRV_ERR_INVALID_DATA;
    else
        response->TransportStatus = ZQSRV_ERR_GENERAL_FAILURE;
    return response->TransportStatus;
}

}  // namespace redfish
