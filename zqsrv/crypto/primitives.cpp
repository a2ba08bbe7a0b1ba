/*
 * Implements digests and HMAC, symmetric keys, AES in CBC and GCM mode, P-384 key agreement, key
 * derivation and random bytes on top of the pointers in namespace openssl. The four public classes
 * build their implementation inside their own storage. In a key exchange, ECDH computes a shared
 * secret, DeriveKey turns it into the bytes of a SymmetricKey, and a SymmetricCipher that borrows
 * this key looks at its bytes again on each run. Differences between library series are settled at
 * run time by testing optional pointers. _CreateMsgDigest and GenerateRandomBytes ask ready()
 * before they touch the library.
 */
#include "zqsrv/crypto/backend_internal.h"
#include "zqsrv/crypto/crypto.h"
#include "zqsrv/crypto/openssl_imports.h"

#include "zqsrv/sysutil/debuglog.h"
#include "zqsrv/sysutil/helpers.h"
#include "zqsrv/sysutil/wirebytes.h"

#include "common/src/hostsettings.h"
#include "common/src/secretwipe.h"

#include <cstring>

namespace zqsrv {
namespace crypto {

namespace {

// The fill value comes last, after the size, the reverse of memset; swapped arguments would
// compile and wipe the wrong number of bytes.
void wipe(void* p, size_t n, unsigned char value)
{
    CSecretWipe::wipe(p, n, value);
}

// ---------------------------------------------------------------- digests

class MsgDigestImpl : public MsgDigest::ImplBase {
public:
    // Bits 8 to 15 of type decide between HMAC and a plain digest. A constructor can't return an
    // error, so an unknown algorithm leaves both contexts null and m_size 0: Update then does
    // nothing and Finish reports ZQSRV_ERR_GENERAL_FAILURE.
    MsgDigestImpl(Algorithm::DigestType type, const void* key, unsigned long keyLength)
    {
        const EVP_MD* md = GetMsgDigestType(type);
        if (!md) {
            ZQDBG(ZQDBG_FAILURE, "crypto::MsgDigestImpl: Invalid algorithm (0x%08X)\n", type);
            return;
        }
        m_size = static_cast<unsigned long>(openssl::EVP_MD_size(md));
        if (type & 0x0000FF00u) {
            if (openssl::HMAC_CTX_new) {
                m_hmac = openssl::HMAC_CTX_new();
            } else {
                // Without HMAC_CTX_new the caller has to supply the memory. HMAC_CTX is incomplete
                // in newer headers, so sizeof can't be relied on and a fixed size has to cover the
                // library's structure.
                m_hmac = static_cast<HMAC_CTX*>(umalloc(384));
                std::memset(static_cast<void*>(m_hmac), 0, 384);
                openssl::HMAC_CTX_init(m_hmac);
                m_hmacBlock = true;
            }
            if (m_hmac && openssl::HMAC_Init_ex(m_hmac, key, static_cast<int>(keyLength), md, nullptr) != 1) {
                release();
            }
        } else {
            m_md = openssl::EVP_MD_CTX_new ? openssl::EVP_MD_CTX_new() : openssl::EVP_MD_CTX_create();
            if (m_md && openssl::EVP_DigestInit_ex(m_md, md, nullptr) != 1)
                ZQDBG(ZQDBG_FAILURE, "crypto::MsgDigestImpl: EVP_DigestInit_ex failed\n");
        }
    }
    ~MsgDigestImpl() override { release(); }

    unsigned long GetDigestSize() override { return m_size; }

    void Update(const void* data, unsigned long length) override
    {
        if (m_hmac)
            openssl::HMAC_Update(m_hmac, static_cast<const unsigned char*>(data), length);
        else if (m_md)
            openssl::EVP_DigestUpdate(m_md, data, length);
    }

