#include "common/src/global.h"
#include "oxu_build_config.h"
#include "tests/common/test_crypto_support.h"
#include "tests/support/log_capture.h"
#include "tests/support/sandbox.h"

#include <QDir>
#include <QFile>
#include <dlfcn.h>
#include <gtest/gtest.h>

using oxutest::LogCapture;

namespace {

// Every pointer of the table, for the all-null checks.
QList<const void*> allPointers()
{
    // The casts bring differing function types into one list. The values are read at the time of
    // the call, so a list taken before a setup says nothing about the state after it. A pointer
    // added to the table has to be added here too, or allNull will not notice it.
    return {
        reinterpret_cast<const void*>(CGlobal::g_OpenSSL_fptr_AES_set_decrypt_key),
        reinterpret_cast<const void*>(CGlobal::g_OpenSSL_fptr_AES_set_encrypt_key),
        reinterpret_cast<const void*>(CGlobal::g_OpenSSL_fptr_AES_cbc_encrypt),
        reinterpret_cast<const void*>(CGlobal::g_OpenSSL_fptr_RSA_new),
        reinterpret_cast<const void*>(CGlobal::g_OpenSSL_fptr_PEM_read_RSA_PUBKEY),
        reinterpret_cast<const void*>(CGlobal::g_OpenSSL_fptr_PEM_read_RSAPublicKey),
        reinterpret_cast<const void*>(CGlobal::g_OpenSSL_fptr_EVP_PKEY_new),
        reinterpret_cast<const void*>(CGlobal::g_OpenSSL_fptr_EVP_PKEY_assign),
        reinterpret_cast<const void*>(CGlobal::g_OpenSSL_fptr_EVP_MD_CTX_create),
        reinterpret_cast<const void*>(CGlobal::g_OpenSSL_fptr_EVP_sha512),
        reinterpret_cast<const void*>(CGlobal::g_OpenSSL_fptr_EVP_DigestUpdate),
        reinterpret_cast<const void*>(CGlobal::g_OpenSSL_fptr_EVP_DigestVerifyInit),
        reinterpret_cast<const void*>(CGlobal::g_OpenSSL_fptr_EVP_DigestVerifyFinal),
        reinterpret_cast<const void*>(CGlobal::g_OpenSSL_fptr_EVP_DigestInit),
        reinterpret_cast<const void*>(CGlobal::g_OpenSSL_fptr_EVP_VerifyFinal),
        reinterpret_cast<const void*>(CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_init),
        reinterpret_cast<const void*>(CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_new),
        reinterpret_cast<const void*>(CGlobal::g_OpenSSL_fptr_EVP_EncryptInit_ex),
        reinterpret_cast<const void*>(CGlobal::g_OpenSSL_fptr_EVP_DecryptInit_ex),
        reinterpret_cast<const void*>(CGlobal::g_OpenSSL_fptr_EVP_aes_256_cbc),
        reinterpret_cast<const void*>(CGlobal::g_OpenSSL_fptr_EVP_aes_128_cbc),
        reinterpret_cast<const void*>(CGlobal::g_OpenSSL_fptr_EVP_EncryptUpdate),
        reinterpret_cast<const void*>(CGlobal::g_OpenSSL_fptr_EVP_DecryptUpdate),
        reinterpret_cast<const void*>(CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_set_padding),
        reinterpret_cast<const void*>(CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_free),
        reinterpret_cast<const void*>(CGlobal::g_OpenSSL_fptr_EVP_MD_CTX_destroy),
        reinterpret_cast<const void*>(CGlobal::g_OpenSSL_fptr_EVP_PKEY_free),
        reinterpret_cast<const void*>(CGlobal::g_OpenSSL_fptr_RSA_free),
    };
}

bool allNull()
{
    for (const void* p : allPointers())
        if (p)
            return false;
    // The handle counts as well: after a failed setup neither a pointer nor an open library may be
    // left.
    return !CGlobal::g_openSSLHandle;
}

const void* symbolOf(const char* name)
{
    // With glibc a null handle means RTLD_DEFAULT, and dlsym would search the whole process and
    // could find the name in some other library.
    return CGlobal::g_openSSLHandle ? dlsym(CGlobal::g_openSSLHandle, name) : nullptr;
}

QString hostLibcrypto()
{
    return QString::fromUtf8(OXU_BUILD_LIBCRYPTO_DIR) + QStringLiteral("/libcrypto.so.3");
}

class CryptoLoaderTest : public oxutest::SandboxTest {
protected:
    void TearDown() override
    {
        // The base class ends the sandbox first, so the host library is looked for after the
        // test's own sandbox is done with.
        oxutest::SandboxTest::TearDown();
        // Leave the host library in place for the tests that follow in this process.
        cryptotest::ensureRealCrypto();
    }

