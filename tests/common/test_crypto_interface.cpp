/*
 * Drives CCryptoInterfaceLinux through making, exporting, importing and using its two kinds of
 * key, and checks return codes, output strings and log lines together. A call returns 0 on success
 * and 1 on failure, and most failure cases also check that the output string or the stored key is
 * left as it was. The fixture makes the crypto library ready and points the RandomDevice setting
 * at a source of bytes; generateKey follows the setting in force when it is called, so a test can
 * swap the source between two calls. A LogCapture has to exist before the calls it is to watch.
 */
#include "common/src/cryptointerfacelinux.h"
#include "common/src/global.h"
#include "tests/common/test_crypto_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/sandbox.h"

#include <QRegularExpression>
#include <gtest/gtest.h>
#include <memory>

using oxutest::LogCapture;
using cryptotest::writeFile;

namespace {

const auto kSession = CCryptoInterface::SESSION_KEY;
const auto kPassPhrase = CCryptoInterface::PASSPHRASE_KEY;
// The cast is needed to pass a kind that is neither of the two above. The same 2 has to come back
// in the log, as in "unknown type [2]".
const auto kUnknown = static_cast<CCryptoInterface::cryptokeytypes>(2);

bool isLowerHex(const QString& text, int digits)
{
    // The length is tested apart from the pattern because the pattern also matches an empty
    // string. A key of 32 bytes is asked for with digits = 64.
    return text.size() == digits && QRegularExpression("^[0-9a-f]*$").match(text).hasMatch();
}

class CryptoInterfaceTest : public oxutest::SandboxTest {
protected:
    void SetUp() override
    {
        // The base class goes first: useRealRandom writes to the sandbox, which has to be there by
        // then.
        oxutest::SandboxTest::SetUp();
        cryptotest::ensureRealCrypto();
        useRealRandom();
    }
    // Also needed in the middle of a test, after forceRandom or a broken source, because a setting
    // stays until it is set again.
    void useRealRandom() { sandbox->set(HostKey::RandomDevice, QStringLiteral("/dev/urandom")); }
    // The next keys are made of these bytes.
    void forceRandom(const QByteArray& bytes)
    {
        // One path serves all calls, so a new call replaces the earlier bytes. The file has to
        // hold at least as many bytes as the key is long: with 31 bytes a 32-byte key is refused.
        const QString path = sandbox->path("random.bin");
        writeFile(path, bytes);
        sandbox->set(HostKey::RandomDevice, path);
    }
};

}  // namespace

TEST_F(CryptoInterfaceTest, UnknownKindsAreRefused)
{
    CCryptoInterfaceLinux crypto;
    LogCapture log;
    // A marker value: a refused export must not write to its output, not even to clear it.
    QString key = "unchanged";
    EXPECT_EQ(crypto.generateKey(kUnknown), 1);
    EXPECT_EQ(crypto.exportKey(kUnknown, key, false), 1);
    EXPECT_EQ(crypto.importKey(kUnknown, "00", false), 1);
    EXPECT_EQ(key, "unchanged");
    // The comparison covers the whole list in order, so an extra error fails the test. A refused
    // generateKey writes two lines, the cause and then a general one; export and import write one
    // each.
    EXPECT_EQ(log.messages(CLogger::LOG_ERROR),
              (QStringList{"Key generation of an unknown type [2] is requested", "Failed to generate key",
                           "Export operation of an unknown type [2] is requested",
                           "Import operation of an unknown type [2] is requested"}));
}