    // Neither Final function is told the size of the buffer, so the check has to come first:
    // SHA-384 needs 48 bytes and fits in the 64 that DeriveKey_SMIF offers. There is no restart,
    // so each message takes a new object.
    int Finish(void* out, unsigned long outLength) override
    {
        if (outLength < m_size) {
            ZQDBG(ZQDBG_FAILURE, "crypto::MsgDigestImpl::Finish: Buffer is too small (%lu < %lu)\n", outLength,
                  m_size);
            return ZQSRV_ERR_BUFFER_TOO_SMALL;
        }
        unsigned int n = 0;
        if (m_hmac)
            return openssl::HMAC_Final(m_hmac, static_cast<unsigned char*>(out), &n) == 1 ? 0 : -1;
        if (m_md)
            return openssl::EVP_DigestFinal_ex(m_md, static_cast<unsigned char*>(out), &n) == 1 ? 0 : -1;
        return ZQSRV_ERR_GENERAL_FAILURE;
    }

private:
    // The umalloc block is cleaned up and then given to ufree, while the library's own context
    // goes to HMAC_CTX_free. Clearing the pointers lets the destructor call this again after the
    // constructor did.
    void release()
    {
        if (m_hmac) {
            if (m_hmacBlock) {
                openssl::HMAC_CTX_cleanup(m_hmac);
                ufree(m_hmac);
            } else {
                openssl::HMAC_CTX_free(m_hmac);
            }
            m_hmac = nullptr;
        }
        if (m_md) {
            if (openssl::EVP_MD_CTX_free)
                openssl::EVP_MD_CTX_free(m_md);
            else
                openssl::EVP_MD_CTX_destroy(m_md);
            m_md = nullptr;
        }
    }

    EVP_MD_CTX* m_md = nullptr;
    HMAC_CTX* m_hmac = nullptr;
    bool m_hmacBlock = false;
    unsigned long m_size = 0;
};

// ----------------------------------------------------------- symmetric keys

class SymmetricKeyImpl : public SymmetricKey::ImplBase {
public:
    SymmetricKeyImpl(Algorithm::SymmetricCipherType type, const unsigned char* bytes)
    {
        if (type != 0)
            SetAlgorithm(type);
        if (bytes)
            SetKeyBytes(bytes);
    }
    ~SymmetricKeyImpl() override { wipe(m_key, sizeof m_key, 0); }

    int SetAlgorithm(Algorithm::SymmetricCipherType type) override
    {
        m_type = type;
        // The type carries the key length in bits from bit 16 up; shifting by 16 and by 3 more
        // gives bytes. 256 bits there is 0x01000000, and 0x01000000 >> 19 is 32. Anything larger
        // is cut to the array, because m_size later serves as a copy length.
        const uint32_t size = type >> 19;
        m_size = static_cast<uint8_t>(size > sizeof m_key ? sizeof m_key : size);
        return 0;
    }
    Algorithm::SymmetricCipherType GetAlgorithm() override { return m_type; }
    int GetKeySize() override { return m_size; }
    int GenerateRandomKey() override { return GenerateRandomBytes(m_key, m_size); }
    // Copies m_size bytes, so the algorithm has to be set first and the caller's array must hold
    // that many. A null pointer leaves the old key in place.
    void SetKeyBytes(const unsigned char* bytes) override
    {
        if (bytes)
            std::memcpy(m_key, bytes, m_size);
    }
    int ExportKey(void* out) override
    {
        std::memcpy(out, m_key, m_size);
        return 0;
    }
    // Lends the inner array: the pointer is good only while the key object lives, and later
    // changes to the key show through it. The cipher reads all 32 bytes whatever GetKeySize()
    // says.
    const unsigned char* GetKeyObject() override { return m_key; }
    int SetKeyObject(void*) override { return ZQSRV_ERR_NOT_SUPPORTED; }

private:
    uint32_t m_type = 0;
    unsigned char m_key[32] = {};
    uint8_t m_size = 0;
};

// --------------------------------------------------------- symmetric cipher

class SymmetricCipherImpl : public SymmetricCipher::ImplBase {
public:
    explicit SymmetricCipherImpl(SymmetricKey* key)
    {
        if (key)
            SetKey(key);
    }
    ~SymmetricCipherImpl() override { freeContext(); }

    // The mode is read from bits 8 to 15 of the algorithm once, here, so a key whose algorithm
    // changes later has to be set again. If ready() fails no context is made, and run answers
    // ZQSRV_ERR_GENERAL_FAILURE.
    void SetKey(SymmetricKey* key) override
    {
        freeContext();
        m_key = key;
        m_gcm = key && ((key->GetAlgorithm() >> 8) & 0xFF) == 2;
        if (!ready())
            return;
        if (openssl::EVP_CIPHER_CTX_new) {
            m_context = openssl::EVP_CIPHER_CTX_new();
        } else {
            std::memset(m_room, 0, sizeof m_room);
            // The context now lives inside this object, which must not be copied or moved:
            // m_context would still point into the old one.
            m_context = reinterpret_cast<EVP_CIPHER_CTX*>(m_room);
            openssl::EVP_CIPHER_CTX_init(m_context);
            m_inner = true;
        }
    }