    QString folder(const QString& name)
    {
        // mkpath also succeeds when the folder exists already. A test that wants an absent folder
        // uses sandbox->path directly.
        const QString path = sandbox->path(name);
        QDir().mkpath(path);
        return path;
    }
    // Replaces the whole list. Its order matters: of two files with the same name, the one in the
    // earlier folder is taken.
    void useFolders(const QStringList& folders) { sandbox->set(HostKey::CryptoLibraryFolders, folders); }
};

}  // namespace

TEST_F(CryptoLoaderTest, HostLibraryOfTheNewerGenerationIsAccepted)
{
    // No folders are set in this test, so the default ones apply. Without this file the checks
    // below could not hold.
    ASSERT_TRUE(QFile::exists(hostLibcrypto()));
    LogCapture log;
    ASSERT_EQ(CGlobal::setupCryptoLibraryFunctions(), 0);
    // OpenSSL 1.1 renamed this function to EVP_MD_CTX_new. The loader asks for the old name first,
    // notes the miss as information and goes on to the new one. Only the start of the line is
    // compared, as the rest is the error text of the system.
    EXPECT_EQ(log.countStarting(CLogger::LOG_INFO, "Unable to find symbol EVP_MD_CTX_create, ["), 1);
    EXPECT_TRUE(log.has(CLogger::LOG_INFO, "Look for EVP_MD_CTX_new"));
    EXPECT_EQ(log.countStarting(CLogger::LOG_INFO, "Unable to find symbol EVP_CIPHER_CTX_init, ["), 1);
    EXPECT_TRUE(log.has(CLogger::LOG_INFO, "Look for EVP_CIPHER_CTX_reset"));
    EXPECT_TRUE(log.has(CLogger::LOG_INFO, "OpenSSL library libcrypto.so.3 on the system is going to be used"));
    // A miss that a newer name makes good must not show up as an error.
    EXPECT_TRUE(log.messages(CLogger::LOG_ERROR).isEmpty()) << log.messages(CLogger::LOG_ERROR).join('\n').toStdString();

    // Has to come before the comparisons: without a handle symbolOf gives null, and an empty table
    // would then seem to match.
    ASSERT_NE(CGlobal::g_openSSLHandle, nullptr);
    // The pointer keeps the old name but holds the new function, so callers need not know which
    // generation is loaded.
    EXPECT_EQ(reinterpret_cast<const void*>(CGlobal::g_OpenSSL_fptr_EVP_MD_CTX_create), symbolOf("EVP_MD_CTX_new"));
    EXPECT_EQ(reinterpret_cast<const void*>(CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_init),
              symbolOf("EVP_CIPHER_CTX_reset"));
    EXPECT_EQ(reinterpret_cast<const void*>(CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_new), symbolOf("EVP_CIPHER_CTX_new"));
    EXPECT_EQ(reinterpret_cast<const void*>(CGlobal::g_OpenSSL_fptr_EVP_DigestVerifyInit),
              symbolOf("EVP_DigestVerifyInit"));
    EXPECT_EQ(reinterpret_cast<const void*>(CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_set_padding),
              symbolOf("EVP_CIPHER_CTX_set_padding"));
    // These two belong to the older way of verifying. They stay null when the EVP_DigestVerify
    // functions are there; the test of the older generation shows the reverse.
    EXPECT_EQ(CGlobal::g_OpenSSL_fptr_EVP_DigestInit, nullptr);
    EXPECT_EQ(CGlobal::g_OpenSSL_fptr_EVP_VerifyFinal, nullptr);
    EXPECT_NE(CGlobal::g_OpenSSL_fptr_EVP_DigestVerifyFinal, nullptr);
    EXPECT_NE(CGlobal::g_OpenSSL_fptr_EVP_aes_128_cbc, nullptr);
}

