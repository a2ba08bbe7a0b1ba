// A TCP connection, optionally under TLS, over the run-time loaded crypto
// library: buffered line and block reads, writes and flush.
#pragma once

#include <cstddef>
#include <string>

// Offers a connection class that forwards to an implementation behind an abstract interface; the
// library's types are only declared here, so users need no OpenSSL headers. The usual order is
// Connect, writes, Flush, reads, Close, and a new Connect needs a Close before it. Results also
// pass through keep(), which stores the latest for Status().
struct ZQSRV_CREDENTIALS;
struct bio_st;
struct ssl_ctx_st;
struct ssl_st;

namespace zqsrv {

class NetSocket {
public:
    class ImplBase {
    public:
        // Virtual so that NetSocket can delete its implementation through this base.
        virtual ~ImplBase() = default;
        virtual bool IsOpen() = 0;
        virtual void Close() = 0;
        virtual int Connect(const char* host, int port, bool tls, ZQSRV_CREDENTIALS* credentials) = 0;
        // A result of 0 is success, others are ZQSRV_ERR codes. Success with *count at 0 means the
        // stream has ended; count may be null.
        virtual int Read(void* buffer, size_t length, size_t* count) = 0;
        virtual int ReadLine(char* buffer, size_t length, size_t* count) = 0;
        virtual int ReadLine(std::string& line) = 0;
        virtual int Write(const void* data, size_t length) = 0;
        virtual int WriteString(const char* text) = 0;
        virtual int Flush() = 0;
    };

    NetSocket();
    ~NetSocket();
    // Not copyable, because two copies would delete the same m_impl.
    NetSocket(const NetSocket&) = delete;
    NetSocket& operator=(const NetSocket&) = delete;

    bool IsOpen() { return m_impl->IsOpen(); }
    void Close() { m_impl->Close(); }
    int Connect(const char* host, int port, bool tls, ZQSRV_CREDENTIALS* credentials)
    {
        return keep(m_impl->Connect(host, port, tls, credentials));
    }
    int Read(void* buffer, size_t length, size_t* count) { return keep(m_impl->Read(buffer, length, count)); }
    int ReadLine(char* buffer, size_t length, size_t* count) { return keep(m_impl->ReadLine(buffer, length, count)); }
    int ReadLine(std::string& line) { return keep(m_impl->ReadLine(line)); }
    int Write(const void* data, size_t length) { return keep(m_impl->Write(data, length)); }
    int WriteString(const char* text) { return keep(m_impl->WriteString(text)); }
    int Flush() { return keep(m_impl->Flush()); }
    // The result of the last forwarded call that returns a status; IsOpen and Close leave it
    // unchanged.
    int Status() const { return m_status; }

private:
    int keep(int status)
    {
        m_status = status;
        return status;
    }
    // Owned: created in the constructor and deleted in the destructor.
    ImplBase* m_impl;
    int m_status = 0;
};

class NetSocketImpl_OpenSSL : public NetSocket::ImplBase {
public:
    NetSocketImpl_OpenSSL();
    ~NetSocketImpl_OpenSSL() override;

    bool IsOpen() override { return m_bio != nullptr; }
    void Close() override;
    int Connect(const char* host, int port, bool tls, ZQSRV_CREDENTIALS* credentials) override;
    int Read(void* buffer, size_t length, size_t* count) override;
    int ReadLine(char* buffer, size_t length, size_t* count) override;
    int ReadLine(std::string& line) override;
    int Write(const void* data, size_t length) override;
    int WriteString(const char* text) override;
    int Flush() override;

private:
    bool makeContext();

    bool m_usable;
    bool m_tls = false;
    // Survives Close() and is shared by successive TLS connections of this object.
    ssl_ctx_st* m_context = nullptr;
    // Head of the BIO chain and its owner; non-null exactly while IsOpen() is true.
    bio_st* m_bio = nullptr;
    // Borrowed from the chain, and null when TLS is not used.
    ssl_st* m_ssl = nullptr;
};

}  // namespace zqsrv
