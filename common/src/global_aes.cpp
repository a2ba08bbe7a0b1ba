// AES-CBC cipher forms, hexadecimal text, Base64 and the credential form.
// Both cipher forms pad on their own and never run the library's final step,
// so their byte layout is fixed here (the update engine reads the 128-bit form,
// stored key files hold the 256-bit form).
#include "common/src/global.h"

#include "common/src/logger.h"
#include "common/src/secretwipe.h"

#include <cstdlib>
#include <cstring>
#include <mbedtls/base64.h>
#include <memory>

namespace {

// Start vector for both directions and both key sizes. In CBC the first block depends on it, so a
// change here would garble the first block of everything enciphered earlier.
const unsigned char kZeroIv[16] = {0};

// A cipher context from the library, given back to it on every path.
class CipherContext {
public:
    // Leaves the context null when the library function was not loaded or gave nothing;
    // cipherBlocks tests get() before it goes on.
    CipherContext()
    {
        if (CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_new)
            m_ctx = CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_new();
        if (!m_ctx)
            OXU_LOG(LOG_ERROR, QStringLiteral("OpenSSL EVP_CIPHER_CTX_new call failed"));
    }
    ~CipherContext()
    {
        if (m_ctx && CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_free)
            CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_free(m_ctx);
    }
    // A copy would hold the same pointer and free the context twice.
    CipherContext(const CipherContext&) = delete;
    CipherContext& operator=(const CipherContext&) = delete;
    EVP_CIPHER_CTX* get() const { return m_ctx; }

private:
    EVP_CIPHER_CTX* m_ctx = nullptr;
};

// Our data is always whole blocks: the library must neither add nor hold back one.
void paddingOff(EVP_CIPHER_CTX* ctx)
{
    if (CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_set_padding)
        CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_set_padding(ctx, 0);
}

// Sets up ctx for one direction and key size: resets it, then loads cipher, key and start vector.
// Each library pointer may be null when the loader did not set it, so each is tested before use
// and its absence logged; a null ctx or key is refused without a log entry.
bool cipherInit(const unsigned char* key, EVP_CIPHER_CTX* ctx, bool encrypt, bool wide)
{
    if (!CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_init) {
        OXU_LOG(LOG_ERROR, QStringLiteral("OpenSSL EVP_CIPHER_CTX_init call failed"));
        return false;
    }
    CGlobal::OpenSSL_EVP_CipherInit_t init =
        encrypt ? CGlobal::g_OpenSSL_fptr_EVP_EncryptInit_ex : CGlobal::g_OpenSSL_fptr_EVP_DecryptInit_ex;
    if (!init) {
        OXU_LOG(LOG_ERROR, encrypt ? QStringLiteral("OpenSSL EVP_EncryptInit_ex call failed")
                                   : QStringLiteral("OpenSSL EVP_DecryptInit_ex call failed"));
        return false;
    }
    CGlobal::OpenSSL_EVP_CIPHER_t cipher =
        wide ? CGlobal::g_OpenSSL_fptr_EVP_aes_256_cbc : CGlobal::g_OpenSSL_fptr_EVP_aes_128_cbc;
    if (!cipher) {
        OXU_LOG(LOG_ERROR, wide ? QStringLiteral("OpenSSL EVP_aes_256_cbc call failed")
                                : QStringLiteral("OpenSSL EVP_aes_128_cbc call failed"));
        return false;
    }
    if (!ctx || !key)
        return false;
    // The reset comes first because it discards whatever the context held, a key included. Padding
    // is switched off last, since that setting belongs to a context already initialised for a
    // direction.
    CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_init(ctx);
    if (init(ctx, cipher(), nullptr, key, kZeroIv) != 1)
        return false;
    paddingOff(ctx);
    return true;
}

// Runs a buffer through a context that cipherInit prepared for the same direction. On success it
// returns a new[] buffer owned by the caller and sets *length to the bytes produced; on failure it
// returns null and leaves *length as it was. An empty input counts as failure, so callers deal
// with empty texts themselves.
unsigned char* cipherRun(EVP_CIPHER_CTX* ctx, const unsigned char* input, int* length, bool encrypt)
{
    CGlobal::OpenSSL_EVP_CipherInit_t init =
        encrypt ? CGlobal::g_OpenSSL_fptr_EVP_EncryptInit_ex : CGlobal::g_OpenSSL_fptr_EVP_DecryptInit_ex;
    CGlobal::OpenSSL_EVP_CipherUpdate_t update =
        encrypt ? CGlobal::g_OpenSSL_fptr_EVP_EncryptUpdate : CGlobal::g_OpenSSL_fptr_EVP_DecryptUpdate;
    if (!init) {
        OXU_LOG(LOG_ERROR, encrypt ? QStringLiteral("OpenSSL EVP_EncryptInit_ex call failed")
                                   : QStringLiteral("OpenSSL EVP_DecryptInit_ex call failed"));
        return nullptr;
    }
    if (!update) {
        OXU_LOG(LOG_ERROR, encrypt ? QStringLiteral("OpenSSL EVP_EncryptUpdate call failed")
                                   : QStringLiteral("OpenSSL EVP_DecryptUpdate call failed"));
        return nullptr;
    }
    if (!ctx || !input || !length || *length <= 0)
        return nullptr;
    const int inputLength = *length;
    // One spare block: the library's contract asks for it, though with padding
    // off and whole blocks it never writes more than it takes.
    unsigned char* output = new (std::nothrow) unsigned char[inputLength + 16];
    if (!output)
        return nullptr;
    // With null arguments the library keeps the cipher and key already loaded and starts the chain
    // again at the start vector, so a reused context begins a new message. On a context without a
    // cipher this call fails.
    if (init(ctx, nullptr, nullptr, nullptr, nullptr) != 1) {
        delete[] output;
        return nullptr;
    }
    paddingOff(ctx);
    int produced = 0;
    // The library's final step is not needed: with padding off and whole blocks, the update alone
    // delivers all the output. A partial last block would stay in the context and show up as a
    // smaller count in produced.
    if (update(ctx, output, &produced, input, inputLength) != 1) {
        delete[] output;
        return nullptr;
    }
    *length = produced;
    return output;
}

// Decodes the first `digits` hexadecimal digits of a key text; false when it is shorter.
bool keyBytes(const char* keyDigits, size_t digits, unsigned char* key)
{
    // Only a minimum is asked for: digits past the wanted number are ignored, so a 64-digit text
    // also serves as a 128-bit key by its first 32.
    if (!keyDigits || std::strlen(keyDigits) < digits)
        return false;
    // Two digits make one byte, high half first: "1f" becomes 1 * 16 + 15 = 31. A character that
    // is no hexadecimal digit counts as 0 and does not cause a refusal.
    for (size_t i = 0; i < digits / 2; ++i)
        key[i] = static_cast<unsigned char>((CGlobal::charTohexLookup(keyDigits[2 * i]) << 4) |
                                            CGlobal::charTohexLookup(keyDigits[2 * i + 1]));
    return true;
}

// Runs whole blocks through a fresh context of the given direction and size.
unsigned char* cipherBlocks(const unsigned char* key, const unsigned char* input, int length, bool encrypt, bool wide)
{
    // A context serves one call only, so no key or chain state passes from one text to the next,
    // and the destructor frees it on each return below.
    CipherContext ctx;
    if (!ctx.get())
        return nullptr;
    const bool ready = encrypt ? (wide ? CGlobal::evp_aes_encrypt256_init(key, ctx.get())
                                       : CGlobal::evp_aes_encrypt128_init(key, ctx.get()))
                               : (wide ? CGlobal::evp_aes_decrypt256_init(key, ctx.get())
                                       : CGlobal::evp_aes_decrypt128_init(key, ctx.get()));
    if (!ready)
        return nullptr;
    // A copy, because the run overwrites it with the count produced, which is then compared with
    // the length asked for.
    int produced = length;
    unsigned char* out = encrypt ? CGlobal::evp_aes_encrypt_any_cbc(ctx.get(), input, &produced)
                                 : CGlobal::evp_aes_decrypt_any_cbc(ctx.get(), input, &produced);
    // Every block must come back; anything less would hand out stale bytes.
    if (out && produced != length) {
        delete[] out;
        return nullptr;
    }
    return out;
}

void wipe(void* data, size_t size)
{
    CSecretWipe::wipe(data, size);
}

// The credential form's running check value (seed and multiplier of djb2).
quint32 credentialCheck(const unsigned char* data, size_t size)
{
    // Unsigned arithmetic wraps at 32 bits, which is part of the form: encoder and decoder must
    // compute the same value. No bytes give 5381; the single byte 'A' (65) gives 5381 * 33 + 65 =
    // 177638.
    quint32 value = 5381u;
    for (size_t i = 0; i < size; ++i)
        value = value * 33u + data[i];
    return value;
}

// Exclusive-or from the last check byte back to the first text byte with
// r0, r1, r2, r3, r0, ...; its own inverse.
void scramble(unsigned char* buffer, size_t total)
{
    // The last four bytes are the scrambling key and are left as they are, so the decoder can read
    // them before undoing the rest. total must be at least 4; both callers pass 8 or more.
    const unsigned char* r = buffer + total - 4;
    size_t k = 0;
    // Runs downwards. With total 12 the key lies at 8 to 11, and bytes 7, 6, 5, 4 take r0, r1, r2,
    // r3, then byte 3 takes r0 again. Starting from the other end would pair bytes and key
    // differently whenever the length is no multiple of 4.
    for (size_t i = total - 4; i-- > 0; ++k)
        buffer[i] ^= r[k % 4];
}

}  // namespace

