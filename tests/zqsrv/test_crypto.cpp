// The host library's crypto back end: loading, digests and HMAC, the channel
// key derivation (checked against the openssl tool), ciphers and ECDH.
#include "tests/support/sandbox.h"

#include "zqsrv/crypto/backend_internal.h"
#include "zqsrv/crypto/crypto.h"

#include <QFile>
#include <QProcess>
#include <cstring>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace crypto = zqsrv::crypto;
namespace Alg = zqsrv::crypto::Algorithm;

namespace {

// The result has two lower-case digits per byte, so byte strings that hold zeros compare whole and
// a mismatch prints as readable text.
QByteArray hex(const void* p, size_t n)
{
    return QByteArray(static_cast<const char*>(p), static_cast<int>(n)).toHex();
}

// Each test starts with the sandbox set up and the back end running. The base SetUp comes first so
// that Initialize already sees the sandbox's settings; a fatal failure in SetUp keeps the test
// body from running.
class CryptoTest : public oxutest::SandboxTest {
protected:
    void SetUp() override
    {
        SandboxTest::SetUp();
        ASSERT_EQ(0, crypto::Initialize());
    }
};

TEST_F(CryptoTest, BackEndStartsOnThisHost)
{
    EXPECT_STREQ("openssl", crypto::GetImplementationName());
    EXPECT_EQ(0, crypto::Initialize());  // later calls only read the flag
    // The plain and the HMAC identifiers lead to one digest object, since keying is decided by the
    // key argument and not by the type. MD5 has no digest here, which is why _CreateMsgDigest
    // refuses it further down.
    EXPECT_EQ(crypto::GetMsgDigestType(Alg::SHA384), crypto::GetMsgDigestType(Alg::HMAC_SHA384));
    EXPECT_NE(nullptr, crypto::GetMsgDigestType(Alg::SHA256));
    EXPECT_EQ(nullptr, crypto::GetMsgDigestType(Alg::MD5));
}

TEST_F(CryptoTest, SearchSkipsLibrariesWithoutRandBytes)
{
    // Where this host keeps the real library, as the loader opens it.
    void* real = dlopen("libssl.so.3", RTLD_LAZY | RTLD_NOLOAD);
    // RTLD_NOLOAD gives a handle only if the library is already in the process, so a null here
    // means it must be loaded first. Both ways take a reference, which the dlclose below gives
    // back.
    if (!real)
        real = dlopen("libssl.so.3", RTLD_LAZY);
    ASSERT_NE(nullptr, real);
    // RTLD_DI_ORIGIN writes the directory of the loaded object without being told the buffer's
    // size, so the buffer has to hold the longest path. The file name is not part of the result
    // and is appended afterwards.
    char origin[4096] = {};
    ASSERT_EQ(0, dlinfo(real, RTLD_DI_ORIGIN, origin));
    dlclose(real);
    const QString realPath = QString::fromLocal8Bit(origin) + QStringLiteral("/libssl.so.3");
    void* zlib = dlopen("libz.so.1", RTLD_LAZY);
    ASSERT_NE(nullptr, zlib);
    ASSERT_EQ(0, dlinfo(zlib, RTLD_DI_ORIGIN, origin));
    dlclose(zlib);
    // A file that carries the library's name but is another library.
    const QString zlibPath = sandbox->path(QStringLiteral("libssl.so.7"));
    // The link sits under the name libssl.so.7 but leads to zlib, so dlopen succeeds on it and
    // only the lookup of RAND_bytes can tell that it is the wrong library.
    ASSERT_TRUE(QFile::link(QString::fromLocal8Bit(origin) + QStringLiteral("/libz.so.1"), zlibPath));

    // A stand-in loader-cache listing: a missing file, a library without
    // RAND_bytes (sorted first: its third field is larger), then the real one.
    const QString tool = sandbox->path(QStringLiteral("ldconfig"));
    QFile script(tool);
    ASSERT_TRUE(script.open(QIODevice::WriteOnly));
    // The script answers only to -p, so a search that calls the tool with another argument gets no
    // listing. The count line has no path, and the check for three candidates would fail if it
    // were taken for an entry.
    script.write("#!/bin/sh\n[ \"$1\" = -p ] || exit 2\necho '3 libs found in cache'\n");
    script.write(QStringLiteral("echo '\tlibssl.so.9 (libc6,x86-64) => %1/none/libssl.so.9'\n")
                     .arg(sandbox->root()).toLocal8Bit());
    script.write(QStringLiteral("echo '\tlibssl.so.7 (libc6,x86-64) => %1'\n").arg(zlibPath).toLocal8Bit());
    script.write(QStringLiteral("echo '\tlibssl.so.3 (libc6,x86-64) => %1'\n").arg(realPath).toLocal8Bit());
    script.write("echo '\tlibssl.so.3 (libc6) => /usr/lib32/libssl.so.3'\n");
    // Closing flushes the buffered text, so the script is complete before anything runs it. The
    // execute bit set next is what lets it be started as a program.
    script.close();
    script.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    sandbox->set(HostKey::HostLibLdconfig, tool);
    // The configured name exists nowhere, so a library can only be found through the listing. It
    // stays set to the end of the test, where the listing is taken away too.
    sandbox->set(HostKey::HostLibSslNames, QStringList{QStringLiteral("libssl-absent.so.0")});

    bool started = false;
    const std::vector<std::string> candidates = crypto::detail::searchCandidates(&started);
    EXPECT_TRUE(started);
    // The versions 9, 7 and 3 give the order: index 0 is the missing file, 1 the link to zlib, 2
    // the real library. The entry without the x86-64 mark is dropped before sorting matters.
    ASSERT_EQ(3u, candidates.size());  // the 32-bit entry is left out
    // Largest version field first, so the missing file and the wrong library are tried first.
    EXPECT_EQ(zlibPath.toStdString(), candidates[1]);
    EXPECT_EQ(realPath.toStdString(), candidates[2]);
    std::string path;
    // The search must get past a candidate that does not open and one that opens but lacks
    // RAND_bytes, and then report the path it settled on. The handle belongs to the caller, hence
    // the dlclose.
    void* handle = crypto::detail::openLibrary(&path);
    ASSERT_NE(nullptr, handle);
    EXPECT_EQ(realPath.toStdString(), path);
    dlclose(handle);

    // Nothing usable at all: no library.
    sandbox->set(HostKey::HostLibLdconfig, sandbox->path(QStringLiteral("no-such-tool")));
    EXPECT_EQ(nullptr, crypto::detail::openLibrary(&path));
}

TEST_F(CryptoTest, DigestAndHmacTestVectors)
{
    // A null key asks for a plain digest and a non-empty one for an HMAC. The expected text is
    // hex, so its length also fixes the digest size: 40 digits for the 20 bytes of SHA-1, 128 for
    // the 64 of SHA-512.
    struct Case {
        uint32_t type;
        const char* key;
        const char* data;
        const char* expected;
    };
    const Case cases[] = {
        {Alg::SHA1, nullptr, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
        {Alg::SHA256, nullptr, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {Alg::SHA384, nullptr, "abc",
         "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
        {Alg::SHA512, nullptr, "abc",
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
         "454d4423643ce80e2a9ac94fa54ca49f"},
        // RFC 4231, test case 2.
        {Alg::SHA256, "Jefe", "what do ya want for nothing?",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {Alg::SHA512, "Jefe", "what do ya want for nothing?",
         "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fd"
         "caeab1a34d4a6b4b636e070a38bce737"},
        // An empty key makes the plain digest.
        {Alg::SHA256, "", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        // 64 bytes hold the largest digest in the table, SHA-512, so one buffer size serves every
        // case.
        unsigned char out[64] = {};
        // strlen must not be given a null pointer. Null and empty keys both end up with length 0
        // and differ only in the pointer passed on.
        const unsigned long keyLength = c.key ? std::strlen(c.key) : 0;
        ASSERT_EQ(0, crypto::_CreateMsgDigest(c.type, c.data, std::strlen(c.data), out, sizeof out, c.key, keyLength));
        // This object is made only to ask for the digest size, so a wrong size for a type shows up
        // as a shorter or longer hex string than expected.
        crypto::MsgDigest d(c.type, c.key, keyLength);
        EXPECT_EQ(QByteArray(c.expected), hex(out, d.GetDigestSize()));
    }
    // 32 bytes are half of what SHA-512 needs, so the first call must fail on size. They are more
    // than the 16 of an MD5 digest, so the second call can only fail on the type.
    unsigned char small[32];
    EXPECT_EQ(ZQSRV_ERR_BUFFER_TOO_SMALL, crypto::_CreateMsgDigest(Alg::SHA512, "abc", 3, small, 32, nullptr, 0));
    EXPECT_EQ(ZQSRV_ERR_GENERAL_FAILURE, crypto::_CreateMsgDigest(Alg::MD5, "abc", 3, small, 32, nullptr, 0));
}

TEST_F(CryptoTest, ChannelKeyDerivationMatchesTheOpensslToolForTheSetLabelAndContext)
{
    // The bytes run 3, 10, 17 and wrap at 256, so index 37 holds 262 - 256 = 6. As 7 is odd, no
    // value repeats within the 48, and a lost or swapped byte would change the derived key.
    unsigned char secret[48];
    for (int i = 0; i < 48; ++i)
        secret[i] = static_cast<unsigned char>(i * 7 + 3);
    // The firmware's label and context, and other values a setting may name.
    struct Case {
        const char* label;
        const char* context;
        bool setting;
    } cases[] = {{"SMIF-KDF", "HostChannelKey", false}, {"Other-KDF-Label", "Ctx", true}};
    // The order of the cases matters. The first sets nothing and so checks the built-in label and
    // context; the second stores settings that stay in the sandbox and would hide those defaults
    // if it ran first.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        if (c.setting) {
            sandbox->set(HostKey::HostLibKdfLabel, QString::fromLatin1(c.label));
            sandbox->set(HostKey::HostLibKdfContext, QString::fromLatin1(c.context));
        }
        unsigned char key[32];
        ASSERT_EQ(0, crypto::DeriveKey(Alg::KDF_SMIF, secret, sizeof secret, key, sizeof key));

        // The same by hand: HMAC-SHA-512 keyed with SHA-384(secret) padded to 64
        // bytes, over counter 1, the label, a zero, the context and 512 bits.
        QProcess sha;
        // With -binary the tool prints the 48 raw digest bytes; without it the output would be a
        // line of hex text and the size check below would fail.
        sha.start(QStringLiteral("openssl"), {QStringLiteral("dgst"), QStringLiteral("-sha384"), QStringLiteral("-binary")});
        ASSERT_TRUE(sha.waitForStarted());
        sha.write(reinterpret_cast<const char*>(secret), sizeof secret);
        // The tool reads its input to the end, so it finishes only once the write channel is
        // closed; otherwise waitForFinished would run into its time-out.
        sha.closeWriteChannel();
        ASSERT_TRUE(sha.waitForFinished());
        QByteArray k0 = sha.readAllStandardOutput();
        ASSERT_EQ(48, k0.size());
        // 48 digest bytes and 16 zeros make the 64-byte key. HMAC-SHA-512 fills a short key with
        // zeros up to its 128-byte block anyway, so the padding leaves the MAC unchanged.
        k0.append(QByteArray(16, '\0'));
        // Both numbers are little-endian: 01000000 is 1 and 00020000 is 0x200, or 512. For the
        // first case the message is 4 + 8 + 1 + 14 + 4 = 31 bytes long.
        QByteArray m;
        m.append(QByteArray::fromHex("01000000"));
        m.append(c.label);
        // Appending a C string stops before its terminator, so the zero between label and context
        // has to be added by itself.
        m.append('\0');
        m.append(c.context);
        m.append(QByteArray::fromHex("00020000"));
        QProcess mac;
        // The key is passed as hex because it holds arbitrary bytes, zeros among them, that a
        // command-line argument could not carry.
        mac.start(QStringLiteral("openssl"),
                  {QStringLiteral("dgst"), QStringLiteral("-sha512"), QStringLiteral("-mac"), QStringLiteral("HMAC"),
                   QStringLiteral("-macopt"), QStringLiteral("hexkey:") + QString::fromLatin1(k0.toHex()),
                   QStringLiteral("-binary")});
        ASSERT_TRUE(mac.waitForStarted());
        mac.write(m);
        mac.closeWriteChannel();
        ASSERT_TRUE(mac.waitForFinished());
        // The MAC has 64 bytes and the channel key is its first 32, although the length field in
        // the message still says 512 bits.
        const QByteArray expected = mac.readAllStandardOutput().left(32);
        ASSERT_EQ(32, expected.size());
        EXPECT_EQ(expected.toHex(), hex(key, 32));
    }

    // Only a 32-byte output; the output is zeroed first in every case.
    for (unsigned long size : {16ul, 48ul}) {
        unsigned char out[48];
        // The 0xAB fill makes the zeroing visible: without it, bytes that were never written might
        // happen to be zero already. Only the first size bytes are compared, because the call is
        // told of no more.
        std::memset(out, 0xAB, sizeof out);
        EXPECT_EQ(ZQSRV_ERR_INVALID_SIZE, crypto::DeriveKey(Alg::KDF_SMIF, secret, sizeof secret, out, size));
        EXPECT_EQ(QByteArray(static_cast<int>(size), '\0'), QByteArray(reinterpret_cast<char*>(out), static_cast<int>(size)));
    }
    // This derivation copies the secret and fills the rest with zeros: 10 digits and 22 zeros make
    // 32 bytes.
    unsigned char copy[32];
    EXPECT_EQ(0, crypto::DeriveKey(Alg::KDF_COPY, "0123456789", 10, copy, sizeof copy));
    EXPECT_EQ(QByteArray("0123456789") + QByteArray(22, '\0'), QByteArray(reinterpret_cast<char*>(copy), 32));
    // The output size is a valid 32 here, so the identifier alone is to blame, and it has an error
    // of its own, apart from the size error above.
    EXPECT_EQ(ZQSRV_ERR_INVALID_ALGORITHM, crypto::DeriveKey(0x308, secret, 48, copy, sizeof copy));
}

TEST_F(CryptoTest, GcmProtectsAndDetectsTampering)
{
    crypto::SymmetricKey key(Alg::AES256_GCM);
    // The size follows from the algorithm and is known before the key has any bytes.
    ASSERT_EQ(32, key.GetKeySize());
    ASSERT_EQ(0, key.GenerateRandomKey());
    crypto::SymmetricCipher cipher(&key);
    const unsigned char iv[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const QByteArray plain("a packet of the channel, 40 bytes long..");
    unsigned char sealed[64], tag[16], opened[64];
    unsigned long n = 0;
    ASSERT_EQ(0, cipher->EncryptAndCreateTag(reinterpret_cast<const unsigned char*>(plain.constData()),
                                             static_cast<unsigned long>(plain.size()), sealed, &n, iv, 12, tag, 16,
                                             nullptr, 0));
    // GCM adds no padding, so 40 bytes in give 40 out, even though 40 is not a multiple of the
    // 16-byte block. The tag is returned apart from the data.
    EXPECT_EQ(static_cast<unsigned long>(plain.size()), n);
    // One cipher object serves many packets.
    unsigned long m = 0;
    ASSERT_EQ(0, cipher->DecryptAndVerifyTag(sealed, n, opened, &m, iv, 12, tag, 16, nullptr, 0));
    EXPECT_EQ(plain, QByteArray(reinterpret_cast<char*>(opened), static_cast<int>(m)));

    unsigned char badTag[16];
    std::memcpy(badTag, tag, 16);
    // Only the top bit of the last byte changes, so the check fails unless all 16 bytes of the tag
    // are compared. The copy keeps the good tag for the next attempt.
    badTag[15] ^= 0x80;
    EXPECT_EQ(ZQSRV_ERR_GCM_TAG, cipher->DecryptAndVerifyTag(sealed, n, opened, &m, iv, 12, badTag, 16, nullptr, 0));
    // Now the tag is good and a single ciphertext bit is wrong. The buffer stays altered from here
    // on, which does no harm because the calls below are expected to be refused.
    sealed[3] ^= 0x01;
    EXPECT_EQ(ZQSRV_ERR_GCM_TAG, cipher->DecryptAndVerifyTag(sealed, n, opened, &m, iv, 12, tag, 16, nullptr, 0));

    // Modes are not mixed up.
    EXPECT_EQ(ZQSRV_ERR_NOT_SUPPORTED, cipher->Encrypt(sealed, 16, opened, &m, iv, 12));
    // This key was never given bytes, yet the error names the mode, so the mode is judged before
    // the missing key.
    crypto::SymmetricKey cbcKey(Alg::AES256_CBC);
    crypto::SymmetricCipher cbc(&cbcKey);
    EXPECT_EQ(ZQSRV_ERR_NOT_SUPPORTED, cbc->EncryptAndCreateTag(sealed, 16, opened, &m, iv, 12, tag, 16, nullptr, 0));
    crypto::SymmetricCipher keyless;
    EXPECT_EQ(ZQSRV_ERR_INVALID_OPERATION, keyless->Encrypt(sealed, 16, opened, &m, iv, 16));
}

// The cipher keeps its context keyed between operations; whatever came
// before, each result must be what a fresh cipher gives.
TEST_F(CryptoTest, ReusedGcmCipherMatchesAFreshOne)
{
    unsigned char keyBytes[32] = {};
    crypto::SymmetricKey key(Alg::AES256_GCM, keyBytes);
    crypto::SymmetricCipher warm(&key);
    // Ciphertext and tag are joined into one string, so a single comparison covers both. The
    // lambda returns a value, which rules out the ASSERT macros, as they return without one. The
    // output buffer limits the plain text to 64 bytes.
    auto seal = [](crypto::SymmetricCipher& c, const QByteArray& plain, const unsigned char* iv, unsigned long ivLength) {
        unsigned char out[64] = {}, tag[16] = {};
        unsigned long n = 0;
        EXPECT_EQ(0, c->EncryptAndCreateTag(reinterpret_cast<const unsigned char*>(plain.constData()),
                                            static_cast<unsigned long>(plain.size()), out, &n, iv, ivLength, tag, 16,
                                            nullptr, 0));
        return hex(out, n) + ":" + hex(tag, 16);
    };
    // The key is captured by reference, so the new cipher takes whatever bytes the key holds at
    // the time of the call. That keeps it valid as the yardstick after the key is changed below.
    auto fresh = [&](const QByteArray& plain, const unsigned char* iv, unsigned long ivLength) {
        crypto::SymmetricCipher c(&key);
        return seal(c, plain, iv, ivLength);
    };

    // Known answer (AES-256-GCM, zero key and IV, one zero block), first and
    // again after other work on the same context.
    const unsigned char zeroIv[16] = {};
    const QByteArray zeroBlock(16, '\0');
    const QByteArray known("cea7403d4d606b6e074ec5d3baf39d18:d0d1c8a799996bf0265b98b5d48ab919");
    EXPECT_EQ(known, seal(warm, zeroBlock, zeroIv, 12));

    const QByteArray plain("forty bytes of a packet, sealed and open");
    // Byte 8 carries the round number, so each of the three rounds seals the same text under its
    // own IV.
    unsigned char iv[12] = {1, 2, 3, 4, 5, 6, 7, 8, 0, 0, 0, 0};
    unsigned char sealed[64], tag[16], opened[64];
    unsigned long n = 0, m = 0;
    for (int round = 0; round < 3; ++round) {
        iv[8] = static_cast<unsigned char>(round);
        ASSERT_EQ(0, warm->EncryptAndCreateTag(reinterpret_cast<const unsigned char*>(plain.constData()),
                                               static_cast<unsigned long>(plain.size()), sealed, &n, iv, 12, tag, 16,
                                               nullptr, 0));
        EXPECT_EQ(fresh(plain, iv, 12), hex(sealed, n) + ":" + hex(tag, 16));
        // Switching direction on the same context.
        ASSERT_EQ(0, warm->DecryptAndVerifyTag(sealed, n, opened, &m, iv, 12, tag, 16, nullptr, 0));
        EXPECT_EQ(plain, QByteArray(reinterpret_cast<char*>(opened), static_cast<int>(m)));
        // The IV is part of what is checked: an older one fails.
        if (round > 0) {
            // The data and tag belong to the current round, so going back to the previous IV must
            // break the tag. The right IV is put back before the next decryption, which would
            // otherwise fail as well.
            iv[8] = static_cast<unsigned char>(round - 1);
            EXPECT_EQ(ZQSRV_ERR_GCM_TAG, warm->DecryptAndVerifyTag(sealed, n, opened, &m, iv, 12, tag, 16, nullptr, 0));
            iv[8] = static_cast<unsigned char>(round);
        }
        // A failure leaves the cipher usable.
        ASSERT_EQ(0, warm->DecryptAndVerifyTag(sealed, n, opened, &m, iv, 12, tag, 16, nullptr, 0));
    }
    EXPECT_EQ(known, seal(warm, zeroBlock, zeroIv, 12));

    // Another IV length, then new key bytes put into the key in place.
    EXPECT_EQ(fresh(plain, zeroIv, 16), seal(warm, plain, zeroIv, 16));
    // Going back from a 16-byte to a 12-byte IV shows that the length of one operation does not
    // stick to the context for the next.
    EXPECT_EQ(known, seal(warm, zeroBlock, zeroIv, 12));
    // The warm cipher is not told of the change; it must notice that its key object holds new
    // bytes. The result has to differ from the old answer and to equal that of a cipher made after
    // the change.
    keyBytes[31] = 0x01;
    key.SetKeyBytes(keyBytes);
    const QByteArray rekeyed = seal(warm, zeroBlock, zeroIv, 12);
    EXPECT_NE(known, rekeyed);
    EXPECT_EQ(fresh(zeroBlock, zeroIv, 12), rekeyed);
}

TEST_F(CryptoTest, CbcRoundTripPadsToTheBlock)
{
    const unsigned char bytes[32] = {7};
    crypto::SymmetricKey key(Alg::AES256_CBC, bytes);
    crypto::SymmetricCipher cipher(&key);
    unsigned char iv[16] = {9};
    // The input is exactly two blocks, so the padding adds a whole third one: 32 bytes become 48.
    // An output buffer needs that extra block, and decryption takes it off again.
    unsigned char in[32], out[48], back[48];
    for (int i = 0; i < 32; ++i)
        in[i] = static_cast<unsigned char>(i);
    unsigned long n = 0, m = 0;
    ASSERT_EQ(0, cipher->Encrypt(in, 32, out, &n, iv, 16));
    EXPECT_EQ(48ul, n);
    ASSERT_EQ(0, cipher->Decrypt(out, n, back, &m, iv, 16));
    ASSERT_EQ(32ul, m);
    EXPECT_EQ(0, std::memcmp(in, back, 32));
    // Key bytes can be set directly, but handing over a key object is refused.
    EXPECT_EQ(ZQSRV_ERR_NOT_SUPPORTED, key.SetKeyObject(nullptr));
}

TEST_F(CryptoTest, EcdhBothSidesAgreeOnTheKey)
{
    // The calls have a fixed order: curve, key pair, peer's public key, shared secret, derived
    // key. A step taken too early, or a key pair or peer key set a second time, gives an
    // invalid-operation error and leaves the object fit to go on.
    crypto::ECDH a, b;
    EXPECT_EQ(ZQSRV_ERR_GENERAL_FAILURE, a->SetCurve(Alg::EC_P384));
    EXPECT_EQ(ZQSRV_ERR_INVALID_OPERATION, a->GenerateKeyPair());  // no curve yet
    ASSERT_EQ(0, a->SetCurve(Alg::ECDH_P384));
    ASSERT_EQ(0, b->SetCurve(Alg::ECDH_P384));
    ASSERT_EQ(0, a->GenerateKeyPair());
    EXPECT_EQ(ZQSRV_ERR_INVALID_OPERATION, a->GenerateKeyPair());
    ASSERT_EQ(0, b->GenerateKeyPair());
    EXPECT_EQ(129ul, a->GetOurPublicKeySize());
    unsigned char pa[129], pb[129];
    // One byte short of the 97 that the point takes: the 0x04 mark and two coordinates of 48 bytes
    // each.
    unsigned long la = 96;
    EXPECT_EQ(ZQSRV_ERR_BUFFER_TOO_SMALL, a->ExportOurPublicKey(pa, &la));
    // The length goes in as the room available and comes out as the bytes written, so it is set
    // anew after the failed call. The size reported above, 129, is more than the export uses.
    la = sizeof pa;
    unsigned long lb = sizeof pb;
    ASSERT_EQ(0, a->ExportOurPublicKey(pa, &la));
    ASSERT_EQ(0, b->ExportOurPublicKey(pb, &lb));
    EXPECT_EQ(97ul, la);
    EXPECT_EQ(0x04, pa[0]);  // uncompressed point
    EXPECT_EQ(ZQSRV_ERR_INVALID_OPERATION, a->ComputeSharedSecret());
    crypto::SymmetricKey early(Alg::AES256_GCM);
    EXPECT_EQ(ZQSRV_ERR_INVALID_OPERATION, a->DeriveKey(Alg::KDF_SMIF, &early));
    ASSERT_EQ(0, a->ImportPeerPublicKey(pb, lb));
    EXPECT_EQ(ZQSRV_ERR_INVALID_OPERATION, a->ImportPeerPublicKey(pb, lb));
    ASSERT_EQ(0, b->ImportPeerPublicKey(pa, la));
    ASSERT_EQ(0, a->ComputeSharedSecret());
    ASSERT_EQ(0, b->ComputeSharedSecret());
    crypto::SymmetricKey ka(Alg::AES256_GCM), kb(Alg::AES256_GCM);
    ASSERT_EQ(0, a->DeriveKey(Alg::KDF_SMIF, &ka));
    ASSERT_EQ(0, b->DeriveKey(Alg::KDF_SMIF, &kb));
    EXPECT_EQ(hex(ka.GetKeyObject(), 32), hex(kb.GetKeyObject(), 32));
    // Equal keys alone would also pass if both had been left at zero; 64 '0' digits are the hex of
    // 32 zero bytes.
    EXPECT_NE(QByteArray(64, '0'), hex(ka.GetKeyObject(), 32));
    EXPECT_EQ(ZQSRV_ERR_NOT_SUPPORTED, a->UseStaticKeyPair(nullptr, nullptr));

    // A new object is needed because the others already have a peer key and would refuse a second
    // one whatever its bytes.
    crypto::ECDH c;
    ASSERT_EQ(0, c->SetCurve(Alg::ECDH_P384));
    pb[10] ^= 0x55;  // no longer a point on the curve
    EXPECT_EQ(ZQSRV_ERR_GENERAL_FAILURE, c->ImportPeerPublicKey(pb, lb));
}

TEST(CryptoBufferTest, ScrubsWithFFWhenGone)
{
    // The object is built in a local array so that its bytes can still be looked at after the
    // destructor has run. The array needs the type's alignment for placement new.
    alignas(zqsrv::CryptoBuffer<64>) unsigned char room[sizeof(zqsrv::CryptoBuffer<64>)];
    auto* b = new (room) zqsrv::CryptoBuffer<64>();
    EXPECT_EQ(0, b->data()[10]);
    std::memset(b->data(), 0x42, 64);
    b->~CryptoBuffer();
    // The loop covers the whole object and not just its 64 data bytes, so any other member has to
    // be overwritten too.
    for (unsigned char c : room)
        EXPECT_EQ(0xFF, c);
}

}  // namespace
