// Signed digest lists: an RSA/SHA-512 signature over the image part of the
// signature file followed by at most 32 MiB of the list.
#include "common/src/fd.h"
#include "common/src/global.h"

#include "common/src/logger.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Decides whether a list file matches a detached signature, given an RSA public key that comes
// either from a key file or from the caller's memory. Both public methods end in verifyWithPem,
// which returns true only when the library reports a match; every other outcome is a logged false.
// The key file is first checked for type, owner and write permissions, and its bytes are used only
// when that reading returns Ok. The digest is fed in a fixed order, the image part of the
// signature file and then the list, because the signature matches only that sequence of bytes.
const qint64 kSignedLimit = 33554432;  // bytes of the verified file the signature covers
const qint64 kReadChunk = 16384;
const qint64 kKeyFileLimit = 1024 * 1024;  // far above any PEM public key

// Owns every OpenSSL object of one check and gives each back to the library.
struct VerifyState {
    RSA* rsa = nullptr;         // until assigned to pkey
    EVP_PKEY* pkey = nullptr;
    EVP_MD_CTX* mdctx = nullptr;
    ~VerifyState()
    {
        // The context goes before the key it may have been initialised with. Releasing pkey also
        // releases the RSA object assigned to it, so rsa is non-null here only when a check ended
        // before the assignment.
        if (mdctx && CGlobal::g_OpenSSL_fptr_EVP_MD_CTX_destroy)
            CGlobal::g_OpenSSL_fptr_EVP_MD_CTX_destroy(mdctx);
        if (pkey && CGlobal::g_OpenSSL_fptr_EVP_PKEY_free)
            CGlobal::g_OpenSSL_fptr_EVP_PKEY_free(pkey);
        if (rsa && CGlobal::g_OpenSSL_fptr_RSA_free)
            CGlobal::g_OpenSSL_fptr_RSA_free(rsa);
    }
};

// Writable by nobody but its owner, and owned by us or by root.
bool privateTo(const struct stat& st)
{
    const uid_t me = geteuid();
    // Only the write bits of group and others count, being readable does no harm: 0644 & 0022 is 0
    // and passes, 0664 & 0022 is 0020 and fails. Root is accepted as owner because it could change
    // the file anyway.
    return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 && (st.st_uid == me || st.st_uid == 0);
}

// Shared means a link at the file's name, a foreign owner or write access for others. Missing
// stands for every other failure, including a read error, something that is not a regular file,
// and a file above the size limit.
enum class KeyRead { Ok, Missing, Shared };

// Reads the key file through its folder so that neither can be swapped for a
// link or another file between the checks and the read.
KeyRead readPrivateKeyFile(const QString& path, QByteArray& pem)
{
    const QFileInfo info(path);
    const QByteArray folder = QFile::encodeName(info.absolutePath());
    const QByteArray name = QFile::encodeName(info.fileName());
    Fd dir(::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0)
        return KeyRead::Missing;
    struct stat st;
    // The checks look at the open descriptor and not at the path, so the folder examined is the
    // very one openat uses below.
    if (::fstat(dir.get(), &st) != 0)
        return KeyRead::Missing;
    // Whoever can write in the folder could replace the key file whatever the file's own mode, so
    // the folder has to pass as well.
    if (!privateTo(st))
        return KeyRead::Shared;
    // O_NOFOLLOW makes a link at this name fail with ELOOP, which is reported as Shared.
    // O_NONBLOCK keeps the open from hanging on a FIFO, which the regular-file test then turns
    // away.
    Fd file(::openat(dir.get(), name.constData(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
    if (file.get() < 0)
        return errno == ELOOP ? KeyRead::Shared : KeyRead::Missing;
    if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode))
        return KeyRead::Missing;
    if (!privateTo(st))
        return KeyRead::Shared;
    pem.clear();
    char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return KeyRead::Missing;
        if (got == 0)
            break;
        pem.append(buffer, static_cast<int>(got));
        // Tested after each append, so pem never grows more than one buffer past the limit. A file
        // of exactly 1048576 bytes still passes. On a failure pem may hold part of the file, so
        // callers use it only after Ok.
        if (pem.size() > kKeyFileLimit)
            return KeyRead::Missing;
    }
    return KeyRead::Ok;
}

