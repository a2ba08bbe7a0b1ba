/*
 * Checks the hexadecimal, AES-CBC, Base64 and credential helpers against fixed values, by round
 * trips, and against the openssl tool as an independent judge. The fixture passes data to the tool
 * through sandbox files with padding handling switched off, so the exact padding bytes can be
 * compared. The hexadecimal and raw cipher helpers take a length that holds the input size before
 * the call and the output size after it. Their buffers are released with delete[], those of the
 * Base64 and credential helpers with free, and the two must not be mixed.
 */
#include "common/src/global.h"
#include "tests/common/test_crypto_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/sandbox.h"

#include <QFile>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>

using oxutest::LogCapture;
using cryptotest::openssl;

namespace {

// Keys are passed as hexadecimal digits: 32 digits give the 16 bytes of AES-128, and the 64 below
// give the 32 bytes of AES-256.
const char kKey128[] = "000102030405060708090a0b0c0d0e0f";
const char kKey256[] = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4";
// 32 digits make 16 bytes, one AES block, which is the size CBC needs for its initialization
// vector.
const QString kZeroIv = QString(32, QLatin1Char('0'));

QByteArray bytesOf(const char* data, long length)
{
    // The explicit length keeps zero bytes that a C string conversion would cut off.
    return QByteArray(data, static_cast<int>(length));
}

QByteArray fromHex(const QString& digits)
{
    return QByteArray::fromHex(digits.toLatin1());
}

class CryptoAesTest : public oxutest::SandboxTest {
protected:
    void SetUp() override
    {
        oxutest::SandboxTest::SetUp();
        cryptotest::ensureRealCrypto();
    }

    // Deciphers with the openssl tool, without any padding handling of its own.
    QByteArray opensslDecrypt(const char* cipher, const QByteArray& data, const char* key)
    {
        const QString in = sandbox->path("cipher.bin");
        cryptotest::writeFile(in, data);
        // With -nopad the tool returns the padding as ordinary bytes and accepts only whole
        // 16-byte blocks.
        return openssl({"enc", "-d", cipher, "-nopad", "-K", key, "-iv", kZeroIv, "-in", in});
    }
    QByteArray opensslEncrypt(const char* cipher, const QByteArray& data, const char* key)
    {
        const QString in = sandbox->path("plain.bin");
        cryptotest::writeFile(in, data);
        return openssl({"enc", "-e", cipher, "-nopad", "-K", key, "-iv", kZeroIv, "-in", in});
    }
};

}  // namespace

TEST(CryptoHexTest, EncodeDecodeAndLookups)
{
    const char data[] = {0x0a, static_cast<char>(0xff)};
    // Goes in as 2 bytes and comes back as 4 digits.
    long length = 2;
    std::unique_ptr<char[]> hex(CGlobal::hexEncode(data, length));
    ASSERT_TRUE(hex);
    EXPECT_EQ(length, 4);
    EXPECT_EQ(bytesOf(hex.get(), length), "0aff");

    struct Case {
        const char* digits;
        QByteArray bytes;
    };
    // Each pair of digits makes one byte and each digit is looked up by itself, so "g1" becomes
    // 0x0 and 0x1, that is 0x01. Three digits give 3 / 2 = 1 byte.
    const Case cases[] = {
        {"0AfF", QByteArray("\x0a\xff", 2)},
        {"g1", QByteArray("\x01", 1)},   // a non-digit counts as 0
        {"zz", QByteArray("\x00", 1)},
        {"", QByteArray()},
        {"abc", QByteArray("\xab", 1)},  // an odd last digit has no partner
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.digits);
        long n = static_cast<long>(std::strlen(c.digits));
        std::unique_ptr<char[]> out(CGlobal::hexDecode(c.digits, n));
        // Even the empty input must return a buffer, with a length of 0.
        ASSERT_TRUE(out);
        EXPECT_EQ(bytesOf(out.get(), n), c.bytes);
    }

    for (int v = 0; v < 16; ++v) {
        EXPECT_EQ(CGlobal::hexToCharLookup(v), "0123456789abcdef"[v]);
        EXPECT_EQ(CGlobal::charTohexLookup("0123456789abcdef"[v]), v);
        EXPECT_EQ(CGlobal::charTohexLookup("0123456789ABCDEF"[v]), v);
    }
    // An invalid digit gives the same result as '0', so a caller cannot tell them apart from the
    // return value.
    EXPECT_EQ(CGlobal::charTohexLookup('x'), 0);
}

