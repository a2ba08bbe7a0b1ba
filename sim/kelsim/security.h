// The processor's side of channel security, in kelsim's own code (OpenSSL
// linked directly): certificate and signed ECDH point, RSA and ECDHE key
// agreement, the channel key derivation, protected packets, password and
// certificate login, logout and the session-key check on every request.
#pragma once

#include <QByteArray>
#include <QJsonArray>
#include <QString>
#include <cstdint>

typedef struct evp_pkey_st EVP_PKEY;
typedef struct x509_st X509;
typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

namespace kelsim {

struct Profile;

struct SecurityProfile {
    QString certificate;   // PEM file of the processor's certificate
    QString key;           // PEM file of its private key
    QString clientCa;      // PEM file trusted for certificate logins
    QString keyAgreement;  // "RSA", "ECDHE" or "any"
    QJsonArray users;      // {"name", "password", "privileges"}
    QByteArray kdfLabel = "SMIF-KDF";          // the firmware's key-derivation label
    QByteArray kdfContext = "HostChannelKey";  // and context
};

// Per-channel security state.
struct ChannelSecurity {
    ChannelSecurity() = default;
    ~ChannelSecurity();
    ChannelSecurity(const ChannelSecurity&) = delete;
    ChannelSecurity& operator=(const ChannelSecurity&) = delete;

    bool keyed = false;
    bool loggedIn = false;
    unsigned char key[32] = {};
    unsigned char sendIv[16] = {};  // the host's receive IV
    unsigned char recvIv[16] = {};  // the host's send IV
    unsigned char session[32] = {};
    unsigned char transcript[48] = {};
    EVP_PKEY* ephemeral = nullptr;  // our ECDH half, made with the certificate reply
    QString user;
    // The packet cipher, kept keyed from one packet to the next (GCM's key
    // schedule serves both directions); each packet only sets its IV.
    EVP_CIPHER_CTX* cipher = nullptr;
    bool cipherKeyed = false;
};

class Security {
public:
    Security() = default;
    ~Security();
    Security(const Security&) = delete;
    Security& operator=(const Security&) = delete;

    bool load(const SecurityProfile& profile, int securityState, QString* error);
    bool hasCertificate() const { return m_certificate != nullptr; }

    // Replies to the security commands (plain packets); an empty array for any other command.
    QByteArray getCertificate(ChannelSecurity& s, const QByteArray& request);
    QByteArray keyAgreement(ChannelSecurity& s, const QByteArray& request);
    QByteArray login(ChannelSecurity& s, const QByteArray& request);
    QByteArray certificateLogin(ChannelSecurity& s, const QByteArray& request);

    // Opens a protected request: the plain request (its length field back to
    // the caller's length) and the session key it carried. False when the tag
    // does not match; the receive counter then stays.
    static bool open(ChannelSecurity& s, const QByteArray& packet, QByteArray* plain, QByteArray* carriedKey);
    // Protects a reply (no session key: plaintext + tag), advancing the send counter.
    static QByteArray protect(ChannelSecurity& s, const QByteArray& reply);
    // Whether a packet is one the protection covers.
    static bool covered(const QByteArray& packet);
    // The channel key derivation from an ECDH secret.
    bool deriveKey(const unsigned char* secret, size_t length, unsigned char out[32]) const;

private:
    EVP_PKEY* m_key = nullptr;
    X509* m_certificate = nullptr;
    QByteArray m_certificateDer;
    SecurityProfile m_profile;
    int m_securityState = 3;
};

}  // namespace kelsim
