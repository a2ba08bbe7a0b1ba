/*
 * Keeps a session key and a pass-phrase key as hexadecimal text and uses the session key to
 * encipher and decipher payloads. Keys come in through generateKey or importKey, so one of these
 * has to run before encrypt, decrypt or a wrapped export has a key to work with. The pass-phrase
 * key serves only to wrap the session key, and must be in place before a wrapped one is exported
 * or imported. The key length given at construction sets how many random bytes are drawn, which
 * cipher form encrypt takes and how an unwrapped key is trimmed.
 */
#include "common/src/cryptointerfacelinux.h"

#include "common/src/global.h"
#include "common/src/hostsettings.h"
#include "common/src/logger.h"

#include <QFile>
#include <algorithm>
#include <memory>

namespace {

// Deciphers a wrapped key in the 256-bit form without taking any byte as
// padding; false when the text is no whole number of blocks or the key is short.
bool unwrapWhole(const QString& hexCipher, const QString& passPhraseKey, QByteArray& plain)
{
    const QByteArray digits = hexCipher.toLatin1();
    const QByteArray key = passPhraseKey.toUtf8();
    // 64 digits are 32 bytes, so a text of 96 digits is refused although it fills three 16-byte
    // AES blocks. The key needs 64 digits because the loop below reads positions 0 to 63; further
    // ones are ignored.
    if (digits.isEmpty() || digits.size() % 64 != 0 || key.size() < 64)
        return false;
    // Goes into hexDecode as the number of digits and is used afterwards as the number of bytes.
    long length = digits.size();
    std::unique_ptr<char[]> bytes(CGlobal::hexDecode(digits.constData(), length));
    // The OpenSSL functions are reached through pointers that can be null, so both are tested
    // before a context is made that could not be freed.
    if (!bytes || !CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_new || !CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_free)
        return false;
    unsigned char keyBytes[32];
    // Two digits make one byte: "3f" gives 3 << 4 | 15, which is 63.
    for (int i = 0; i < 32; ++i)
        keyBytes[i] = static_cast<unsigned char>((CGlobal::charTohexLookup(key.at(2 * i)) << 4) |
                                                 CGlobal::charTohexLookup(key.at(2 * i + 1)));
    EVP_CIPHER_CTX* ctx = CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_new();
    bool ok = false;
    if (ctx && CGlobal::evp_aes_decrypt256_init(keyBytes, ctx)) {
        int produced = static_cast<int>(length);
        std::unique_ptr<unsigned char[]> out(CGlobal::evp_aes_decrypt_any_cbc(
            ctx, reinterpret_cast<const unsigned char*>(bytes.get()), &produced));
        // Output shorter than the input would mean that bytes were dropped, so only the full
        // length counts as success; otherwise plain stays as it was.
        if (out && produced == length) {
            plain = QByteArray(reinterpret_cast<const char*>(out.get()), produced);
            ok = true;
        }
        if (out)
            std::fill(out.get(), out.get() + length, static_cast<unsigned char>(0));
    }
    if (ctx)
        CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_free(ctx);
    std::fill(keyBytes, keyBytes + sizeof keyBytes, static_cast<unsigned char>(0));
    return ok;
}

}  // namespace

CCryptoInterfaceLinux::CCryptoInterfaceLinux() : m_keyLength(32) {}

// Takes any length: generateKey refuses only zero and below, encrypt works with 16 and 32, decrypt
// with 32 alone.
CCryptoInterfaceLinux::CCryptoInterfaceLinux(int keyLengthBytes) : m_keyLength(keyLengthBytes) {}

CCryptoInterfaceLinux::~CCryptoInterfaceLinux()
{
    m_passPhraseKey.fill(QLatin1Char('0'));
    m_sessionKey.fill(QLatin1Char('0'));
}

int CCryptoInterfaceLinux::generateKey(cryptokeytypes kind)
{
    // The enum has int beneath it, so a cast can bring in any number.
    if (kind != SESSION_KEY && kind != PASSPHRASE_KEY) {
        OXU_LOG(LOG_ERROR, QStringLiteral("Key generation of an unknown type [%1] is requested").arg(static_cast<int>(kind)));
        OXU_LOG(LOG_ERROR, QStringLiteral("Failed to generate key"));
        return 1;
    }
    if (m_keyLength <= 0) {
        OXU_LOG(LOG_ERROR, QStringLiteral("Key Size [%1] is not supported").arg(m_keyLength));
        OXU_LOG(LOG_ERROR, QStringLiteral("Failed to generate key"));
        return 1;
    }
    const QString device = CHostSettings::text(HostKey::RandomDevice);
    QFile random(device);
    // Unbuffered, so that QFile does not read ahead and draw more from the device than the key
    // needs.
    if (!random.open(QIODevice::ReadOnly | QIODevice::Unbuffered)) {
        OXU_LOG(LOG_ERROR, QStringLiteral("Unable to open %1 to generate the key").arg(device));
        OXU_LOG(LOG_ERROR, QStringLiteral("Failed to generate key"));
        return 1;
    }
    QByteArray bytes(m_keyLength, '\0');
    qint64 got = 0;
    // A device may hand over fewer bytes than asked for, so reading goes on from where the last
    // read ended.
    while (got < m_keyLength) {
        const qint64 n = random.read(bytes.data() + got, m_keyLength - got);
        if (n <= 0)
            break;
        got += n;
    }
    random.close();
    // A short key would be a weak key: all of it or nothing.
    if (got != m_keyLength) {
        bytes.fill('\0');
        OXU_LOG(LOG_ERROR, QStringLiteral("Unable to read %1").arg(device));
        OXU_LOG(LOG_ERROR, QStringLiteral("Failed to generate key"));
        return 1;
    }
    long length = bytes.size();
    std::unique_ptr<char[]> hex(CGlobal::hexEncode(bytes.constData(), length));
    bytes.fill('\0');
    if (!hex) {
        OXU_LOG(LOG_ERROR, QStringLiteral("Failed to generate key"));
        return 1;
    }
    // The key is replaced only here, after every step that can fail, so a failed generation leaves
    // the former key in use.
    QString& target = kind == SESSION_KEY ? m_sessionKey : m_passPhraseKey;
    target = QString::fromLatin1(hex.get(), static_cast<int>(length));
    std::fill(hex.get(), hex.get() + length, '\0');
    return 0;
}