    int Encrypt(const unsigned char* in, unsigned long inLength, unsigned char* out, unsigned long* outLength,
                const unsigned char* iv, unsigned long ivLength) override
    {
        if (m_gcm)
            return ZQSRV_ERR_NOT_SUPPORTED;
        return run(true, in, inLength, out, outLength, iv, ivLength, nullptr, 0);
    }
    int EncryptAndCreateTag(const unsigned char* in, unsigned long inLength, unsigned char* out,
                            unsigned long* outLength, const unsigned char* iv, unsigned long ivLength,
                            unsigned char* tag, unsigned long tagLength, const unsigned char*, unsigned long) override
    {
        // With no key set this test lets the call through, so that run answers
        // ZQSRV_ERR_INVALID_OPERATION.
        if (m_key && !m_gcm)
            return ZQSRV_ERR_NOT_SUPPORTED;
        return run(true, in, inLength, out, outLength, iv, ivLength, tag, tagLength);
    }
    int Decrypt(const unsigned char* in, unsigned long inLength, unsigned char* out, unsigned long* outLength,
                const unsigned char* iv, unsigned long ivLength) override
    {
        if (m_gcm)
            return ZQSRV_ERR_NOT_SUPPORTED;
        return run(false, in, inLength, out, outLength, iv, ivLength, nullptr, 0);
    }
    int DecryptAndVerifyTag(const unsigned char* in, unsigned long inLength, unsigned char* out,
                            unsigned long* outLength, const unsigned char* iv, unsigned long ivLength,
                            const unsigned char* tag, unsigned long tagLength, const unsigned char*,
                            unsigned long) override
    {
        if (m_key && !m_gcm)
            return ZQSRV_ERR_NOT_SUPPORTED;
        return run(false, in, inLength, out, outLength, iv, ivLength, const_cast<unsigned char*>(tag), tagLength);
    }

private:
    // Dropping the primed state makes the next run set the context up from the start, not build on
    // one left in the middle of a message.
    int fail(const char* message)
    {
        unprime();
        ZQDBG(ZQDBG_FAILURE, "%s", message);
        DebugPrintCryptoErrorMsg("crypto::SymmetricCipherImpl");
        return ZQSRV_ERR_GENERAL_FAILURE;
    }

