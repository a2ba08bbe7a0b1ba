/*
 * Plays the processor's side of a protected host channel: it proves itself with a certificate,
 * agrees an AES-256-GCM key, logs a user in, then decrypts requests and encrypts replies. Security
 * holds what is common to the channels, namely the profile, certificate and private key, while the
 * key, IVs, session and transcript of one channel live in its ChannelSecurity. An ECDHE agreement
 * needs an earlier getCertificate on the same channel, because that makes the ephemeral key. The
 * agreement resets the login and leaves the transcript that certificateLogin checks a signature
 * against. After that, open and protect each step their own IV per packet, so packets must be
 * handled in the order they were sent.
 */
#include "sim/kelsim/security.h"

#include "sim/kelsim/kelsim_choices.h"
#include "zqsrv/channel/chifwire.h"

#include <QFile>
#include <QJsonObject>
#include <cstring>
#include <vector>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

namespace kelsim {

using namespace chifwire;

namespace {

// Builds a zero-filled reply that echoes the request's sequence and service and sets the reply bit
// on its command. The request must hold a full header. A reply shorter than 12 bytes has no room
// for the status, so none is written.
QByteArray makeReply(const QByteArray& request, int length, uint32_t commandStatus)
{
    QByteArray r(length, '\0');
    put16(r.data(), kOffLength, static_cast<uint16_t>(length));
    put16(r.data(), kOffSequence, get16(request.constData(), kOffSequence));
    put16(r.data(), kOffCommand, static_cast<uint16_t>(get16(request.constData(), kOffCommand) | kReplyCommandBit));
    r[kOffService] = request.at(kOffService);
    if (length >= 12)
        put32(r.data(), kOffCommandStatus, commandStatus);
    return r;
}

// keyAgreement and the two logins pass their full reply size, so there a refusal differs from a
// success by its status and its zeroed fields, not by its length. getCertificate passes 12, the
// shortest length that carries a status.
QByteArray refused(const QByteArray& request, int length)
{
    return makeReply(request, length, kSecurityCommandRefused);
}

const unsigned char* bytes(const QByteArray& a)
{
    return reinterpret_cast<const unsigned char*>(a.constData());
}

// Only the 32-bit word at kIvCounterOffset moves; the other IV bytes stay fixed for the life of
// the key. A counter of 7 becomes 8, and 0xFFFFFFFF wraps to 0 with no carry into its neighbours.
void incrementIv(unsigned char* iv)
{
    put32(iv, kIvCounterOffset, get32(iv, kIvCounterOffset) + 1u);
}

void newSession(ChannelSecurity& s)
{
    // Printable bytes; the first is never zero, so the host sees a session.
    static const char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    unsigned char random[32];
    RAND_bytes(random, sizeof random);
    // sizeof alphabet counts the closing zero, so one is taken off to leave 62 characters. A
    // random byte of 200 gives 200 % 62 = 14, the letter O.
    for (int i = 0; i < 32; ++i)
        s.session[i] = static_cast<unsigned char>(alphabet[random[i] % (sizeof alphabet - 1)]);
    s.loggedIn = true;
}

// Takes a finished digest, not the message. outLength holds the room in out on entry and the
// signature's real size on return.
bool signDigest(EVP_PKEY* key, const EVP_MD* md, const unsigned char* digest, size_t digestLength,
                unsigned char* out, size_t* outLength)
{
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    bool ok = ctx && EVP_PKEY_sign_init(ctx) == 1;
    // RSA needs the padding, and the digest's type too, since PKCS #1 v1.5 encodes the hash's
    // identity into the signature. Other key types, such as EC, sign the digest as it is.
    if (ok && EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA)
        ok = EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 && EVP_PKEY_CTX_set_signature_md(ctx, md) == 1;
    ok = ok && EVP_PKEY_sign(ctx, out, outLength, digest, digestLength) == 1;
    EVP_PKEY_CTX_free(ctx);
    return ok;
}

bool verifyDigest(EVP_PKEY* key, const EVP_MD* md, const unsigned char* digest, size_t digestLength,
                  const unsigned char* signature, size_t signatureLength)
{
    EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(key, nullptr);
    bool ok = ctx && EVP_PKEY_verify_init(ctx) == 1;
    if (ok && EVP_PKEY_get_base_id(key) == EVP_PKEY_RSA)
        ok = EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1 && EVP_PKEY_CTX_set_signature_md(ctx, md) == 1;
    // EVP_PKEY_verify gives 0 for a wrong signature and a negative value for an error, so only a
    // comparison with 1 may count as success.
    ok = ok && EVP_PKEY_verify(ctx, signature, signatureLength, digest, digestLength) == 1;
    EVP_PKEY_CTX_free(ctx);
    return ok;
}

// Looked up once: the built-in handle makes OpenSSL 3 look the cipher up by
// name on every use.
const EVP_CIPHER* aes256Gcm()
{
    static EVP_CIPHER* const fetched = EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
    return fetched ? fetched : EVP_aes_256_gcm();
}

// Runs one packet through the channel's cipher context, which serves both directions. When
// encrypting, tag is filled; when decrypting, it is read. On decryption, out already holds
// unverified bytes before the tag is checked, so a caller must drop them when this returns false.
bool gcm(ChannelSecurity& s, bool encrypt, const unsigned char* iv, const unsigned char* in, int length,
         unsigned char* out, unsigned char* tag)
{
    const int enc = encrypt ? 1 : 0;
    if (!s.cipher)
        s.cipher = EVP_CIPHER_CTX_new();
    bool ok = s.cipher != nullptr;
    // The key is loaded once and kept across packets. Whoever changes s.key must clear
    // cipherKeyed, or packets go on under the old key.
    if (ok && !s.cipherKeyed) {
        // The order matters: the cipher comes first, then the IV length, which belongs to that
        // cipher, then the key. The IV itself is set per packet below.
        ok = EVP_CipherInit_ex(s.cipher, aes256Gcm(), nullptr, nullptr, nullptr, enc) == 1
            && EVP_CIPHER_CTX_ctrl(s.cipher, EVP_CTRL_GCM_SET_IVLEN, kGcmIvSize, nullptr) == 1
            && EVP_CipherInit_ex(s.cipher, nullptr, nullptr, s.key, nullptr, enc) == 1;
        s.cipherKeyed = ok;
    }
    int n = 0;
    ok = ok && EVP_CipherInit_ex(s.cipher, nullptr, nullptr, nullptr, iv, enc) == 1
        && EVP_CipherUpdate(s.cipher, out, &n, in, length) == 1;
    // The expected tag has to be in place before the final call, because that call does the
    // comparison. In the other direction the tag exists only after the final call, so it is
    // fetched afterwards.
    if (ok && !encrypt)
        ok = EVP_CIPHER_CTX_ctrl(s.cipher, EVP_CTRL_GCM_SET_TAG, kGcmTagSize, tag) == 1;
    int last = 0;
    ok = ok && EVP_CipherFinal_ex(s.cipher, out + n, &last) == 1;
    if (ok && encrypt)
        ok = EVP_CIPHER_CTX_ctrl(s.cipher, EVP_CTRL_GCM_GET_TAG, kGcmTagSize, tag) == 1;
    if (!ok) {
        // Key it afresh next time rather than trust a context that failed.
        s.cipherKeyed = false;
        ERR_clear_error();
    }
    return ok;
}

}  // namespace

ChannelSecurity::~ChannelSecurity()
{
    EVP_PKEY_free(ephemeral);
    EVP_CIPHER_CTX_free(cipher);
    // OPENSSL_cleanse is used because a compiler may drop a plain memset on memory that is about
    // to go away.
    OPENSSL_cleanse(key, sizeof key);
    OPENSSL_cleanse(session, sizeof session);
}

Security::~Security()
{
    EVP_PKEY_free(m_key);
    X509_free(m_certificate);
}

// Keeps the profile and state for the later handshake, then reads the PEM certificate and key. On
// false, error has been written, so it must point to a string.
bool Security::load(const SecurityProfile& profile, int securityState, QString* error)
{
    m_profile = profile;
    m_securityState = securityState;
    if (profile.certificate.isEmpty())
        return true;  // a processor without a certificate refuses the handshake
    FILE* f = std::fopen(QFile::encodeName(profile.certificate).constData(), "r");
    if (f) {
        m_certificate = PEM_read_X509(f, nullptr, nullptr, nullptr);
        std::fclose(f);
    }
    f = std::fopen(QFile::encodeName(profile.key).constData(), "r");
    if (f) {
        m_key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
        std::fclose(f);
    }
    if (!m_certificate || !m_key) {
        *error = QStringLiteral("cannot read the certificate %1 or its key %2").arg(profile.certificate, profile.key);
        return false;
    }
    // With a null output i2d_X509 only reports the DER size, which is checked against the room in
    // the certificate reply. The second call writes the bytes and moves p forward, so p must be a
    // throwaway copy of the pointer.
    const int size = i2d_X509(m_certificate, nullptr);
    if (size <= 0 || size > kCertRoom) {
        *error = QStringLiteral("certificate too large");
        return false;
    }
    m_certificateDer.resize(size);
    unsigned char* p = reinterpret_cast<unsigned char*>(m_certificateDer.data());
    i2d_X509(m_certificate, &p);
    return true;
}

// Tells whether a packet belongs under encryption. The status, certificate, key agreement and ping
// commands stay in clear, as the handshake must work before a key exists.
bool Security::covered(const QByteArray& packet)
{
    if (packet.size() < kHeaderSize)
        return false;
    // The mask drops the top bit, so 0x8123 and 0x0123 count as the same command.
    const uint16_t command = get16(packet.constData(), kOffCommand) & 0x7FFF;
    return static_cast<uint8_t>(packet.at(kOffService)) == kServiceSmif && command != kCmdGetStatus
        && command != kCmdGetCertificate && command != kCmdKeyAgreement && command != kPingCommand;
}

// Turns the ECDH shared secret into the channel key with a single round of a counter-mode
// derivation. Both ends must use the same label and context, or their keys differ and the first
// protected packet fails its tag.
bool Security::deriveKey(const unsigned char* secret, size_t length, unsigned char out[32]) const
{
    // SHA-384 fills 48 of the 64 bytes and the last 16 stay zero; the HMAC is keyed with all 64.
    unsigned char k0[64] = {};
    unsigned int n = 0;
    if (EVP_Digest(secret, length, k0, &n, EVP_sha384(), nullptr) != 1)
        return false;
    // counter 1 | label | 0 | context | 512 bits
    QByteArray m(4, '\0');
    put32(m.data(), 0, 1);
    m.append(m_profile.kdfLabel).append('\0').append(m_profile.kdfContext).append(QByteArray(4, '\0'));
    // The output length goes in the last four bytes. With a 5-byte label and a 10-byte context the
    // message is 4 + 5 + 1 + 10 + 4 = 24 bytes, and 512 is written at offset 20.
    put32(m.data(), m.size() - 4, 512);
    unsigned char k[64];
    const bool ok = HMAC(EVP_sha512(), k0, sizeof k0, reinterpret_cast<const unsigned char*>(m.constData()),
                         static_cast<size_t>(m.size()), k, &n) != nullptr;
    // One HMAC-SHA512 block is the full 512 bits, so no second round is needed; its first 32 bytes
    // become the AES-256 key.
    if (ok)
        std::memcpy(out, k, 32);
    OPENSSL_cleanse(k0, sizeof k0);
    OPENSSL_cleanse(k, sizeof k);
    return ok;
}

QByteArray Security::getCertificate(ChannelSecurity& s, const QByteArray& request)
{
    if (!m_certificate)
        return refused(request, 12);
    // Every request makes a new ephemeral key and discards the last one, so an agreement has to
    // use the point from the latest certificate reply.
    EVP_PKEY_free(s.ephemeral);
    s.ephemeral = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-384");
    unsigned char point[kEcdhRoom];
    size_t pointLength = 0;
    if (!s.ephemeral
        || EVP_PKEY_get_octet_string_param(s.ephemeral, OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, point, sizeof point,
                                           &pointLength)
            != 1)
        return refused(request, 12);
    unsigned char digest[64];
    unsigned int digestLength = 0;
    EVP_Digest(point, pointLength, digest, &digestLength, EVP_sha512(), nullptr);
    unsigned char signature[kEcdhRoom];
    size_t signatureLength = sizeof signature;
    // Signing the point with the certificate's key ties the ephemeral key to the certificate, so
    // the host can tell that both come from the same holder.
    if (!signDigest(m_key, EVP_sha512(), digest, digestLength, signature, &signatureLength))
        return refused(request, 12);
    const QByteArray head = makeReply(request, kHeaderSize + 4, 0);
    // The fields sit at fixed offsets, and the zero fill covers the unused room after a short
    // certificate or point. Only the signature, being last, sets the total length, so the length
    // copied from head is overwritten.
    std::vector<unsigned char> r(kOffEcdhSignature + signatureLength, 0);
    std::memcpy(r.data(), head.constData(), static_cast<size_t>(head.size()));
    put16(r.data(), kOffLength, static_cast<uint16_t>(r.size()));
    put16(r.data(), kOffCertLength, static_cast<uint16_t>(m_certificateDer.size()));
    std::memcpy(r.data() + kOffCert, m_certificateDer.constData(), static_cast<size_t>(m_certificateDer.size()));
    put16(r.data(), kOffEcdhKeyLength, static_cast<uint16_t>(pointLength));
    std::memcpy(r.data() + kOffEcdhKey, point, pointLength);
    put16(r.data(), kOffEcdhSignatureLength, static_cast<uint16_t>(signatureLength));
    std::memcpy(r.data() + kOffEcdhSignature, signature, signatureLength);
    return QByteArray(reinterpret_cast<const char*>(r.data()), static_cast<int>(r.size()));
}

// Agrees the channel key in one of two ways: ECDHE against the ephemeral key, or RSA with a key
// wrapped by the host. Channel state changes only once a key is in hand, so a refused attempt
// leaves the earlier key and login in force.
QByteArray Security::keyAgreement(ChannelSecurity& s, const QByteArray& request)
{
    if (request.size() < kKeyAgreementRequestSize || !m_key)
        return refused(request, kKeyAgreementReplyBuffer);
    const unsigned char* q = bytes(request);
    const bool ecdhe = q[kOffKaType] == kKaTypeEcdhe;
    // Case does not matter here. A value other than RSA or ECDHE, an empty one included, leaves
    // both ways open, subject to the state: at 5 RSA is still taken, at 6 it is refused.
    const QString wanted = m_profile.keyAgreement.toUpper();
    // The CNSA state takes only the ECDHE agreement.
    if ((ecdhe && wanted == QLatin1String("RSA")) || (!ecdhe && (wanted == QLatin1String("ECDHE") || m_securityState > 5)))
        return refused(request, kKeyAgreementReplyBuffer);
    unsigned char key[32];
    bool ok = false;
    if (ecdhe) {
        const int length = get16(q, kOffKaKeyLength);
        EVP_PKEY* peer = nullptr;
        if (s.ephemeral && length > 0 && length <= kKaKeyRoom) {
            peer = EVP_PKEY_new();
            // The peer needs the curve from our own key first, since an encoded point means
            // nothing without its group.
            if (peer && EVP_PKEY_copy_parameters(peer, s.ephemeral) == 1
                && EVP_PKEY_set1_encoded_public_key(peer, q + kOffKaKey, static_cast<size_t>(length)) == 1) {
                EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(s.ephemeral, nullptr);
                unsigned char secret[128];
                size_t secretLength = sizeof secret;
                ok = ctx && EVP_PKEY_derive_init(ctx) == 1 && EVP_PKEY_derive_set_peer(ctx, peer) == 1
                    && EVP_PKEY_derive(ctx, secret, &secretLength) == 1 && deriveKey(secret, secretLength, key);
                OPENSSL_cleanse(secret, sizeof secret);
                EVP_PKEY_CTX_free(ctx);
            }
        }
        EVP_PKEY_free(peer);
    } else {
        // Two layers: the RSA key unwraps a 32-byte AES key, and that key decrypts the actual
        // channel key with AES-256-CBC.
        const int wrappedKeyLength = get16(q, kOffKaKeyLength);
        const int wrappedLength = get16(q, kOffKaWrappedLength);
        if (EVP_PKEY_get_base_id(m_key) == EVP_PKEY_RSA && wrappedKeyLength > 0 && wrappedKeyLength <= kKaKeyRoom
            && wrappedLength > 0 && wrappedLength <= kKaWrappedRoom) {
            unsigned char wrapKey[512];
            size_t wrapKeyLength = sizeof wrapKey;
            EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(m_key, nullptr);
            const bool unwrapped = ctx && EVP_PKEY_decrypt_init(ctx) == 1
                && EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1
                && EVP_PKEY_decrypt(ctx, wrapKey, &wrapKeyLength, q + kOffKaKey, static_cast<size_t>(wrappedKeyLength))
                    == 1
                && wrapKeyLength == 32;
            EVP_PKEY_CTX_free(ctx);
            if (unwrapped) {
                EVP_CIPHER_CTX* c = EVP_CIPHER_CTX_new();
                // The extra 32 bytes leave room for the additional block that a decrypting update
                // may write.
                unsigned char plain[kKaWrappedRoom + 32];
                int n = 0, last = 0;
                // The result must be exactly 32 bytes after padding is removed. A 32-byte key
                // travels as 48 bytes, the last 16 being padding, so n + last is 32; a 32-byte
                // input can yield at most 31 and is refused.
                ok = c && EVP_DecryptInit_ex(c, EVP_aes_256_cbc(), nullptr, wrapKey, q + kOffKaWrapIv) == 1
                    && EVP_DecryptUpdate(c, plain, &n, q + kOffKaWrapped, wrappedLength) == 1
                    && EVP_DecryptFinal_ex(c, plain + n, &last) == 1 && n + last == 32;
                if (ok)
                    std::memcpy(key, plain, 32);
                OPENSSL_cleanse(plain, sizeof plain);
                EVP_CIPHER_CTX_free(c);
            }
            OPENSSL_cleanse(wrapKey, sizeof wrapKey);
        }
    }
    ERR_clear_error();
    if (!ok)
        return refused(request, kKeyAgreementReplyBuffer);
    std::memcpy(s.key, key, 32);
    // Makes the next gcm call load the new key into the kept context.
    s.cipherKeyed = false;
    OPENSSL_cleanse(key, sizeof key);
    // The host's sending IV is our receiving one; ours is drawn at random and returned in the
    // reply, so each direction counts on its own.
    std::memcpy(s.recvIv, q + kOffKaSendIv, kIvSize);
    std::memset(s.sendIv, 0, sizeof s.sendIv);
    RAND_bytes(s.sendIv, kGcmIvSize);
    s.keyed = true;
    // A login does not outlive its key: the host has to log in again after each agreement.
    s.loggedIn = false;
    std::memset(s.session, 0, sizeof s.session);
    unsigned char reply[kKeyAgreementReplyBuffer];
    std::memcpy(reply, makeReply(request, kKeyAgreementReplyBuffer, 0).constData(), sizeof reply);
    std::memcpy(reply + kOffKaReplyIv, s.sendIv, kIvSize);
    const QByteArray r(reinterpret_cast<const char*>(reply), sizeof reply);
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    unsigned int n = 0;
    EVP_DigestInit_ex(md, EVP_sha384(), nullptr);
    // The transcript is SHA-384 over request and reply, each from byte 8 on. The reply must be
    // final before it is hashed, IV included, as the host has to reach the same digest from the
    // bytes it receives.
    EVP_DigestUpdate(md, q + 8, kKeyAgreementRequestSize - 8);
    EVP_DigestUpdate(md, r.constData() + 8, kKeyAgreementReplyBuffer - 8);
    EVP_DigestFinal_ex(md, s.transcript, &n);
    EVP_MD_CTX_free(md);
    return r;
}

// Handles logout as well as login. The first user whose name and password both match wins; a
// refused login leaves an existing session as it was.
QByteArray Security::login(ChannelSecurity& s, const QByteArray& request)
{
    if (request.size() < kLoginRequestSize)
        return refused(request, kLoginReplyBuffer);
    const uint32_t subop = get32(request.constData(), kOffLoginSubop);
    if (subop == kLoginSubopLogout) {
        s.loggedIn = false;
        s.user.clear();
        std::memset(s.session, 0, sizeof s.session);
        return makeReply(request, kLoginReplyBuffer, 0);
    }
    // The fields have a fixed size, and the text ends at the first zero byte or, without one, at
    // the end of the field.
    const QByteArray user = QByteArray(request.constData() + kOffLoginUser, kLoginFieldSize).split('\0').value(0);
    const QByteArray password =
        QByteArray(request.constData() + kOffLoginPassword, kLoginFieldSize).split('\0').value(0);
    for (const QJsonValue& v : m_profile.users) {
        const QJsonObject u = v.toObject();
        if (u.value(QLatin1String("name")).toString().toUtf8() == user
            && u.value(QLatin1String("password")).toString().toUtf8() == password) {
            newSession(s);
            s.user = QString::fromUtf8(user);
            QByteArray r = makeReply(request, kLoginReplyBuffer, 0);
            // Read as a double because toInt falls back to its default for numbers above
            // 0x7FFFFFFF, which a 32-bit value may exceed.
            put32(r.data(), kOffLoginPrivileges,
                  static_cast<uint32_t>(u.value(QLatin1String("privileges")).toDouble(kDefaultPrivileges)));
            std::memcpy(r.data() + kOffLoginSessionKey, s.session, kSessionKeySize);
            return r;
        }
    }
    return refused(request, kLoginReplyBuffer);
}

// Logs in a client whose certificate chains to the configured CA and who signed this channel's
// transcript. The transcript binds the signature to one key agreement, so one made for another
// agreement does not match.
QByteArray Security::certificateLogin(ChannelSecurity& s, const QByteArray& request)
{
    if (request.size() < kCertLoginRequestSize || m_profile.clientCa.isEmpty())
        return refused(request, kCertLoginReplyBuffer);
    const unsigned char* q = bytes(request);
    const uint32_t certLength = get32(q, kOffCertLoginCertLength);
    const uint32_t signatureLength = get32(q, kOffCertLoginSigLength);
    if (certLength == 0 || certLength > kCertLoginCertRoom || signatureLength == 0
        || signatureLength > kCertLoginSigRoom)
        return refused(request, kCertLoginReplyBuffer);
    const unsigned char* p = q + kOffCertLoginCert;
    X509* client = d2i_X509(nullptr, &p, certLength);
    bool ok = false;
    if (client) {
        X509_STORE* store = X509_STORE_new();
        X509_STORE_CTX* ctx = X509_STORE_CTX_new();
        // The CA file is read at each login, so a changed file takes effect without a restart.
        const bool chained = store && ctx
            && X509_STORE_load_locations(store, QFile::encodeName(m_profile.clientCa).constData(), nullptr) == 1
            && X509_STORE_CTX_init(ctx, store, client, nullptr) == 1 && X509_verify_cert(ctx) == 1;
        X509_STORE_CTX_free(ctx);
        X509_STORE_free(store);
        // The public key is borrowed from the certificate, so client may be freed only after the
        // signature has been checked.
        EVP_PKEY* key = chained ? X509_get0_pubkey(client) : nullptr;
        ok = key && verifyDigest(key, EVP_sha384(), s.transcript, sizeof s.transcript, q + kOffCertLoginSig,
                                 signatureLength);
        X509_free(client);
    }
    ERR_clear_error();
    if (!ok)
        return refused(request, kCertLoginReplyBuffer);
    newSession(s);
    s.user = QStringLiteral("(certificate)");
    QByteArray r = makeReply(request, kCertLoginReplyBuffer, 0);
    std::memcpy(r.data() + kOffCertLoginSessionKey, s.session, kSessionKeySize);
    return r;
}

// Decrypts a packet laid out as clear header, encrypted body plus session key, then tag. The
// packet must hold at least a header, as its length is read first. The session key is handed back
// in carriedKey and is not compared with s.session here.
bool Security::open(ChannelSecurity& s, const QByteArray& packet, QByteArray* plain, QByteArray* carriedKey)
{
    const int length = get16(packet.constData(), kOffLength);
    if (length > packet.size() || length < kHeaderSize + kSessionKeySize + kGcmTagSize)
        return false;
    QByteArray out(length - kGcmTagSize, Qt::Uninitialized);
    std::memcpy(out.data(), packet.constData(), kHeaderSize);
    unsigned char tag[kGcmTagSize];
    std::memcpy(tag, packet.constData() + length - kGcmTagSize, kGcmTagSize);
    if (!gcm(s, false, s.recvIv, bytes(packet) + kHeaderSize, length - kHeaderSize - kGcmTagSize,
             reinterpret_cast<unsigned char*>(out.data()) + kHeaderSize, tag))
        return false;
    // Moves on only after a good tag, so a damaged packet does not put the channel out of step
    // with the sender.
    incrementIv(s.recvIv);
    const int plainLength = length - kProtectionOverhead;
    *carriedKey = out.mid(plainLength, kSessionKeySize);
    out.truncate(plainLength);
    // The header gets the length of the bare body, so later code can read the packet as if it had
    // come unprotected.
    put16(out.data(), kOffLength, static_cast<uint16_t>(plainLength));
    *plain = out;
    return true;
}

// Encrypts a reply, which must hold at least a header. Unlike a request it carries no session key,
// so it grows by the tag alone. If encryption fails, everything after the header is zeroed,
// because the buffer starts uninitialised.
QByteArray Security::protect(ChannelSecurity& s, const QByteArray& reply)
{
    const int length = reply.size();
    QByteArray out(length + kGcmTagSize, Qt::Uninitialized);  // header, ciphertext and tag fill it
    std::memcpy(out.data(), reply.constData(), kHeaderSize);
    put16(out.data(), kOffLength, static_cast<uint16_t>(length + kGcmTagSize));
    out[kOffFlags] = static_cast<char>(static_cast<uint8_t>(out.at(kOffFlags)) | kFlagSecurity);
    if (!gcm(s, true, s.sendIv, bytes(reply) + kHeaderSize, length - kHeaderSize,
             reinterpret_cast<unsigned char*>(out.data()) + kHeaderSize,
             reinterpret_cast<unsigned char*>(out.data()) + length))
        std::memset(out.data() + kHeaderSize, 0, static_cast<size_t>(out.size() - kHeaderSize));
    // Steps even after a failure, so the next reply does not take the same IV.
    incrementIv(s.sendIv);
    return out;
}

}  // namespace kelsim
