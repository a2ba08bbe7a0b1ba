/*
 * Turns certificate and key bytes into OpenSSL objects and runs signing, verification, RSA
 * encryption and chain validation on them, behind the ImplBase interface. An import by
 * ImportCertificate or ImportPFX comes first; both end in processCertificate, which extracts the
 * public key, classifies its algorithm and sets the self-signed and default flags.
 * ImportPrivateKey then adds a key to a certificate that has already been processed. Later
 * operations work on the stored handles, and a non-null m_rsa tells them that the key is RSA and
 * not elliptic curve. PublicKeyContext builds the implementation inside its own storage and
 * destroys it there.
 */
#include "zqsrv/crypto/pubkey.h"

#include "common/src/hostsettings.h"
#include "zqsrv/crypto/backend_internal.h"
#include "zqsrv/crypto/openssl_imports.h"
#include "zqsrv/sysutil/debuglog.h"

#include <QFileInfo>
#include <cstring>

namespace zqsrv {
namespace crypto {

namespace {

// Compared in processCertificate with the curve number of the certificate's key; another curve
// leaves the algorithm at 0 and the import is refused.
constexpr int kNidSecp384r1 = 715;
// Both names are printed with these same flags, so that their texts can be compared byte for byte.
// Different flags would also change the issuer text and its length, which determineType checks
// against the 97-byte default issuer.
constexpr unsigned long kNameFlags = 0x2031F;

// ERR_get_error removes one queued error per call and returns 0 once the queue is empty. Emptying
// it keeps expected failures, such as asking an EC key for its RSA part, out of later error
// reports. The pointer is tested because the function is resolved at run time.
void drainErrors()
{
    if (openssl::ERR_get_error) {
        while (openssl::ERR_get_error() != 0) {
        }
    }
}

// An owning holder of one memory stream.
class BIO_MemBuffer {
public:
    // The stream reads the caller's bytes in place without copying them, so data must outlive this
    // object.
    BIO_MemBuffer(const void* data, unsigned long length)
        : m_bio(openssl::BIO_new_mem_buf(data, static_cast<int>(length)))
    {
    }
    // Starts an empty, growing stream for output; determineType prints names into it.
    BIO_MemBuffer() : m_bio(openssl::BIO_new(openssl::BIO_s_mem())) {}
    // Frees the text that text() handed out as well, so that pointer must not be used after the
    // holder is gone.
    ~BIO_MemBuffer()
    {
        if (m_bio)
            openssl::BIO_free(m_bio);
    }
    // A copy would free the same stream twice.
    BIO_MemBuffer(const BIO_MemBuffer&) = delete;
    BIO_MemBuffer& operator=(const BIO_MemBuffer&) = delete;
    BIO* get() const { return m_bio; }
    // The stream's text and its length (the stream's information request).
    long text(char** out) const { return m_bio ? openssl::BIO_ctrl(m_bio, 3, 0, out) : 0; }

private:
    BIO* m_bio;
};

// Holds the certificate, its keys and the facts derived from them. The object lives in
// PublicKeyContext's fixed buffer, so each added field counts against the size asserted in that
// constructor.
class PublicKeyImpl : public PublicKeyContext::ImplBase {
public:
    // Each handle holds its own reference: the RSA and EC handles come from get1 calls, which
    // raise the reference count, so they are released separately from m_publicKey although they
    // share its key material.
    ~PublicKeyImpl() override
    {
        if (m_rsa)
            openssl::RSA_free(m_rsa);
        if (m_ec)
            openssl::EC_KEY_free(m_ec);
        if (m_publicKey)
            openssl::EVP_PKEY_free(m_publicKey);
        if (m_privateKey)
            openssl::EVP_PKEY_free(m_privateKey);
        if (m_certificate)
            openssl::X509_free(m_certificate);
    }