// The engine reads the 128-bit form: its byte layout must be exact.
TEST_F(CryptoAesTest, TextFormLayoutSeenByTheOpensslTool)
{
    struct Case {
        QByteArray text;
        int pad;
    };
    // The pad count fills the text up to a multiple of 16: 5 bytes need 11 and 17 need 15. A text
    // that already fills its blocks, or is empty, gets 0.
    const Case cases[] = {{"hello", 11}, {QByteArray(), 0}, {"0123456789abcdef", 0}, {"0123456789abcdefX", 15}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        char* out = nullptr;
        long length = c.text.size();
        ASSERT_TRUE(CGlobal::cbcEncrypt(c.text.constData(), kKey128, out, length));
        std::unique_ptr<char[]> owned(out);
        // A full leading block repeats the pad count, then come the text and the padding. For
        // "hello" that is 16 + 5 + 11 = 32 bytes; the empty text still yields one block of 16 zero
        // bytes.
        const QByteArray expected = QByteArray(16, char(c.pad)) + c.text + QByteArray(c.pad, char(c.pad));
        EXPECT_EQ(length, expected.size());
        EXPECT_EQ(opensslDecrypt("-aes-128-cbc", bytesOf(out, length), kKey128).toHex(), expected.toHex());
    }
}

TEST_F(CryptoAesTest, TextFormDecryptsBackAndRefusesBadInput)
{
    const QByteArray text = "credentials for the engine";
    char* out = nullptr;
    // The 26 bytes become 16 + 26 + 6 = 48 in the cipher, and the same variable then carries that
    // size into decryption.
    long length = text.size();
    ASSERT_TRUE(CGlobal::cbcEncrypt(text.constData(), kKey128, out, length));
    std::unique_ptr<char[]> cipher(out);
    char* plain = nullptr;
    long plainLength = length;
    ASSERT_TRUE(CGlobal::cbcDecrypt(cipher.get(), kKey128, plain, plainLength));
    std::unique_ptr<char[]> owned(plain);
    EXPECT_EQ(plainLength, length);  // left unchanged; the text is followed by zero bytes
    EXPECT_EQ(QByteArray(plain), text);
    // Both the leading block and the padding are gone from the text, yet the length still says 48,
    // so 48 - 26 = 22 zero bytes must follow. Callers find the end of the text by its terminator,
    // not by the length.
    EXPECT_EQ(bytesOf(plain + text.size(), plainLength - text.size()), QByteArray(plainLength - text.size(), '\0'));

    struct Bad {
        const char* name;
        long length;
        const char* key;
    };
    // The cipher buffer holds 48 bytes, so each length here stays inside it. 32 is a valid size,
    // which leaves the key as the only reason for the last two refusals.
    const Bad bad[] = {{"not whole blocks", 20, kKey128}, {"no block", 0, kKey128}, {"short key", 32, "0011"},
                       {"no key", 32, nullptr}};
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.name);
        // A non-null start value proves that the call itself sets the pointer to null. The address
        // is made up and must never be read or released.
        char* o = reinterpret_cast<char*>(1);
        long n = b.length;
        EXPECT_FALSE(CGlobal::cbcDecrypt(cipher.get(), b.key, o, n));
        EXPECT_EQ(o, nullptr);
        EXPECT_EQ(n, 0);
    }
    char* o = reinterpret_cast<char*>(1);
    long n = 5;
    EXPECT_FALSE(CGlobal::cbcEncrypt("hello", "0123", o, n));
    EXPECT_EQ(o, nullptr);
    EXPECT_EQ(n, 0);
}

TEST_F(CryptoAesTest, EngineInputEncryption)
{
    QString ciphertext = "unchanged";
    {
        LogCapture log;
        // A missing key returns 1 and leaves both the log and the output alone, unlike the short
        // key further down, which returns 1 and logs a failure.
        EXPECT_EQ(CGlobal::encrypt("abc", ciphertext, QString()), 1);
        EXPECT_EQ(ciphertext, "unchanged");
        EXPECT_TRUE(log.entries().isEmpty());
    }
    LogCapture log;
    ASSERT_EQ(CGlobal::encrypt("abc", ciphertext, kKey128), 0);
    // 16 + 3 + 13 = 32 bytes, written as 64 digits. The log message counts the bytes, not the
    // digits.
    EXPECT_EQ(ciphertext.size(), 64);
    EXPECT_EQ(ciphertext, ciphertext.toLower());
    EXPECT_TRUE(log.has(CLogger::LOG_INFO, "Data encryption success return buffer size is 32"));
    EXPECT_EQ(opensslDecrypt("-aes-128-cbc", fromHex(ciphertext), kKey128),
              QByteArray(16, 13) + "abc" + QByteArray(13, 13));
    EXPECT_EQ(CGlobal::encrypt("abc", ciphertext, "0011"), 1);
    EXPECT_TRUE(log.has(CLogger::LOG_INFO, "Data encryption failed"));
}