char CGlobal::hexToCharLookup(int value)
{
    static const char digits[] = "0123456789abcdef";
    return digits[value & 0x0f];
}

int CGlobal::charTohexLookup(char digit)
{
    if (digit >= '0' && digit <= '9')
        return digit - '0';
    if (digit >= 'a' && digit <= 'f')
        return digit - 'a' + 10;
    if (digit >= 'A' && digit <= 'F')
        return digit - 'A' + 10;
    // Any other character reads as 0, so a caller cannot tell it from the digit '0'; who needs to
    // reject bad digits must test for them beforehand.
    return 0;
}

// length goes in as bytes and comes out as digits, twice as many. On failure the result is null
// and length is unchanged. The caller releases the buffer with delete[].
char* CGlobal::hexEncode(const char* data, long& length)
{
    if (!data || length < 0)
        return nullptr;
    char* out = new (std::nothrow) char[2 * length + 1];
    if (!out)
        return nullptr;
    for (long i = 0; i < length; ++i) {
        // Made unsigned before the shift: a plain char may be signed, and a byte such as 0xab
        // would then shift as a negative number instead of giving 'a' and 'b'.
        const unsigned char b = static_cast<unsigned char>(data[i]);
        out[2 * i] = hexToCharLookup(b >> 4);
        out[2 * i + 1] = hexToCharLookup(b & 0x0f);
    }
    // Not part of the length; keeps the buffer usable as a C text.
    out[2 * length] = '\0';
    length *= 2;
    return out;
}