    // Works once per object: a certificate already held is refused rather than replaced, which
    // keeps the derived keys and flags in step with it.
    int ImportCertificate(const void* data, unsigned long length, Encoding::Type encoding) override
    {
        if (m_certificate)
            return ZQSRV_ERR_INVALID_OPERATION;
        if (!ready() || !data)
            return ZQSRV_ERR_GENERAL_FAILURE;
        if (encoding == Encoding::Detect)
            encoding = CheckEncoding(data, length);
        if (encoding == Encoding::PEM) {
            BIO_MemBuffer bio(data, length);
            if (bio.get())
                m_certificate = openssl::PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
        } else {
            // d2i_X509 moves the pointer it is given past the bytes it read, so it gets a local
            // copy.
            const unsigned char* p = static_cast<const unsigned char*>(data);
            m_certificate = openssl::d2i_X509(nullptr, &p, static_cast<long>(length));
        }
        if (!m_certificate) {
            ZQDBG(ZQDBG_FAILURE, "crypto::ImportCertificate: X509 parse failed\n");
            DebugPrintCryptoErrorMsg("crypto::ImportCertificate");
            return ZQSRV_ERR_INVALID_DATA_FORMAT;
        }
        // The certificate is not usable before this step, which fills m_publicKey and m_algorithm.
        return processCertificate();
    }

    // Import by name and import through a user interface are not offered here; each query answers
    // false and its matching import returns ZQSRV_ERR_NOT_SUPPORTED.
    bool HasImportCertificateByName() override { return false; }
    int ImportCertificateByName(const char*) override { return ZQSRV_ERR_NOT_SUPPORTED; }
    bool HasImportCertificateUI() override { return false; }
    int ImportCertificateUI() override { return ZQSRV_ERR_NOT_SUPPORTED; }

    // Takes the certificate and private key from one PKCS #12 container, so it demands an object
    // holding neither of them, nor a public key.
    int ImportPFX(const void* data, unsigned long length, const char* password, Encoding::Type encoding) override
    {
        if (m_certificate || m_publicKey || m_privateKey)
            return ZQSRV_ERR_INVALID_OPERATION;
        // Detection may run before the null check below because CheckEncoding answers DER for null
        // data.
        if (encoding == Encoding::Detect)
            encoding = CheckEncoding(data, length);
        // A PKCS #12 container is binary, so PEM text is turned away before parsing.
        if (encoding != Encoding::DER)
            return ZQSRV_ERR_INVALID_DATA_FORMAT;
        if (!ready() || !data)
            return ZQSRV_ERR_GENERAL_FAILURE;
        // Has to come before PKCS12_parse, since that call does the decrypting.
        LoadLegacyCiphers();
        BIO_MemBuffer bio(data, length);
        PKCS12* p12 = bio.get() ? openssl::d2i_PKCS12_bio(bio.get(), nullptr) : nullptr;
        if (!p12) {
            ZQDBG(ZQDBG_FAILURE, "crypto::ImportPFX: d2i_PKCS12_bio failed\n");
            DebugPrintCryptoErrorMsg("crypto::ImportPFX");
            return ZQSRV_ERR_INVALID_DATA_FORMAT;
        }
        const int parsed = openssl::PKCS12_parse(p12, password, &m_privateKey, &m_certificate, nullptr);
        // The key and certificate returned by the parse are separate objects, so the container can
        // be freed before the result is examined, on success and failure alike.
        openssl::PKCS12_free(p12);
        if (parsed != 1) {
            ZQDBG(ZQDBG_FAILURE, "crypto::ImportPFX: PKCS12_parse failed\n");
            DebugPrintCryptoErrorMsg("crypto::ImportPFX");
            return ZQSRV_ERR_INVALID_DATA_FORMAT;
        }
        // A parse can succeed without yielding a certificate, and processCertificate cannot work
        // without one.
        if (!m_certificate) {
            ZQDBG(ZQDBG_FAILURE, "crypto::ImportPFX: No certificate found\n");
            DebugPrintCryptoErrorMsg("crypto::ImportPFX");
            return ZQSRV_ERR_INVALID_DATA_FORMAT;
        }
        return processCertificate();
    }

