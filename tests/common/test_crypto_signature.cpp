/*
 * Signs a list of digests with the openssl tool and has CGlobal verify it, first untouched, then
 * with altered input, with data beyond the signed range and with key files in unsuitable places.
 * The keys are made once for the suite and shared through g_keys; SetUp copies the public ones
 * into the sandbox, where a test may replace or delete them. sign() has to run before a
 * verification, since it writes both the list and the signature file. verifyHashSignature takes
 * the key as a path, verifyHashSignatureWithKey as bytes, and the last argument tells which PEM
 * form it has.
 */
#include "common/src/global.h"
#include "tests/common/test_crypto_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/sandbox.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>

using oxutest::LogCapture;
using cryptotest::openssl;
using cryptotest::readFile;
using cryptotest::writeFile;

namespace {

// Test keys, made once per run with the openssl tool: the signing key, its
// public half in both PEM forms, and a second, unrelated key.
struct Keys {
    // Deleting the Keys object also removes this folder with the key files in it.
    QTemporaryDir dir;
    QString privateKey, spki, pkcs1, otherSpki;
};

// Valid only between SetUpTestSuite and TearDownTestSuite, which GoogleTest runs once around all
// tests of the suite.
Keys* g_keys = nullptr;

// 32 * 1024 * 1024, the same number that the refusal message spells out.
const qint64 kSignedLimit = 33554432;

class CryptoSignatureTest : public oxutest::SandboxTest {
protected:
    static void SetUpTestSuite()
    {
        g_keys = new Keys;
        const QString d = g_keys->dir.path();
        g_keys->privateKey = d + "/signer.pem";
        g_keys->spki = d + "/signer_spki.pem";
        g_keys->pkcs1 = d + "/signer_pkcs1.pem";
        g_keys->otherSpki = d + "/other_spki.pem";
        openssl({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", g_keys->privateKey});
        // The next two calls write the same public key in two encodings: -pubout gives
        // SubjectPublicKeyInfo, -RSAPublicKey_out gives PKCS #1.
        openssl({"pkey", "-in", g_keys->privateKey, "-pubout", "-out", g_keys->spki});
        openssl({"rsa", "-in", g_keys->privateKey, "-RSAPublicKey_out", "-out", g_keys->pkcs1});
        const QString other = d + "/other.pem";
        openssl({"genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048", "-out", other});
        openssl({"pkey", "-in", other, "-pubout", "-out", g_keys->otherSpki});
    }
    static void TearDownTestSuite()
    {
        delete g_keys;
        g_keys = nullptr;
    }

public:
    void SetUp() override
    {
        oxutest::SandboxTest::SetUp();
        cryptotest::ensureRealCrypto();
        QDir().mkpath(sandbox->path("keys"));
        ASSERT_TRUE(QFile::copy(g_keys->spki, spki()));
        ASSERT_TRUE(QFile::copy(g_keys->pkcs1, pkcs1()));
        ASSERT_TRUE(QFile::copy(g_keys->otherSpki, otherSpki()));
    }

    // The path helpers have to be public: the lambdas in AlteredInputsFail call them through a
    // CryptoSignatureTest reference, and a derived test class may not reach protected members that
    // way. The file name KEL.rsa also appears in an expected error.
    QString spki() const { return sandbox->path("keys/KEL.rsa"); }
    QString pkcs1() const { return sandbox->path("keys/KEL_pkcs1.rsa"); }
    QString otherSpki() const { return sandbox->path("keys/other.rsa"); }
    QString list() const { return sandbox->path("digests.sha512"); }
    QString sig() const { return sandbox->path("digests.sig"); }

    // Writes the list and its signature file: a text header with the Base64
    // signature of (image part + list) in lines of `lineWidth` (0: one line),
    // then the image part when `withImage`.
    void sign(const QByteArray& listBytes, bool withImage = true, int lineWidth = 64)
    {
        writeFile(list(), listBytes);
        // The length 8 is given because the marker ends in a zero byte, which would be lost if it
        // were read as a C string. The image ends with words that also occur in the header, so a
        // search through the whole file would meet them twice.
        const QByteArray image =
            withImage ? QByteArray("ZQIMAGE\0", 8) + QByteArray::fromHex("00ff7f80") + "image body\nFingerprint Length"
                      : QByteArray();
        const QString data = sandbox->path("signed.bin");
        // The order counts: the signature covers the image part first and then the list, although
        // the two end up in different files.
        writeFile(data, image + listBytes);
        const QString raw = sandbox->path("sig.raw");
        openssl({"dgst", "-sha512", "-sign", g_keys->privateKey, "-out", raw, data});
        QFile::remove(data);
        const QByteArray b64 = readFile(raw).toBase64();
        QByteArray text;
        // A 2048-bit key gives a signature of 256 bytes, or 344 Base64 characters. With lineWidth
        // 64 that makes five full lines and one of 24; with 0 the step is the whole text and one
        // line comes out.
        for (int i = 0; i < b64.size(); i += (lineWidth ? lineWidth : b64.size()))
            text += b64.mid(i, lineWidth ? lineWidth : b64.size()) + "\n";
        // The first Base64 line follows its label directly, and the next label marks where the
        // signature ends.
        const QByteArray header = "Version: 1\nSignature: " + text +
                                  "Fingerprint Length: 64\nFingerprint: 00112233\n";
        writeFile(sig(), header + image);
    }

    static void flipByte(const QString& path, qint64 at)
    {
        QByteArray data = readFile(path);
        ASSERT_LT(at, data.size());
        // The exclusive or changes the byte whatever it was. On a letter it only switches the
        // case, so "e" becomes "E".
        data[static_cast<int>(at)] = static_cast<char>(data.at(static_cast<int>(at)) ^ 0x20);
        writeFile(path, data);
    }
};

const QByteArray kList = "1f2e3d4c  x64/zqpux\n5a6b7c8d  x64/libengine.so\n";

}  // namespace

TEST_F(CryptoSignatureTest, SignedListVerifiesInBothKeyForms)
{
    struct Case {
        const char* name;
        bool withImage;
        int lineWidth;
    };
    // 0 stands for one unbroken line. The last case has no image part, so the list alone is
    // signed.
    const Case cases[] = {{"lines of 64", true, 64}, {"one line", true, 0}, {"no image marker", false, 76}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sign(kList, c.withImage, c.lineWidth);
        LogCapture log;
        EXPECT_TRUE(CGlobal::verifyHashSignature(list(), sig(), spki(), true));
        EXPECT_TRUE(CGlobal::verifyHashSignature(list(), sig(), pkcs1(), false));
        EXPECT_TRUE(CGlobal::verifyHashSignatureWithKey(list(), sig(), readFile(spki()), true));
        EXPECT_TRUE(log.messages(CLogger::LOG_ERROR).isEmpty()) << log.messages(CLogger::LOG_ERROR).join('\n').toStdString();
        EXPECT_TRUE(log.has(CLogger::LOG_INFO, QString("Inside verifyHasSignature: filetobeverified=[%1], compSigpath=[%2]")
                                                   .arg(list(), sig())));
    }
}

TEST_F(CryptoSignatureTest, AlteredInputsFail)
{
    // alter runs on freshly signed files, just before the verification. A null error means that
    // the text is left open; the count of one error still applies.
    struct Case {
        const char* name;
        std::function<void(CryptoSignatureTest&)> alter;
        bool spkiForm;
        const char* error;
    };
    // The first case turns "1f2e" into "1f2E": the digest reads the same to a person, but the
    // signed bytes differ.
    const Case cases[] = {
        {"list byte", [](CryptoSignatureTest& t) { flipByte(t.list(), 3); }, true, "EVP_DigestVerifyFinal failure"},
        {"image byte", [](CryptoSignatureTest& t) { flipByte(t.sig(), readFile(t.sig()).indexOf("image body")); },
         true, "EVP_DigestVerifyFinal failure"},
        {"signature text",
         [](CryptoSignatureTest& t) { flipByte(t.sig(), readFile(t.sig()).indexOf("Signature: ") + 20); }, true,
         "EVP_DigestVerifyFinal failure"},
        {"list grown", [](CryptoSignatureTest& t) { writeFile(t.list(), kList + "extra\n"); }, true,
         "EVP_DigestVerifyFinal failure"},
        {"key form PKCS #1 read as SubjectPublicKeyInfo",
         [](CryptoSignatureTest& t) { QFile::remove(t.spki()); QFile::copy(t.pkcs1(), t.spki()); }, true,
         "Unable to read the public key"},
        {"key form SubjectPublicKeyInfo read as PKCS #1",
         [](CryptoSignatureTest& t) { QFile::remove(t.pkcs1()); QFile::copy(t.spki(), t.pkcs1()); }, false,
         "Unable to read the public key"},
        {"another key",
         [](CryptoSignatureTest& t) { QFile::remove(t.spki()); QFile::copy(t.otherSpki(), t.spki()); }, true,
         "EVP_DigestVerifyFinal failure"},
        {"missing key file", [](CryptoSignatureTest& t) { QFile::remove(t.spki()); }, true,
         "Unable to find KEL.rsa public key file"},
        {"no signature line",
         [](CryptoSignatureTest& t) {
             // With the label misspelt the signature cannot be found, though the rest of the file
             // is intact.
             QByteArray s = readFile(t.sig());
             s.replace("Signature: ", "Signatur: ");
             writeFile(t.sig(), s);
         },
         true, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sign(kList);
        c.alter(*this);
        LogCapture log;
        EXPECT_FALSE(CGlobal::verifyHashSignature(list(), sig(), c.spkiForm ? spki() : pkcs1(), c.spkiForm));
        if (c.error) {
            EXPECT_TRUE(log.has(CLogger::LOG_ERROR, c.error)) << log.messages(CLogger::LOG_ERROR).join('\n').toStdString();
        }
        // One cause gives one line; a failure must not set off further errors.
        EXPECT_EQ(log.messages(CLogger::LOG_ERROR).size(), 1) << log.messages(CLogger::LOG_ERROR).join('\n').toStdString();
        // QFile::copy does not overwrite, so the altered keys have to go first. Removing a key
        // that the case has already deleted does no harm. List and signature need no such care, as
        // sign() writes them anew.
        QFile::remove(spki());
        QFile::remove(pkcs1());
        ASSERT_TRUE(QFile::copy(g_keys->spki, spki()));
        ASSERT_TRUE(QFile::copy(g_keys->pkcs1, pkcs1()));
    }

    sign(kList);
    LogCapture log;
    EXPECT_FALSE(CGlobal::verifyHashSignature(sandbox->path("absent"), sig(), spki(), true));
    EXPECT_TRUE(log.has(CLogger::LOG_ERROR, "Error in opening " + sandbox->path("absent")));
    EXPECT_FALSE(CGlobal::verifyHashSignature(list(), sandbox->path("absent.sig"), spki(), true));
    EXPECT_TRUE(log.has(CLogger::LOG_ERROR, "Error opening the hash signature file at " + sandbox->path("absent.sig")));
}

// The signature covers 32 MiB of the list; a byte beyond must not pass unseen.
TEST_F(CryptoSignatureTest, BytesAppendedAfterTheSignedRangeAreRefused)
{
    // Exactly at the limit, which still has to pass; the range includes its last byte.
    QByteArray big(static_cast<int>(kSignedLimit), 'd');
    sign(big);
    {
        LogCapture log;
        EXPECT_TRUE(CGlobal::verifyHashSignature(list(), sig(), spki(), true));
        EXPECT_TRUE(log.messages(CLogger::LOG_ERROR).isEmpty());
    }
    {
        // Appending leaves the signed 32 MiB and the signature file as they were, so the signature
        // still matches that range and only the length gives the change away. The file is closed
        // before the verification, so the new bytes are on disk by then.
        QFile f(list());
        ASSERT_TRUE(f.open(QIODevice::Append));
        f.write("appended line\n");
        f.close();
    }
    LogCapture log;
    EXPECT_FALSE(CGlobal::verifyHashSignature(list(), sig(), spki(), true));
    EXPECT_TRUE(log.has(CLogger::LOG_ERROR,
                        QString("%1 is longer than the 33554432 bytes its signature covers").arg(list())));
}

TEST_F(CryptoSignatureTest, KeyFromAFolderOthersCanWriteIsRefused)
{
    sign(kList);
    const QString shared = sandbox->path("shared");
    QDir().mkpath(shared);
    ASSERT_TRUE(QFile::copy(g_keys->spki, shared + "/KEL.rsa"));
    // Anyone may write here, as in a common temporary folder. The leading 1 is the sticky bit,
    // which must not be enough to make the folder count as private.
    ASSERT_EQ(chmod(QFile::encodeName(shared).constData(), 01777), 0);
    // The link lies in the private folder but leads to a file outside it.
    ASSERT_TRUE(QFile::link(g_keys->spki, sandbox->path("keys/linked.rsa")));
    ASSERT_TRUE(QFile::copy(g_keys->spki, sandbox->path("keys/writable.rsa")));
    // Here the folder is fine and the file itself can be written by others.
    ASSERT_EQ(chmod(QFile::encodeName(sandbox->path("keys/writable.rsa")).constData(), 0666), 0);

    for (const QString& key : {shared + "/KEL.rsa", sandbox->path("keys/linked.rsa"), sandbox->path("keys/writable.rsa")}) {
        SCOPED_TRACE(key.toStdString());
        LogCapture log;
        // All three paths lead to the right key, so the refusal can only be due to where the file
        // lies or who may write to it.
        EXPECT_FALSE(CGlobal::verifyHashSignature(list(), sig(), key, true));
        EXPECT_TRUE(log.has(CLogger::LOG_ERROR, QString("Public key file %1 is not in a private folder").arg(key)))
            << log.messages(CLogger::LOG_ERROR).join('\n').toStdString();
    }
    // The same key handed in from memory is fine.
    EXPECT_TRUE(CGlobal::verifyHashSignatureWithKey(list(), sig(), readFile(shared + "/KEL.rsa"), true));
    // Bytes from memory skip the folder check but still have to hold a readable key.
    EXPECT_FALSE(CGlobal::verifyHashSignatureWithKey(list(), sig(), QByteArray("not a key"), true));
}
