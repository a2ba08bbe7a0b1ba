// Certificates and public keys: import, classification, validation against
// the trusted authority files, signatures and RSA encryption.
#include "tests/support/sandbox.h"

#include "zqsrv/crypto/crypto.h"
#include "zqsrv/crypto/pubkey.h"

#include <QFile>
#include <QProcess>
#include <cstring>
#include <gtest/gtest.h>
#include <string>

namespace crypto = zqsrv::crypto;
namespace Alg = zqsrv::crypto::Algorithm;

namespace {

QString certPath(const char* name)
{
    return oxutest::Sandbox::binaryDir() + QStringLiteral("/sim/kelsim/testcerts/") + QLatin1String(name);
}

QByteArray readCert(const char* name)
{
    QFile f(certPath(name));
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

class PubKeyTest : public oxutest::SandboxTest {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        ASSERT_EQ(0, crypto::Initialize());
        sandbox->set(HostKey::HostLibCaFiles,
                     QStringList{sandbox->path(QStringLiteral("absent.pem")), certPath("testca.pem")});
    }

    int import(crypto::PublicKeyContext& k, const char* name, crypto::Encoding::Type encoding = crypto::Encoding::Detect)
    {
        const QByteArray data = readCert(name);
        return k->ImportCertificate(data.constData(), static_cast<unsigned long>(data.size()), encoding);
    }
};

TEST_F(PubKeyTest, CertificateClassificationTable)
{
    struct Case {
        const char* file;
        int imported;
        uint32_t algorithm;
        bool selfSigned;
        bool isDefault;
        int validated;
    };
    const Case cases[] = {
        {"proc.pem", 0, Alg::RSA2048, false, false, 0},          // chains through the CA file
        {"proc-ec.pem", 0, Alg::EC_P384, false, false, 0},
        {"client.der", 0, Alg::RSA2048, false, false, 0},        // DER detected
        {"selfsigned.pem", 0, Alg::RSA2048, true, false, ZQSRV_ERR_SELF_SIGNED},
        {"default.pem", 0, Alg::RSA2048, true, true, ZQSRV_ERR_DEFAULT_CERTIFICATE},  // default wins
        {"stranger.pem", 0, Alg::RSA2048, false, false, ZQSRV_ERR_CA_CHAIN},
        {"testca.pem", 0, Alg::RSA2048, true, false, ZQSRV_ERR_SELF_SIGNED},
        {"rsa3072.pem", ZQSRV_ERR_INVALID_ALGORITHM, 0, false, false, ZQSRV_ERR_CA_CHAIN},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        crypto::PublicKeyContext k;
        ASSERT_EQ(c.imported, import(k, c.file));
        EXPECT_TRUE(k->HasCertificate());
        EXPECT_EQ(c.algorithm, k->GetPubKeyAlgorithm());
        EXPECT_FALSE(k->HasPrivateKey());
        if (c.imported != 0)
            continue;
        EXPECT_EQ(c.selfSigned, k->IsSelfSignedCertificate());
        EXPECT_EQ(c.isDefault, k->IsDefaultCertificate());
        EXPECT_EQ(c.validated, k->ValidateCertificate());
        uint32_t scheme = 0, digest = 0;
        EXPECT_EQ(0, k->GetSignatureAlgorithm(&scheme, &digest));
        EXPECT_EQ(4u, scheme);
        EXPECT_EQ(Alg::SHA256, digest);
        EXPECT_EQ(ZQSRV_ERR_INVALID_OPERATION, import(k, "proc.pem"));  // filled once
    }

    // Without the CA file the chain no longer verifies.
    sandbox->set(HostKey::HostLibCaFiles, QStringList{sandbox->path(QStringLiteral("absent.pem"))});
    crypto::PublicKeyContext k;
    ASSERT_EQ(0, import(k, "proc.pem"));
    EXPECT_EQ(ZQSRV_ERR_CA_CHAIN, k->ValidateCertificate());
}

TEST_F(PubKeyTest, BadInputIsRefused)
{
    crypto::PublicKeyContext k;
    EXPECT_EQ(ZQSRV_ERR_INVALID_DATA_FORMAT, k->ImportCertificate("-----BEG", 8, crypto::Encoding::Detect));
    EXPECT_EQ(ZQSRV_ERR_INVALID_DATA_FORMAT, k->ImportCertificate("garbage data here", 17, crypto::Encoding::DER));
    const QByteArray key = readCert("client.key");
    EXPECT_EQ(ZQSRV_ERR_INVALID_OPERATION, k->ImportPrivateKey(key.constData(), static_cast<unsigned long>(key.size()),
                                                               nullptr, crypto::Encoding::Detect));
    const QByteArray pem = readCert("client.pem");
    EXPECT_EQ(ZQSRV_ERR_INVALID_DATA_FORMAT,
              k->ImportPFX(pem.constData(), static_cast<unsigned long>(pem.size()), "x", crypto::Encoding::Detect));
    EXPECT_EQ(ZQSRV_ERR_NOT_SUPPORTED, k->ImportCertificateByName("anything"));
    EXPECT_EQ(ZQSRV_ERR_NOT_SUPPORTED, k->ImportCertificateUI());
    EXPECT_EQ(0, k->GetSignatureSize());
    uint32_t scheme = 1, digest = 1;
    EXPECT_EQ(ZQSRV_ERR_GENERAL_FAILURE, k->GetSignatureAlgorithm(&scheme, &digest));
    EXPECT_EQ(0u, scheme);
    EXPECT_EQ(0u, digest);

    // A key that belongs to another certificate.
    crypto::PublicKeyContext other;
    ASSERT_EQ(0, import(other, "proc.pem"));
    EXPECT_EQ(ZQSRV_ERR_INVALID_DATA_FORMAT,
              other->ImportPrivateKey(key.constData(), static_cast<unsigned long>(key.size()), nullptr,
                                      crypto::Encoding::Detect));
}

TEST_F(PubKeyTest, SignaturesCarryTheirDigest)
{
    for (const char* name : {"client", "proc-ec"}) {
        SCOPED_TRACE(name);
        crypto::PublicKeyContext k;
        ASSERT_EQ(0, import(k, (std::string(name) + ".pem").c_str()));
        const QByteArray key = readCert((std::string(name) + ".key").c_str());
        ASSERT_EQ(0, k->ImportPrivateKey(key.constData(), static_cast<unsigned long>(key.size()), nullptr,
                                         crypto::Encoding::Detect));
        unsigned char hash[32];
        ASSERT_EQ(0, crypto::_CreateMsgDigest(Alg::SHA256, "message", 7, hash, sizeof hash, nullptr, 0));
        unsigned char signature[512];
        unsigned long length = sizeof signature;
        ASSERT_EQ(0, k->SignMsgDigest(Alg::SHA256, hash, sizeof hash, signature, &length));
        EXPECT_EQ(0, k->VerifyMsgDigest(Alg::SHA256, hash, sizeof hash, signature, length));
        hash[0] ^= 1;
        EXPECT_EQ(ZQSRV_ERR_SIGNATURE, k->VerifyMsgDigest(Alg::SHA256, hash, sizeof hash, signature, length));
        hash[0] ^= 1;
        if (std::string(name) == "client") {
            // The RSA signature names SHA-256: checked as SHA-384 it fails.
            EXPECT_EQ(256, k->GetSignatureSize());
            EXPECT_EQ(ZQSRV_ERR_SIGNATURE, k->VerifyMsgDigest(Alg::SHA384, hash, sizeof hash, signature, length));
        }
    }
}

TEST_F(PubKeyTest, RsaEncryptionRoundTripAndExport)
{
    crypto::PublicKeyContext k;
    ASSERT_EQ(0, import(k, "client.pem"));
    unsigned char secret[32];
    for (int i = 0; i < 32; ++i)
        secret[i] = static_cast<unsigned char>(i + 1);
    unsigned char sealed[256];
    unsigned long n = sizeof sealed;
    ASSERT_EQ(0, k->Encrypt(secret, sizeof secret, sealed, &n));
    EXPECT_EQ(256ul, n);
    unsigned char back[256];
    unsigned long m = sizeof back;
    EXPECT_EQ(ZQSRV_ERR_INVALID_OPERATION, k->Decrypt(sealed, n, back, &m));
    // The key is protected by a pass phrase in this file.
    const QByteArray key = readCert("client-enc.key");
    EXPECT_EQ(ZQSRV_ERR_INVALID_DATA_FORMAT,
              k->ImportPrivateKey(key.constData(), static_cast<unsigned long>(key.size()), "wrong",
                                  crypto::Encoding::Detect));
    crypto::PublicKeyContext k2;
    ASSERT_EQ(0, import(k2, "client.pem"));
    ASSERT_EQ(0, k2->ImportPrivateKey(key.constData(), static_cast<unsigned long>(key.size()), "key-secret",
                                      crypto::Encoding::Detect));
    m = sizeof back;
    ASSERT_EQ(0, k2->Decrypt(sealed, n, back, &m));
    ASSERT_EQ(32ul, m);
    EXPECT_EQ(0, std::memcmp(secret, back, 32));

    const QByteArray der = readCert("client.der");
    unsigned char out[4096];
    unsigned long length = static_cast<unsigned long>(der.size()) - 1;
    EXPECT_EQ(ZQSRV_ERR_INVALID_SIZE, k->ExportCertificate(out, &length, crypto::Encoding::DER));
    EXPECT_EQ(ZQSRV_ERR_INVALID_DATA_FORMAT, k->ExportCertificate(out, &length, crypto::Encoding::PEM));
    length = sizeof out;
    ASSERT_EQ(0, k->ExportCertificate(out, &length, crypto::Encoding::DER));
    EXPECT_EQ(der, QByteArray(reinterpret_cast<char*>(out), static_cast<int>(length)));

    crypto::PublicKeyContext ec;
    ASSERT_EQ(0, import(ec, "proc-ec.pem"));
    n = sizeof sealed;
    EXPECT_EQ(ZQSRV_ERR_NOT_SUPPORTED, ec->Encrypt(secret, sizeof secret, sealed, &n));
}

TEST_F(PubKeyTest, PkcsTwelveImport)
{
    const QByteArray pfx = readCert("client.pfx");
    crypto::PublicKeyContext wrong;
    EXPECT_EQ(ZQSRV_ERR_INVALID_DATA_FORMAT,
              wrong->ImportPFX(pfx.constData(), static_cast<unsigned long>(pfx.size()), "nope",
                               crypto::Encoding::Detect));
    crypto::PublicKeyContext k;
    ASSERT_EQ(0, k->ImportPFX(pfx.constData(), static_cast<unsigned long>(pfx.size()), "pfx-secret",
                              crypto::Encoding::Detect));
    EXPECT_TRUE(k->HasCertificate());
    EXPECT_TRUE(k->HasPublicKey());
    EXPECT_TRUE(k->HasPrivateKey());
    EXPECT_EQ(Alg::RSA2048, k->GetPubKeyAlgorithm());
    EXPECT_EQ(ZQSRV_ERR_INVALID_OPERATION,
              k->ImportPFX(pfx.constData(), static_cast<unsigned long>(pfx.size()), "pfx-secret",
                           crypto::Encoding::DER));
}

TEST_F(PubKeyTest, PkcsTwelveImportWithTheOlderCiphers)
{
    // RC2 and triple DES with SHA-1, as stores made before the 3.0 series
    // are: the 3.0 series reads them only through its legacy provider.
    const QString out = sandbox->path(QStringLiteral("legacy.pfx"));
    QProcess tool;
    tool.start(QStringLiteral("openssl"),
               {QStringLiteral("pkcs12"), QStringLiteral("-export"), QStringLiteral("-legacy"), QStringLiteral("-in"),
                certPath("client.pem"), QStringLiteral("-inkey"), certPath("client.key"), QStringLiteral("-out"), out,
                QStringLiteral("-passout"), QStringLiteral("pass:pfx-secret")});
    ASSERT_TRUE(tool.waitForFinished(30000));
    if (tool.exitCode() != 0)
        GTEST_SKIP() << "this openssl tool writes no older-cipher PKCS #12 file";
    QFile file(out);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray pfx = file.readAll();
    crypto::PublicKeyContext k;
    ASSERT_EQ(0, k->ImportPFX(pfx.constData(), static_cast<unsigned long>(pfx.size()), "pfx-secret",
                              crypto::Encoding::Detect));
    EXPECT_TRUE(k->HasCertificate());
    EXPECT_TRUE(k->HasPrivateKey());
}

}  // namespace
