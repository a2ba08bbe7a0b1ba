// One X.509 certificate with its public key and, optionally, the matching
// private key, over the run-time loaded crypto library: import, classify,
// validate against the host's trusted authorities, sign, verify, RSA encrypt.
#pragma once

#include "zqsrv/crypto/crypto.h"

// Declaring these types as incomplete structs lets users of this header pass the handles around
// without including OpenSSL headers.
typedef struct x509_st X509;
typedef struct evp_pkey_st EVP_PKEY;

namespace zqsrv {
namespace crypto {

// Owns the implementation for its whole lifetime, so pointers and handles obtained from it become
// invalid when the context is destroyed.
class PublicKeyContext {
public:
    // Separates callers from the library-specific class. Apart from GetSignatureSize, which
    // returns a byte count, the int methods return 0 for success and an error code otherwise.
    class ImplBase {
    public:
        // Must be virtual, because the context destroys the implementation through a pointer to
        // this base.
        virtual ~ImplBase() = default;
        virtual int ImportCertificate(const void* data, unsigned long length, Encoding::Type encoding) = 0;
        virtual bool HasImportCertificateByName() = 0;
        virtual int ImportCertificateByName(const char* name) = 0;
        virtual bool HasImportCertificateUI() = 0;
        virtual int ImportCertificateUI() = 0;
        virtual int ImportPFX(const void* data, unsigned long length, const char* password,
                              Encoding::Type encoding) = 0;
        virtual int ImportPrivateKey(const void* data, unsigned long length, const char* passPhrase,
                                     Encoding::Type encoding) = 0;
        virtual bool HasCertificate() = 0;
        virtual bool HasPublicKey() = 0;
        virtual bool HasPrivateKey() = 0;
        virtual Algorithm::PubKeyCipherType GetPubKeyAlgorithm() = 0;
        virtual int GetSignatureAlgorithm(Algorithm::PubKeyCipherType* scheme, Algorithm::DigestType* digest) = 0;
        virtual int ExportCertificate(void* out, unsigned long* length, Encoding::Type encoding) = 0;
        // This and GetInternalPrivateKey lend the stored handle without adding a reference, so the
        // caller must not free it; it is null until imported.
        virtual X509* GetInternalCertificate() = 0;
        virtual EVP_PKEY* GetInternalPrivateKey() = 0;
        virtual bool IsSelfSignedCertificate() = 0;
        virtual bool IsDefaultCertificate() = 0;
        virtual int ValidateCertificate() = 0;
        virtual int Encrypt(const unsigned char* in, unsigned long inLength, unsigned char* out,
                            unsigned long* outLength) = 0;
        virtual int Decrypt(const unsigned char* in, unsigned long inLength, unsigned char* out,
                            unsigned long* outLength) = 0;
        virtual int GetSignatureSize() = 0;
        virtual int SignMsgDigest(Algorithm::DigestType digest, const unsigned char* hash, unsigned long hashLength,
                                  unsigned char* signature, unsigned long* signatureLength) = 0;
        virtual int VerifyMsgDigest(Algorithm::DigestType digest, const unsigned char* hash,
                                    unsigned long hashLength, const unsigned char* signature,
                                    unsigned long signatureLength) = 0;
    };

    PublicKeyContext();
    ~PublicKeyContext();
    // Copying is ruled out because m_impl points into the object's own m_storage; a copied pointer
    // would still refer to the source object.
    PublicKeyContext(const PublicKeyContext&) = delete;
    PublicKeyContext& operator=(const PublicKeyContext&) = delete;
    // Lets callers write context->Method(); m_impl is set in the constructor and is not changed
    // afterwards.
    ImplBase* operator->() { return m_impl; }
    ImplBase* impl() { return m_impl; }

private:
    // Raw room for the implementation, aligned for its pointers. Enlarge it when new fields trip
    // the assertion in the constructor, and rebuild all users, since the size of this class
    // changes with it.
    alignas(16) unsigned char m_storage[80];
    ImplBase* m_impl;
};

// Data of at least 10 bytes beginning with "-----BEGIN" is PEM, all else DER.
Encoding::Type CheckEncoding(const void* data, unsigned long length);

}  // namespace crypto
}  // namespace zqsrv