    // Needs a processed certificate, because the new key is matched against it. A key that is
    // already present, for instance from ImportPFX, is not replaced.
    int ImportPrivateKey(const void* data, unsigned long length, const char* passPhrase,
                         Encoding::Type encoding) override
    {
        if (!m_publicKey || m_privateKey)
            return ZQSRV_ERR_INVALID_OPERATION;
        if (!ready() || !data)
            return ZQSRV_ERR_GENERAL_FAILURE;
        if (encoding == Encoding::Detect)
            encoding = CheckEncoding(data, length);
        {
            BIO_MemBuffer bio(data, length);
            if (bio.get()) {
                // With a null callback, OpenSSL takes the last argument as the passphrase itself,
                // a null-terminated string. The cast only satisfies its void* parameter.
                void* phrase = const_cast<char*>(passPhrase);
                if (encoding == Encoding::PEM)
                    m_privateKey = openssl::PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, phrase);
                else
                    m_privateKey = openssl::d2i_PKCS8PrivateKey_bio(bio.get(), nullptr, nullptr, phrase);
            }
        }
        if (!m_privateKey) {
            ZQDBG(ZQDBG_FAILURE, "crypto::ImportPrivateKey: PKCS #8 import failed\n");
            DebugPrintCryptoErrorMsg("crypto::ImportPrivateKey");
            return ZQSRV_ERR_INVALID_DATA_FORMAT;
        }
        // Compares the public part of the key with the certificate's. The comparison is made when
        // the loaded library supplies the function; otherwise the key is accepted as parsed.
        if (openssl::X509_check_private_key && openssl::X509_check_private_key(m_certificate, m_privateKey) != 1) {
            ZQDBG(ZQDBG_FAILURE, "crypto::ImportPrivateKey: Private key doesn't match certificate\n");
            DebugPrintCryptoErrorMsg("crypto::ImportPrivateKey");
            return ZQSRV_ERR_INVALID_DATA_FORMAT;
        }
        return 0;
    }

    bool HasCertificate() override { return m_certificate != nullptr; }
    bool HasPublicKey() override { return m_publicKey != nullptr; }
    bool HasPrivateKey() override { return m_privateKey != nullptr; }
    Algorithm::PubKeyCipherType GetPubKeyAlgorithm() override { return m_algorithm; }

    // Reports how the certificate itself was signed, which is separate from the type of key it
    // carries. Either output pointer may be null. An algorithm not in the table leaves both
    // outputs at 0 and still returns 0, so callers must look at the values as well as the result.
    int GetSignatureAlgorithm(Algorithm::PubKeyCipherType* scheme, Algorithm::DigestType* digest) override
    {
        if (scheme)
            *scheme = 0;
        if (digest)
            *digest = 0;
        if (!m_certificate)
            return ZQSRV_ERR_GENERAL_FAILURE;
        if (!openssl::X509_get_signature_nid)
            return 0;
        struct Row {
            int nid;
            uint32_t scheme, digest;
        };
        // Maps OpenSSL's signature number to a scheme and digest. For example, 794 gives scheme 7
        // with SHA256, while 912 gives scheme 0x104 and leaves the digest at 0.
        static const Row rows[] = {
            {8, 4, Algorithm::MD5},      {65, 4, Algorithm::SHA1},    {668, 4, Algorithm::SHA256},
            {669, 4, Algorithm::SHA384}, {670, 4, Algorithm::SHA512}, {416, 7, Algorithm::SHA1},
            {794, 7, Algorithm::SHA256}, {795, 7, Algorithm::SHA384}, {796, 7, Algorithm::SHA512},
            {912, 0x104, 0},
        };
        const int nid = openssl::X509_get_signature_nid(m_certificate);
        for (const Row& r : rows) {
            if (r.nid == nid) {
                if (scheme)
                    *scheme = r.scheme;
                if (digest)
                    *digest = r.digest;
                break;
            }
        }
        return 0;
    }