// The reverse of hexEncode, with length going in as digits and coming out as bytes. Null comes
// back for a null text, a negative length or lack of memory, not for characters that are no
// digits.
char* CGlobal::hexDecode(const char* digits, long& length)
{
    if (!digits || length < 0)
        return nullptr;
    // An odd trailing digit has no partner and is ignored.
    const long bytes = length / 2;
    char* out = new (std::nothrow) char[bytes + 1];
    if (!out)
        return nullptr;
    for (long i = 0; i < bytes; ++i)
        out[i] = static_cast<char>((charTohexLookup(digits[2 * i]) << 4) | charTohexLookup(digits[2 * i + 1]));
    // Lies beyond the reported length, and makes even an empty result a valid buffer.
    out[bytes] = '\0';
    length = bytes;
    return out;
}

// The four init functions differ only in the two flags they hand to cipherInit: direction, then
// whether the key has 32 bytes instead of 16. The key must really have that many bytes, as its
// size is not passed.
bool CGlobal::evp_aes_encrypt128_init(const unsigned char* key, EVP_CIPHER_CTX* ctx)
{
    return cipherInit(key, ctx, true, false);
}

bool CGlobal::evp_aes_decrypt128_init(const unsigned char* key, EVP_CIPHER_CTX* ctx)
{
    return cipherInit(key, ctx, false, false);
}

