/*
 * Sends one HTTP request at a time over a NetSocket and parses the reply into an HttpResponse.
 * Connect only records host, port and TLS choice; the socket is opened by the first SendRequest
 * and reused by later ones while it stays open. m_requestSent makes the two halves alternate: a
 * complete SendRequest sets it, and ReceiveResponse clears it before reading status line, headers
 * and body in that order. An error in the middle of an exchange goes through fail(), which closes
 * the socket, so a half-written or half-read stream is not reused.
 */
#include "zqsrv/net/httpclient.h"

#include "zqsrv/crypto/crypto.h"
#include "zqsrv/sysutil/debuglog.h"
#include "zqsrv/sysutil/helpers.h"
#include "zqsrv/sysutil/pathutil.h"
#include "zqsrv/sysutil/status.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace zqsrv {

namespace {

const char kUserAgent[] = "dadurevu/1.6.0.0 (VMware)";
// Reads of a body go in pieces of at most this size, so a length the peer
// claims is never allocated before the bytes arrive.
const size_t kReadPiece = 65536;

// The npos check is needed because substr throws when its start lies past the end; an empty or
// all-white string gives an empty one.
std::string trimmed(const std::string& s)
{
    const char* white = " \t\r\n\v\f";
    const size_t first = s.find_first_not_of(white);
    if (first == std::string::npos)
        return std::string();
    return s.substr(first, s.find_last_not_of(white) - first + 1);
}

// Only the end is cut. A line holding just CR LF becomes empty, which is how the header and
// trailer loops recognise their end.
std::string withoutTrailingWhite(const std::string& s)
{
    const size_t last = s.find_last_not_of(" \t\r\n\v\f");
    return last == std::string::npos ? std::string() : s.substr(0, last + 1);
}

std::string upper(std::string s)
{
    // toupper is undefined for negative values other than EOF, hence the cast to unsigned char
    // first.
    for (char& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

HttpClient::HttpClient() : m_impl(new HttpClientImpl) {}

HttpClient::~HttpClient()
{
    delete m_impl;
}

// A failed crypto start does not stop construction. It is remembered in m_usable, and Connect,
// SendRequest and ReceiveResponse then return ZQSRV_ERR_NOT_SUPPORTED, for plain http too.
HttpClientImplCommon::HttpClientImplCommon() : m_usable(crypto::Initialize() == 0) {}

HttpClientImplCommon::~HttpClientImplCommon()
{
    FreeLoadedCredentials(&m_credentials);
}

// The old credentials are released before the new ones are processed, so they are gone even when
// this call fails. A client key given here is presented at the next socket connect, not on a
// connection already open.
int HttpClientImplCommon::UseCredentials(ZQSRV_CREDENTIALS* credentials)
{
    FreeLoadedCredentials(&m_credentials);
    return ProcessCredentials(credentials, &m_credentials);
}

int HttpClientImplCommon::Connect(const URL* url)
{
    if (!m_usable)
        return ZQSRV_ERR_NOT_SUPPORTED;
    if (!url || url->Host.empty())
        return ZQSRV_ERR_INVALID_SERVER_NAME;
    // A user name in the URL replaces credentials set earlier; a URL without one leaves them in
    // place. fromUrl only borrows the URL's strings for the length of the call.
    if (!url->UserName.empty()) {
        ZQSRV_CREDENTIALS fromUrl;
        fromUrl.CredentialType = ZQSRV_CRED_USER_PASSWORD;
        fromUrl.pszUserName = const_cast<char*>(url->UserName.c_str());
        fromUrl.pszPassword = const_cast<char*>(url->Password.c_str());
        const int status = UseCredentials(&fromUrl);
        if (status != 0)
            return status;
    }
    bool tls;
    // No scheme means TLS. Case is ignored, and a scheme other than http or https is refused
    // before the target members change.
    if (url->Scheme.empty() || strcasecmp(url->Scheme.c_str(), "https") == 0)
        tls = true;
    else if (strcasecmp(url->Scheme.c_str(), "http") == 0)
        tls = false;
    else
        return ZQSRV_ERR_INVALID_DATA_FORMAT;
    m_tls = tls;
    // Port 0 stands for the scheme's default: https with port 0 gives 443, http with port 8080
    // keeps 8080.
    m_port = url->Port != 0 ? url->Port : (tls ? 443 : 80);
    m_host = url->Host;
    m_targetSet = true;
    return 0;
}

void HttpClientImplCommon::AddRequestHeader(const std::string& name, const std::string& value)
{
    // These headers stay for every later request of this client. A repeated name overwrites the
    // earlier value, unless the header list allows several lines of that name.
    m_extraHeaders.AddHeader(name, value, true);
}

int HttpClientImpl::Connect(const URL* url)
{
    // A connection to an earlier target must not carry requests for this one.
    Close();
    // Forgets a request whose reply was never read; otherwise the next SendRequest would be
    // refused with ZQSRV_ERR_INVALID_OPERATION.
    m_requestSent = false;
    return HttpClientImplCommon::Connect(url);
}

// m_requestSent is left alone. If a reply was still due, ReceiveResponse clears the flag and
// returns ZQSRV_ERR_NOT_CONNECTED.
void HttpClientImpl::Close()
{
    if (m_socket.IsOpen()) {
        m_socket.Close();
        ZQDBG(ZQDBG_PROGRESS, "HttpClient::Close: Connection closed\n");
    }
}

// Hands the status back so that callers can close and return in one statement. The next
// SendRequest then opens a fresh connection to the same target.
int HttpClientImpl::fail(int status)
{
    Close();
    return status;
}

int HttpClientImpl::SendRequest(const HttpRequest* request)
{
    if (!m_usable)
        return ZQSRV_ERR_NOT_SUPPORTED;
    if (!m_targetSet)
        return ZQSRV_ERR_NOT_CONNECTED;
    // Requests are not pipelined: the reply to the last one must be taken with ReceiveResponse
    // first.
    if (m_requestSent)
        return ZQSRV_ERR_INVALID_OPERATION;
    if (!request)
        return ZQSRV_ERR_INVALID_PARAMETER;

    // The socket is closed here on the first request, after an error, or when the last reply did
    // not ask to keep the connection.
    if (!m_socket.IsOpen()) {
        ZQDBG(ZQDBG_PROGRESS, "HttpClient::SendRequest: Connecting to %s:%d\n", m_host.c_str(), m_port);
        // Only a key pair concerns the socket, as the TLS client certificate. Passwords and
        // session tokens travel in headers further down.
        ZQSRV_CREDENTIALS* credentials =
            m_tls && m_credentials.CredentialType == ZQSRV_CRED_PUBLIC_KEY ? &m_credentials : nullptr;
        // A plain return is enough, because a failed socket Connect leaves nothing open.
        const int status = m_socket.Connect(m_host.c_str(), m_port, m_tls, credentials);
        if (status != 0)
            return status;
    }

    // HTTP methods are case-sensitive, so "get" has to go out as "GET".
    const std::string method = upper(request->Method);
    ZQDBG(ZQDBG_PROGRESS, "HttpClient::SendRequest: %s %s\n", method.c_str(), request->Path.c_str());
    const std::string requestLine = method + " " + request->Path + " HTTP/1.1\r\n";
    int status = m_socket.WriteString(requestLine.c_str());
    if (status != 0) {
        ZQDBG(ZQDBG_FAILURE, "HttpClient::SendRequest: Socket write failed (req)\n");
        return fail(status);
    }

    // The defaults go in first so that the merges below can override them. Connection is an
    // exception: the list allows it several times, so a merged one becomes a further line.
    HttpHeaders headers;
    headers.AddHeader("Host", m_host, true);
    headers.AddHeader("Accept", "*/*", true);
    headers.AddHeader("Accept-Encoding", "identity", true);
    headers.AddHeader("Connection", "Keep-Alive", true);
    headers.AddHeader("User-Agent", kUserAgent, true);
    if (!request->Body.empty()) {
        char length[32];
        std::snprintf(length, sizeof length, "%lu", static_cast<unsigned long>(request->Body.size()));
        headers.AddHeader("Content-Type", "application/octet-string", true);
        headers.AddHeader("Content-Length", length, true);
    }

    if (m_credentials.CredentialType == ZQSRV_CRED_USER_PASSWORD_ENCODED) {
        char* user = DecodeCredentialData(m_credentials.pszUserName);
        char* password = DecodeCredentialData(m_credentials.pszPassword);
        // One of the two may have been decoded, so both buffers are released. The request line is
        // already written by now, which is why the connection has to be dropped as well.
        if (!user || !password) {
            FreeCredentialDataBuffer(user);
            FreeCredentialDataBuffer(password);
            ZQDBG(ZQDBG_FAILURE, "HttpClient::SendRequest: Invalid credential encoding\n");
            return fail(ZQSRV_ERR_ACCESS_DENIED);
        }
        const size_t userLength = std::strlen(user);
        const size_t passwordLength = std::strlen(password);
        // Builds "user:password" without a terminator: "ab" and "xyz" take 2 + 1 + 3 = 6 bytes,
        // with the colon at index 2.
        std::vector<char> pair(userLength + 1 + passwordLength);
        std::memcpy(pair.data(), user, userLength);
        pair[userLength] = ':';
        std::memcpy(pair.data() + userLength + 1, password, passwordLength);
        FreeCredentialDataBuffer(user);
        FreeCredentialDataBuffer(password);
        char* basic = Base64Encode(pair.data(), pair.size(), "Basic ");
        // The clear text is wiped once encoded. The Base64 text is wiped too, since anyone can
        // decode it.
        SecureZeroMemory(pair.data(), pair.size());
        if (basic) {
            headers.AddHeader("Authorization", basic, true);
            SecureZeroMemory(basic, std::strlen(basic));
            ufree(basic);
        }
    } else if (m_credentials.CredentialType == ZQSRV_CRED_SESSION_TOKEN) {
        // The token is taken by its length, not up to a terminator, and the cap bounds how many
        // bytes are read from the array.
        const size_t length = std::min<size_t>(m_credentials.TokenLength, kZqsrvTokenMax);
        headers.AddHeader("X-Auth-Token", std::string(m_credentials.szSessionToken, length), true);
    }

    // The order sets the precedence: defaults, then the client's extra headers, then those of this
    // request. An Accept in the request beats both others.
    headers.MergeHeaders(&m_extraHeaders);
    headers.MergeHeaders(&request->Headers);

    std::string lines;
    for (const auto& line : headers)
        lines += line.first + ": " + line.second + "\r\n";
    // The empty line ends the header block; without it the server would keep waiting for more
    // headers.
    lines += "\r\n";
    status = m_socket.WriteString(lines.c_str());
    // The header block may hold the Authorization value.
    SecureZeroMemory(&lines[0], lines.size());
    if (status != 0) {
        ZQDBG(ZQDBG_FAILURE, "HttpClient::SendRequest: Socket write failed (headers)\n");
        return fail(status);
    }
    if (!request->Body.empty()) {
        // The body is written by length because it may contain zero bytes, where WriteString would
        // stop.
        status = m_socket.Write(request->Body.data(), request->Body.size());
        if (status != 0) {
            ZQDBG(ZQDBG_FAILURE, "HttpClient::SendRequest: Socket write failed (body)\n");
            return fail(status);
        }
    }
    // The socket buffers its writes. Without a flush part of the request could stay in memory
    // while ReceiveResponse waits for an answer.
    status = m_socket.Flush();
    if (status != 0) {
        ZQDBG(ZQDBG_FAILURE, "HttpClient::SendRequest: Socket flush failed\n");
        return fail(status);
    }
    m_requestSent = true;
    return 0;
}

// The socket returns at most 4095 characters at a time, so a line of 5000 arrives as 4095 and 905.
// At the end of the stream the status is still 0 and *ended is true, with an unfinished last line
// left in `line`; callers must test both.
int HttpClientImpl::readLine(std::string& line, bool* ended)
{
    line.clear();
    *ended = false;
    for (;;) {
        std::string piece;
        const int status = m_socket.ReadLine(piece);
        if (status != 0)
            return status;
        if (piece.empty()) {
            *ended = true;
            return 0;
        }
        line += piece;
        if (line.back() == '\n')
            return 0;
    }
}

// A count of 150000 is asked for as 65536, 65536 and 18928 bytes when each read is filled; a short
// read only means more rounds.
int HttpClientImpl::readExactly(size_t count, std::vector<uint8_t>& body)
{
    while (count > 0) {
        const size_t piece = std::min(count, kReadPiece);
        const size_t at = body.size();
        body.resize(at + piece);
        size_t got = 0;
        const int status = m_socket.Read(body.data() + at, piece, &got);
        // Cuts the vector back to the bytes that really arrived, also on an error, so no zero
        // filling is left in the body.
        body.resize(at + got);
        if (status != 0)
            return status;
        if (got == 0)
            return ZQSRV_ERR_IO;  // the peer ended the stream inside the body
        count -= got;
    }
    return 0;
}

int HttpClientImpl::receiveStatus(HttpResponse* response)
{
    std::string line;
    bool ended = false;
    const int status = readLine(line, &ended);
    if (status != 0) {
        ZQDBG(ZQDBG_FAILURE, "HttpClient::ReceiveResponseStatus: Socket.ReadLine failed\n");
        return status;
    }
    // Both prefixes are 9 characters long, so the code starts at index 9. "HTTP/1.1 404 Not Found"
    // gives "404 " for atoi and "Not Found" from index 13. An ended stream leaves an empty line,
    // which fails here.
    if (line.compare(0, 9, "HTTP/1.1 ") != 0 && line.compare(0, 9, "HTTP/1.0 ") != 0) {
        ZQDBG(ZQDBG_FAILURE, "HttpClient::ReceiveResponseStatus: Response doesn't begin with HTTP/1.1\n");
        return ZQSRV_ERR_INVALID_DATA_FORMAT;
    }
    const int code = std::atoi(line.substr(9, 4).c_str());
    // atoi gives 0 for text without digits, so this range check also rejects a code that is not a
    // number.
    if (code < 100 || code > 999) {
        ZQDBG(ZQDBG_FAILURE, "HttpClient::ReceiveResponseStatus: Invalid status code\n");
        return ZQSRV_ERR_INVALID_DATA_FORMAT;
    }
    response->StatusCode = code;
    response->StatusText = line.size() > 13 ? trimmed(line.substr(13)) : std::string();
    // A code outside 2xx is logged but is no error; callers must look at StatusCode themselves.
    if (code < 200 || code > 299)
        ZQDBG(ZQDBG_DETAIL, "HttpClient::ReceiveResponseStatus: %d %s\n", code, response->StatusText.c_str());
    return 0;
}

int HttpClientImpl::receiveHeaders(HttpResponse* response)
{
    int count = 0;
    for (;;) {
        std::string raw;
        bool ended = false;
        const int status = readLine(raw, &ended);
        // The stream may not end before the empty line that closes the headers, so an end here
        // counts as an I/O error even with status 0.
        if (status != 0 || ended) {
            ZQDBG(ZQDBG_FAILURE, "HttpClient::ReceiveResponseHeaders: Socket read failed\n");
            return status != 0 ? status : ZQSRV_ERR_IO;
        }
        const std::string line = withoutTrailingWhite(raw);
        if (line.empty())
            break;
        const size_t colon = line.find(':');
        if (colon == std::string::npos || colon == 0) {
            ZQDBG(ZQDBG_FAILURE, "HttpClient::ReceiveResponseHeaders: Invalid header: %s\n", line.c_str());
            return ZQSRV_ERR_INVALID_DATA_FORMAT;
        }
        // append keeps repeated headers as separate lines, in the order received, and drops the
        // white space after the colon.
        response->Headers.append(line.substr(0, colon), line.substr(colon + 1));
        ++count;
    }
    ZQDBG(ZQDBG_DETAIL, "HttpClient::ReceiveResponseHeaders: Received %d headers\n", count);
    return 0;
}

int HttpClientImpl::receiveBody(HttpResponse* response)
{
    int status = 0;
    // Chunked coding is looked at first and takes precedence over a Content-Length.
    if (response->Headers.GetHeader("Transfer-Encoding") == "chunked") {
        for (;;) {
            std::string line;
            bool ended = false;
            status = readLine(line, &ended);
            if (status == 0 && ended)
                status = ZQSRV_ERR_IO;
            if (status != 0)
                break;
            // The size is hexadecimal and strtoul stops at the first other character, so "1a;x=1"
            // gives 26 and the extension is ignored.
            const unsigned long size = std::strtoul(line.c_str(), nullptr, 16);
            if (size == 0) {
                // The trailer, up to its empty line, belongs to this response.
                do {
                    status = readLine(line, &ended);
                } while (status == 0 && !ended && !withoutTrailingWhite(line).empty());
                break;
            }
            status = readExactly(size, response->Body);
            // Takes the line end that follows the chunk's data; otherwise the next round would
            // read it as a chunk size.
            if (status == 0)
                status = readLine(line, &ended);
            if (status != 0)
                break;
        }
    } else {
        const std::string length = response->Headers.GetHeader("Content-Length");
        const unsigned long long count = std::strtoull(length.c_str(), nullptr, 10);
        if (count != 0)
            status = readExactly(static_cast<size_t>(count), response->Body);
    }
    if (status != 0) {
        ZQDBG(ZQDBG_FAILURE, "HttpClient::ReceiveResponseBody: Socket read failed\n");
        return status;
    }
    ZQDBG(ZQDBG_DETAIL, "HttpClient::ReceiveResponseBody: Received %lu bytes\n",
          static_cast<unsigned long>(response->Body.size()));
    return 0;
}

int HttpClientImpl::ReceiveResponse(HttpResponse* response)
{
    if (!response)
        return ZQSRV_ERR_INVALID_PARAMETER;
    // Cleared before any check, so nothing of an earlier reply survives a refused call. After a
    // failure further on, the parts already read remain.
    response->StatusCode = 0;
    response->StatusText.clear();
    response->Headers.clear();
    response->Body.clear();
    if (!m_usable)
        return ZQSRV_ERR_NOT_SUPPORTED;
    if (!m_requestSent)
        return ZQSRV_ERR_INVALID_OPERATION;
    // Cleared before reading, so that a failed reply does not block the next SendRequest.
    m_requestSent = false;
    if (!m_socket.IsOpen())
        return ZQSRV_ERR_NOT_CONNECTED;

    int status = receiveStatus(response);
    if (status == 0)
        status = receiveHeaders(response);
    if (status == 0)
        status = receiveBody(response);
    if (status != 0)
        return fail(status);
    // The connection is kept only when the reply says Keep-Alive in any case. A missing header
    // yields an empty string and closes it.
    if (strcasecmp(response->Headers.GetHeader("Connection").c_str(), "Keep-Alive") != 0)
        Close();
    return 0;
}

}  // namespace zqsrv