TEST_F(CryptoLoaderTest, NoCandidateGivesOneErrorAndNoLoad)
{
    // A folder without files and a folder that does not exist are treated alike: neither gives a
    // candidate, and neither adds a message of its own.
    useFolders({folder("empty"), sandbox->path("absent")});
    QStringList libs{"unchanged"};
    EXPECT_EQ(CGlobal::getOpenSSLLibraries(libs), 1);
    // With nothing found the caller's list is not even cleared.
    EXPECT_EQ(libs, QStringList{"unchanged"});

    LogCapture log;
    EXPECT_EQ(CGlobal::setupCryptoLibraryFunctions(), 1);
    // Counts entries of every level, so an extra information line would fail here too.
    ASSERT_EQ(log.entries().size(), 1);
    EXPECT_EQ(log.lines().first().level, CLogger::LOG_ERROR);
    EXPECT_EQ(log.lines().first().text,
              LogCapture::asWritten("Failed to locate libcrypto.so or libcrypto.so.* files on the system"));
    // Pointers from an earlier load in this process must be gone as well, although no library was
    // opened this time.
    EXPECT_TRUE(allNull());

    // Users of an empty table fail with their own line instead of crashing.
    log.clear();
    QString out = "unchanged";
    // 64 digits are a full 256-bit key, so the failure comes from the empty table and not from the
    // key.
    EXPECT_FALSE(CGlobal::encryptAES256("text", QString(64, QLatin1Char('1')), out, false));
    EXPECT_EQ(out, "unchanged");
    EXPECT_TRUE(log.has(CLogger::LOG_ERROR, "OpenSSL EVP_CIPHER_CTX_new call failed"));
    // The names stand for no real files; the null RSA_new pointer has to be reported all the same.
    EXPECT_FALSE(CGlobal::verifyHashSignatureWithKey("list", "list.sig", "key", true));
    EXPECT_TRUE(log.has(CLogger::LOG_ERROR, "OpenSSL RSA_new function pointer is  NULL"));
}

TEST_F(CryptoLoaderTest, CandidatesInCharacterOrderOncePerNameByAbsolutePath)
{
    const QString first = folder("first");
    const QString second = folder("second");
    // The last three names must be left out: one begins with a dot, one ends in .a, and one has an
    // X where a dot belongs, which a pattern with an unescaped dot would let through.
    for (const char* name : {"libcrypto.so", "libcrypto.so.1.0.2k", "libcrypto.so.10", ".libcrypto.so.7",
                             "libcrypto.a", "libcryptoXso"})
        cryptotest::writeFile(first + "/" + name, "not a library");
    // This name is in the first folder already, so the second copy must not be listed.
    cryptotest::writeFile(second + "/libcrypto.so.10", "the same name again");
    cryptotest::writeFile(second + "/target", "not a library");
    // The name of the link decides, not that of its target, and the list shows the path of the
    // link.
    ASSERT_TRUE(QFile::link(second + "/target", second + "/libcrypto.so.2"));
    ASSERT_TRUE(QFile::link(second + "/nowhere", second + "/libcrypto.so.8"));  // dangling: no file
    QDir().mkpath(second + "/libcrypto.so.9");                                   // a folder: no file
    useFolders({first, second});

    QStringList libs;
    ASSERT_EQ(CGlobal::getOpenSSLLibraries(libs), 0);
    // Names are compared as characters, not as version numbers: .1.0.2k comes before .10 because a
    // dot sorts below 0, and .10 comes before .2.
    EXPECT_EQ(libs.join('\n'), (QStringList{first + "/libcrypto.so", first + "/libcrypto.so.1.0.2k",
                                            first + "/libcrypto.so.10", second + "/libcrypto.so.2"})
                                   .join('\n'));

    LogCapture log;
    EXPECT_EQ(CGlobal::setupCryptoLibraryFunctions(), 1);
    QStringList tried;
    // The fourth word of such a line is the file name with a comma behind it, as in
    // "libcrypto.so.2,"; the second section call cuts the comma off.
    for (const QString& line : log.messages(CLogger::LOG_ERROR))
        if (line.startsWith("Failed opening library "))
            tried << line.section(' ', 3, 3).section(',', 0, 0);
    // The reverse of the list above: the last name is tried first, and the plain libcrypto.so is
    // the last resort.
    EXPECT_EQ(tried.join(' '), "libcrypto.so.2 libcrypto.so.10 libcrypto.so.1.0.2k libcrypto.so");
    // One line for each of the four candidates, with no closing summary.
    EXPECT_EQ(log.entries().size(), 4);
    EXPECT_TRUE(allNull());
}