TEST_F(CryptoAesTest, WideFormMatchesTheOpensslToolBothWays)
{
    const QString text = QString(40, QLatin1Char('x'));
    QString hex;
    ASSERT_TRUE(CGlobal::encryptAES256(text, kKey256, hex, false));
    EXPECT_EQ(hex.size(), 128);
    // This form has no leading block and pads to multiples of 32, not 16: 40 bytes get 24 bytes of
    // value 24, which makes 64 bytes or 128 digits.
    EXPECT_EQ(opensslDecrypt("-aes-256-cbc", fromHex(hex), kKey256), text.toLatin1() + QByteArray(24, 24));
    QString back;
    ASSERT_TRUE(CGlobal::decryptAES256(hex, kKey256, back, false));
    EXPECT_EQ(back, text);

    // Made by the tool, read by us: every block comes back, the last one too.
    const QByteArray padded = QByteArray("from the tool") + QByteArray(19, 19);
    const QByteArray theirs = opensslEncrypt("-aes-256-cbc", padded, kKey256);
    ASSERT_EQ(theirs.size(), 32);
    ASSERT_TRUE(CGlobal::decryptAES256(QString::fromLatin1(theirs.toHex()), kKey256, back, false));
    EXPECT_EQ(back, "from the tool");
    // The last argument chooses the form of the plain text: false for characters, true for
    // hexadecimal digits.
    ASSERT_TRUE(CGlobal::decryptAES256(QString::fromLatin1(theirs.toHex()), kKey256, back, true));
    EXPECT_EQ(back, QString::fromLatin1(QByteArray("from the tool").toHex()));
}