TEST_F(CryptoInterfaceTest, KeysAreLowerCaseHexOfTheKeyLength)
{
    struct Case {
        int length;
        int digits;
    };
    // Two hex digits stand for one byte, so 32 bytes give 64 digits and 16 bytes give 32.
    for (const Case c : {Case{32, 64}, Case{16, 32}}) {
        SCOPED_TRACE(c.length);
        // The 32-byte case uses the constructor without arguments, which pins 32 as the default
        // length; 16 is passed in.
        std::unique_ptr<CCryptoInterfaceLinux> crypto(c.length == 32 ? new CCryptoInterfaceLinux
                                                                      : new CCryptoInterfaceLinux(c.length));
        QString session, passPhrase;
        ASSERT_EQ(crypto->generateKey(kSession), 0);
        ASSERT_EQ(crypto->generateKey(kPassPhrase), 0);
        ASSERT_EQ(crypto->exportKey(kSession, session, false), 0);
        ASSERT_EQ(crypto->exportKey(kPassPhrase, passPhrase, true), 0);  // wrapped is not looked at
        EXPECT_TRUE(isLowerHex(session, c.digits)) << session.toStdString();
        EXPECT_TRUE(isLowerHex(passPhrase, c.digits));
        EXPECT_NE(session, passPhrase);

        // destroyKey keeps both keys.
        EXPECT_EQ(crypto->destroyKey(), 0);
        // A fresh string, so that equality with session can only come from the second export.
        QString again;
        ASSERT_EQ(crypto->exportKey(kSession, again, false), 0);
        EXPECT_EQ(again, session);
    }
}

TEST_F(CryptoInterfaceTest, WrappedSessionKeysComeBackWhole)
{
    // One object wraps and the other unwraps. They share just the pass-phrase key, so a session
    // key that comes out of loader must have travelled in the wrapped text.
    CCryptoInterfaceLinux maker;
    ASSERT_EQ(maker.generateKey(kPassPhrase), 0);
    QString passPhrase;
    ASSERT_EQ(maker.exportKey(kPassPhrase, passPhrase, false), 0);
    CCryptoInterfaceLinux loader;
    ASSERT_EQ(loader.importKey(kPassPhrase, passPhrase, false), 0);

    // An ASSERT inside the lambda leaves the lambda only, not the test. That is why both loops ask
    // HasFatalFailure after each call; without it they would run on after a failure.
    auto roundTrip = [&](const char* what) {
        SCOPED_TRACE(what);
        QString session, wrapped, back;
        ASSERT_EQ(maker.exportKey(kSession, session, false), 0);
        ASSERT_EQ(maker.exportKey(kSession, wrapped, true), 0);
        // Key files hold the 32 bytes enciphered without padding.
        ASSERT_TRUE(isLowerHex(wrapped, 64)) << wrapped.toStdString();
        ASSERT_EQ(loader.importKey(kSession, wrapped, true), 0);
        ASSERT_EQ(loader.exportKey(kSession, back, false), 0);
        ASSERT_EQ(back, session);
    };

    // About 31 of 256 random keys end in a byte from 1 to 31, so some 121 of these 1000 should
    // already meet the case that the next loop takes value by value.
    for (int i = 0; i < 1000; ++i) {
        ASSERT_EQ(maker.generateKey(kSession), 0);
        roundTrip("random key");
        if (HasFatalFailure())
            return;
    }
    // A last byte of 1..31 looks like padding to the 256-bit form.
    for (int last = 0x01; last <= 0x1f; ++last) {
        // The bytes add up to a full 32-byte key: for last = 0x1f, 31 times a5 and then 1f. Only
        // the session key is made from them; the pass-phrase key from the real source stays in
        // use.
        forceRandom(QByteArray(31, static_cast<char>(0xa5)) + static_cast<char>(last));
        ASSERT_EQ(maker.generateKey(kSession), 0);
        roundTrip(QByteArray::number(last, 16).constData());
        if (HasFatalFailure())
            return;
    }

    // A key file written earlier (the plain 256-bit form of the 32 bytes) still loads.
    const QString session32 = QString::fromLatin1((QByteArray(31, 0x11) + char(0x07)).toHex());
    // session32 ends in 07, again a value that looks like padding, so this form must also give
    // back all 32 bytes and not a shortened key.
    QString stored;
    ASSERT_TRUE(CGlobal::encryptAES256(session32, passPhrase, stored, true));
    ASSERT_EQ(loader.importKey(kSession, stored, true), 0);
    QString back;
    ASSERT_EQ(loader.exportKey(kSession, back, false), 0);
    EXPECT_EQ(back, session32);
}