bool CGlobal::evp_aes_encrypt256_init(const unsigned char* key, EVP_CIPHER_CTX* ctx)
{
    return cipherInit(key, ctx, true, true);
}

bool CGlobal::evp_aes_decrypt256_init(const unsigned char* key, EVP_CIPHER_CTX* ctx)
{
    return cipherInit(key, ctx, false, true);
}

// Serves both key sizes, since the context already carries the cipher; it must have been prepared
// by an encrypt init, as the decrypt counterpart needs a decrypt init.
unsigned char* CGlobal::evp_aes_encrypt_any_cbc(EVP_CIPHER_CTX* ctx, const unsigned char* input, int* length)
{
    return cipherRun(ctx, input, length, true);
}

unsigned char* CGlobal::evp_aes_decrypt_any_cbc(EVP_CIPHER_CTX* ctx, const unsigned char* input, int* length)
{
    return cipherRun(ctx, input, length, false);
}

// Layout: one leading block, the text, then padding up to a multiple of 16. The key needs at least
// 32 hexadecimal digits. length goes in as text bytes and comes out as cipher bytes; go by the
// return value, since length is set to 0 for refused arguments but not for later failures.
bool CGlobal::cbcEncrypt(const char* input, const char* keyDigits, char*& output, long& length)
{
    output = nullptr;
    unsigned char key[16];
    CSecretWipe keyWipe(key, sizeof key);
    // The margin of 48 keeps the sum in the int range the library takes: at most 16 for the
    // leading block, 15 of padding and the 16 spare bytes in cipherRun. A null input passes only
    // with length 0.
    if (length < 0 || (length > 0 && !input) || length > 0x7fffffffL - 48 || !keyBytes(keyDigits, 32, key)) {
        length = 0;
        return false;
    }
    const long n = length;
    // A text of whole blocks gets no padding at all. 20 bytes give p = 12 and total = 48; 32 bytes
    // give p = 0 and total = 48 as well.
    const long p = (n % 16) ? 16 - (n % 16) : 0;
    const long total = 16 + n + p;
    std::unique_ptr<unsigned char[]> plain(new (std::nothrow) unsigned char[total]);
    if (!plain) {
        return false;
    }
    // The leading block repeats the padding count in each of its 16 bytes; cbcDecrypt drops the
    // block from its result.
    std::memset(plain.get(), static_cast<int>(p), 16);
    if (n > 0)
        std::memcpy(plain.get() + 16, input, static_cast<size_t>(n));
    std::memset(plain.get() + 16 + n, static_cast<int>(p), static_cast<size_t>(p));
    unsigned char* out = cipherBlocks(key, plain.get(), static_cast<int>(total), true, false);
    // Done before the result is looked at, so the plain text is cleared after a failed run too.
    wipe(plain.get(), static_cast<size_t>(total));
    if (!out)
        return false;
    output = reinterpret_cast<char*>(out);
    length = total;
    return true;
}