    // Handles a whole message in one call. outLength is written only once final has succeeded and
    // isn't read as a capacity, so out must be large enough beforehand. CBC padding stays at the
    // library's default, on: 20 bytes in give n = 16 and last = 16, so 32 out, and 32 in give 48.
    int run(bool encrypt, const unsigned char* in, unsigned long inLength, unsigned char* out,
            unsigned long* outLength, const unsigned char* iv, unsigned long ivLength, unsigned char* tag,
            unsigned long tagLength)
    {
        if (!m_key)
            return ZQSRV_ERR_INVALID_OPERATION;
        if (!m_context || !ready())
            return ZQSRV_ERR_GENERAL_FAILURE;
        const int direction = encrypt ? 1 : 0;
        const unsigned char* keyBytes = m_key->GetKeyObject();
        // A GCM context keeps its cipher and key schedule from one packet to
        // the next (one schedule serves both directions), so only the IV is
        // set afresh. Starting over costs a provider context and, on 3.0, a
        // cipher lookup by name per packet.
        if (m_gcm && m_primed && ivLength == m_primedIvLength && sameKey(keyBytes)) {
            // Null for cipher and key keeps those already in the context. When encrypting, the
            // caller must bring an IV not yet used with this key, as GCM breaks down when one
            // repeats.
            if (openssl::EVP_CipherInit_ex(m_context, nullptr, nullptr, nullptr, iv, direction) != 1)
                return fail("crypto::SymmetricCipherImpl: EVP_CipherInit_ex[2] failed\n");
        } else {
            unprime();
            if (openssl::EVP_CIPHER_CTX_reset)
                openssl::EVP_CIPHER_CTX_reset(m_context);
            // Two init calls, because the IV length has to be set after the cipher is known and
            // before the IV is read.
            if (openssl::EVP_CipherInit_ex(m_context, cipher(), nullptr, nullptr, nullptr, direction) != 1)
                return fail("crypto::SymmetricCipherImpl: EVP_CipherInit_ex[1] failed\n");
            if (m_gcm)
                openssl::EVP_CIPHER_CTX_ctrl(m_context, 9, static_cast<int>(ivLength), nullptr);
            if (openssl::EVP_CipherInit_ex(m_context, nullptr, nullptr, keyBytes, iv, direction) != 1)
                return fail("crypto::SymmetricCipherImpl: EVP_CipherInit_ex[2] failed\n");
        }
        int n = 0;
        // In GCM decryption this writes plaintext before the tag has been checked, so on
        // ZQSRV_ERR_GCM_TAG the caller has to discard what is in out.
        if (openssl::EVP_CipherUpdate(m_context, out, &n, in, static_cast<int>(inLength)) != 1)
            return fail("crypto::SymmetricCipherImpl: EVP_CipherUpdate failed\n");
        unsigned long total = static_cast<unsigned long>(n);
        // The expected tag goes in before final, which does the comparing; when encrypting, the
        // tag exists only after final and is fetched further down.
        if (m_gcm && !encrypt
            && openssl::EVP_CIPHER_CTX_ctrl(m_context, 17, static_cast<int>(tagLength), tag) != 1)
            return fail("crypto::SymmetricCipherImpl: EVP_CTRL_GCM_SET_TAG failed\n");
        int last = 0;
        if (openssl::EVP_CipherFinal_ex(m_context, out + total, &last) != 1) {
            unprime();
            ZQDBG(ZQDBG_FAILURE, "crypto::SymmetricCipherImpl: EVP_CipherFinal_ex failed\n");
            DebugPrintCryptoErrorMsg("crypto::SymmetricCipherImpl");
            return (m_gcm && !encrypt) ? ZQSRV_ERR_GCM_TAG : ZQSRV_ERR_GENERAL_FAILURE;
        }
        total += static_cast<unsigned long>(last);
        if (outLength)
            *outLength = total;
        if (m_gcm && encrypt && openssl::EVP_CIPHER_CTX_ctrl(m_context, 16, static_cast<int>(tagLength), tag) != 1)
            return fail("crypto::SymmetricCipherImpl: EVP_CTRL_GCM_GET_TAG failed\n");
        // Reached only after the whole operation went through. CBC never primes, so it takes the
        // full set-up on each run.
        if (m_gcm && !m_primed) {
            std::memcpy(m_primedKey, keyBytes, sizeof m_primedKey);
            m_primedIvLength = ivLength;
            m_primed = true;
        }
        return 0;
    }

    const EVP_CIPHER* cipher() const
    {
        if (m_gcm)
            return CryptoData->aes256Gcm ? CryptoData->aes256Gcm : openssl::EVP_aes_256_gcm();
        return CryptoData->aes256Cbc ? CryptoData->aes256Cbc : openssl::EVP_aes_256_cbc();
    }

    // The key object's bytes may change under the cipher; the schedule in the
    // context is reused only while they are those it was made from.
    bool sameKey(const unsigned char* keyBytes) const
    {
        // Collects the differences of all 32 bytes without stopping early, so the time taken
        // doesn't show how many bytes matched.
        unsigned char differ = 0;
        for (size_t i = 0; i < sizeof m_primedKey; ++i)
            differ |= static_cast<unsigned char>(keyBytes[i] ^ m_primedKey[i]);
        return differ == 0;
    }

    void unprime()
    {
        if (m_primed)
            wipe(m_primedKey, sizeof m_primedKey, 0);
        m_primed = false;
    }

    void freeContext()
    {
        unprime();
        if (!m_context)
            return;
        // A context in m_room is only cleaned up, since its memory belongs to this object;
        // EVP_CIPHER_CTX_free would hand that memory to the allocator.
        if (m_inner)
            openssl::EVP_CIPHER_CTX_cleanup(m_context);
        else
            openssl::EVP_CIPHER_CTX_free(m_context);
        m_context = nullptr;
        m_inner = false;
    }

