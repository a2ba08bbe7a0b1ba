// Crypto library loader: libcrypto is never linked; it is found in the library
// folders at start, opened by its absolute path and called through pointers.
#include "common/src/global.h"

#include "common/src/hostsettings.h"
#include "common/src/logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <dirent.h>
#include <dlfcn.h>
#include <fnmatch.h>
#include <memory>
#include <sys/stat.h>

// Finds a usable libcrypto at run time and fills one shared table of static function pointers from
// it. setupCryptoLibraryFunctions drives the work: getOpenSSLLibraries gathers candidate paths,
// SymbolSource looks names up in an opened candidate, and loadSymbols decides whether that
// candidate offers enough. The first candidate that passes stays open in g_openSSLHandle, and a
// rejected one is closed after its pointers are cleared. The pointers are null until setup has
// returned 0, so it has to run before anything calls through them.
CGlobal::OpenSSL_AES_set_key_t CGlobal::g_OpenSSL_fptr_AES_set_decrypt_key = nullptr;
CGlobal::OpenSSL_AES_set_key_t CGlobal::g_OpenSSL_fptr_AES_set_encrypt_key = nullptr;
CGlobal::OpenSSL_AES_cbc_encrypt_t CGlobal::g_OpenSSL_fptr_AES_cbc_encrypt = nullptr;
CGlobal::OpenSSL_RSA_new_t CGlobal::g_OpenSSL_fptr_RSA_new = nullptr;
CGlobal::OpenSSL_PEM_read_RSA_t CGlobal::g_OpenSSL_fptr_PEM_read_RSA_PUBKEY = nullptr;
CGlobal::OpenSSL_PEM_read_RSA_t CGlobal::g_OpenSSL_fptr_PEM_read_RSAPublicKey = nullptr;
CGlobal::OpenSSL_EVP_PKEY_new_t CGlobal::g_OpenSSL_fptr_EVP_PKEY_new = nullptr;
CGlobal::OpenSSL_EVP_PKEY_assign_t CGlobal::g_OpenSSL_fptr_EVP_PKEY_assign = nullptr;
CGlobal::OpenSSL_EVP_MD_CTX_create_t CGlobal::g_OpenSSL_fptr_EVP_MD_CTX_create = nullptr;
CGlobal::OpenSSL_EVP_MD_t CGlobal::g_OpenSSL_fptr_EVP_sha512 = nullptr;
CGlobal::OpenSSL_EVP_DigestUpdate_t CGlobal::g_OpenSSL_fptr_EVP_DigestUpdate = nullptr;
CGlobal::OpenSSL_EVP_DigestVerifyInit_t CGlobal::g_OpenSSL_fptr_EVP_DigestVerifyInit = nullptr;
CGlobal::OpenSSL_EVP_DigestVerifyFinal_t CGlobal::g_OpenSSL_fptr_EVP_DigestVerifyFinal = nullptr;
CGlobal::OpenSSL_EVP_DigestInit_t CGlobal::g_OpenSSL_fptr_EVP_DigestInit = nullptr;
CGlobal::OpenSSL_EVP_VerifyFinal_t CGlobal::g_OpenSSL_fptr_EVP_VerifyFinal = nullptr;
CGlobal::OpenSSL_EVP_CIPHER_CTX_init_t CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_init = nullptr;
CGlobal::OpenSSL_EVP_CIPHER_CTX_new_t CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_new = nullptr;
CGlobal::OpenSSL_EVP_CipherInit_t CGlobal::g_OpenSSL_fptr_EVP_EncryptInit_ex = nullptr;
CGlobal::OpenSSL_EVP_CipherInit_t CGlobal::g_OpenSSL_fptr_EVP_DecryptInit_ex = nullptr;
CGlobal::OpenSSL_EVP_CIPHER_t CGlobal::g_OpenSSL_fptr_EVP_aes_256_cbc = nullptr;
CGlobal::OpenSSL_EVP_CIPHER_t CGlobal::g_OpenSSL_fptr_EVP_aes_128_cbc = nullptr;
CGlobal::OpenSSL_EVP_CipherUpdate_t CGlobal::g_OpenSSL_fptr_EVP_EncryptUpdate = nullptr;
CGlobal::OpenSSL_EVP_CipherUpdate_t CGlobal::g_OpenSSL_fptr_EVP_DecryptUpdate = nullptr;
CGlobal::OpenSSL_EVP_CIPHER_CTX_set_padding_t CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_set_padding = nullptr;
CGlobal::OpenSSL_EVP_CIPHER_CTX_free_t CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_free = nullptr;
CGlobal::OpenSSL_EVP_MD_CTX_destroy_t CGlobal::g_OpenSSL_fptr_EVP_MD_CTX_destroy = nullptr;
CGlobal::OpenSSL_EVP_PKEY_free_t CGlobal::g_OpenSSL_fptr_EVP_PKEY_free = nullptr;
CGlobal::OpenSSL_RSA_free_t CGlobal::g_OpenSSL_fptr_RSA_free = nullptr;

