/*
 * Runs a TCP or TLS connection as a chain of OpenSSL BIOs, calling the library through the
 * pointers in the openssl namespace. Connect puts a buffering BIO in front of the connecting one,
 * and reads and writes go through the head of that chain, m_bio, which is also the mark of an open
 * socket. The TLS context is built at the first TLS connect and kept for later ones until the
 * object is destroyed. Written data may wait in the buffer until Flush.
 */
#include "zqsrv/net/netsocket.h"

#include "common/src/hostsettings.h"
#include "zqsrv/crypto/crypto.h"
#include "zqsrv/crypto/openssl_imports.h"
#include "zqsrv/crypto/pubkey.h"
#include "zqsrv/net/url.h"
#include "zqsrv/security/credentials.h"
#include "zqsrv/sysutil/debuglog.h"

#include <QFile>
#include <string>

namespace zqsrv {

namespace {

// Leaves out suites without peer authentication (aNULL) and those with plain RSA key exchange
// (kRSA). OpenSSL applies this list up to TLS 1.2; the TLS 1.3 suites are set elsewhere.
const char kCipherList[] = "HIGH:!aNULL:!kRSA:!PSK:!SRP:!MD5:!RC4";
// No SSL 2, no SSL 3, no compression.
const uint64_t kContextOptions = 0x3020000;
// The option control of the series that had no SSL_CTX_set_options function.
const int kCtrlOptions = 32;

}  // namespace

NetSocket::NetSocket() : m_impl(new NetSocketImpl_OpenSSL) {}

NetSocket::~NetSocket()
{
    delete m_impl;
}

NetSocketImpl_OpenSSL::NetSocketImpl_OpenSSL() : m_usable(crypto::Initialize() == 0) {}

NetSocketImpl_OpenSSL::~NetSocketImpl_OpenSSL()
{
    Close();
    if (m_context)
        openssl::SSL_CTX_free(m_context);
}

void NetSocketImpl_OpenSSL::Close()
{
    // Frees the whole chain, including the SSL object inside it, so m_ssl is only reset and must
    // not be freed separately.
    if (m_bio)
        openssl::BIO_free_all(m_bio);
    m_bio = nullptr;
    m_ssl = nullptr;
}

// The CA setting is read only while the context is built, so a later change does not reach a
// socket that already has one. After a failure m_context stays null and the next TLS connect tries
// again.
bool NetSocketImpl_OpenSSL::makeContext()
{
    if (m_context)
        return true;
    // Older libraries lack TLS_client_method; their SSLv23_client_method also negotiates the
    // version, despite its name.
    const SSL_METHOD* method =
        openssl::TLS_client_method ? openssl::TLS_client_method() : openssl::SSLv23_client_method();
    SSL_CTX* context = method ? openssl::SSL_CTX_new(method) : nullptr;
    if (!context)
        return false;
    openssl::SSL_CTX_set_cipher_list(context, kCipherList);
    if (openssl::SSL_CTX_set_options)
        openssl::SSL_CTX_set_options(context, kContextOptions);
    else
        openssl::SSL_CTX_ctrl(context, kCtrlOptions, static_cast<long>(kContextOptions), nullptr);
    // With a null callback OpenSSL's own verdict stands, and a certificate that does not verify
    // ends the handshake.
    openssl::SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);

    // The peer is trusted through the configured CA file, or else the
    // system's default store.
    const QString caFile = CHostSettings::text(HostKey::HostLibTlsCaFile);
    bool trusted = false;
    // A configured CA file that cannot be loaded is an error; there is no fallback to the system's
    // store.
    if (!caFile.isEmpty()) {
        const QByteArray path = QFile::encodeName(caFile);
        trusted = openssl::SSL_CTX_load_verify_locations &&
                  openssl::SSL_CTX_load_verify_locations(context, path.constData(), nullptr) == 1;
        if (!trusted)
            ZQDBG(ZQDBG_FAILURE, "NetSocket::Connect: Cannot load the CA file %s\n", path.constData());
    } else {
        trusted = openssl::SSL_CTX_set_default_verify_paths &&
                  openssl::SSL_CTX_set_default_verify_paths(context) == 1;
        if (!trusted)
            ZQDBG(ZQDBG_FAILURE, "NetSocket::Connect: Cannot load the default trust store\n");
    }
    if (!trusted) {
        crypto::DebugPrintCryptoErrorMsg("NetSocket::Connect");
        openssl::SSL_CTX_free(context);
        return false;
    }
    // Stored only when fully set up, so a non-null m_context is always ready for use.
    m_context = context;
    return true;
}