    // On entry *length is the room in out; on success it becomes the number of bytes written. Only
    // DER is produced, and Detect is refused as well.
    int ExportCertificate(void* out, unsigned long* length, Encoding::Type encoding) override
    {
        if (encoding != Encoding::DER)
            return ZQSRV_ERR_INVALID_DATA_FORMAT;
        if (!m_certificate || !length)
            return ZQSRV_ERR_GENERAL_FAILURE;
        // A null output makes i2d_X509 return just the encoded size, so the room is checked before
        // anything is written. With a size of 1200 and *length of 1000, the call returns
        // ZQSRV_ERR_INVALID_SIZE and leaves *length at 1000.
        const int size = openssl::i2d_X509(m_certificate, nullptr);
        if (size <= 0)
            return ZQSRV_ERR_GENERAL_FAILURE;
        if (*length < static_cast<unsigned long>(size))
            return ZQSRV_ERR_INVALID_SIZE;
        // i2d_X509 advances this pointer past the encoding, so it works on a local copy.
        unsigned char* p = static_cast<unsigned char*>(out);
        if (openssl::i2d_X509(m_certificate, &p) != size)
            return ZQSRV_ERR_GENERAL_FAILURE;
        *length = static_cast<unsigned long>(size);
        return 0;
    }

    X509* GetInternalCertificate() override { return m_certificate; }
    EVP_PKEY* GetInternalPrivateKey() override { return m_privateKey; }
    bool IsSelfSignedCertificate() override { return m_selfSigned; }
    bool IsDefaultCertificate() override { return m_default; }

    // Returns 0 when a chain to a trusted authority verifies. The two flags are answered first, so
    // those certificates get their own codes without a chain being built, and a certificate that
    // is both default and self-signed is reported as default.
    int ValidateCertificate() override
    {
        if (m_default)
            return ZQSRV_ERR_DEFAULT_CERTIFICATE;
        if (m_selfSigned)
            return ZQSRV_ERR_SELF_SIGNED;
        // The verification functions are optional in the loaded library; all of them are tested up
        // front so that no later step meets a null pointer.
        if (!openssl::X509_STORE_new || !openssl::X509_STORE_load_locations || !openssl::X509_STORE_set_default_paths
            || !openssl::X509_STORE_free || !openssl::X509_STORE_CTX_new || !openssl::X509_STORE_CTX_init
            || !openssl::X509_STORE_CTX_free || !openssl::X509_verify_cert)
            return ZQSRV_ERR_NOT_SUPPORTED;
        if (!m_certificate)
            return ZQSRV_ERR_CA_CHAIN;
        X509_STORE* store = openssl::X509_STORE_new();
        if (!store)
            return ZQSRV_ERR_CA_CHAIN;
        // The configured files and the library's default paths add up in one store. Entries that
        // are not regular files are skipped, and a file that fails to load does not stop the
        // validation; it merely adds no authorities.
        for (const QString& file : CHostSettings::list(HostKey::HostLibCaFiles)) {
            if (QFileInfo(file).isFile())
                openssl::X509_STORE_load_locations(store, QFile::encodeName(file).constData(), nullptr);
        }
        openssl::X509_STORE_set_default_paths(store);
        // Clears errors left by loading the authorities, so that they are not mistaken for
        // verification errors.
        drainErrors();
        bool verified = false;
        X509_STORE_CTX* context = openssl::X509_STORE_CTX_new();
        if (context) {
            // The null last argument means no extra untrusted certificates are supplied, so
            // intermediates have to be found through the store.
            if (openssl::X509_STORE_CTX_init(context, store, m_certificate, nullptr) == 1) {
                verified = openssl::X509_verify_cert(context) == 1;
                // The reason for the failure is kept in the context, so it has to be reported
                // before the context is freed.
                if (!verified)
                    DebugPrintX509StoreErrorMsg(context, "crypto::ValidateCertificate");
            }
            // The context refers to the store, hence it is released first.
            openssl::X509_STORE_CTX_free(context);
        }
        openssl::X509_STORE_free(store);
        drainErrors();
        return verified ? 0 : ZQSRV_ERR_CA_CHAIN;
    }

    // Needs a certificate with an RSA key; an EC key gives ZQSRV_ERR_NOT_SUPPORTED. outLength
    // carries the room in out on entry and the bytes written on return.
    int Encrypt(const unsigned char* in, unsigned long inLength, unsigned char* out,
                unsigned long* outLength) override
    {
        if (!m_publicKey)
            return ZQSRV_ERR_INVALID_OPERATION;
        if (!m_rsa)
            return ZQSRV_ERR_NOT_SUPPORTED;
        return rsaOperation(true, m_publicKey, in, inLength, out, outLength);
    }