namespace {

// Has to name every pointer defined above: one left out would keep an address from a library that
// has since been closed. A new table entry therefore needs its definition, a line here and a
// lookup in loadSymbols.
void resetCryptoPointers()
{
    CGlobal::g_OpenSSL_fptr_AES_set_decrypt_key = nullptr;
    CGlobal::g_OpenSSL_fptr_AES_set_encrypt_key = nullptr;
    CGlobal::g_OpenSSL_fptr_AES_cbc_encrypt = nullptr;
    CGlobal::g_OpenSSL_fptr_RSA_new = nullptr;
    CGlobal::g_OpenSSL_fptr_PEM_read_RSA_PUBKEY = nullptr;
    CGlobal::g_OpenSSL_fptr_PEM_read_RSAPublicKey = nullptr;
    CGlobal::g_OpenSSL_fptr_EVP_PKEY_new = nullptr;
    CGlobal::g_OpenSSL_fptr_EVP_PKEY_assign = nullptr;
    CGlobal::g_OpenSSL_fptr_EVP_MD_CTX_create = nullptr;
    CGlobal::g_OpenSSL_fptr_EVP_sha512 = nullptr;
    CGlobal::g_OpenSSL_fptr_EVP_DigestUpdate = nullptr;
    CGlobal::g_OpenSSL_fptr_EVP_DigestVerifyInit = nullptr;
    CGlobal::g_OpenSSL_fptr_EVP_DigestVerifyFinal = nullptr;
    CGlobal::g_OpenSSL_fptr_EVP_DigestInit = nullptr;
    CGlobal::g_OpenSSL_fptr_EVP_VerifyFinal = nullptr;
    CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_init = nullptr;
    CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_new = nullptr;
    CGlobal::g_OpenSSL_fptr_EVP_EncryptInit_ex = nullptr;
    CGlobal::g_OpenSSL_fptr_EVP_DecryptInit_ex = nullptr;
    CGlobal::g_OpenSSL_fptr_EVP_aes_256_cbc = nullptr;
    CGlobal::g_OpenSSL_fptr_EVP_aes_128_cbc = nullptr;
    CGlobal::g_OpenSSL_fptr_EVP_EncryptUpdate = nullptr;
    CGlobal::g_OpenSSL_fptr_EVP_DecryptUpdate = nullptr;
    CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_set_padding = nullptr;
    CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_free = nullptr;
    CGlobal::g_OpenSSL_fptr_EVP_MD_CTX_destroy = nullptr;
    CGlobal::g_OpenSSL_fptr_EVP_PKEY_free = nullptr;
    CGlobal::g_OpenSSL_fptr_RSA_free = nullptr;
}

// One candidate library being searched for its functions.
class SymbolSource {
public:
    // Borrows the handle and has no destructor that closes it; opening and closing stay with
    // setupCryptoLibraryFunctions.
    explicit SymbolSource(void* handle) : m_handle(handle) {}

    // Looks a name up; on failure the loader's error text is kept in error().
    template <typename Fn>
    bool find(const char* name, Fn& target)
    {
        // Clears any older loader error, so the text read after dlsym belongs to this lookup
        // alone.
        dlerror();
        void* symbol = dlsym(m_handle, name);
        const char* text = dlerror();
        if (!symbol) {
            // The loader's text is copied into a QString at once, because a later loader call may
            // overwrite its buffer. A symbol can also resolve to a null address without an error,
            // and then there is no text to copy, so one is made up from the name.
            m_error = text ? QString::fromLocal8Bit(text) : QStringLiteral("%1: symbol is null").arg(QLatin1String(name));
            target = nullptr;
            return false;
        }
        // Fn is deduced from the pointer passed in, so the declared type of the table entry is all
        // that fixes the signature. Neither compiler nor loader checks it against the real
        // function.
        target = reinterpret_cast<Fn>(symbol);
        return true;
    }