    // Borrowed: the key must outlive this cipher or be replaced with SetKey before the next run.
    SymmetricKey* m_key = nullptr;
    bool m_gcm = false;
    bool m_inner = false;
    alignas(16) unsigned char m_room[168];
    EVP_CIPHER_CTX* m_context = nullptr;
    // Set once a GCM operation went through: the context holds the cipher,
    // the IV length and the schedule of these key bytes.
    bool m_primed = false;
    unsigned long m_primedIvLength = 0;
    unsigned char m_primedKey[32] = {};
};

// --------------------------------------------------------------------- ECDH

constexpr int kNidSecp384r1 = 715;

// One object serves one exchange: SetCurve, then GenerateKeyPair and ImportPeerPublicKey in either
// order, then ComputeSharedSecret and DeriveKey. A step taken too early answers
// ZQSRV_ERR_INVALID_OPERATION; a second key pair or a second peer key is refused the same way.
class ECDHImpl : public ECDH::ImplBase {
public:
    ~ECDHImpl() override
    {
        if (m_peerPoint)
            openssl::EC_POINT_free(m_peerPoint);
        if (m_peer)
            openssl::EC_KEY_free(m_peer);
        if (m_ours)
            openssl::EC_KEY_free(m_ours);
        wipe(m_secret, sizeof m_secret, 0xFF);
    }

    int SetCurve(Algorithm::PubKeyCipherType type) override
    {
        if (type != Algorithm::ECDH_P384)
            return ZQSRV_ERR_GENERAL_FAILURE;
        m_curve = kNidSecp384r1;
        return 0;
    }

    int GenerateKeyPair() override
    {
        if (m_curve == 0 || m_ours)
            return ZQSRV_ERR_INVALID_OPERATION;
        if (!ready())
            return ZQSRV_ERR_GENERAL_FAILURE;
        m_ours = openssl::EC_KEY_new_by_curve_name(m_curve);
        if (!m_ours)
            return ZQSRV_ERR_GENERAL_FAILURE;
        if (openssl::EC_KEY_generate_key(m_ours) != 1) {
            openssl::EC_KEY_free(m_ours);
            m_ours = nullptr;
            return ZQSRV_ERR_GENERAL_FAILURE;
        }
        return 0;
    }

    int UseStaticKeyPair(const void*, const void*) override { return ZQSRV_ERR_NOT_SUPPORTED; }
    // A buffer size, not the exact length: an uncompressed P-384 point takes 1 + 48 + 48 = 97
    // bytes, and ExportOurPublicKey puts that real size in *length.
    unsigned long GetOurPublicKeySize() override { return 129; }

    int ExportOurPublicKey(void* out, unsigned long* length) override
    {
        if (!m_ours)
            return ZQSRV_ERR_INVALID_OPERATION;
        const EC_GROUP* group = openssl::EC_KEY_get0_group(m_ours);
        const EC_POINT* point = openssl::EC_KEY_get0_public_key(m_ours);
        // With a null buffer this only returns the size needed. *length is the capacity on entry
        // and the size on return; it stays as it was when the buffer is too small.
        const size_t size = openssl::EC_POINT_point2oct(group, point, POINT_CONVERSION_UNCOMPRESSED, nullptr, 0,
                                                        nullptr);
        if (size == 0)
            return ZQSRV_ERR_GENERAL_FAILURE;
        if (!length || *length < size)
            return ZQSRV_ERR_BUFFER_TOO_SMALL;
        if (openssl::EC_POINT_point2oct(group, point, POINT_CONVERSION_UNCOMPRESSED,
                                        static_cast<unsigned char*>(out), size, nullptr)
            != size)
            return ZQSRV_ERR_GENERAL_FAILURE;
        *length = static_cast<unsigned long>(size);
        return 0;
    }

    int ExportOurPrivateKey(void*, unsigned long*) override { return ZQSRV_ERR_NOT_SUPPORTED; }

    int ImportPeerPublicKey(const void* data, unsigned long length) override
    {
        if (m_curve == 0 || m_peer)
            return ZQSRV_ERR_INVALID_OPERATION;
        if (!ready() || !data)
            return ZQSRV_ERR_GENERAL_FAILURE;
        m_peer = openssl::EC_KEY_new_by_curve_name(m_curve);
        if (!m_peer)
            return ZQSRV_ERR_GENERAL_FAILURE;
        const EC_GROUP* group = openssl::EC_KEY_get0_group(m_peer);
        m_peerPoint = openssl::EC_POINT_new(group);
        // EC_POINT_oct2point refuses bytes that don't give a point on the curve. Both objects are
        // then undone, because a leftover m_peer would make a second attempt fail with
        // ZQSRV_ERR_INVALID_OPERATION.
        if (!m_peerPoint
            || openssl::EC_POINT_oct2point(group, m_peerPoint, static_cast<const unsigned char*>(data), length,
                                           nullptr)
                != 1) {
            if (m_peerPoint)
                openssl::EC_POINT_free(m_peerPoint);
            m_peerPoint = nullptr;
            openssl::EC_KEY_free(m_peer);
            m_peer = nullptr;
            DebugPrintCryptoErrorMsg("crypto::ECDH");
            return ZQSRV_ERR_GENERAL_FAILURE;
        }
        return 0;
    }