TEST_F(CryptoAesTest, WideFormRoundTrips)
{
    struct Case {
        const char* name;
        QString text;
    };
    // The non-ASCII texts contain UTF-8 sequences of two, three and four bytes, so a count of
    // characters in place of bytes would be noticed. The 32 'b' get no padding, and their last
    // byte, 98, must not be taken for a pad count.
    const Case cases[] = {
        {"empty", QString()},
        {"one byte", "a"},
        {"whole block", QString(32, QLatin1Char('b'))},
        {"several blocks", QString(100, QLatin1Char('c'))},
        {"non-ASCII user", QString::fromUtf8("J\xc3\xbcrgen M\xc3\xbcller")},
        {"non-ASCII password", QString::fromUtf8("p\xc3\xa4ss \xe2\x98\x83 \xe5\xaf\x86\xe7\xa0\x81 \xf0\x9f\x94\x91")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QString hex;
        ASSERT_TRUE(CGlobal::encryptAES256(c.text, kKey256, hex, false));
        const int n = c.text.toUtf8().size();
        // The size follows the UTF-8 bytes rounded up to 32, with two digits each: 1 byte gives 64
        // digits, 32 bytes also 64, 100 bytes 256, and empty text 0.
        EXPECT_EQ(hex.size(), 2 * (n % 32 ? n + 32 - n % 32 : n));
        // A start value that matches no case shows that decryption replaces the old content, also
        // when the result is empty.
        QString back = "stale";
        ASSERT_TRUE(CGlobal::decryptAES256(hex, kKey256, back, false));
        EXPECT_EQ(back, c.text);
    }

    // Hexadecimal in and out keeps the bytes, zero bytes included.
    const QString digits = "00ff10200030";
    QString hex;
    // With true the digits are turned into bytes before encryption: 12 digits are 6 bytes, padded
    // with 26 more.
    ASSERT_TRUE(CGlobal::encryptAES256(digits, kKey256, hex, true));
    QString back;
    ASSERT_TRUE(CGlobal::decryptAES256(hex, kKey256, back, true));
    EXPECT_EQ(back, digits);
}

TEST_F(CryptoAesTest, WideFormPaddingRules)
{
    // 32 bytes ending in 5: no padding is added, and on the way back 5 bytes go.
    const QByteArray bytes = QByteArray(31, 'k') + char(5);
    const QString digits = QString::fromLatin1(bytes.toHex());
    QString hex;
    ASSERT_TRUE(CGlobal::encryptAES256(digits, kKey256, hex, true));
    EXPECT_EQ(hex.size(), 64);
    QString back;
    ASSERT_TRUE(CGlobal::decryptAES256(hex, kKey256, back, true));
    EXPECT_EQ(back, QString::fromLatin1(QByteArray(27, 'k').toHex()));

    LogCapture log;
    struct Bad {
        const char* name;
        const char* input;
        long length;
        const char* key;
    };
    // 64 bytes, so that the lengths 33 and 32 below stay inside the buffer.
    const QByteArray block(64, 'z');
    const Bad bad[] = {{"not whole blocks", block.constData(), 33, kKey256},
                       {"short key", block.constData(), 32, kKey128},
                       {"null input", nullptr, 32, kKey256}};
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.name);
        char* o = reinterpret_cast<char*>(1);
        long n = b.length;
        EXPECT_FALSE(CGlobal::cbcDecrypt256(b.input, b.key, o, n));
        EXPECT_EQ(o, nullptr);
        EXPECT_EQ(n, 0);
        o = reinterpret_cast<char*>(1);
        n = b.length;
        // Encryption pads a partial block instead of refusing it, so the 33-byte case applies to
        // decryption only.
        if (std::strcmp(b.name, "not whole blocks") != 0) {
            EXPECT_FALSE(CGlobal::cbcEncrypt256(b.input, b.key, o, n));
            EXPECT_EQ(o, nullptr);
        }
    }
    // On failure the string versions leave the output as it was, while the raw versions above set
    // their pointer to null.
    QString out = "unchanged";
    EXPECT_FALSE(CGlobal::encryptAES256("text", kKey128, out, false));
    EXPECT_EQ(out, "unchanged");
    EXPECT_TRUE(log.has(CLogger::LOG_INFO, "Encryption failed"));
    // Eight digits are only 4 bytes, less than one block.
    EXPECT_FALSE(CGlobal::decryptAES256("00112233", kKey256, out, false));
    EXPECT_TRUE(log.has(CLogger::LOG_INFO, "Decryption failed."));
    EXPECT_EQ(out, "unchanged");
}