    // A required name: a missing one logs the ERROR line; `colon` writes "error
    // is :", as some of the loaders' lines have always read.
    template <typename Fn>
    bool require(const char* name, Fn& target, bool colon = false)
    {
        // Builds on find, so after a failure the target is null and error() holds the reason that
        // is logged below.
        if (find(name, target))
            return true;
        // All three values go into a single arg call, so a percent sign inside the loader's text
        // is not taken for a placeholder. With colon set the line reads "error is : [...]",
        // otherwise "error is [...]".
        OXU_LOG(LOG_ERROR, QStringLiteral("Unable to find symbol %1, error is%2 [%3]")
                               .arg(QLatin1String(name), colon ? QStringLiteral(" :") : QString(), m_error));
        return false;
    }

    // Meaningful only right after a failed lookup, since a successful find leaves the previous
    // text in place.
    const QString& error() const { return m_error; }

private:
    void* m_handle;
    QString m_error;
};

// Fills the pointer table from one library; false at the first required
// function it lacks (the ERROR line is already logged then).
bool loadSymbols(SymbolSource& lib)
{
    // The chain stops at the first missing name, so one ERROR line is logged per rejected library
    // and later names are not tried. Pointers already filled stay set on failure; the caller
    // clears them.
    if (!lib.require("AES_set_decrypt_key", CGlobal::g_OpenSSL_fptr_AES_set_decrypt_key, true) ||
        !lib.require("AES_set_encrypt_key", CGlobal::g_OpenSSL_fptr_AES_set_encrypt_key) ||
        !lib.require("AES_cbc_encrypt", CGlobal::g_OpenSSL_fptr_AES_cbc_encrypt) ||
        !lib.require("RSA_new", CGlobal::g_OpenSSL_fptr_RSA_new) ||
        !lib.require("PEM_read_RSA_PUBKEY", CGlobal::g_OpenSSL_fptr_PEM_read_RSA_PUBKEY) ||
        !lib.require("PEM_read_RSAPublicKey", CGlobal::g_OpenSSL_fptr_PEM_read_RSAPublicKey) ||
        !lib.require("EVP_PKEY_new", CGlobal::g_OpenSSL_fptr_EVP_PKEY_new) ||
        !lib.require("EVP_PKEY_assign", CGlobal::g_OpenSSL_fptr_EVP_PKEY_assign))
        return false;

    // Digest contexts: 1.0 names them create/destroy, 1.1 and later new/free.
    bool newGeneration = false;
    // The newer function lands in the same pointer as the older one, so callers use one entry for
    // both. With a library that has only EVP_MD_CTX_new, the first lookup fails, the second fills
    // the pointer and newGeneration becomes true.
    if (!lib.find("EVP_MD_CTX_create", CGlobal::g_OpenSSL_fptr_EVP_MD_CTX_create)) {
        OXU_LOG(LOG_INFO, QStringLiteral("Unable to find symbol EVP_MD_CTX_create, [%1]").arg(lib.error()));
        OXU_LOG(LOG_INFO, QStringLiteral("Look for EVP_MD_CTX_new"));
        if (!lib.find("EVP_MD_CTX_new", CGlobal::g_OpenSSL_fptr_EVP_MD_CTX_create)) {
            OXU_LOG(LOG_ERROR, QStringLiteral("Unable to find symbol EVP_MD_CTX_create, error is [%1]").arg(lib.error()));
            return false;
        }
        newGeneration = true;
    }
    // The release function must come from the same naming pair as the create function found above,
    // which is why the flag picks the name.
    if (!lib.require(newGeneration ? "EVP_MD_CTX_free" : "EVP_MD_CTX_destroy", CGlobal::g_OpenSSL_fptr_EVP_MD_CTX_destroy))
        return false;

    if (!lib.require("EVP_sha512", CGlobal::g_OpenSSL_fptr_EVP_sha512) ||
        !lib.require("EVP_DigestUpdate", CGlobal::g_OpenSSL_fptr_EVP_DigestUpdate))
        return false;

    // Two ways to verify a signature, of which one pair is filled. When EVP_DigestVerifyInit
    // exists its Final is mandatory and the older pair stays null from the reset; otherwise
    // EVP_DigestInit_ex and EVP_VerifyFinal are both required and the DigestVerify pointers stay
    // null.
    if (lib.find("EVP_DigestVerifyInit", CGlobal::g_OpenSSL_fptr_EVP_DigestVerifyInit)) {
        if (!lib.require("EVP_DigestVerifyFinal", CGlobal::g_OpenSSL_fptr_EVP_DigestVerifyFinal))
            return false;
    } else {
        OXU_LOG(LOG_INFO, QStringLiteral("Unable to find symbol EVP_DigestVerifyInit, [%1]").arg(lib.error()));
        OXU_LOG(LOG_INFO, QStringLiteral("Look for EVP_DigestInit_ex"));
        if (!lib.require("EVP_DigestInit_ex", CGlobal::g_OpenSSL_fptr_EVP_DigestInit) ||
            !lib.require("EVP_VerifyFinal", CGlobal::g_OpenSSL_fptr_EVP_VerifyFinal))
            return false;
    }

    // Cipher contexts are opaque since 1.1, so a context always comes from the
    // library (EVP_CIPHER_CTX_new) and goes back to it (EVP_CIPHER_CTX_free).
    bool cipherNewGeneration = false;
    // Judged separately from the digest names, with its own flag. EVP_CIPHER_CTX_reset takes the
    // place of the init function in the same pointer when the older name is gone.
    if (!lib.find("EVP_CIPHER_CTX_init", CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_init)) {
        OXU_LOG(LOG_INFO, QStringLiteral("Unable to find symbol EVP_CIPHER_CTX_init, [%1]").arg(lib.error()));
        OXU_LOG(LOG_INFO, QStringLiteral("Look for EVP_CIPHER_CTX_reset"));
        if (!lib.find("EVP_CIPHER_CTX_reset", CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_init)) {
            OXU_LOG(LOG_ERROR, QStringLiteral("Unable to find symbol EVP_CIPHER_CTX_init, error is [%1]").arg(lib.error()));
            return false;
        }
        cipherNewGeneration = true;
    }
    if (!lib.find("EVP_CIPHER_CTX_new", CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_new)) {
        OXU_LOG(LOG_INFO, QStringLiteral("Unable to find g_OpenSSL_fptr_EVP_CIPHER_CTX_new"));
        OXU_LOG(LOG_ERROR, QStringLiteral("Unable to find symbol EVP_CIPHER_CTX_new, error is [%1]").arg(lib.error()));
        return false;
    }
    if (!lib.require("EVP_CIPHER_CTX_free", CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_free))
        return false;
    // OpenSSL 3 holds the last decrypted block back unless padding is off; 1.0
    // writes it out anyway, so there the switch is only used when present.
    if (cipherNewGeneration) {
        if (!lib.require("EVP_CIPHER_CTX_set_padding", CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_set_padding))
            return false;
    } else {
        // The result is ignored on purpose: a miss leaves the pointer null and does not reject the
        // library. Code using this pointer has to test it for null first.
        lib.find("EVP_CIPHER_CTX_set_padding", CGlobal::g_OpenSSL_fptr_EVP_CIPHER_CTX_set_padding);
    }

    // The last group is required whatever the generation, and its outcome is the verdict on the
    // whole library.
    return lib.require("EVP_EncryptInit_ex", CGlobal::g_OpenSSL_fptr_EVP_EncryptInit_ex) &&
           lib.require("EVP_DecryptInit_ex", CGlobal::g_OpenSSL_fptr_EVP_DecryptInit_ex) &&
           lib.require("EVP_aes_256_cbc", CGlobal::g_OpenSSL_fptr_EVP_aes_256_cbc) &&
           lib.require("EVP_aes_128_cbc", CGlobal::g_OpenSSL_fptr_EVP_aes_128_cbc) &&
           lib.require("EVP_EncryptUpdate", CGlobal::g_OpenSSL_fptr_EVP_EncryptUpdate) &&
           lib.require("EVP_DecryptUpdate", CGlobal::g_OpenSSL_fptr_EVP_DecryptUpdate) &&
           lib.require("EVP_PKEY_free", CGlobal::g_OpenSSL_fptr_EVP_PKEY_free) &&
           lib.require("RSA_free", CGlobal::g_OpenSSL_fptr_RSA_free);
}

// The names in the folder matching "libcrypto.so" or "libcrypto.so.*" that
// are files or links to one, letter case ignored as a QDir name filter does.
// Read with readdir: a QDir listing of a big library folder cost about 2 ms
// at every start.
QStringList cryptoLibraryNames(const QString& folder)
{
    QStringList names;
    const QByteArray path = QFile::encodeName(folder);
    // closedir runs on every way out, and unique_ptr skips it for a null pointer. A folder that
    // cannot be opened simply yields no names.
    const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(path.constData()), ::closedir);
    if (!dir)
        return names;
    // Entries arrive in whatever order the directory gives them; sorting is left to the map in
    // getOpenSSLLibraries.
    while (const dirent* entry = ::readdir(dir.get())) {
        // fnmatch returns 0 on a match, so an entry is skipped only when both patterns fail.
        // "libcrypto.so" passes the first, "libcrypto.so.1.1" the second, and "libcrypto.a"
        // neither.
        if (::fnmatch("libcrypto.so", entry->d_name, FNM_CASEFOLD) != 0 &&
            ::fnmatch("libcrypto.so.*", entry->d_name, FNM_CASEFOLD) != 0)
            continue;
        struct stat info {};
        // stat follows links, so a link to a regular file counts, while a dangling link or a
        // directory is dropped.
        if (::stat((path + '/' + entry->d_name).constData(), &info) == 0 && S_ISREG(info.st_mode))
            names << QFile::decodeName(entry->d_name);
    }
    return names;
}

}  // namespace