// The Base64 text between "Signature: " and the line before the last
// "Fingerprint Length", with everything outside the alphabet left out.
QByteArray signatureText(const QByteArray& header)
{
    static const QByteArray start("Signature: ");
    static const QByteArray end("Fingerprint Length");
    const int from = header.indexOf(start);
    const int last = header.lastIndexOf(end);
    if (from < 0 || last < 0)
        return QByteArray();
    const int begin = from + start.size();
    // Leaves out the one byte before the end marker, normally its line break. For "Signature:
    // QUJD\nFingerprint Length", begin is 11, last is 16 and stop is 15, so bytes 11 to 14 give
    // "QUJD".
    const int stop = last - 1;
    // Covers an end marker that stands before the start marker, and an empty signature. The caller
    // treats the empty result as no signature.
    if (stop <= begin)
        return QByteArray();
    QByteArray text;
    text.reserve(stop - begin);
    for (int i = begin; i < stop; ++i) {
        const unsigned char c = static_cast<unsigned char>(header.at(i));
        // The range test has to come first, as it keeps bytes of 128 and above from indexing the
        // table. The unsigned cast above keeps such bytes from turning into negative indexes.
        if (c < 128 && CGlobal::base64_dec_map[c] != 127)
            text.append(static_cast<char>(c));
    }
    return text;
}