TEST_F(CryptoInterfaceTest, FailedOperationsKeepTheKeys)
{
    CCryptoInterfaceLinux crypto;
    ASSERT_EQ(crypto.generateKey(kPassPhrase), 0);
    ASSERT_EQ(crypto.generateKey(kSession), 0);
    QString session;
    ASSERT_EQ(crypto.exportKey(kSession, session, false), 0);

    LogCapture log;
    struct Bad {
        const char* name;
        QString wrapped;
    };
    // 62 digits are 31 bytes, which AES blocks of 16 cannot divide. 96 digits are 48 bytes, three
    // whole blocks, yet longer than the 64 digits of a wrapped key, so a check for whole blocks
    // alone would not be enough.
    const Bad bad[] = {{"not whole blocks", QString(62, QLatin1Char('a'))},
                       {"half a block more", QString(96, QLatin1Char('b'))},
                       {"empty", QString()}};
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.name);
        // Without this, the line logged for the previous case would satisfy the check below.
        log.clear();
        EXPECT_EQ(crypto.importKey(kSession, b.wrapped, true), 1);
        EXPECT_TRUE(log.has(CLogger::LOG_ERROR, "Failed to decrypt the session key"));
        QString now;
        ASSERT_EQ(crypto.exportKey(kSession, now, false), 0);
        EXPECT_EQ(now, session);
    }

    // Random source missing, empty or too short: no new key, the old one stays.
    struct Source {
        const char* name;
        QString path;
        QByteArray content;
        QString error;
    };
    const QString absent = sandbox->path("no-such-device");
    const QString empty = sandbox->path("empty-device");
    const QString shortFile = sandbox->path("short-device");
    writeFile(empty, QByteArray());
    // One byte less than the key needs: a short read has to fail as a whole, not give a partly
    // filled key.
    writeFile(shortFile, QByteArray(31, 'r'));
    const Source sources[] = {
        {"missing", absent, QByteArray(), QString("Unable to open %1 to generate the key").arg(absent)},
        {"empty", empty, QByteArray(), QString("Unable to read %1").arg(empty)},
        {"short", shortFile, QByteArray(), QString("Unable to read %1").arg(shortFile)},
    };
    for (const Source& s : sources) {
        SCOPED_TRACE(s.name);
        sandbox->set(HostKey::RandomDevice, s.path);
        log.clear();
        EXPECT_EQ(crypto.generateKey(kSession), 1);
        EXPECT_EQ(log.messages(CLogger::LOG_ERROR), (QStringList{s.error, "Failed to generate key"}));
        QString now;
        ASSERT_EQ(crypto.exportKey(kSession, now, false), 0);
        EXPECT_EQ(now, session);
    }

    // Without a pass-phrase key, or without a session key, nothing is wrapped.
    CCryptoInterfaceLinux bare;
    // bare gets a session key in plain form and no pass-phrase key; noSession below is the
    // reverse.
    bare.importKey(kSession, session, false);
    // The setting still names the short file from the last round of the loop, and generateKey
    // would fail on it.
    useRealRandom();
    CCryptoInterfaceLinux noSession;
    ASSERT_EQ(noSession.generateKey(kPassPhrase), 0);
    for (CCryptoInterfaceLinux* c : {&bare, &noSession}) {
        log.clear();
        QString wrapped = "unchanged";
        EXPECT_EQ(c->exportKey(kSession, wrapped, true), 1);
        EXPECT_EQ(wrapped, "unchanged");
        EXPECT_TRUE(log.has(CLogger::LOG_ERROR, "Failed to encrypt the session key"));
    }
}

