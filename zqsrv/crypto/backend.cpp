/*
 * Finds the OpenSSL shared library at run time, fills a table of function pointers from it and
 * starts the library up, so the rest of the crypto code calls through pointers instead of linking
 * to it. Initialize goes through a once flag to _Initialize and _Initialize_BackEnd, which open
 * the library, resolve the table, check that one usable variant of each call group exists, then
 * load algorithms, providers and ciphers. The outcome stays in the ready flag of the shared state,
 * which later calls read. The remaining functions choose digests, load the legacy provider on
 * demand and print library errors.
 */
#include "zqsrv/crypto/backend_internal.h"
#include "zqsrv/crypto/crypto.h"
#include "zqsrv/crypto/openssl_imports.h"

#include "common/src/hostsettings.h"
#include "zqsrv/sysutil/debuglog.h"
#include "zqsrv/sysutil/helpers.h"

#include <QProcess>
#include <QRegularExpression>
#include <algorithm>
#include <cstring>
#include <dlfcn.h>

namespace openssl {

// Each import becomes a pointer variable of the same name in this namespace, null until the back
// end resolves it. An optional one may stay null, so it must be tested before it is called.
#define ZQ_DEFINE_IMPORT(optional, name, type) ImportType<type> name = nullptr;
ZQ_OPENSSL_IMPORTS(ZQ_DEFINE_IMPORT)
#undef ZQ_DEFINE_IMPORT

namespace {
// Gives the second name to look up when the first is not exported, or null when there is none.
const char* alternativeOf(const char* name)
{
    // The 3.0 series keeps these only as macros over renamed functions.
    static const char* const pairs[][2] = {
        {"EVP_MD_size", "EVP_MD_get_size"},
        {"EVP_PKEY_size", "EVP_PKEY_get_size"},
        {"SSL_get_peer_certificate", "SSL_get1_peer_certificate"},
    };
    for (const auto& p : pairs) {
        if (std::strcmp(p[0], name) == 0)
            return p[1];
    }
    return nullptr;
}
}  // namespace

// Each row ties an exported name to the address of its pointer variable, so one loop can fill
// pointers of different function types.
#define ZQ_TABLE_ENTRY(optional, name, type) {optional, #name, reinterpret_cast<void**>(&name), nullptr},
ImportEntry ImportTable[] = {
    ZQ_OPENSSL_IMPORTS(ZQ_TABLE_ENTRY)
    // The decryption entry stands three times for the one variable.
    {false, "EVP_PKEY_decrypt", reinterpret_cast<void**>(&EVP_PKEY_decrypt), nullptr},
    {false, "EVP_PKEY_decrypt", reinterpret_cast<void**>(&EVP_PKEY_decrypt), nullptr},
    {false, nullptr, nullptr, nullptr},
};
#undef ZQ_TABLE_ENTRY

// Fills the alternative column during static initialization. The object must stay below
// ImportTable, since statics of one source file are initialized in order of definition.
struct AlternativesInit {
    AlternativesInit()
    {
        for (ImportEntry* e = ImportTable; e->name; ++e)
            e->alternative = alternativeOf(e->name);
    }
};
static AlternativesInit s_alternativesInit;

}  // namespace openssl