    // The RSA test relies on m_rsa from the certificate's public key, while the operation itself
    // uses the private key.
    int Decrypt(const unsigned char* in, unsigned long inLength, unsigned char* out,
                unsigned long* outLength) override
    {
        if (!m_privateKey)
            return ZQSRV_ERR_INVALID_OPERATION;
        if (!m_rsa)
            return ZQSRV_ERR_NOT_SUPPORTED;
        return rsaOperation(false, m_privateKey, in, inLength, out, outLength);
    }

    // Gives the room a signature buffer needs, for instance 256 bytes for RSA2048. For EC it is an
    // upper limit, as the DER-encoded signature varies in length; SignMsgDigest reports the real
    // one. The public key suffices, so this works before a private key is imported.
    int GetSignatureSize() override { return m_publicKey ? openssl::EVP_PKEY_size(m_publicKey) : 0; }

    // Signs a hash that the caller has already computed; nothing is hashed here. *signatureLength
    // goes in as the buffer's room and comes back as the actual length, and it is left unchanged
    // on failure.
    int SignMsgDigest(Algorithm::DigestType digest, const unsigned char* hash, unsigned long hashLength,
                      unsigned char* signature, unsigned long* signatureLength) override
    {
        if (!m_privateKey)
            return ZQSRV_ERR_INVALID_OPERATION;
        EVP_PKEY_CTX* context = openssl::EVP_PKEY_CTX_new(m_privateKey, nullptr);
        size_t length = signatureLength ? *signatureLength : 0;
        // The order is required: the context must be initialised for signing before
        // prepareSignature can set options on it. The chain stops at the first failure, and the
        // context is freed on either path.
        const bool ok = context && openssl::EVP_PKEY_sign_init(context) == 1 && prepareSignature(context, digest)
            && openssl::EVP_PKEY_sign(context, signature, &length, hash, hashLength) == 1;
        if (context)
            openssl::EVP_PKEY_CTX_free(context);
        if (!ok) {
            DebugPrintCryptoErrorMsg("crypto::SignMsgDigest");
            return ZQSRV_ERR_GENERAL_FAILURE;
        }
        *signatureLength = static_cast<unsigned long>(length);
        return 0;
    }

    // A mismatched signature and a failed setup both give ZQSRV_ERR_SIGNATURE, so 0 is returned
    // only when the library confirmed the signature.
    int VerifyMsgDigest(Algorithm::DigestType digest, const unsigned char* hash, unsigned long hashLength,
                        const unsigned char* signature, unsigned long signatureLength) override
    {
        if (!m_publicKey)
            return ZQSRV_ERR_INVALID_OPERATION;
        EVP_PKEY_CTX* context = openssl::EVP_PKEY_CTX_new(m_publicKey, nullptr);
        // EVP_PKEY_verify returns 1 for a match, 0 for a mismatch and a negative value for an
        // error, so it must be compared with 1 and not tested for nonzero.
        const bool ok = context && openssl::EVP_PKEY_verify_init(context) == 1 && prepareSignature(context, digest)
            && openssl::EVP_PKEY_verify(context, signature, signatureLength, hash, hashLength) == 1;
        if (context)
            openssl::EVP_PKEY_CTX_free(context);
        if (!ok) {
            DebugPrintCryptoErrorMsg("crypto::VerifyMsgDigest");
            return ZQSRV_ERR_SIGNATURE;
        }
        return 0;
    }

private:
    // Shared by signing and verifying so that both use the same RSA settings; a change on one side
    // alone would make the signatures fail to verify. An RSA key with an unknown digest type is
    // refused.
    bool prepareSignature(EVP_PKEY_CTX* context, Algorithm::DigestType digest)
    {
        if (!m_rsa)
            return true;  // ECDSA signs the digest as it is
        const EVP_MD* md = GetMsgDigestType(digest);
        if (!md)
            return false;
        // These controls return a positive value on success and zero or a negative value on
        // failure, hence the test for more than 0. The second one hands over the digest type,
        // which becomes part of an RSA signature.
        return openssl::EVP_PKEY_CTX_ctrl(context, EVP_PKEY_RSA, -1, 0x1001, 1, nullptr) > 0
            && openssl::EVP_PKEY_CTX_ctrl(context, -1, 0xF8, 1, 0, const_cast<EVP_MD*>(md)) > 0;
    }