// Undoes cbcEncrypt, but length stays the cipher length on success. The text is shorter and is
// followed by zero bytes, so its end is found by the first zero, not by length.
bool CGlobal::cbcDecrypt(const char* input, const char* keyDigits, char*& output, long& length)
{
    output = nullptr;
    unsigned char key[16];
    CSecretWipe keyWipe(key, sizeof key);
    // A text always has its leading block, so less than one block is no text.
    if (!input || length < 16 || length % 16 != 0 || length > 0x7fffffffL || !keyBytes(keyDigits, 32, key)) {
        length = 0;
        return false;
    }
    char* result = new (std::nothrow) char[length];
    if (!result) {
        return false;
    }
    std::memset(result, 0, static_cast<size_t>(length));
    unsigned char* plain =
        cipherBlocks(key, reinterpret_cast<const unsigned char*>(input), static_cast<int>(length), false, false);
    if (!plain) {
        delete[] result;
        return false;
    }
    // The last byte is taken as a padding count only if it is 1 to 16 and the bytes before it
    // agree. For a 20-byte text, length is 48 and b is 12: bytes 36 to 46 are compared with 12,
    // then 36 to 47 are zeroed. Otherwise the bytes stay as text.
    const unsigned char b = plain[length - 1];
    if (b >= 1 && b <= 16) {
        bool padded = true;
        for (long i = length - b; i < length - 1; ++i)
            padded = padded && plain[i] == b;
        if (padded)
            std::memset(plain + length - b, 0, b);
    }
    // Leaves out the leading block. Of 48 bytes 32 are copied, and the last 16 of result keep the
    // zeros set above, which ends the text even when it filled its blocks.
    std::memcpy(result, plain + 16, static_cast<size_t>(length - 16));
    wipe(plain, static_cast<size_t>(length));
    delete[] plain;
    output = result;
    return true;
}

// Differs from cbcEncrypt: there is no leading block, padding goes up to a multiple of 32 although
// the cipher block is 16, and the key needs 64 digits. A null input is refused even with length 0.
bool CGlobal::cbcEncrypt256(const char* input, const char* keyDigits, char*& output, long& length)
{
    output = nullptr;
    unsigned char key[32];
    CSecretWipe keyWipe(key, sizeof key);
    if (!input || length < 0 || length > 0x7fffffffL - 64 || !keyBytes(keyDigits, 64, key)) {
        length = 0;
        return false;
    }
    const long n = length;
    // 20 bytes give p = 12 and total = 32; 32 bytes give p = 0 and stay 32. The count therefore
    // lies between 0 and 31, which is the range cbcDecrypt256 looks for.
    const long p = (n % 32) ? 32 - (n % 32) : 0;
    const long total = n + p;
    // Handled here because cipherRun treats a length of 0 as failure.
    if (total == 0) {
        // An empty text has an empty encipherment.
        output = new (std::nothrow) char[1];
        if (output)
            output[0] = '\0';
        return output != nullptr;
    }
    std::unique_ptr<unsigned char[]> plain(new (std::nothrow) unsigned char[total]);
    if (!plain) {
        return false;
    }
    std::memcpy(plain.get(), input, static_cast<size_t>(n));
    std::memset(plain.get() + n, static_cast<int>(p), static_cast<size_t>(p));
    unsigned char* out = cipherBlocks(key, plain.get(), static_cast<int>(total), true, true);
    wipe(plain.get(), static_cast<size_t>(total));
    if (!out)
        return false;
    output = reinterpret_cast<char*>(out);
    length = total;
    return true;
}