// Returns 0 with the paths in libs, sorted by file name, or 1 when no folder holds a match, in
// which case libs is left as it was.
int CGlobal::getOpenSSLLibraries(QStringList& libs)
{
    // Names only decide the order and the duplicates; the first folder that
    // holds a name supplies its path.
    QMap<QString, QString> byName;
    const QStringList folders = CHostSettings::list(HostKey::CryptoLibraryFolders);
    for (const QString& folder : folders) {
        if (folder.isEmpty())
            continue;
        const QDir dir(folder);
        for (const QString& name : cryptoLibraryNames(folder)) {
            // With libcrypto.so.3 in both the first and second folder, only the first folder's
            // path is kept. The path is made absolute so that dlopen opens exactly this file and
            // does not search for the name.
            if (!byName.contains(name))
                byName.insert(name, QDir::cleanPath(dir.absoluteFilePath(name)));
        }
    }
    if (byName.isEmpty())
        return 1;
    // QMap orders its keys by QString's operator<, i.e. case-sensitive character order.
    libs = byName.values();
    return 0;
}

// Returns 0 with the table filled and the library held open, or 1 with every pointer null and no
// handle kept.
int CGlobal::setupCryptoLibraryFunctions()
{
    // A second run (tests only) starts from a clean table.
    resetCryptoPointers();
    // The pointers are cleared before the close, so none of them outlives the library it leads
    // into.
    if (g_openSSLHandle) {
        dlclose(g_openSSLHandle);
        g_openSSLHandle = nullptr;
    }

    QStringList libs;
    if (getOpenSSLLibraries(libs) != 0) {
        OXU_LOG(LOG_ERROR, QStringLiteral("Failed to locate libcrypto.so or libcrypto.so.* files on the system"));
        return 1;
    }

    // Walks the sorted list from its end, so the highest name is tried first: of libcrypto.so,
    // libcrypto.so.1.1 and libcrypto.so.3, the last one leads. The comparison is by characters,
    // not by version number.
    for (int i = libs.size() - 1; i >= 0; --i) {
        resetCryptoPointers();
        const QString path = libs.at(i);
        const QString name = QFileInfo(path).fileName();
        void* handle = dlopen(QFile::encodeName(path).constData(), RTLD_LAZY);
        // A candidate that cannot be opened, for instance one built for another architecture, is
        // logged and the next is tried.
        if (!handle) {
            const char* text = dlerror();
            OXU_LOG(LOG_ERROR, QStringLiteral("Failed opening library %1, error is [%2]")
                                   .arg(name, text ? QString::fromLocal8Bit(text) : QString()));
            continue;
        }
        SymbolSource lib(handle);
        if (loadSymbols(lib)) {
            OXU_LOG(LOG_INFO, QStringLiteral("OpenSSL library %1 on the system is going to be used").arg(name));
            // The handle must stay open for as long as the pointers are in use, since closing it
            // could unmap the code they lead to.
            g_openSSLHandle = handle;
            return 0;
        }
        // A partly filled table is wiped before its library goes away.
        resetCryptoPointers();
        // A failed close is only logged; the search goes on with the next candidate.
        if (dlclose(handle) != 0) {
            const char* text = dlerror();
            OXU_LOG(LOG_ERROR, QStringLiteral("dlclose call failed for library %1, error is : [%2]")
                                   .arg(name, text ? QString::fromLocal8Bit(text) : QString()));
        }
    }
    // Reached when every candidate was turned down.
    resetCryptoPointers();
    return 1;
}