int NetSocketImpl_OpenSSL::Connect(const char* host, int port, bool tls, ZQSRV_CREDENTIALS* credentials)
{
    if (!m_usable)
        return ZQSRV_ERR_NOT_SUPPORTED;
    // An open connection must be closed first; overwriting m_bio would leak its chain.
    if (m_bio)
        return ZQSRV_ERR_INVALID_OPERATION;
    if (!host || !*host || port == 0) {
        ZQDBG(ZQDBG_DETAIL, "NetSocket::Connect: Invalid host/port\n");
        return ZQSRV_ERR_INVALID_PARAMETER;
    }
    // Port 443 turns TLS on even when the caller passed false.
    m_tls = tls || port == 443;
    // Without host-name checking a verified chain proves nothing about the peer.
    if (m_tls && !openssl::SSL_set1_host) {
        ZQDBG(ZQDBG_FAILURE, "NetSocket::Connect: The crypto library cannot check host names\n");
        return ZQSRV_ERR_NOT_SUPPORTED;
    }
    if (m_tls && !makeContext())
        return ZQSRV_ERR_GENERAL_FAILURE;

    // The buffering BIO provides the line reads that ReadLine needs and gathers small writes.
    BIO* buffer = openssl::BIO_new(openssl::BIO_f_buffer());
    BIO* connection = m_tls ? openssl::BIO_new_ssl_connect(m_context) : openssl::BIO_new_connect(host);
    if (!buffer || !connection) {
        ZQDBG(ZQDBG_DETAIL, "NetSocket::Connect: BIO_new_connect failed\n");
        crypto::DebugPrintCryptoErrorMsg("NetSocket::Connect");
        // The two are not linked yet, so each is released by itself. BIO_free_all is used for the
        // second because an SSL connect BIO is itself a chain.
        if (buffer)
            openssl::BIO_free(buffer);
        if (connection)
            openssl::BIO_free_all(connection);
        return ZQSRV_ERR_CANT_CONNECT;
    }
    const std::string portText = std::to_string(port);
    // Argument 0 sets the host and 1 the port, as the BIO_set_conn macros do; under TLS the SSL
    // BIO passes them on to the connect BIO below it.
    openssl::BIO_ctrl(connection, BIO_C_SET_CONNECT, 0, const_cast<char*>(host));
    openssl::BIO_ctrl(connection, BIO_C_SET_CONNECT, 1, const_cast<char*>(portText.c_str()));
    // From here m_bio owns both parts, so the error paths below need only Close().
    m_bio = openssl::BIO_push(buffer, connection);

    if (m_tls) {
        SSL* ssl = nullptr;
        openssl::BIO_ctrl(connection, BIO_C_GET_SSL, 0, &ssl);
        m_ssl = ssl;
        bool prepared = ssl != nullptr;
        // Server name indication is defined for DNS names only, so a numeric address is not sent.
        if (prepared && !IsNumericIPAddress(host))
            openssl::SSL_ctrl(ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name, const_cast<char*>(host));
        // The certificate must name the host (or address) connected to.
        if (prepared)
            prepared = openssl::SSL_set1_host(ssl, host) == 1;
        // When a key pair is asked for, both certificate and key must be there and be accepted;
        // otherwise the connect fails instead of going on without them.
        if (prepared && credentials && credentials->CredentialType == ZQSRV_CRED_PUBLIC_KEY) {
            crypto::PublicKeyContext* keys = credentials->pPublicKeyContext;
            X509* certificate = keys ? (*keys)->GetInternalCertificate() : nullptr;
            EVP_PKEY* key = keys ? (*keys)->GetInternalPrivateKey() : nullptr;
            prepared = certificate && key && openssl::SSL_use_certificate(ssl, certificate) == 1 &&
                       openssl::SSL_use_PrivateKey(ssl, key) == 1;
        }
        if (!prepared) {
            ZQDBG(ZQDBG_FAILURE, "NetSocket::Connect: Cannot prepare the TLS session\n");
            crypto::DebugPrintCryptoErrorMsg("NetSocket::Connect");
            Close();
            return ZQSRV_ERR_CANT_CONNECT;
        }
    }

    if (openssl::BIO_ctrl(connection, BIO_C_DO_STATE_MACHINE, 0, nullptr) <= 0) {
        ZQDBG(ZQDBG_FAILURE, "NetSocket::Connect: BIO_do_connect failed\n");
        crypto::DebugPrintCryptoErrorMsg("NetSocket::Connect");
        Close();
        return ZQSRV_ERR_CANT_CONNECT;
    }
    if (m_tls) {
        // The same control drives connect and handshake. This second call makes sure the handshake
        // is complete before the peer's certificate is examined.
        if (openssl::BIO_ctrl(connection, BIO_C_DO_STATE_MACHINE, 0, nullptr) <= 0) {
            ZQDBG(ZQDBG_FAILURE, "NetSocket::Connect: BIO_do_handshake failed\n");
            crypto::DebugPrintCryptoErrorMsg("NetSocket::Connect");
            Close();
            return ZQSRV_ERR_CANT_CONNECT;
        }
        X509* peer = openssl::SSL_get_peer_certificate(m_ssl);
        // Presence is tested separately because SSL_get_verify_result also reports X509_V_OK when
        // the peer sent no certificate. The returned certificate carries a reference of its own,
        // hence the free.
        const bool presented = peer != nullptr;
        if (peer)
            openssl::X509_free(peer);
        if (!presented || openssl::SSL_get_verify_result(m_ssl) != X509_V_OK) {
            ZQDBG(ZQDBG_FAILURE, "NetSocket::Connect: Peer certificate not verified\n");
            crypto::DebugPrintCryptoErrorMsg("NetSocket::Connect");
            Close();
            return ZQSRV_ERR_CANT_CONNECT;
        }
    }
    return 0;
}