namespace zqsrv {
namespace crypto {

namespace {
_CryptoData s_CryptoData;
std::once_flag cryptoInitOnce;
// Handle of the opened library; it has to stay open because the imported pointers lead into its
// code.
void* s_Library = nullptr;

void runInitialize()
{
    _Initialize();
}

// Numeric value of the third dot-separated field, as a numeric sort sees it.
long thirdFieldNumber(const std::string& line)
{
    // For "/usr/lib64/libssl.so.10" the fields are "/usr/lib64/libssl", "so" and "10", so the
    // result is 10. A path ending in "libssl.so" has one dot and gives 0. Dots in directory names
    // count as well.
    size_t at = 0;
    for (int dots = 0; dots < 2; ++dots) {
        at = line.find('.', at);
        if (at == std::string::npos)
            return 0;
        ++at;
    }
    long value = 0;
    bool any = false;
    while (at < line.size() && line[at] >= '0' && line[at] <= '9') {
        value = value * 10 + (line[at] - '0');
        any = true;
        ++at;
    }
    return any ? value : 0;
}

}  // namespace

_CryptoData* CryptoData = &s_CryptoData;

namespace detail {

std::vector<std::string> searchCandidates(bool* started)
{
    *started = false;
    std::vector<std::string> out;
    const QString tool = CHostSettings::text(HostKey::HostLibLdconfig);
    ZQDBG(ZQDBG_DETAIL, "crypto::Initialize: Running %s -p | grep 'x86-64.*libssl\\.so' | sed 's/^\\(.* => \\)\\(.*\\)$/\\2/' | sort -t. -k 3 -n -r\n",
          tool.toLocal8Bit().constData());
    QProcess process;
    process.setProcessChannelMode(QProcess::SeparateChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(tool, {QStringLiteral("-p")});
    // A tool that can't be started within five seconds yields an empty list with `started` still
    // false, which differs from a run that found nothing.
    if (!process.waitForStarted(5000))
        return out;
    *started = true;
    const qint64 limit = CHostSettings::number(HostKey::HostLibLdconfigTimeout);
    // A limit of zero or less means ten seconds. A tool that overruns is killed, and whatever it
    // printed up to then is still parsed.
    if (!process.waitForFinished(static_cast<int>(limit > 0 ? limit : 10000))) {
        process.kill();
        process.waitForFinished(2000);
    }
    const QByteArray text = process.readAllStandardOutput();
    // The architecture tag stands before the path on a listing line, hence the order in the
    // pattern. The dot right after "libssl" keeps out names such as libssl3.so.
    static const QRegularExpression wanted(QStringLiteral("x86-64.*libssl\\.so"));
    for (const QByteArray& raw : text.split('\n')) {
        QString line = QString::fromLocal8Bit(raw.left(4095));
        if (!wanted.match(line).hasMatch())
            continue;
        // Keeps what follows the last arrow: "libssl.so.3 (libc6,x86-64) => /lib64/libssl.so.3"
        // becomes "/lib64/libssl.so.3". The 4 is the length of the arrow with its spaces.
        const int arrow = line.lastIndexOf(QLatin1String(" => "));
        if (arrow >= 0)
            line = line.mid(arrow + 4);
        if (line.isEmpty())
            continue;
        out.push_back(line.toLocal8Bit().toStdString());
    }
    std::stable_sort(out.begin(), out.end(), [](const std::string& a, const std::string& b) {
        const long x = thirdFieldNumber(a), y = thirdFieldNumber(b);
        // Higher numbers come first, so 3 precedes 1. Equal numbers fall back to descending text,
        // which puts "libssl.so.1.1" ahead of "libssl.so.1.0.2" in the same directory.
        if (x != y)
            return x > y;
        return a > b;
    });
    return out;
}

void* openLibrary(std::string* path)
{
    for (const QString& name : CHostSettings::list(HostKey::HostLibSslNames)) {
        // A configured name is taken as soon as it opens; whether it has the needed functions is
        // settled later by the import table.
        void* handle = dlopen(name.toLocal8Bit().constData(), RTLD_LAZY);
        if (handle) {
            if (path)
                *path = name.toLocal8Bit().toStdString();
            return handle;
        }
    }
    ZQDBG(ZQDBG_DETAIL, "crypto::Initialize: Attempting to locate OpenSSL shared library\n");
    bool started = false;
    const std::vector<std::string> candidates = searchCandidates(&started);
    for (const std::string& candidate : candidates) {
        ZQDBG(ZQDBG_DETAIL, "crypto::Initialize: Checking %s\n", candidate.c_str());
        void* handle = dlopen(candidate.c_str(), RTLD_LAZY);
        if (!handle) {
            ZQDBG(ZQDBG_DETAIL, "crypto::Initialize: Invalid file\n");
            continue;
        }
        // dlsym on a handle also searches the library's dependencies, so a function of libcrypto
        // can be found through libssl.
        if (!dlsym(handle, "RAND_bytes")) {
            ZQDBG(ZQDBG_DETAIL, "crypto::Initialize: Incorrect library\n");
            dlclose(handle);
            continue;
        }
        ZQDBG(ZQDBG_DETAIL, "crypto::Initialize: Found OpenSSL shared library\n");
        if (path)
            *path = candidate;
        return handle;
    }
    ZQDBG(ZQDBG_FAILURE, "crypto::Initialize: Can't load the OpenSSL shared library\n");
    return nullptr;
}

}  // namespace detail

bool _Initialize_BackEnd()
{
    s_Library = detail::openLibrary(nullptr);
    if (!s_Library)
        return false;
    // Every pointer is overwritten, with null where neither name resolves. Nothing fails here; the
    // optional flag is judged in the later pass.
    for (openssl::ImportEntry* e = openssl::ImportTable; e->name; ++e) {
        void* address = dlsym(s_Library, e->name);
        if (!address && e->alternative)
            address = dlsym(s_Library, e->alternative);
        *e->address = address;
    }
    const char* version = nullptr;
    if (openssl::OpenSSL_version)
        version = openssl::OpenSSL_version(0);
    else if (openssl::SSLeay_version)
        version = openssl::SSLeay_version(0);
    if (version)
        ZQDBG(ZQDBG_PROGRESS, "crypto::Initialize: Using %s\n", version);

    bool missing = false;
    // Runs to the end of the table before failing, so the log names every missing function at
    // once.
    for (const openssl::ImportEntry* e = openssl::ImportTable; e->name; ++e) {
        if (!e->optional && !*e->address) {
            ZQDBG(ZQDBG_FAILURE, "crypto::Initialize: Can't import %s\n", e->name);
            missing = true;
        }
    }
    if (missing)
        return false;

    // These functions changed names between OpenSSL series, so each pair is checked as a group:
    // one complete set is enough, but half of each is not. All groups are checked before giving
    // up.
    bool ok = true;
    if (!openssl::OPENSSL_init_ssl && !(openssl::SSL_library_init && openssl::SSL_load_error_strings)) {
        ZQDBG(ZQDBG_FAILURE, "crypto::Initialize: Must have OPENSSL_init_ssl or SSL_library_init\n");
        ok = false;
    }
    if (!(openssl::EVP_MD_CTX_new && openssl::EVP_MD_CTX_free)
        && !(openssl::EVP_MD_CTX_create && openssl::EVP_MD_CTX_destroy)) {
        ZQDBG(ZQDBG_FAILURE, "crypto::Initialize: Must have EVP_MD_CTX new/free or create/destroy\n");
        ok = false;
    }
    if (!(openssl::HMAC_CTX_new && openssl::HMAC_CTX_free) && !(openssl::HMAC_CTX_init && openssl::HMAC_CTX_cleanup)) {
        ZQDBG(ZQDBG_FAILURE, "crypto::Initialize: Must have HMAC_CTX new/free or init/cleanup\n");
        ok = false;
    }
    if (!(openssl::EVP_CIPHER_CTX_new && openssl::EVP_CIPHER_CTX_free)
        && !(openssl::EVP_CIPHER_CTX_init && openssl::EVP_CIPHER_CTX_cleanup)) {
        ZQDBG(ZQDBG_FAILURE, "crypto::Initialize: Must have EVP_CIPHER_CTX new/free or init/cleanup\n");
        ok = false;
    }
    if (!openssl::TLS_client_method && !openssl::SSLv23_client_method) {
        ZQDBG(ZQDBG_FAILURE, "crypto::Initialize: Must have TLS_client_method or SSLv23_client_method\n");
        ok = false;
    }
    if (!ok)
        return false;

    // The newer single call replaces the two older ones; the check above guarantees that one of
    // the branches can run.
    if (openssl::OPENSSL_init_ssl) {
        openssl::OPENSSL_init_ssl(0x00200002, nullptr);
    } else {
        openssl::SSL_library_init();
        openssl::SSL_load_error_strings();
    }
    if (openssl::OPENSSL_config)
        openssl::OPENSSL_config(nullptr);
    if (openssl::OPENSSL_add_all_algorithms_conf) {
        openssl::OPENSSL_add_all_algorithms_conf();
    } else if (openssl::OPENSSL_add_all_algorithms_noconf) {
        openssl::OPENSSL_add_all_algorithms_noconf();
    } else {
        // With neither bulk registration call present, the ciphers and digests are registered one
        // by one.
        if (openssl::EVP_add_cipher) {
            openssl::EVP_add_cipher(openssl::EVP_des_cbc());
            openssl::EVP_add_cipher(openssl::EVP_des_ede_cbc());
            openssl::EVP_add_cipher(openssl::EVP_des_ede3_cbc());
            openssl::EVP_add_cipher(openssl::EVP_aes_256_cbc());
            openssl::EVP_add_cipher(openssl::EVP_aes_256_gcm());
        }
        if (openssl::EVP_add_digest) {
            openssl::EVP_add_digest(openssl::EVP_md5());
            openssl::EVP_add_digest(openssl::EVP_sha1());
            openssl::EVP_add_digest(openssl::EVP_sha256());
            openssl::EVP_add_digest(openssl::EVP_sha384());
            openssl::EVP_add_digest(openssl::EVP_sha512());
        }
    }
    // Loading any provider by hand stops the default one loading by itself;
    // the legacy one waits for the first PKCS #12 import (LoadLegacyCiphers).
    if (openssl::OSSL_PROVIDER_load) {
        // The null test keeps a repeated start from loading the provider twice.
        if (!s_CryptoData.defaultProvider)
            s_CryptoData.defaultProvider = openssl::OSSL_PROVIDER_load(nullptr, "default");
        // Empties the error queue, so a failed load here is not reported later as the error of an
        // unrelated call. Such a failure does not stop the start.
        while (openssl::ERR_get_error() != 0) {
        }
    }
    // Fetched after the providers load; kept for the life of the process.
    if (openssl::EVP_CIPHER_fetch) {
        if (!s_CryptoData.aes256Gcm)
            s_CryptoData.aes256Gcm = openssl::EVP_CIPHER_fetch(nullptr, "AES-256-GCM", nullptr);
        if (!s_CryptoData.aes256Cbc)
            s_CryptoData.aes256Cbc = openssl::EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
        while (openssl::ERR_get_error() != 0) {
        }
    }
    return true;
}

void _Initialize()
{
    // Cleared first, so a failed start leaves the module marked not ready.
    s_CryptoData.ready = false;
    if (_Initialize_BackEnd()) {
        ZQDBG(ZQDBG_PROGRESS, "crypto::Initialize: Cryptography module ready\n");
        s_CryptoData.ready = true;
    }
}

int Initialize()
{
    // The flag guards the start itself; the result is read from ready afterwards, so a caller
    // arriving after a failed start gets -1.
    OneTimeInit(&cryptoInitOnce, runInitialize);
    if (s_CryptoData.ready)
        return 0;
    ZQDBG(ZQDBG_FAILURE, "crypto::Initialize: Cryptography module initialization failed\n");
    return -1;
}

void LoadLegacyCiphers()
{
    if (!openssl::OSSL_PROVIDER_load)
        return;
    std::lock_guard<std::recursive_mutex> guard(s_CryptoData.mutex);
    // Tested under the lock, so two threads can't both load it. A failed load leaves the pointer
    // null, and the next call tries again.
    if (s_CryptoData.legacyProvider)
        return;
    s_CryptoData.legacyProvider = openssl::OSSL_PROVIDER_load(nullptr, "legacy");
    while (openssl::ERR_get_error() != 0) {
    }
}

bool ready()
{
    return s_CryptoData.ready;
}

const char* GetImplementationName()
{
    return "openssl";
}

const EVP_MD* GetMsgDigestType(Algorithm::DigestType type)
{
    if (!s_CryptoData.ready)
        return nullptr;
    // Masks out the second-lowest byte, which tells an HMAC code from its plain digest:
    // HMAC_SHA256 0x01000102 becomes SHA256 0x01000002. MD5 has no case here and gives null.
    switch (type & ~0x0000FF00u) {
    case Algorithm::SHA1:
        return openssl::EVP_sha1();
    case Algorithm::SHA256:
        return openssl::EVP_sha256();
    case Algorithm::SHA384:
        return openssl::EVP_sha384();
    case Algorithm::SHA512:
        return openssl::EVP_sha512();
    default:
        return nullptr;
    }
}

void DebugPrintCryptoErrorMsg(const char* what)
{
    if (!openssl::ERR_get_error)
        return;
    // Drains the queue even when printing is off, so old errors do not surface in a later report.
    for (unsigned long code = openssl::ERR_get_error(); code != 0; code = openssl::ERR_get_error()) {
        if (_DebugPrintEnabled(ZQDBG_FAILURE)) {
            char text[512] = {};
            // One byte less than the zeroed buffer is offered, so the text stays terminated.
            openssl::ERR_error_string_n(code, text, 511);
            _DebugPrint("%s: %s\n", what, text);
        }
    }
}

void DebugPrintX509StoreErrorMsg(X509_STORE_CTX* context, const char* what)
{
    if (openssl::X509_STORE_CTX_get_error && openssl::X509_STORE_CTX_get_error_depth
        && openssl::X509_verify_cert_error_string && context) {
        // The depth is the place in the certificate chain where verification stopped, 0 being the
        // checked certificate itself.
        ZQDBG(ZQDBG_FAILURE, "%s: %s (depth %d)\n", what,
              openssl::X509_verify_cert_error_string(openssl::X509_STORE_CTX_get_error(context)),
              openssl::X509_STORE_CTX_get_error_depth(context));
    } else {
        ZQDBG(ZQDBG_FAILURE, "%s: X509_verify_cert failed\n", what);
    }
}

}  // namespace crypto
}  // namespace zqsrv