// Runs the whole check in one pass: load the key, set up the digest, feed it, decode the
// signature, compare. Library functions are reached through pointers in CGlobal, and each is
// tested before its call so that a null one ends in a logged false. Early returns need no clean-up
// of their own, since state releases whatever has been made so far.
bool verifyWithPem(const QString& file, const QString& signatureFile, const QByteArray& pem, bool spki)
{
    VerifyState state;

    if (!CGlobal::g_OpenSSL_fptr_RSA_new) {
        OXU_LOG(LOG_ERROR, QStringLiteral("OpenSSL RSA_new function pointer is  NULL"));
        return false;
    }
    state.rsa = CGlobal::g_OpenSSL_fptr_RSA_new();
    if (!state.rsa) {
        OXU_LOG(LOG_ERROR, QStringLiteral("Unable to initialize RSA structure"));
        return false;
    }

    // The two PEM forms need different readers: a SubjectPublicKeyInfo key is headed "BEGIN PUBLIC
    // KEY", a bare PKCS#1 key "BEGIN RSA PUBLIC KEY".
    CGlobal::OpenSSL_PEM_read_RSA_t readKey =
        spki ? CGlobal::g_OpenSSL_fptr_PEM_read_RSA_PUBKEY : CGlobal::g_OpenSSL_fptr_PEM_read_RSAPublicKey;
    if (!readKey) {
        OXU_LOG(LOG_ERROR, spki ? QStringLiteral("OpenSSL PEM_read_RSA_PUBKEY function pointer is  NULL")
                                : QStringLiteral("OpenSSL PEM_read_RSAPublicKey function pointer is  NULL"));
        return false;
    }
    {
        // The library reads PEM from a stream; the key is already in memory.
        QByteArray copy = pem;
        // fmemopen wants a writable buffer, hence the copy, which must outlive the stream. An
        // empty key goes the same way as a stream that cannot be opened.
        FILE* stream = copy.isEmpty() ? nullptr : fmemopen(copy.data(), static_cast<size_t>(copy.size()), "rb");
        if (!stream) {
            OXU_LOG(LOG_ERROR, QStringLiteral("Unable to read the public key"));
            return false;
        }
        // On success the library replaces (and releases) the object we handed in.
        RSA* read = readKey(stream, &state.rsa, nullptr, nullptr);
        fclose(stream);
        if (!read) {
            OXU_LOG(LOG_ERROR, QStringLiteral("Unable to read the public key"));
            return false;
        }
        state.rsa = read;
    }

    if (!CGlobal::g_OpenSSL_fptr_EVP_PKEY_new) {
        OXU_LOG(LOG_ERROR, QStringLiteral("OpenSSL EVP_PKEY_new function pointer is NULL"));
        return false;
    }
    state.pkey = CGlobal::g_OpenSSL_fptr_EVP_PKEY_new();
    if (!state.pkey) {
        OXU_LOG(LOG_ERROR, QStringLiteral("Unable to initialize EVP_PKEY structure"));
        return false;
    }
    if (!CGlobal::g_OpenSSL_fptr_EVP_PKEY_assign) {
        OXU_LOG(LOG_ERROR, QStringLiteral("OpenSSL EVP_PKEY_assign function pointer is NULL"));
        return false;
    }
    // A successful assign hands over the object without taking a reference of its own. Leaving
    // state.rsa set afterwards would free the key twice; after a failed assign it must stay set so
    // that it is still freed.
    if (CGlobal::g_OpenSSL_fptr_EVP_PKEY_assign(state.pkey, EVP_PKEY_RSA, state.rsa) != 1) {
        OXU_LOG(LOG_ERROR, QStringLiteral("Unable to assign the RSA key"));
        return false;
    }
    state.rsa = nullptr;  // owned by pkey now

    if (!CGlobal::g_OpenSSL_fptr_EVP_MD_CTX_create) {
        OXU_LOG(LOG_ERROR, QStringLiteral("OpenSSL EVP_MD_CTX_create function pointer is NULL"));
        return false;
    }
    state.mdctx = CGlobal::g_OpenSSL_fptr_EVP_MD_CTX_create();
    if (!state.mdctx) {
        OXU_LOG(LOG_ERROR, QStringLiteral("Unable to initialize EVP context"));
        return false;
    }

    if (!CGlobal::g_OpenSSL_fptr_EVP_sha512) {
        OXU_LOG(LOG_ERROR, QStringLiteral("OpenSSL EVP_sha512 function pointer is NULL"));
        return false;
    }
    // DigestVerifyInit binds the key now, while the plain DigestInit only hashes and the key is
    // given at the end. The final call below has to fit the set-up chosen here.
    if (CGlobal::g_OpenSSL_fptr_EVP_DigestVerifyInit) {
        if (CGlobal::g_OpenSSL_fptr_EVP_DigestVerifyInit(state.mdctx, nullptr, CGlobal::g_OpenSSL_fptr_EVP_sha512(),
                                                         nullptr, state.pkey) != 1) {
            OXU_LOG(LOG_ERROR, QStringLiteral("Verify init mdctx failed"));
            return false;
        }
    } else if (CGlobal::g_OpenSSL_fptr_EVP_DigestInit) {
        if (CGlobal::g_OpenSSL_fptr_EVP_DigestInit(state.mdctx, CGlobal::g_OpenSSL_fptr_EVP_sha512(), nullptr) != 1) {
            OXU_LOG(LOG_ERROR, QStringLiteral("Verify init mdctx failed"));
            return false;
        }
    } else {
        OXU_LOG(LOG_ERROR, QStringLiteral("OpenSSL EVP_DigestVerifyInit function pointer is NULL"));
        return false;
    }

    QByteArray whole;
    {
        QFile sig(signatureFile);
        if (!sig.open(QIODevice::ReadOnly)) {
            OXU_LOG(LOG_ERROR, QStringLiteral("Error opening the hash signature file at %1").arg(signatureFile));
            return false;
        }
        whole = sig.readAll();
        sig.close();
    }
    // The explicit length keeps the closing NUL as the eighth byte of the marker; without it the
    // text would end at seven.
    static const QByteArray marker("ZQIMAGE\0", 8);
    const int at = whole.indexOf(marker);
    // The header carries the signature and so stays out of the digest. The image starts with the
    // marker itself, which is therefore hashed too. Without a marker the whole file is header and
    // only the list is hashed.
    const QByteArray header = at < 0 ? whole : whole.left(at);
    const QByteArray image = at < 0 ? QByteArray() : whole.mid(at);

    if (!CGlobal::g_OpenSSL_fptr_EVP_DigestUpdate) {
        OXU_LOG(LOG_ERROR, QStringLiteral("OpenSSL EVP_DigestUpdate function pointer is NULL"));
        return false;
    }
    if (!image.isEmpty() &&
        CGlobal::g_OpenSSL_fptr_EVP_DigestUpdate(state.mdctx, image.constData(), static_cast<size_t>(image.size())) !=
            1) {
        OXU_LOG(LOG_ERROR, QStringLiteral("Failed to hash the data"));
        return false;
    }

    {
        QFile list(file);
        if (!list.open(QIODevice::ReadOnly)) {
            OXU_LOG(LOG_ERROR, QStringLiteral("Error in opening %1").arg(file));
            return false;
        }
        QByteArray buffer(static_cast<int>(kReadChunk), '\0');
        qint64 fed = 0;
        while (fed < kSignedLimit) {
            // The cap keeps fed from passing the limit even after short reads: with 33554000 bytes
            // fed, the next read asks for 432 and not 16384. The equality test after the loop
            // relies on this.
            const qint64 got = list.read(buffer.data(), qMin(kReadChunk, kSignedLimit - fed));
            if (got < 0) {
                OXU_LOG(LOG_ERROR, QStringLiteral("Error in opening %1").arg(file));
                return false;
            }
            if (got == 0)
                break;
            if (CGlobal::g_OpenSSL_fptr_EVP_DigestUpdate(state.mdctx, buffer.constData(), static_cast<size_t>(got)) !=
                1) {
                OXU_LOG(LOG_ERROR, QStringLiteral("Failed to hash the data"));
                return false;
            }
            fed += got;
        }
        // Bytes past the signed range would pass unchecked: such a file is refused.
        char extra;
        // A list of exactly 33554432 bytes reads 0 here and passes, one byte more is refused. A
        // read error gives -1 and is refused as well.
        if (fed == kSignedLimit && list.read(&extra, 1) != 0) {
            OXU_LOG(LOG_ERROR, QStringLiteral("%1 is longer than the %2 bytes its signature covers")
                                   .arg(file)
                                   .arg(kSignedLimit));
            return false;
        }
    }

    const QByteArray text = signatureText(header);
    unsigned long sigLength = 0;
    // The decoded buffer belongs to this function and is released with std::free on both ways out;
    // freeing null is harmless.
    unsigned char* sig = text.isEmpty() ? nullptr : CGlobal::base64Decode(text.constData(), text.size(), &sigLength);
    if (!sig || sigLength == 0) {
        std::free(sig);
        OXU_LOG(LOG_ERROR, QStringLiteral("No signature in the hash signature file at %1").arg(signatureFile));
        return false;
    }

    bool verified = false;
    // DigestVerifyFinal needs a context set up by DigestVerifyInit, so both pointers are tested.
    if (CGlobal::g_OpenSSL_fptr_EVP_DigestVerifyFinal && CGlobal::g_OpenSSL_fptr_EVP_DigestVerifyInit) {
        // Only 1 means a match. The library may also return a negative value for an error, which a
        // plain truth test would take for success.
        verified = CGlobal::g_OpenSSL_fptr_EVP_DigestVerifyFinal(state.mdctx, sig, sigLength) == 1;
        if (!verified)
            OXU_LOG(LOG_ERROR, QStringLiteral("EVP_DigestVerifyFinal failure"));
    } else if (CGlobal::g_OpenSSL_fptr_EVP_VerifyFinal) {
        verified = CGlobal::g_OpenSSL_fptr_EVP_VerifyFinal(state.mdctx, sig, static_cast<unsigned int>(sigLength),
                                                           state.pkey) == 1;
        if (!verified)
            OXU_LOG(LOG_ERROR, QStringLiteral("EVP_VerifyFinal failure"));
    } else {
        OXU_LOG(LOG_ERROR, QStringLiteral("OpenSSL EVP_DigestVerifyFinal function pointer is NULL"));
    }
    std::free(sig);
    return verified;
}

}  // namespace