int NetSocketImpl_OpenSSL::Read(void* buffer, size_t length, size_t* count)
{
    // Set before any return, so callers may use the count after a failure too. Status 0 with count
    // 0 means the end of the stream.
    if (count)
        *count = 0;
    if (!m_bio)
        return ZQSRV_ERR_NOT_CONNECTED;
    // BIO_read takes an int. A larger request is shortened, and callers must go by the count they
    // get back.
    const int asked = length > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(length);
    const int got = openssl::BIO_read(m_bio, buffer, asked);
    if (got < 0) {
        crypto::DebugPrintCryptoErrorMsg("NetSocket::Read");
        return ZQSRV_ERR_IO;
    }
    if (count)
        *count = static_cast<size_t>(got);
    return 0;
}

int NetSocketImpl_OpenSSL::ReadLine(char* buffer, size_t length, size_t* count)
{
    if (count)
        *count = 0;
    if (!m_bio)
        return ZQSRV_ERR_NOT_CONNECTED;
    if (!buffer || length == 0)
        return ZQSRV_ERR_INVALID_PARAMETER;
    const int asked = length > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(length);
    // BIO_gets keeps the newline and stores at most asked - 1 characters plus a terminator, so a
    // missing newline means a partial line.
    const int got = openssl::BIO_gets(m_bio, buffer, asked);
    if (got < 0) {
        buffer[0] = '\0';
        crypto::DebugPrintCryptoErrorMsg("NetSocket::ReadLine");
        return ZQSRV_ERR_IO;
    }
    if (count)
        *count = static_cast<size_t>(got);
    return 0;
}

int NetSocketImpl_OpenSSL::ReadLine(std::string& line)
{
    // An empty line with status 0 marks the end of the stream, since even a blank line still holds
    // its newline.
    line.clear();
    char buffer[4096];
    size_t count = 0;
    const int status = ReadLine(buffer, sizeof buffer, &count);
    if (status == 0)
        line.assign(buffer, count);
    return status;
}

int NetSocketImpl_OpenSSL::Write(const void* data, size_t length)
{
    if (!m_bio)
        return ZQSRV_ERR_NOT_CONNECTED;
    const char* p = static_cast<const char*>(data);
    while (length > 0) {
        // Keeps each piece within an int; 3 GiB takes at least three rounds, and short writes are
        // continued from where they stopped.
        const int piece = length > 0x40000000 ? 0x40000000 : static_cast<int>(length);
        const int written = openssl::BIO_write(m_bio, p, piece);
        // Zero counts as a failure too; otherwise a write that makes no progress would loop
        // forever.
        if (written <= 0) {
            crypto::DebugPrintCryptoErrorMsg("NetSocket::Write");
            return ZQSRV_ERR_IO;
        }
        p += written;
        length -= static_cast<size_t>(written);
    }
    return 0;
}

int NetSocketImpl_OpenSSL::WriteString(const char* text)
{
    if (!m_bio)
        return ZQSRV_ERR_NOT_CONNECTED;
    // Nothing to write is a success. It is settled here because a result of 0 from BIO_puts is
    // treated as an error below.
    if (!text || !*text)
        return 0;
    if (openssl::BIO_puts(m_bio, text) <= 0) {
        crypto::DebugPrintCryptoErrorMsg("NetSocket::WriteString");
        return ZQSRV_ERR_IO;
    }
    return 0;
}

int NetSocketImpl_OpenSSL::Flush()
{
    if (!m_bio)
        return ZQSRV_ERR_NOT_CONNECTED;
    if (openssl::BIO_ctrl(m_bio, BIO_CTRL_FLUSH, 0, nullptr) <= 0) {
        crypto::DebugPrintCryptoErrorMsg("NetSocket::Flush");
        return ZQSRV_ERR_IO;
    }
    return 0;
}

}  // namespace zqsrv
