// A small HTTP/1.1 client over the TLS-capable socket: one request at a time,
// the connection kept while the server allows it.
#pragma once

#include "zqsrv/net/netsocket.h"
#include "zqsrv/net/url.h"
#include "zqsrv/net/httpmessage.h"
#include "zqsrv/security/credentials.h"

#include <string>

namespace zqsrv {

class HttpClient {
public:
    class ImplBase {
    public:
        virtual ~ImplBase() = default;
        virtual int UseCredentials(ZQSRV_CREDENTIALS* credentials) = 0;
        virtual int Connect(const URL* url) = 0;
        virtual void Close() = 0;
        virtual void AddRequestHeader(const std::string& name, const std::string& value) = 0;
        virtual int SendRequest(const HttpRequest* request) = 0;
        virtual int ReceiveResponse(HttpResponse* response) = 0;
    };

    HttpClient();
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    int UseCredentials(ZQSRV_CREDENTIALS* credentials) { return keep(m_impl->UseCredentials(credentials)); }
    int Connect(const URL* url) { return keep(m_impl->Connect(url)); }
    void Close() { m_impl->Close(); }
    void AddRequestHeader(const std::string& name, const std::string& value) { m_impl->AddRequestHeader(name, value); }
    int SendRequest(const HttpRequest* request) { return keep(m_impl->SendRequest(request)); }
    int ReceiveResponse(HttpResponse* response) { return keep(m_impl->ReceiveResponse(response)); }

    int m_Status = 0;  // the last call's result

private:
    int keep(int status)
    {
        m_Status = status;
        return status;
    }
    ImplBase* m_impl;
};

// Target, credentials and the extra headers.
class HttpClientImplCommon : public HttpClient::ImplBase {
public:
    HttpClientImplCommon();
    ~HttpClientImplCommon() override;

    int UseCredentials(ZQSRV_CREDENTIALS* credentials) override;
    int Connect(const URL* url) override;
    void AddRequestHeader(const std::string& name, const std::string& value) override;

protected:
    bool m_usable;
    bool m_tls = false;
    int m_port = 0;
    std::string m_host;
    ZQSRV_CREDENTIALS m_credentials;
    HttpHeaders m_extraHeaders;
    bool m_targetSet = false;
};

class HttpClientImpl : public HttpClientImplCommon {
public:
    int Connect(const URL* url) override;
    void Close() override;
    int SendRequest(const HttpRequest* request) override;
    int ReceiveResponse(HttpResponse* response) override;

private:
    int receiveStatus(HttpResponse* response);
    int receiveHeaders(HttpResponse* response);
    int receiveBody(HttpResponse* response);
    // One whole line (pieces of a long line joined); false at the end of the stream.
    int readLine(std::string& line, bool* ended);
    // Exactly `count` bytes appended to `body`.
    int readExactly(size_t count, std::vector<uint8_t>& body);
    int fail(int status);

    NetSocket m_socket;
    bool m_requestSent = false;
};

}  // namespace zqsrv