int CCryptoInterfaceLinux::destroyKey()
{
    return 0;
}

int CCryptoInterfaceLinux::exportKey(cryptokeytypes kind, QString& key, bool wrapped)
{
    // The pass-phrase key is handed out as it is, whatever wrapped says.
    if (kind == PASSPHRASE_KEY) {
        key = m_passPhraseKey;
        return 0;
    }
    if (kind == SESSION_KEY) {
        if (!wrapped) {
            key = m_sessionKey;
            return 0;
        }
        // An empty key would wrap to an empty text that nothing can unwrap.
        QString out;
        if (m_sessionKey.isEmpty() || !CGlobal::encryptAES256(m_sessionKey, m_passPhraseKey, out, true)) {
            OXU_LOG(LOG_ERROR, QStringLiteral("Failed to encrypt the session key"));
            return 1;
        }
        key = out;
        return 0;
    }
    OXU_LOG(LOG_ERROR, QStringLiteral("Export operation of an unknown type [%1] is requested").arg(static_cast<int>(kind)));
    return 1;
}

// A key that arrives unwrapped is stored without a check of its length or digits; a wrong one
// shows only when it is used.
int CCryptoInterfaceLinux::importKey(cryptokeytypes kind, QString key, bool wrapped)
{
    if (kind == PASSPHRASE_KEY) {
        m_passPhraseKey = key;
        return 0;
    }
    if (kind == SESSION_KEY) {
        if (!wrapped) {
            m_sessionKey = key;
            return 0;
        }
        // A key of exactly the object's length was wrapped without padding, so
        // none of its bytes may be taken as padding (its last byte can be 1..31).
        QByteArray plain;
        if (!unwrapWhole(key, m_passPhraseKey, plain)) {
            OXU_LOG(LOG_ERROR, QStringLiteral("Failed to decrypt the session key"));
            return 1;
        }
        // With a 16-byte key length, 32 bytes ending in the value 16 lose their last 16 and leave
        // the key. With a length of 32 the same bytes are kept whole.
        if (plain.size() != m_keyLength) {
            const int b = static_cast<unsigned char>(plain.at(plain.size() - 1));
            if (b >= 1 && b <= 31)
                plain.chop(b);
        }
        long length = plain.size();
        std::unique_ptr<char[]> hex(CGlobal::hexEncode(plain.constData(), length));
        plain.fill('\0');
        if (!hex) {
            OXU_LOG(LOG_ERROR, QStringLiteral("Failed to decrypt the session key"));
            return 1;
        }
        m_sessionKey = QString::fromLatin1(hex.get(), static_cast<int>(length));
        std::fill(hex.get(), hex.get() + length, '\0');
        return 0;
    }
    OXU_LOG(LOG_ERROR, QStringLiteral("Import operation of an unknown type [%1] is requested").arg(static_cast<int>(kind)));
    return 1;
}

int CCryptoInterfaceLinux::encrypt(QString plaintext, QString& ciphertext)
{
    if (m_keyLength == 16) {
        QString text;
        // This call reports success as 0 and its result is passed on, while encryptAES256 below
        // returns true, which has to be turned into 0.
        const int rc = CGlobal::encrypt(plaintext, text, m_sessionKey);
        if (rc == 0)
            ciphertext = text;
        return rc;
    }
    if (m_keyLength == 32)
        return CGlobal::encryptAES256(plaintext, m_sessionKey, ciphertext, false) ? 0 : 1;
    OXU_LOG(LOG_ERROR, QStringLiteral("Key Size [%1] is not supported").arg(m_keyLength));
    return 1;
}

int CCryptoInterfaceLinux::decrypt(QString ciphertext, QString& plaintext)
{
    // Only the 256-bit form can be deciphered; the 128-bit one is read by the engine.
    if (m_keyLength != 32) {
        OXU_LOG(LOG_ERROR, QStringLiteral("Key Size [%1] is not supported").arg(m_keyLength));
        return 1;
    }
    // Deciphered into a local text, so the caller's plaintext is unchanged on failure.
    QString text;
    if (!CGlobal::decryptAES256(ciphertext, m_sessionKey, text, false))
        return 1;
    plaintext = text;
    return 0;
}
