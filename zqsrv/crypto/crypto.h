// The host library's cryptography over the run-time loaded crypto library:
// start-up, algorithm codes, digests and HMAC, the channel key derivation,
// random bytes, AES-256 keys and ciphers, and ECDH on P-384. Every result is a
// ZQSRV_STATUS; nothing throws except the allocators.
#pragma once

#include "zqsrv/sysutil/status.h"

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <new>

typedef struct evp_md_st EVP_MD;
typedef struct x509_store_ctx_st X509_STORE_CTX;

struct ossl_provider_st;
struct evp_cipher_st;

namespace zqsrv {

// Key material: every byte is overwritten with 0xFF when the buffer goes.
template <size_t N, typename T = unsigned char>
class CryptoBuffer {
public:
    CryptoBuffer() { clear(); }
    ~CryptoBuffer() { scrub(); }
    CryptoBuffer(const CryptoBuffer&) = delete;
    CryptoBuffer& operator=(const CryptoBuffer&) = delete;
    T* data() { return m_data; }
    const T* data() const { return m_data; }
    static constexpr size_t size() { return N * sizeof(T); }
    void clear()
    {
        volatile unsigned char* p = reinterpret_cast<volatile unsigned char*>(m_data);
        for (size_t i = 0; i < size(); ++i)
            p[i] = 0;
    }
    void scrub()
    {
        volatile unsigned char* p = reinterpret_cast<volatile unsigned char*>(m_data);
        for (size_t i = 0; i < size(); ++i)
            p[i] = 0xFF;
    }

private:
    T m_data[N];
};

namespace crypto {

namespace Algorithm {
typedef uint32_t DigestType;
typedef uint32_t SymmetricCipherType;
typedef uint32_t PubKeyCipherType;
typedef uint32_t KDFType;

enum : uint32_t {
    MD5 = 0x00800001,
    SHA1 = 0x00A00002,
    SHA256 = 0x01000002,
    SHA384 = 0x01800002,
    SHA512 = 0x02000002,
    HMAC_SHA1 = 0x00A00102,
    HMAC_SHA256 = 0x01000102,
    HMAC_SHA384 = 0x01800102,
    HMAC_SHA512 = 0x02000102,

    AES256_CBC = 0x01000103,
    AES256_GCM = 0x01000203,

    RSA1024 = 0x04000004,
    RSA2048 = 0x08000004,
    RSA4096 = 0x10000004,
    EC_P384 = 0x01808005,
    ECDH_P384 = 0x01808006,
    SIG_RSA = 4,
    SIG_ECDSA = 7,
    SIG_RSA_PSS = 0x104,