// Undoes cbcEncrypt256 and, unlike cbcDecrypt, sets length to the size without padding. The input
// must be a multiple of 32 bytes, the unit the text was padded to.
bool CGlobal::cbcDecrypt256(const char* input, const char* keyDigits, char*& output, long& length)
{
    output = nullptr;
    unsigned char key[32];
    CSecretWipe keyWipe(key, sizeof key);
    if (!input || length < 0 || length % 32 != 0 || length > 0x7fffffffL || !keyBytes(keyDigits, 64, key)) {
        length = 0;
        return false;
    }
    if (length == 0) {
        output = new (std::nothrow) char[1];
        if (output)
            output[0] = '\0';
        return output != nullptr;
    }
    unsigned char* plain =
        cipherBlocks(key, reinterpret_cast<const unsigned char*>(input), static_cast<int>(length), false, true);
    if (!plain)
        return false;
    // The last byte gives the number of padding bytes: with length 32 and b = 12, 20 bytes are
    // kept. 0 or anything above 31 means no padding, and the whole buffer is the text.
    const unsigned char b = plain[length - 1];
    if (b >= 1 && b <= 31) {
        const long kept = length - b;
        char* result = new (std::nothrow) char[kept + 1];
        if (result) {
            std::memcpy(result, plain, static_cast<size_t>(kept));
            result[kept] = '\0';
            length = kept;
        }
        // kept + b is the full deciphered size; length may already have been lowered to kept, and
        // using it would leave the tail uncleared.
        wipe(plain, static_cast<size_t>(kept + b));
        delete[] plain;
        output = result;
    } else {
        // Handed over as it is, with no zero byte after it, so callers must stay within length.
        output = reinterpret_cast<char*>(plain);
    }
    return output != nullptr;
}

// Hexadecimal wrapper around cbcEncrypt256. The text is either hexadecimal digits for raw bytes or
// characters stored as UTF-8, and decryptAES256 must be asked for the matching form. ciphertext is
// written only on success.
bool CGlobal::encryptAES256(QString plaintext, QString keyDigits, QString& ciphertext, bool plaintextIsHex)
{
    QByteArray bytes;
    if (plaintextIsHex) {
        const QByteArray digits = plaintext.toLatin1();
        long size = digits.size();
        std::unique_ptr<char[]> decoded(hexDecode(digits.constData(), size));
        if (!decoded) {
            OXU_LOG(LOG_ERROR, QStringLiteral("Failure while hex decoding the data"));
            return false;
        }
        bytes = QByteArray(decoded.get(), static_cast<int>(size));
        wipe(decoded.get(), static_cast<size_t>(size));
    } else {
        bytes = plaintext.toUtf8();
    }
    const QByteArray key = keyDigits.toUtf8();
    char* out = nullptr;
    long length = bytes.size();
    const bool ok = cbcEncrypt256(bytes.constData(), key.constData(), out, length);
    // data() gives the buffer itself, since nothing else shares bytes here. It must come after the
    // encryption, which reads the same buffer.
    wipe(bytes.data(), static_cast<size_t>(bytes.size()));
    if (!ok || !out) {
        OXU_LOG(LOG_INFO, QStringLiteral("Encryption failed"));
        return false;
    }
    std::unique_ptr<char[]> cipher(out);
    std::unique_ptr<char[]> hex(hexEncode(cipher.get(), length));
    if (!hex) {
        OXU_LOG(LOG_ERROR, QStringLiteral("Failure while hex encoding the data"));
        return false;
    }
    // A 20-byte text becomes 32 cipher bytes and 64 digits here. An empty text succeeds with an
    // empty ciphertext.
    ciphertext = QString::fromLatin1(hex.get(), static_cast<int>(length));
    return true;
}