    // One body for both directions, since only the init and operation calls differ. No padding is
    // set, so the library's default applies to encryption and decryption alike. *outLength is
    // updated on success only.
    int rsaOperation(bool encrypt, EVP_PKEY* key, const unsigned char* in, unsigned long inLength,
                     unsigned char* out, unsigned long* outLength)
    {
        EVP_PKEY_CTX* context = openssl::EVP_PKEY_CTX_new(key, nullptr);
        size_t length = outLength ? *outLength : 0;
        bool ok = context != nullptr;
        if (ok && encrypt)
            ok = openssl::EVP_PKEY_encrypt_init(context) == 1
                && openssl::EVP_PKEY_encrypt(context, out, &length, in, inLength) == 1;
        else if (ok)
            ok = openssl::EVP_PKEY_decrypt_init(context) == 1
                && openssl::EVP_PKEY_decrypt(context, out, &length, in, inLength) == 1;
        if (context)
            openssl::EVP_PKEY_CTX_free(context);
        if (!ok) {
            DebugPrintCryptoErrorMsg(encrypt ? "crypto::Encrypt" : "crypto::Decrypt");
            return ZQSRV_ERR_GENERAL_FAILURE;
        }
        *outLength = static_cast<unsigned long>(length);
        return 0;
    }

    // Expects m_certificate to be set and derives everything else from it. Returns 0 only for an
    // RSA key of 1024, 2048 or 4096 bits or an EC key on the expected curve.
    int processCertificate()
    {
        m_publicKey = openssl::X509_get_pubkey(m_certificate);
        if (!m_publicKey)
            return ZQSRV_ERR_INVALID_DATA_FORMAT;
        m_algorithm = 0;
        m_rsa = openssl::EVP_PKEY_get1_RSA(m_publicKey);
        if (m_rsa) {
            // RSA_size counts whole bytes: 256 * 8 gives 2048 and selects RSA2048. A key of 384
            // bytes gives 3072, matches no case and ends as ZQSRV_ERR_INVALID_ALGORITHM.
            const int bits = openssl::RSA_size(m_rsa) * 8;
            if (bits == 2048)
                m_algorithm = Algorithm::RSA2048;
            else if (bits == 4096)
                m_algorithm = Algorithm::RSA4096;
            else if (bits == 1024)
                m_algorithm = Algorithm::RSA1024;
        } else {
            m_ec = openssl::EVP_PKEY_get1_EC_KEY(m_publicKey);
            if (m_ec && openssl::EC_GROUP_get_curve_name(openssl::EC_KEY_get0_group(m_ec)) == kNidSecp384r1)
                m_algorithm = Algorithm::EC_P384;
        }
        // Asking a non-RSA key for its RSA part queues an error although the EC branch may then
        // succeed.
        drainErrors();
        if (m_algorithm == 0) {
            ZQDBG(ZQDBG_FAILURE, "crypto::ProcessCertificate: Unknown public key type\n");
            return ZQSRV_ERR_INVALID_ALGORITHM;
        }
        determineType();
        return 0;
    }