    int ComputeSharedSecret() override
    {
        if (!m_ours || !m_peerPoint)
            return ZQSRV_ERR_INVALID_OPERATION;
        const int bits = openssl::EC_GROUP_get_degree(openssl::EC_KEY_get0_group(m_ours));
        // Rounds the field size up to bytes: (384 + 7) / 8 = 48 for P-384. As no KDF function is
        // passed below, the secret is the raw x coordinate.
        const unsigned long size = static_cast<unsigned long>((bits + 7) / 8);
        // Cleared first, so that after a failure DeriveKey refuses to work on an old secret.
        m_secretLength = 0;
        if (size > sizeof m_secret)
            return ZQSRV_ERR_GENERAL_FAILURE;
        const int n = openssl::ECDH_compute_key(m_secret, size, m_peerPoint, m_ours, nullptr);
        if (n <= 0)
            return ZQSRV_ERR_GENERAL_FAILURE;
        m_secretLength = static_cast<unsigned long>(n);
        return 0;
    }

    int DeriveKey(Algorithm::KDFType kdf, SymmetricKey* key) override
    {
        if (m_secretLength == 0)
            return ZQSRV_ERR_INVALID_OPERATION;
        // The prefix is needed, as this member hides the namespace's DeriveKey overloads.
        return crypto::DeriveKey(kdf, m_secret, m_secretLength, key);
    }

private:
    int m_curve = 0;
    EC_KEY* m_ours = nullptr;
    EC_KEY* m_peer = nullptr;
    EC_POINT* m_peerPoint = nullptr;
    unsigned char m_secret[128] = {};
    unsigned long m_secretLength = 0;
};

}  // namespace

// ------------------------------------------------------------ public faces

MsgDigest::MsgDigest(Algorithm::DigestType type, const void* key, unsigned long keyLength)
{
    static_assert(sizeof(MsgDigestImpl) <= sizeof(m_storage), "digest room");
    // A key selects HMAC whatever the type said, by replacing bits 8 to 15 with 1 and keeping the
    // rest: 0x00000203 would become 0x00000103.
    if (key && keyLength != 0)
        type = (type & ~0x0000FF00u) | 0x00000100u;
    m_impl = new (m_storage) MsgDigestImpl(type, key, keyLength);
}

MsgDigest::~MsgDigest()
{
    // Only the destructor runs, as the memory is m_storage and was never allocated on its own. The
    // call is virtual and reaches the cleanup in MsgDigestImpl.
    m_impl->~ImplBase();
}

SymmetricKey::SymmetricKey(Algorithm::SymmetricCipherType type, const unsigned char* keyBytes)
{
    static_assert(sizeof(SymmetricKeyImpl) <= sizeof(m_storage), "key room");
    m_impl = new (m_storage) SymmetricKeyImpl(type, keyBytes);
}

SymmetricKey::~SymmetricKey()
{
    m_impl->~ImplBase();
}

SymmetricCipher::SymmetricCipher(SymmetricKey* key)
{
    static_assert(sizeof(SymmetricCipherImpl) <= sizeof(m_storage), "cipher room");
    m_impl = new (m_storage) SymmetricCipherImpl(key);
}

SymmetricCipher::~SymmetricCipher()
{
    m_impl->~ImplBase();
}

ECDH::ECDH()
{
    static_assert(sizeof(ECDHImpl) <= sizeof(m_storage), "ECDH room");
    m_impl = new (m_storage) ECDHImpl();
}

ECDH::~ECDH()
{
    m_impl->~ImplBase();
}

int _CreateMsgDigest(Algorithm::DigestType type, const void* data, unsigned long length, void* out,
                     unsigned long outLength, const void* key, unsigned long keyLength)
{
    if (!ready())
        return ZQSRV_ERR_GENERAL_FAILURE;
    MsgDigest digest(type, key, keyLength);
    digest.Update(data, length);
    return digest.Finish(out, outLength);
}

int GenerateRandomBytes(void* out, unsigned long length)
{
    if (!ready())
        return ZQSRV_ERR_GENERAL_FAILURE;
    std::lock_guard<std::recursive_mutex> guard(CryptoData->mutex);
    return openssl::RAND_bytes(static_cast<unsigned char*>(out), static_cast<int>(length)) == 1 ? 0 : -1;
}

int DeriveKey(Algorithm::KDFType kdf, const void* input, unsigned long inputLength, void* out,
              unsigned long outLength)
{
    // Clearing first gives KDF_COPY its zero padding: 16 input bytes into 32 leave 16 zeros, while
    // a 48-byte secret is cut to its first 32. It also means that input and out must not overlap.
    std::memset(out, 0, outLength);
    if (kdf == Algorithm::KDF_COPY) {
        std::memcpy(out, input, inputLength < outLength ? inputLength : outLength);
        return 0;
    }
    if (kdf == Algorithm::KDF_SMIF)
        return DeriveKey_SMIF(input, inputLength, out, outLength);
    return ZQSRV_ERR_INVALID_ALGORITHM;
}

int DeriveKey(Algorithm::KDFType kdf, const void* input, unsigned long inputLength, SymmetricKey* key)
{
    if (!key)
        return ZQSRV_ERR_INVALID_PARAMETER;
    CryptoBuffer<32> scratch;
    // The key's algorithm decides how many bytes are derived, so it must be set beforehand.
    // KDF_SMIF accepts only 32, so a 16-byte key gets ZQSRV_ERR_INVALID_SIZE and keeps its old
    // bytes.
    int size = key->GetKeySize();
    if (size > 32)
        size = 32;
    const int status = DeriveKey(kdf, input, inputLength, scratch.data(), static_cast<unsigned long>(size));
    if (status == 0)
        key->SetKeyBytes(scratch.data());
    return status;
}

// SHA-384 condenses the secret to k0, then one HMAC-SHA512 over a fixed message gives 64 bytes, of
// which the first 32 become the key. Both sides must build that message byte for byte alike.
int DeriveKey_SMIF(const void* secret, unsigned long secretLength, void* out, unsigned long outLength)
{
    if (outLength != 32)
        return ZQSRV_ERR_INVALID_SIZE;
    CryptoBuffer<64> k0;
    int status = _CreateMsgDigest(Algorithm::SHA384, secret, secretLength, k0.data(), 64, nullptr, 0);
    if (status != 0)
        return status;
    // Counter 1, label, a zero, context, 512 bits; the firmware decides
    // label and context, so they are settings.
    const QByteArray label = CHostSettings::text(HostKey::HostLibKdfLabel).toLatin1();
    const QByteArray context = CHostSettings::text(HostKey::HostLibKdfContext).toLatin1();
    // With a 4-byte label and a 16-byte context this is 4 + 4 + 1 + 16 + 4 = 29. The label fills
    // offsets 4 to 7, the zero is at 8, the context runs from 9 to 24 and the length field from 25
    // to 28.
    const int length = 4 + label.size() + 1 + context.size() + 4;
    if (length > 256)
        return ZQSRV_ERR_INVALID_SIZE;
    // The zero fill supplies the separator byte, which nothing below writes.
    unsigned char m[256] = {};
    CSecretWipe mWipe(m, sizeof m, 0xFF);
    wirebytes::put32(m, 0, 1);
    std::memcpy(m + 4, label.constData(), static_cast<size_t>(label.size()));
    std::memcpy(m + 5 + label.size(), context.constData(), static_cast<size_t>(context.size()));
    // The 512 is part of the hashed message, so it must stay even though only 256 bits of the
    // result are used.
    wirebytes::put32(m, length - 4, 512);
    CryptoBuffer<64> k;
    // The HMAC key is the whole 64-byte buffer: 48 digest bytes plus 16 that stay as CryptoBuffer
    // set them up, so the result depends on that fill.
    status = _CreateMsgDigest(Algorithm::HMAC_SHA512, m, static_cast<unsigned long>(length), k.data(), 64, k0.data(), 64);
    if (status == 0)
        std::memcpy(out, k.data(), 32);
    return status;
}

}  // namespace crypto
}  // namespace zqsrv