// Decodes the digits, deciphers them, and returns the bytes as hexadecimal or as UTF-8 text. Only
// the hexadecimal form keeps zero bytes, so binary data has to be read that way. plaintext is
// written only on success.
bool CGlobal::decryptAES256(QString ciphertext, QString keyDigits, QString& plaintext, bool resultAsHex)
{
    const QByteArray digits = ciphertext.toLatin1();
    long length = digits.size();
    std::unique_ptr<char[]> bytes(hexDecode(digits.constData(), length));
    if (!bytes) {
        OXU_LOG(LOG_ERROR, QStringLiteral("Failure while hex decoding the data"));
        return false;
    }
    const QByteArray key = keyDigits.toUtf8();
    char* out = nullptr;
    // length is now the byte count left by hexDecode, and becomes the text size without padding.
    if (!cbcDecrypt256(bytes.get(), key.constData(), out, length) || !out) {
        OXU_LOG(LOG_INFO, QStringLiteral("Decryption failed."));
        return false;
    }
    std::unique_ptr<char[]> plain(out);
    if (resultAsHex) {
        // hexEncode doubles the number it is given; the separate copy keeps length right for
        // clearing the plain bytes.
        long size = length;
        std::unique_ptr<char[]> hex(hexEncode(plain.get(), size));
        wipe(plain.get(), static_cast<size_t>(length));
        if (!hex) {
            OXU_LOG(LOG_INFO, QStringLiteral("Encoding data failed"));
            return false;
        }
        plaintext = QString::fromLatin1(hex.get(), static_cast<int>(size));
        wipe(hex.get(), static_cast<size_t>(size));
        return true;
    }
    // The text was stored as UTF-8; it ends at the first zero byte.
    const int end = static_cast<int>(qstrnlen(plain.get(), static_cast<uint>(length)));
    plaintext = QString::fromUtf8(plain.get(), end);
    wipe(plain.get(), static_cast<size_t>(length));
    return true;
}

// Text wrapper around the 128-bit form. It returns 0 for success and 1 for failure, the reverse
// sense of the bool functions above, and takes its text as Latin-1 where encryptAES256 takes
// UTF-8. A text of 20 characters gives 48 bytes, so 96 digits.
int CGlobal::encrypt(QString plaintext, QString& ciphertext, QString keyDigits)
{
    if (keyDigits.isEmpty())
        return 1;
    QByteArray bytes = plaintext.toLatin1();
    const QByteArray key = keyDigits.toLatin1();
    char* out = nullptr;
    long length = bytes.size();
    const bool ok = cbcEncrypt(bytes.constData(), key.constData(), out, length);
    wipe(bytes.data(), static_cast<size_t>(bytes.size()));
    if (!ok || !out) {
        OXU_LOG(LOG_INFO, QStringLiteral("Data encryption failed"));
        return 1;
    }
    std::unique_ptr<char[]> cipher(out);
    OXU_LOG(LOG_INFO, QStringLiteral("Data encryption success return buffer size is %1").arg(length));
    std::unique_ptr<char[]> hex(hexEncode(cipher.get(), length));
    if (!hex) {
        OXU_LOG(LOG_INFO, QStringLiteral("Memory allocation failed"));
        return 1;
    }
    ciphertext = QString::fromLatin1(hex.get(), static_cast<int>(length));
    return 0;
}

// The prefix is put in front as it is, not encoded. Null comes back for no data, a size of 0, lack
// of memory or an encoder error.
char* CGlobal::base64Encode(const unsigned char* data, unsigned long size, const char* prefix)
{
    if (!data || size == 0)
        return nullptr;
    size_t needed = 0;
    // Called without a buffer, the encoder only reports the size needed; its return value then
    // says the buffer is too small and is of no interest.
    mbedtls_base64_encode(nullptr, 0, &needed, data, size);  // needed includes the zero byte
    const size_t prefixLength = prefix ? std::strlen(prefix) : 0;
    char* out = static_cast<char*>(std::malloc(prefixLength + needed + 1));
    if (!out)
        return nullptr;
    if (prefixLength)
        std::memcpy(out, prefix, prefixLength);
    size_t written = 0;
    if (mbedtls_base64_encode(reinterpret_cast<unsigned char*>(out + prefixLength), needed + 1, &written, data,
                              size) != 0) {
        std::free(out);
        return nullptr;
    }
    out[prefixLength + written] = '\0';
    return out;
}