TEST_F(CryptoInterfaceTest, PayloadsInBothForms)
{
    // 32-byte keys: the stored credentials, non-ASCII included.
    CCryptoInterfaceLinux store;
    ASSERT_EQ(store.generateKey(kSession), 0);
    for (const QString& text : {QString("Administrator"), QString::fromUtf8("J\xc3\xbcrgen"),
                                QString::fromUtf8("\xe5\xaf\x86\xe7\xa0\x81 \xe2\x82\xac 40 characters, more or less."),
                                QString()}) {
        SCOPED_TRACE(text.toStdString());
        QString cipher, plain;
        ASSERT_EQ(store.encrypt(text, cipher), 0);
        // For the empty text only the two return codes and the empty result count; the look of its
        // cipher is left open.
        if (!text.isEmpty()) {
            EXPECT_NE(cipher, text);
        }
        ASSERT_EQ(store.decrypt(cipher, plain), 0);
        EXPECT_EQ(plain, text);
    }

    // 16-byte keys: the engine's input file, read back with the openssl tool.
    CCryptoInterfaceLinux engine(16);
    ASSERT_EQ(engine.generateKey(kSession), 0);
    QString key, cipher;
    ASSERT_EQ(engine.exportKey(kSession, key, false), 0);
    ASSERT_EQ(engine.encrypt("<input>engine</input>", cipher), 0);
    const QString in = sandbox->path("engine.bin");
    writeFile(in, QByteArray::fromHex(cipher.toLatin1()));
    // With -nopad the tool leaves the padding in its output, so the next check can see it. The
    // exported hex key goes to -K as it is, and the IV is 16 zero bytes.
    const QByteArray plain = cryptotest::openssl(
        {"enc", "-d", "-aes-128-cbc", "-nopad", "-K", key, "-iv", QString(32, QLatin1Char('0')), "-in", in});
    // The text has 21 bytes, so 11 more fill it up to 32, and each of them holds the value 11. A
    // leading block of 16 bytes with that same value makes 48 bytes, three blocks.
    EXPECT_EQ(plain, QByteArray(16, 11) + "<input>engine</input>" + QByteArray(11, 11));

    LogCapture log;
    // A 24-byte key can be made; the length is refused only when encrypt has to choose a cipher
    // for it.
    CCryptoInterfaceLinux odd(24);
    ASSERT_EQ(odd.generateKey(kSession), 0);
    QString out = "unchanged";
    EXPECT_EQ(odd.encrypt("text", out), 1);
    EXPECT_EQ(out, "unchanged");
    EXPECT_TRUE(log.has(CLogger::LOG_ERROR, "Key Size [24] is not supported"));
    // Without a session key nothing is enciphered.
    CCryptoInterfaceLinux empty;
    // out still holds "unchanged" from the refused call above, so the last check covers all three
    // failures.
    EXPECT_EQ(empty.encrypt("text", out), 1);
    EXPECT_EQ(empty.decrypt(cipher, out), 1);
    EXPECT_EQ(out, "unchanged");
}

TEST_F(CryptoInterfaceTest, KeyMaterialNeverReachesTheLog)
{
    // Opened before the first key is made, so that key generation is watched too.
    LogCapture log;
    CCryptoInterfaceLinux crypto;
    CCryptoInterfaceLinux engine(16);
    ASSERT_EQ(crypto.generateKey(kPassPhrase), 0);
    ASSERT_EQ(crypto.generateKey(kSession), 0);
    ASSERT_EQ(engine.generateKey(kSession), 0);
    QString passPhrase, session, wrapped, engineKey, cipher, plain;
    // Return codes are ignored from here on, since only the log is judged and some of the calls
    // are meant to fail.
    crypto.exportKey(kPassPhrase, passPhrase, false);
    crypto.exportKey(kSession, session, false);
    crypto.exportKey(kSession, wrapped, true);
    crypto.importKey(kSession, wrapped, true);
    // Cut to 60 digits, or 30 bytes, the import takes its error path, where a message could quote
    // its input. The 10-digit key further down does the same for encryptAES256.
    crypto.importKey(kSession, wrapped.left(60), true);
    engine.exportKey(kSession, engineKey, false);
    crypto.encrypt("secret password", cipher);
    crypto.decrypt(cipher, plain);
    engine.encrypt("secret password", cipher);
    CGlobal::encryptAES256("secret password", passPhrase.left(10), cipher, false);
    for (const QString& secret : {passPhrase, session, wrapped, engineKey, QString("secret password")}) {
        // Looking for the first 16 characters also finds a key that was logged in part. "secret
        // password" has 15, so it is searched for whole.
        EXPECT_FALSE(log.anyContains(secret.left(16))) << secret.toStdString();
    }
}