// Takes the key from a file, which has to pass the ownership and permission checks before the list
// or the signature file is opened. The result is false for any failure; only the log tells a bad
// key file from a bad signature.
bool CGlobal::verifyHashSignature(QString file, QString signatureFile, QString publicKeyFile, bool subjectPublicKeyInfo)
{
    OXU_LOG(LOG_INFO, QStringLiteral("Inside verifyHasSignature: filetobeverified=[%1], compSigpath=[%2]")
                          .arg(file, signatureFile));
    QByteArray pem;
    const QString& keyPath = publicKeyFile;
    switch (readPrivateKeyFile(keyPath, pem)) {
    case KeyRead::Ok:
        break;
    case KeyRead::Missing:
        OXU_LOG(LOG_ERROR, QStringLiteral("Unable to find KEL.rsa public key file"));
        return false;
    case KeyRead::Shared:
        OXU_LOG(LOG_ERROR, QStringLiteral("Public key file %1 is not in a private folder").arg(keyPath));
        return false;
    }
    return verifyWithPem(file, signatureFile, pem, subjectPublicKeyInfo);
}

// Same check with a key the caller already holds. No file checks apply to it, so the caller
// answers for where the key came from.
bool CGlobal::verifyHashSignatureWithKey(QString file, QString signatureFile, const QByteArray& publicKeyPem,
                                         bool subjectPublicKeyInfo)
{
    OXU_LOG(LOG_INFO, QStringLiteral("Inside verifyHasSignature: filetobeverified=[%1], compSigpath=[%2]")
                          .arg(file, signatureFile));
    return verifyWithPem(file, signatureFile, publicKeyPem, subjectPublicKeyInfo);
}