// Returns the bytes with no zero byte added, so the caller needs decodedLength to know where they
// end. That may be null, and is not written on failure.
unsigned char* CGlobal::base64Decode(const char* text, unsigned long length, unsigned long* decodedLength)
{
    if (!text)
        return nullptr;
    const unsigned char* src = reinterpret_cast<const unsigned char*>(text);
    size_t needed = 0;
    const int probe = mbedtls_base64_decode(nullptr, 0, &needed, src, length);
    // Only this error ends the call: without a buffer, a well-formed text is reported as needing
    // more room, which is the expected answer.
    if (probe == MBEDTLS_ERR_BASE64_INVALID_CHARACTER)
        return nullptr;
    // One spare byte so that an empty result is still a valid buffer.
    unsigned char* out = static_cast<unsigned char*>(std::malloc(needed + 1));
    if (!out)
        return nullptr;
    size_t written = 0;
    if (mbedtls_base64_decode(out, needed + 1, &written, src, length) != 0) {
        std::free(out);
        return nullptr;
    }
    if (decodedLength)
        *decodedLength = written;
    return out;
}

// Packs text, four check bytes and four random bytes, scrambles the first two parts with the
// third, and encodes the whole as Base64. Because of the random part, one text can have many
// encoded forms; compare decoded texts, not encoded ones.
char* CGlobal::encodeCredentialData(const char* text)
{
    if (!text || !*text)
        return nullptr;
    const size_t len = std::strlen(text);
    const size_t total = len + 8;
    unsigned char* buffer = static_cast<unsigned char*>(std::malloc(total));
    if (!buffer)
        return nullptr;
    std::memcpy(buffer, text, len);
    // Stored lowest byte first, whatever the machine's own order: for "A" the value 177638 is
    // written as e6 b5 02 00. The decoder puts it together in the same order.
    const quint32 check = credentialCheck(buffer, len);
    for (int i = 0; i < 4; ++i)
        buffer[len + i] = static_cast<unsigned char>(check >> (8 * i));
    for (int i = 0; i < 4; ++i)
        buffer[len + 4 + i] = static_cast<unsigned char>(randomByte() & 0xff);
    // Has to follow both loops, as it reads the random bytes and also covers the check bytes.
    scramble(buffer, total);
    char* encoded = base64Encode(buffer, total, nullptr);
    wipe(buffer, total);
    std::free(buffer);
    return encoded;
}

// Reverses the steps of encodeCredentialData and returns a zero-terminated text to be released
// with free(), or null when the input is not Base64, is too short or fails the check.
char* CGlobal::decodeCredentialData(const char* encoded)
{
    if (!encoded)
        return nullptr;
    unsigned long total = 0;
    unsigned char* buffer = base64Decode(encoded, std::strlen(encoded), &total);
    if (!buffer)
        return nullptr;
    // Anything shorter cannot hold the check and random bytes, and total - 8 would wrap round to a
    // huge unsigned length.
    if (total < 8) {
        std::free(buffer);
        return nullptr;
    }
    scramble(buffer, total);
    const size_t len = total - 8;
    quint32 stored = 0;
    for (int i = 0; i < 4; ++i)
        stored |= static_cast<quint32>(buffer[len + i]) << (8 * i);
    // Comes after the stored check value has been read, since it overwrites it. The zeros also end
    // the text at len, so no separate terminator is needed.
    std::memset(buffer + len, 0, 8);
    // A mismatch means the content was altered or was not made by the encoder; the unscrambled
    // bytes are cleared before they are given up.
    if (credentialCheck(buffer, len) != stored) {
        wipe(buffer, total);
        std::free(buffer);
        return nullptr;
    }
    return reinterpret_cast<char*>(buffer);
}

QString CGlobal::generateUUID()
{
    return QStringLiteral("1b4e28ba-2fa1-11d2-883f-0016d3cca427");
}

int CGlobal::randomByte()
{
    int value = 0;
    // Drawn again while the low byte is 0, as an exclusive-or with 0 would leave a byte unchanged.
    // 256 is rejected and 257 accepted; the full value is returned, so the caller masks it to get
    // 1 to 255.
    do {
        value = std::rand();
    } while ((value & 0xff) == 0);
    return value;
}