    KDF_COPY = 0x108,
    KDF_SMIF = 0x208,
};
}  // namespace Algorithm

namespace Encoding {
enum Type : int { Detect = 0, DER = 1, PEM = 2 };
}

// Module state: the ready flag and the lock of the random generator.
struct _CryptoData {
    bool ready = false;
    std::recursive_mutex mutex;
    // Providers stay loaded for the life of the process.
    ossl_provider_st* legacyProvider = nullptr;
    ossl_provider_st* defaultProvider = nullptr;
    // The 3.0 series looks a cipher up by name on every use of its built-in
    // handle; these are looked up once at start (null before 3.0).
    evp_cipher_st* aes256Gcm = nullptr;
    evp_cipher_st* aes256Cbc = nullptr;
};
extern _CryptoData* CryptoData;

int Initialize();
void _Initialize();
bool _Initialize_BackEnd();
// The 3.0 series keeps the older PKCS #12 ciphers in its legacy provider.
// Loaded at the first import that may need them, not at start: few runs
// parse a PFX. Stays loaded; a no-op before 3.0.
void LoadLegacyCiphers();
const char* GetImplementationName();
const EVP_MD* GetMsgDigestType(Algorithm::DigestType type);
void DebugPrintCryptoErrorMsg(const char* what);
void DebugPrintX509StoreErrorMsg(X509_STORE_CTX* context, const char* what);

// Digests and HMAC.
class MsgDigest {
public:
    class ImplBase {
    public:
        virtual ~ImplBase() = default;
        virtual unsigned long GetDigestSize() = 0;
        virtual void Update(const void* data, unsigned long length) = 0;
        virtual int Finish(void* out, unsigned long outLength) = 0;
    };
    MsgDigest(Algorithm::DigestType type, const void* key = nullptr, unsigned long keyLength = 0);
    ~MsgDigest();
    MsgDigest(const MsgDigest&) = delete;
    MsgDigest& operator=(const MsgDigest&) = delete;
    ImplBase* operator->() { return m_impl; }
    unsigned long GetDigestSize() { return m_impl->GetDigestSize(); }
    void Update(const void* data, unsigned long length) { m_impl->Update(data, length); }
    int Finish(void* out, unsigned long outLength) { return m_impl->Finish(out, outLength); }

private:
    alignas(16) unsigned char m_storage[48];
    ImplBase* m_impl;
};

int _CreateMsgDigest(Algorithm::DigestType type, const void* data, unsigned long length, void* out,
                     unsigned long outLength, const void* key, unsigned long keyLength);

int GenerateRandomBytes(void* out, unsigned long length);

class SymmetricKey {
public:
    class ImplBase {
    public:
        virtual ~ImplBase() = default;
        virtual int SetAlgorithm(Algorithm::SymmetricCipherType type) = 0;
        virtual Algorithm::SymmetricCipherType GetAlgorithm() = 0;
        virtual int GetKeySize() = 0;
        virtual int GenerateRandomKey() = 0;
        virtual void SetKeyBytes(const unsigned char* bytes) = 0;
        virtual int ExportKey(void* out) = 0;
        virtual const unsigned char* GetKeyObject() = 0;
        virtual int SetKeyObject(void* object) = 0;
    };
    explicit SymmetricKey(Algorithm::SymmetricCipherType type = 0, const unsigned char* keyBytes = nullptr);
    ~SymmetricKey();
    SymmetricKey(const SymmetricKey&) = delete;
    SymmetricKey& operator=(const SymmetricKey&) = delete;
    int SetAlgorithm(Algorithm::SymmetricCipherType type) { return m_impl->SetAlgorithm(type); }
    Algorithm::SymmetricCipherType GetAlgorithm() { return m_impl->GetAlgorithm(); }
    int GetKeySize() { return m_impl->GetKeySize(); }
    int GenerateRandomKey() { return m_impl->GenerateRandomKey(); }
    void SetKeyBytes(const unsigned char* bytes) { m_impl->SetKeyBytes(bytes); }
    int ExportKey(void* out) { return m_impl->ExportKey(out); }
    const unsigned char* GetKeyObject() { return m_impl->GetKeyObject(); }
    int SetKeyObject(void* object) { return m_impl->SetKeyObject(object); }

private:
    alignas(16) unsigned char m_storage[56];
    ImplBase* m_impl;
};

class SymmetricCipher {
public:
    class ImplBase {
    public:
        virtual ~ImplBase() = default;
        virtual void SetKey(SymmetricKey* key) = 0;
        virtual int Encrypt(const unsigned char* in, unsigned long inLength, unsigned char* out,
                            unsigned long* outLength, const unsigned char* iv, unsigned long ivLength) = 0;
        virtual int EncryptAndCreateTag(const unsigned char* in, unsigned long inLength, unsigned char* out,
                                        unsigned long* outLength, const unsigned char* iv, unsigned long ivLength,
                                        unsigned char* tag, unsigned long tagLength, const unsigned char* extra,
                                        unsigned long extraLength) = 0;
        virtual int Decrypt(const unsigned char* in, unsigned long inLength, unsigned char* out,
                            unsigned long* outLength, const unsigned char* iv, unsigned long ivLength) = 0;
        virtual int DecryptAndVerifyTag(const unsigned char* in, unsigned long inLength, unsigned char* out,
                                        unsigned long* outLength, const unsigned char* iv, unsigned long ivLength,
                                        const unsigned char* tag, unsigned long tagLength,
                                        const unsigned char* extra, unsigned long extraLength) = 0;
    };
    explicit SymmetricCipher(SymmetricKey* key = nullptr);
    ~SymmetricCipher();
    SymmetricCipher(const SymmetricCipher&) = delete;
    SymmetricCipher& operator=(const SymmetricCipher&) = delete;
    ImplBase* operator->() { return m_impl; }

private:
    // Room for a cipher context of the 1.0 series inside the object, and for
    // the key bytes the context was last keyed with.
    alignas(16) unsigned char m_storage[256];
    ImplBase* m_impl;
};

class ECDH {
public:
    class ImplBase {
    public:
        virtual ~ImplBase() = default;
        virtual int SetCurve(Algorithm::PubKeyCipherType type) = 0;
        virtual int GenerateKeyPair() = 0;
        virtual int UseStaticKeyPair(const void* publicKey, const void* privateKey) = 0;
        virtual unsigned long GetOurPublicKeySize() = 0;
        virtual int ExportOurPublicKey(void* out, unsigned long* length) = 0;
        virtual int ExportOurPrivateKey(void* out, unsigned long* length) = 0;
        virtual int ImportPeerPublicKey(const void* data, unsigned long length) = 0;
        virtual int ComputeSharedSecret() = 0;
        virtual int DeriveKey(Algorithm::KDFType kdf, SymmetricKey* key) = 0;
    };
    ECDH();
    ~ECDH();
    ECDH(const ECDH&) = delete;
    ECDH& operator=(const ECDH&) = delete;
    ImplBase* operator->() { return m_impl; }

private:
    alignas(16) unsigned char m_storage[200];
    ImplBase* m_impl;
};

int DeriveKey(Algorithm::KDFType kdf, const void* input, unsigned long inputLength, void* out,
              unsigned long outLength);
int DeriveKey(Algorithm::KDFType kdf, const void* input, unsigned long inputLength, SymmetricKey* key);
int DeriveKey_SMIF(const void* secret, unsigned long secretLength, void* out, unsigned long outLength);

}  // namespace crypto
}  // namespace zqsrv