TEST(CryptoBase64Test, StandardVectorsPrefixAndLineBreaks)
{
    // Lengths 1 to 6 go twice through each remainder modulo 3: remainder 1 ends in "==", remainder
    // 2 in "=", and 0 has no padding.
    const char* vectors[][2] = {{"f", "Zg=="},     {"fo", "Zm8="},         {"foo", "Zm9v"},
                                {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
    for (const auto& v : vectors) {
        SCOPED_TRACE(v[0]);
        const size_t n = std::strlen(v[0]);
        char* enc = CGlobal::base64Encode(reinterpret_cast<const unsigned char*>(v[0]), n, nullptr);
        ASSERT_TRUE(enc);
        EXPECT_STREQ(enc, v[1]);
        // This buffer belongs to the caller and is released with free, not with the delete[] used
        // for the hexadecimal buffers.
        std::free(enc);
        unsigned long decoded = 0;
        unsigned char* dec = CGlobal::base64Decode(v[1], std::strlen(v[1]), &decoded);
        ASSERT_TRUE(dec);
        EXPECT_EQ(QByteArray(reinterpret_cast<char*>(dec), static_cast<int>(decoded)), QByteArray(v[0]));
        std::free(dec);
    }
    // The prefix is put in front as it is; only the 6 data bytes are encoded.
    char* prefixed = CGlobal::base64Encode(reinterpret_cast<const unsigned char*>("foobar"), 6, "Basic ");
    ASSERT_TRUE(prefixed);
    EXPECT_STREQ(prefixed, "Basic Zm9vYmFy");
    std::free(prefixed);
    // A length of 0 returns null rather than an empty string, so callers must be ready for that.
    EXPECT_EQ(CGlobal::base64Encode(reinterpret_cast<const unsigned char*>("x"), 0, nullptr), nullptr);

    unsigned long decoded = 0;
    // Line breaks are skipped, and so are blanks directly before one.
    const char wrapped[] = "Zm9v  \r\nYmFy\n";
    unsigned char* dec = CGlobal::base64Decode(wrapped, std::strlen(wrapped), &decoded);
    ASSERT_TRUE(dec);
    EXPECT_EQ(QByteArray(reinterpret_cast<char*>(dec), static_cast<int>(decoded)), QByteArray("foobar"));
    std::free(dec);
    // Refused in turn are a character outside the alphabet, a blank within a line, and a data
    // character after the '=' padding.
    for (const char* invalid : {"Zm9v!mFy", "Zm 9v", "Zg=a"}) {
        SCOPED_TRACE(invalid);
        EXPECT_EQ(CGlobal::base64Decode(invalid, std::strlen(invalid), &decoded), nullptr);
    }
}

TEST(CryptoCredentialTest, RoundTripsAndRefusesChanges)
{
    const QByteArray texts[] = {"a", "Administrator", QByteArray::fromHex("4ac3bc7267656e20e5af86e7a081"),
                                QByteArray(300, 'p')};
    for (const QByteArray& text : texts) {
        SCOPED_TRACE(text.toStdString());
        char* encoded = CGlobal::encodeCredentialData(text.constData());
        ASSERT_TRUE(encoded);
        unsigned long raw = 0;
        unsigned char* bytes = CGlobal::base64Decode(encoded, std::strlen(encoded), &raw);
        ASSERT_TRUE(bytes);
        // The decoded form is the disguised text, then 4 check bytes, then 4 random bytes, so "a"
        // takes 1 + 8 = 9.
        ASSERT_EQ(raw, static_cast<unsigned long>(text.size() + 8));
        for (unsigned long i = raw - 4; i < raw; ++i)
            EXPECT_NE(bytes[i], 0) << "random byte " << i;
        // Only the text part is searched; for "a" this means that its single stored byte must
        // differ from 'a'.
        EXPECT_EQ(QByteArray(reinterpret_cast<char*>(bytes), text.size()).indexOf(text), -1) << "text lies in the clear";

        char* decoded = CGlobal::decodeCredentialData(encoded);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(QByteArray(decoded), text);
        // The decoded buffer is as long as the stored data, with its last 8 bytes cleared. The
        // first of these zeros ends the text as a C string.
        EXPECT_EQ(QByteArray(decoded + text.size(), 8), QByteArray(8, '\0'));
        std::free(decoded);

        // Any change to one of the check bytes is noticed.
        for (unsigned long at = raw - 8; at < raw - 4; ++at) {
            // Flips one bit, and the same operation at the end of the loop flips it back, so each
            // round tests a single changed byte.
            bytes[at] ^= 0x01;
            char* changed = CGlobal::base64Encode(bytes, raw, nullptr);
            EXPECT_EQ(CGlobal::decodeCredentialData(changed), nullptr) << "check byte " << at;
            std::free(changed);
            bytes[at] ^= 0x01;
        }
        std::free(bytes);
        std::free(encoded);
    }
    // Empty text is refused just like null, so a credential without content has no encoded form.
    EXPECT_EQ(CGlobal::encodeCredentialData(""), nullptr);
    EXPECT_EQ(CGlobal::encodeCredentialData(nullptr), nullptr);
    EXPECT_EQ(CGlobal::decodeCredentialData(nullptr), nullptr);
    // Too short even for the 8 check and random bytes, before any text.
    EXPECT_EQ(CGlobal::decodeCredentialData("AQIDBAUGBw=="), nullptr);  // 7 bytes
    EXPECT_EQ(CGlobal::decodeCredentialData("not base64!"), nullptr);
}

TEST(CryptoCredentialTest, FixedIdentifierAndNonZeroRandomBytes)
{
    EXPECT_EQ(CGlobal::generateUUID(), "1b4e28ba-2fa1-11d2-883f-0016d3cca427");
    // The value is a constant: repeated calls must agree, so it cannot tell two callers apart.
    EXPECT_EQ(CGlobal::generateUUID(), CGlobal::generateUUID());
    // If all 256 values were equally likely, 2000 draws would miss zero only about 4 times in
    // 10,000, so a generator that can return 0 is very likely caught. The mask limits the check to
    // the low byte.
    for (int i = 0; i < 2000; ++i)
        ASSERT_NE(CGlobal::randomByte() & 0xff, 0);
}