TEST_F(CryptoLoaderTest, CandidateLackingAFunctionIsUnloadedForTheNext)
{
    const QString libs = folder("libs");
    ASSERT_TRUE(QFile::copy(QStringLiteral(OXU_FAKECRYPTO_NO_AES128), libs + "/libcrypto.so.9"));
    useFolders({libs});
    {
        // The inner block ends this capture before the second one starts, so the two setups are
        // judged apart.
        LogCapture log;
        EXPECT_EQ(CGlobal::setupCryptoLibraryFunctions(), 1);
        EXPECT_EQ(log.countStarting(CLogger::LOG_ERROR, "Unable to find symbol EVP_aes_128_cbc, error is ["), 1);
        // The file could be opened, so functions found before the missing one may have been
        // stored. They must be cleared, or they would point into an unloaded library.
        EXPECT_TRUE(allNull());
    }

    // With the host library beside it, the stand-in is tried first and given up.
    ASSERT_TRUE(QFile::link(hostLibcrypto(), libs + "/libcrypto.so.3"));
    LogCapture log;
    ASSERT_EQ(CGlobal::setupCryptoLibraryFunctions(), 0);
    const QStringList errors = log.messages(CLogger::LOG_ERROR);
    // The single error belongs to .so.9; the host library tried after it adds none.
    ASSERT_EQ(errors.size(), 1);
    EXPECT_TRUE(errors.first().startsWith("Unable to find symbol EVP_aes_128_cbc, error is [")) << errors.first().toStdString();
    EXPECT_TRUE(log.has(CLogger::LOG_INFO, "OpenSSL library libcrypto.so.3 on the system is going to be used"));
    EXPECT_NE(symbolOf("OpenSSL_version_num"), nullptr);
    EXPECT_EQ(reinterpret_cast<const void*>(CGlobal::g_OpenSSL_fptr_EVP_aes_128_cbc), symbolOf("EVP_aes_128_cbc"));
}

TEST_F(CryptoLoaderTest, OlderGenerationFillsTheOtherPointers)
{
    const QString libs = folder("old");
    ASSERT_TRUE(QFile::copy(QStringLiteral(OXU_FAKECRYPTO_OLD), libs + "/libcrypto.so.1.0.2k"));
    useFolders({libs});
    LogCapture log;
    ASSERT_EQ(CGlobal::setupCryptoLibraryFunctions(), 0);
    // Here the fallback is for EVP_DigestInit, whose pointer then holds EVP_DigestInit_ex. The
    // context functions are found under their old names, so their newer names must not be asked
    // for.
    EXPECT_TRUE(log.has(CLogger::LOG_INFO, "Look for EVP_DigestInit_ex"));
    EXPECT_FALSE(log.has(CLogger::LOG_INFO, "Look for EVP_MD_CTX_new"));
    EXPECT_FALSE(log.has(CLogger::LOG_INFO, "Look for EVP_CIPHER_CTX_reset"));
    EXPECT_TRUE(log.has(CLogger::LOG_INFO, "OpenSSL library libcrypto.so.1.0.2k on the system is going to be used"));
    EXPECT_EQ(reinterpret_cast<const void*>(CGlobal::g_OpenSSL_fptr_EVP_MD_CTX_create), symbolOf("EVP_MD_CTX_create"));
    EXPECT_EQ(reinterpret_cast<const void*>(CGlobal::g_OpenSSL_fptr_EVP_MD_CTX_destroy), symbolOf("EVP_MD_CTX_destroy"));
    EXPECT_EQ(reinterpret_cast<const void*>(CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_init), symbolOf("EVP_CIPHER_CTX_init"));
    EXPECT_EQ(reinterpret_cast<const void*>(CGlobal::g_OpenSSL_fptr_EVP_DigestInit), symbolOf("EVP_DigestInit_ex"));
    EXPECT_EQ(reinterpret_cast<const void*>(CGlobal::g_OpenSSL_fptr_EVP_VerifyFinal), symbolOf("EVP_VerifyFinal"));
    // The counterpart of the newer generation: the EVP_DigestInit and EVP_VerifyFinal pair is
    // filled, and these two stay null without making the setup fail.
    EXPECT_EQ(CGlobal::g_OpenSSL_fptr_EVP_DigestVerifyInit, nullptr);
    EXPECT_EQ(CGlobal::g_OpenSSL_fptr_EVP_DigestVerifyFinal, nullptr);
    // 1.0 writes the last decrypted block out anyway; the padding switch is optional there.
    EXPECT_EQ(CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_set_padding, nullptr);
}