    // Sets both flags by comparing the printed names, not by checking a signature. If the name
    // functions are absent or a name cannot be read, both flags stay false and the import still
    // succeeds.
    void determineType()
    {
        m_selfSigned = false;
        m_default = false;
        if (!openssl::X509_get_subject_name || !openssl::X509_get_issuer_name || !openssl::X509_NAME_print_ex)
            return;
        BIO_MemBuffer subject;
        BIO_MemBuffer issuer;
        char* subjectText = nullptr;
        char* issuerText = nullptr;
        long subjectLength = 0;
        long issuerLength = 0;
        // The printed text belongs to the stream and has no terminating null, so its length is
        // carried along for the log format and the comparison.
        if (subject.get()
            && openssl::X509_NAME_print_ex(subject.get(), openssl::X509_get_subject_name(m_certificate), 0,
                                           kNameFlags)
                >= 0)
            subjectLength = subject.text(&subjectText);
        if (subjectText && subjectLength > 0)
            ZQDBG(ZQDBG_DETAIL, "crypto::PublicKeyImpl: Subject: %.*s\n", static_cast<int>(subjectLength),
                  subjectText);
        else
            ZQDBG(ZQDBG_FAILURE, "crypto::PublicKeyImpl: Can't get certificate Subject\n");
        if (issuer.get()
            && openssl::X509_NAME_print_ex(issuer.get(), openssl::X509_get_issuer_name(m_certificate), 0, kNameFlags)
                >= 0)
            issuerLength = issuer.text(&issuerText);
        if (issuerText && issuerLength > 0)
            ZQDBG(ZQDBG_DETAIL, "crypto::PublicKeyImpl: Issuer:  %.*s\n", static_cast<int>(issuerLength),
                  issuerText);
        else
            ZQDBG(ZQDBG_FAILURE, "crypto::PublicKeyImpl: Can't get certificate Issuer\n");
        if (!subjectText || !issuerText)
            return;
        // The lengths are compared first, so memcmp stays within both texts.
        m_selfSigned = subjectLength == issuerLength
            && std::memcmp(subjectText, issuerText, static_cast<size_t>(subjectLength)) == 0;
        if (m_selfSigned)
            ZQDBG(ZQDBG_PROGRESS, "crypto::PublicKeyImpl: Self-signed certificate\n");
        // The configured text is converted to UTF-8 bytes to be compared with the printed issuer.
        // Both sides must be exactly 97 bytes before memcmp reads 97; an issuer of 96 bytes is
        // simply not the default.
        const QByteArray defaultIssuer = CHostSettings::text(HostKey::HostLibDefaultCertIssuer).toUtf8();
        m_default = issuerLength == 97 && defaultIssuer.size() == 97
            && std::memcmp(issuerText, defaultIssuer.constData(), 97) == 0;
        if (m_default)
            ZQDBG(ZQDBG_PROGRESS, "crypto::PublicKeyImpl: Default Kel certificate\n");
    }

    // Set once by an import and owned here; the flags, algorithm and public handles below are
    // derived from it.
    X509* m_certificate = nullptr;
    bool m_selfSigned = false;
    bool m_default = false;
    // Zero means no certificate yet or an unsupported key.
    Algorithm::PubKeyCipherType m_algorithm = 0;
    EVP_PKEY* m_publicKey = nullptr;
    // Non-null exactly when the processed public key is RSA; m_ec is requested only when this is
    // null.
    RSA* m_rsa = nullptr;
    EC_KEY* m_ec = nullptr;
    EVP_PKEY* m_privateKey = nullptr;
};

}  // namespace

// The length is tested before the comparison, so short data is never read past its end. The marker
// must be at the very start: PEM text after a blank line counts as DER.
Encoding::Type CheckEncoding(const void* data, unsigned long length)
{
    if (data && length >= 10 && std::memcmp(data, "-----BEGIN", 10) == 0)
        return Encoding::PEM;
    return Encoding::DER;
}

// Constructs the object in place, without a heap allocation. The assertion stops the build if the
// class outgrows the buffer; on a 64-bit platform its five handles and virtual table pointer alone
// take 48 bytes.
PublicKeyContext::PublicKeyContext()
{
    static_assert(sizeof(PublicKeyImpl) <= sizeof(m_storage), "public-key room");
    m_impl = new (m_storage) PublicKeyImpl();
}

// An object made by placement new needs an explicit destructor call and must not be deleted, as
// its memory is part of this context.
PublicKeyContext::~PublicKeyContext()
{
    m_impl->~ImplBase();
}

}  // namespace crypto
}  // namespace zqsrv
