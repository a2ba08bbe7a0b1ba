/*
 * Takes a credential record from its raw form to one ready for use, and disposes of it afterwards.
 * A record is filled by the command-line parser, by a credential file or by the caller;
 * ProcessCredentials then turns it into a second record holding encoded login text, a public-key
 * context or a token. Login text is carried in a masked Base64 form with a check value, so damaged
 * text is detected when it is decoded. The credential type in each record decides which pointers
 * FreeLoadedCredentials releases, so type, pointers and ownership marks have to be kept in step.
 */
#include "zqsrv/security/credentials.h"

#include "zqsrv/crypto/pubkey.h"
#include "zqsrv/sysutil/debuglog.h"
#include "zqsrv/sysutil/helpers.h"
#include "zqsrv/sysutil/pathutil.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Check value of the encoding: a fixed seed and multiplier, both directions.
constexpr uint32_t kCheckSeed = 0x5A17C3E5u;
constexpr uint32_t kCheckMultiplier = 33u;
// The parser's own copy of a key password (released with the record).
constexpr uint32_t kKeyPasswordOwned = 0x2;

// Multiply-and-add hash, modulo 2^32. For the one-byte text "A" (65): 0x5A17C3E5 * 33 wraps to
// 0x9D104085, and adding 65 gives 0x9D1040C6. Encoded texts already saved in files depend on the
// seed and multiplier, so changing either makes them undecodable.
uint32_t checkValue(const unsigned char* text, size_t n)
{
    uint32_t v = kCheckSeed;
    for (size_t i = 0; i < n; ++i)
        v = v * kCheckMultiplier + text[i];
    return v;
}

// Walks from byte `last` down to 0, XORing with the four mask bytes in turn.
void scramble(unsigned char* bytes, size_t last, const unsigned char* mask)
{
    // XOR undoes itself, so encoding and decoding share this routine, provided both start at the
    // same `last` with the same mask. With last = 4 the bytes 4, 3, 2, 1, 0 meet mask bytes 0, 1,
    // 2, 3, 0.
    size_t m = 0;
    // The test comes before the decrement takes effect in the body, so the unsigned index handles
    // byte 0 and then stops without wrapping.
    for (size_t i = last + 1; i-- > 0;) {
        bytes[i] ^= mask[m];
        m = (m + 1) % 4;
    }
}

// Overwrites up to the terminating NUL, so it suits C strings only; binary buffers are cleared
// with SecureZeroMemory and an explicit length.
void wipeText(char* text)
{
    if (!text)
        return;
    // Volatile keeps the compiler from dropping these writes as dead stores just before the buffer
    // is freed.
    volatile char* p = text;
    while (*p)
        *p++ = static_cast<char>(0xFF);
}

// Clears without releasing anything: pointers still held by the record are lost, so owned ones
// must be freed first.
void zeroRecord(ZQSRV_CREDENTIALS* c)
{
    SecureZeroMemory(c, sizeof *c);
}

// Reads a whole file; -13 when it cannot.
int readFile(const char* path, std::vector<unsigned char>* out)
{
    zqsrv::FileData data("rb");
    if (!path || !data.Load(path))
        return ZQSRV_ERR_IO;
    out->assign(data.data(), data.data() + data.size());
    return 0;
}

// Picks one source by fixed precedence: named certificate, PFX file, PFX in memory, certificate
// and key files, certificate and key in memory. Later sources are ignored once an earlier one is
// set, even if that one fails to import.
int importCertificate(const ZQSRV_CREDENTIALS* in, zqsrv::crypto::PublicKeyContext* context)
{
    using zqsrv::crypto::Encoding::DER;
    using zqsrv::crypto::Encoding::Detect;
    auto* k = context->impl();
    if (in->pszCertificateName)
        return k->ImportCertificateByName(in->pszCertificateName);
    if (in->pszPfxFile) {
        std::vector<unsigned char> pfx;
        int st = readFile(in->pszPfxFile, &pfx);
        if (st == 0)
            st = k->ImportPFX(pfx.data(), static_cast<unsigned long>(pfx.size()), in->pszKeyPassword, DER);
        // The PFX bytes can contain the private key, so they are wiped whether or not the import
        // worked.
        SecureZeroMemory(pfx.data(), pfx.size());
        return st;
    }
    if (in->pPfxData && in->PfxDataLength)
        return k->ImportPFX(in->pPfxData, static_cast<unsigned long>(in->PfxDataLength), in->pszKeyPassword, DER);
    // Both files are needed to enter this branch; with only one set, control falls through to the
    // in-memory pair and then to the invalid-parameter result.
    if (in->pszCertificateFile && in->pszPrivateKeyFile) {
        std::vector<unsigned char> cert;
        int st = readFile(in->pszCertificateFile, &cert);
        if (st == 0)
            st = k->ImportCertificate(cert.data(), static_cast<unsigned long>(cert.size()), Detect);
        // The key is not read from disk at all unless the certificate has been imported.
        if (st != 0)
            return st;
        std::vector<unsigned char> key;
        st = readFile(in->pszPrivateKeyFile, &key);
        if (st == 0)
            st = k->ImportPrivateKey(key.data(), static_cast<unsigned long>(key.size()), in->pszKeyPassword, Detect);
        // Wiped on success and failure alike. The certificate buffer above is left alone because a
        // certificate is public data.
        SecureZeroMemory(key.data(), key.size());
        return st;
    }
    if (in->pCertificateData && in->CertificateDataLength && in->pPrivateKeyData && in->PrivateKeyDataLength) {
        int st = k->ImportCertificate(in->pCertificateData, static_cast<unsigned long>(in->CertificateDataLength),
                                      Detect);
        if (st == 0)
            st = k->ImportPrivateKey(in->pPrivateKeyData, static_cast<unsigned long>(in->PrivateKeyDataLength),
                                     in->pszKeyPassword, Detect);
        return st;
    }
    ZQDBG(ZQDBG_FAILURE, "ProcessCredentials: Invalid certificate parameters\n");
    return ZQSRV_ERR_INVALID_PARAMETER;
}

}  // namespace

// The record is cleared and copied as raw bytes in this code, so its members must stay plain data;
// a std::string member, for instance, would be corrupted.
ZQSRV_CREDENTIALS::ZQSRV_CREDENTIALS()
{
    std::memset(static_cast<void*>(this), 0, sizeof *this);
}

// Builds `out` from `in` without changing `in`. The two must be different records, since `out` is
// cleared before `in` is read, and anything `out` owned beforehand must already have been
// released. On success the caller ends its use with FreeLoadedCredentials.
ZQSRV_STATUS ProcessCredentials(const ZQSRV_CREDENTIALS* in, ZQSRV_CREDENTIALS* out)
{
    if (!out)
        return ZQSRV_ERR_INVALID_PARAMETER;
    zeroRecord(out);
    if (!in)
        return ZQSRV_ERR_INVALID_PARAMETER;
    const uint32_t type = in->CredentialType;
    // Bounding the type here is what lets the switch below treat its default label as the session
    // token case.
    if (type > 9) {
        ZQDBG(ZQDBG_FAILURE, "ProcessCredentials: Invalid credential type (%d)\n", static_cast<int>(type));
        return ZQSRV_ERR_INVALID_PARAMETER;
    }
    switch (type) {
    case ZQSRV_CRED_DEFAULT:
    case ZQSRV_CRED_NONE:
        ZQDBG(ZQDBG_DETAIL, type == 0 ? "ProcessCredentials: CredentialType = Default\n"
                                      : "ProcessCredentials: CredentialType = None\n");
        // Default is folded into None, so later code has a single value to test for "no
        // credentials".
        out->CredentialType = ZQSRV_CRED_NONE;
        return 0;
    case ZQSRV_CRED_SYSTEM_SERVICE:
        // The requested type stays in `out` despite the failure; no pointers are set with it, so
        // there is nothing to release.
        out->CredentialType = type;
        ZQDBG(ZQDBG_FAILURE, "ProcessCredentials: System Service credentials aren't supported\n");
        return ZQSRV_ERR_NOT_SUPPORTED;
    case ZQSRV_CRED_STORED:
        out->CredentialType = type;
        ZQDBG(ZQDBG_FAILURE, "ProcessCredentials: Stored credentials aren't supported\n");
        return ZQSRV_ERR_NOT_SUPPORTED;
    case ZQSRV_CRED_USER_PASSWORD:
    case ZQSRV_CRED_USER_PASSWORD_ENCODED:
        ZQDBG(ZQDBG_DETAIL, "ProcessCredentials: CredentialType = User name and password\n");
        if (!in->pszUserName) {
            ZQDBG(ZQDBG_FAILURE, "ProcessCredentials: Invalid parameter: pszUserName == NULL\n");
            FreeLoadedCredentials(out);
            return ZQSRV_ERR_INVALID_PARAMETER;
        }
        if (!in->pszPassword) {
            ZQDBG(ZQDBG_FAILURE, "ProcessCredentials: Invalid parameter: pszPassword == NULL\n");
            FreeLoadedCredentials(out);
            return ZQSRV_ERR_INVALID_PARAMETER;
        }
        // Both input forms end up as the encoded type. Plain text is encoded here, while text that
        // claims to be encoded is duplicated without decoding it, so a bad check value only shows
        // when DecodeCredentialData runs.
        out->CredentialType = ZQSRV_CRED_USER_PASSWORD_ENCODED;
        if (type == ZQSRV_CRED_USER_PASSWORD) {
            // EncodeCredentialData returns null for empty text, so an empty name or password
            // passes the null tests above and is stored as a null pointer.
            out->pszUserName = EncodeCredentialData(in->pszUserName);
            out->pszPassword = EncodeCredentialData(in->pszPassword);
        } else {
            out->pszUserName = ustrdup(in->pszUserName);
            out->pszPassword = ustrdup(in->pszPassword);
        }
        return 0;
    case ZQSRV_CRED_CERTIFICATE: {
        ZQDBG(ZQDBG_DETAIL, "ProcessCredentials: CredentialType = Certificate\n");
        // A certificate becomes a public-key record. Type, context and ownership are set before
        // the import so that FreeLoadedCredentials can delete the context if the import fails.
        out->CredentialType = ZQSRV_CRED_PUBLIC_KEY;
        out->pPublicKeyContext = new zqsrv::crypto::PublicKeyContext();
        out->NotOwned = 0;
        const int st = importCertificate(in, out->pPublicKeyContext);
        if (st == 0)
            return 0;
        FreeLoadedCredentials(out);
        if (st == ZQSRV_ERR_INVALID_PARAMETER) {
            return ZQSRV_ERR_INVALID_PARAMETER;
        }
        if (st == ZQSRV_ERR_NOT_SUPPORTED) {
            ZQDBG(ZQDBG_FAILURE, "ProcessCredentials: Unsupported certificate options\n");
            return ZQSRV_ERR_NOT_SUPPORTED;
        }
        // Every other import error, an unreadable file included, is reported to the caller as
        // access denied.
        ZQDBG(ZQDBG_FAILURE, "ProcessCredentials: Failed to use certificate\n");
        return ZQSRV_ERR_ACCESS_DENIED;
    }
    case ZQSRV_CRED_SMART_CARD:
        ZQDBG(ZQDBG_DETAIL, "ProcessCredentials: CredentialType = Smart Card\n");
        // The host has no smart-card reader: the import always answers "not supported".
        ZQDBG(ZQDBG_FAILURE, "ProcessCredentials: Smart Card credentials aren't supported\n");
        return ZQSRV_ERR_NOT_SUPPORTED;
    case ZQSRV_CRED_PUBLIC_KEY:
        ZQDBG(ZQDBG_DETAIL, "ProcessCredentials: CredentialType = Public Key\n");
        out->CredentialType = ZQSRV_CRED_PUBLIC_KEY;
        // The context is borrowed: NotOwned makes FreeLoadedCredentials leave it alone, so the
        // caller must keep it alive for as long as `out` is used.
        out->pPublicKeyContext = in->pPublicKeyContext;
        out->NotOwned = 1;
        return 0;
    default:
        ZQDBG(ZQDBG_DETAIL, "ProcessCredentials: CredentialType = Session Token\n");
        // A flat copy is enough because the token text lies inside the record itself.
        // FreeLoadedCredentials has no branch for this type and simply clears the record.
        std::memcpy(static_cast<void*>(out), in, sizeof *out);
        return 0;
    }
}

// Releases what the record owns according to its type, then clears it, so a second call finds
// nothing to free. Use it only on records whose strings were allocated by this module; a caller's
// record pointing at literals or borrowed text would have those freed.
void FreeLoadedCredentials(ZQSRV_CREDENTIALS* c)
{
    if (!c)
        return;
    // Certificate file names and PFX names are not freed in any branch, because the parser stores
    // them as pointers into argv. Only the key password is a copy, marked by its own bit.
    if (c->CredentialType == ZQSRV_CRED_USER_PASSWORD || c->CredentialType == ZQSRV_CRED_USER_PASSWORD_ENCODED) {
        FreeCredentialDataBuffer(c->pszUserName);
        FreeCredentialDataBuffer(c->pszPassword);
    } else if (c->CredentialType == ZQSRV_CRED_PUBLIC_KEY && !c->NotOwned) {
        delete c->pPublicKeyContext;
    } else if (c->CredentialType == ZQSRV_CRED_CERTIFICATE && (c->KeyPasswordEncoded & kKeyPasswordOwned)) {
        FreeCredentialDataBuffer(c->pszKeyPassword);
    }
    zeroRecord(c);
}

// Returns a mask byte from 1 to 255. Zero is drawn again because XOR with zero would leave the
// text bytes it covers unchanged. The call does not return until the random source has delivered a
// usable byte.
int RandomByte()
{
    for (;;) {
        unsigned char b = 0;
        if (!zqsrv::GenerateSecureRandom(&b, 1))
            continue;
        if (b != 0)
            return b;
    }
}

// Encodes as text, then check value (4 bytes, low byte first), then mask (4 bytes), all in Base64.
// "A" gives 1 + 4 + 4 = 9 bytes, with check bytes C6 40 10 9D before masking. The mask is random,
// so the same text encodes differently each time and encoded strings cannot be compared for
// equality. Release the result with FreeCredentialDataBuffer.
char* EncodeCredentialData(const char* text)
{
    if (!text || !*text)
        return nullptr;
    const size_t n = std::strlen(text);
    unsigned char* work = static_cast<unsigned char*>(umalloc(n + 8));
    std::memcpy(work, text, n);
    const uint32_t check = checkValue(work, n);
    for (int i = 0; i < 4; ++i)
        work[n + i] = static_cast<unsigned char>(check >> (8 * i));
    for (int i = 0; i < 4; ++i)
        work[n + 4 + i] = static_cast<unsigned char>(RandomByte());
    // Covers the text and the check value, bytes 0 to n + 3. The mask after them stays readable,
    // as decoding needs it first.
    scramble(work, n + 3, work + n + 4);
    char* encoded = Base64Encode(work, n + 8, nullptr);
    // The work buffer holds the text next to the mask that reveals it, so it is wiped before being
    // freed.
    SecureZeroMemory(work, n + 8);
    ufree(work);
    return encoded;
}

// Reverses EncodeCredentialData and returns the plain text, or null for bad Base64, short data or
// a check mismatch. The caller owns the plain text and should release it with
// FreeCredentialDataBuffer, which wipes it.
char* DecodeCredentialData(const char* encoded)
{
    if (!encoded)
        return nullptr;
    size_t m = 0;
    unsigned char* bytes = static_cast<unsigned char*>(Base64Decode(encoded, std::strlen(encoded), &m));
    if (!bytes)
        return nullptr;
    // Fewer than 8 bytes cannot hold a check value and a mask, and the unsigned offsets below,
    // such as m - 8, would wrap round.
    if (m < 8) {
        SecureZeroMemory(bytes, m);
        ufree(bytes);
        return nullptr;
    }
    unsigned char mask[4];
    std::memcpy(mask, bytes + m - 4, 4);
    // With m = n + 8, index m - 5 is the n + 3 used when encoding. For the 9 bytes of "A", the
    // mask is bytes 5 to 8 and unmasking runs from byte 4 down to 0.
    scramble(bytes, m - 5, mask);
    const uint32_t stored = static_cast<uint32_t>(bytes[m - 8]) | (static_cast<uint32_t>(bytes[m - 7]) << 8)
        | (static_cast<uint32_t>(bytes[m - 6]) << 16) | (static_cast<uint32_t>(bytes[m - 5]) << 24);
    // Removes the check value and mask and at the same time puts the terminating NUL right behind
    // the text. It has to follow the reading of `stored`.
    std::memset(bytes + m - 8, 0, 8);
    // A NUL inside the text would cut it short of what was checked.
    if (checkValue(bytes, m - 8) != stored || std::memchr(bytes, 0, m - 8) != nullptr) {
        SecureZeroMemory(bytes, m);
        ufree(bytes);
        return nullptr;
    }
    return reinterpret_cast<char*>(bytes);
}

// Wipes the string before freeing it. It is the release routine for plain and encoded text alike,
// and accepts null.
void FreeCredentialDataBuffer(char* text)
{
    if (!text)
        return;
    wipeText(text);
    ufree(text);
}

// Reads "name=value" lines, skipping blank lines and those starting with '#' or ';'. Names are
// matched without regard to case, and unknown ones are logged and passed over. `out` must be a
// valid record on entry, since its old contents are released. The values are kept encoded; nothing
// is decoded here.
ZQSRV_STATUS LoadCredentialsFromFile(ZQSRV_CREDENTIALS* out, const char* path)
{
    if (!out || !path)
        return ZQSRV_ERR_INVALID_PARAMETER;
    // The file holds a password: only a root-owned file that nobody else can
    // read or change is taken.
    struct stat st;
    const int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        ZQDBG(ZQDBG_FAILURE, "LoadCredentialsFromFile: Can't open %s\n", path);
        return ZQSRV_ERR_GENERAL_FAILURE;
    }
    const bool statOk = ::fstat(fd, &st) == 0;
    ::close(fd);
    // The mode must match exactly, with the set-id and sticky bits included in the comparison:
    // 0400 is refused just as 0640 is.
    if (!statOk || !S_ISREG(st.st_mode) || st.st_uid != 0 || (st.st_mode & 07777) != 0600) {
        ZQDBG(ZQDBG_FAILURE, "LoadCredentialsFromFile: %s must be a root-owned file of mode 0600\n", path);
        return ZQSRV_ERR_ACCESS_DENIED;
    }
    zqsrv::TextFileReader reader;
    if (!reader.Load(path)) {
        ZQDBG(ZQDBG_FAILURE, "LoadCredentialsFromFile: Can't open %s\n", path);
        return ZQSRV_ERR_GENERAL_FAILURE;
    }
    // Happens only once the file has been loaded, so the earlier failures leave the caller's
    // record as it was.
    FreeLoadedCredentials(out);
    out->CredentialType = ZQSRV_CRED_USER_PASSWORD;
    bool encoded = false;
    while (char* line = reader.ReadLine()) {
        while (*line == ' ' || *line == '\t')
            ++line;
        if (!*line || *line == '#' || *line == ';')
            continue;
        char* name = nullptr;
        char* value = nullptr;
        if (!zqsrv::TextFileReader::Split(line, &name, &value, '='))
            continue;
        // The last valid credfmt line decides for the whole file, whether it stands before or
        // after the user and password. An invalid value is logged and leaves the previous choice
        // in force.
        if (strcasecmp(name, "credfmt") == 0) {
            if (strcasecmp(value, "plain") == 0) {
                encoded = false;
                out->CredentialType = ZQSRV_CRED_USER_PASSWORD;
            } else if (strcasecmp(value, "encoded") == 0) {
                encoded = true;
                out->CredentialType = ZQSRV_CRED_USER_PASSWORD_ENCODED;
            } else {
                ZQDBG(ZQDBG_FAILURE, "LoadCredentialsFromFile: Invalid credential format\n");
            }
        } else if (strcasecmp(name, "user") == 0) {
            // A repeated directive replaces the earlier value, so the old copy is released first.
            FreeCredentialDataBuffer(out->pszUserName);
            out->pszUserName = ustrdup(value);
        } else if (strcasecmp(name, "password") == 0) {
            FreeCredentialDataBuffer(out->pszPassword);
            out->pszPassword = ustrdup(value);
        } else {
            ZQDBG(ZQDBG_FAILURE, "LoadCredentialsFromFile: Invalid directive\n");
        }
        SecureZeroMemory(line, std::strlen(line));
    }
    reader.Close();
    // Reached also when there is no credfmt line, because plain is the starting assumption: a
    // usable file has to say credfmt=encoded.
    if (!encoded) {
        ZQDBG(ZQDBG_FAILURE, "LoadCredentialsFromFile: Plain credentials are refused\n");
        FreeLoadedCredentials(out);
        return ZQSRV_ERR_INVALID_DATA;
    }
    if (!out->pszUserName || !out->pszPassword) {
        FreeLoadedCredentials(out);
        return ZQSRV_ERR_INVALID_DATA;
    }
    return 0;
}

// Writes a file in the form LoadCredentialsFromFile reads, with credfmt=encoded whichever of the
// two login types comes in. The loader also insists on root ownership, so a file newly created by
// another user will not load.
ZQSRV_STATUS SaveCredentialsToFile(const ZQSRV_CREDENTIALS* in, const char* path)
{
    if (!in || !path)
        return ZQSRV_ERR_INVALID_PARAMETER;
    if (in->CredentialType != ZQSRV_CRED_USER_PASSWORD && in->CredentialType != ZQSRV_CRED_USER_PASSWORD_ENCODED) {
        ZQDBG(ZQDBG_FAILURE, "SaveCredentialsToFile: Unsupported credential type\n");
        return ZQSRV_ERR_INVALID_DATA;
    }
    std::string text = "# Management processor credentials\ncredfmt=encoded\nuser=";
    // Plain text is encoded on the way out; already encoded text is written as it stands. Missing
    // or empty values become an empty field.
    if (in->CredentialType == ZQSRV_CRED_USER_PASSWORD) {
        char* user = EncodeCredentialData(in->pszUserName);
        char* password = EncodeCredentialData(in->pszPassword);
        text += std::string(user ? user : "") + "\npassword=" + (password ? password : "") + "\n";
        FreeCredentialDataBuffer(user);
        FreeCredentialDataBuffer(password);
    } else {
        text += std::string(in->pszUserName ? in->pszUserName : "") + "\npassword="
            + (in->pszPassword ? in->pszPassword : "") + "\n";
    }
    // Sets a umask that lets the 0600 below through unchanged. The umask belongs to the whole
    // process, so it is put back right after the open.
    const mode_t previous = ::umask(077);
    const int fd = ::open(path, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    ::umask(previous);
    if (fd < 0) {
        ZQDBG(ZQDBG_FAILURE, "SaveCredentialsToFile: Can't create %s\n", path);
        SecureZeroMemory(&text[0], text.size());
        return ZQSRV_ERR_GENERAL_FAILURE;
    }
    // An existing file keeps its mode on truncation: narrow it before writing.
    ::fchmod(fd, 0600);
    // One write must take the whole text: a short count is treated as failure, as is a failing
    // close, which can report a delayed write error. The old contents are already gone by then,
    // because the open truncated the file.
    const ssize_t written = ::write(fd, text.data(), text.size());
    const bool closed = ::close(fd) == 0;
    const bool ok = written == static_cast<ssize_t>(text.size()) && closed;
    SecureZeroMemory(&text[0], text.size());
    if (!ok) {
        ZQDBG(ZQDBG_FAILURE, "SaveCredentialsToFile: Can't write %s\n", path);
        return ZQSRV_ERR_GENERAL_FAILURE;
    }
    ZQDBG(ZQDBG_PROGRESS, "SaveCredentialsToFile: Saved to %s\n", path);
    return 0;
}

namespace {

// One row per command-line switch. `shortCount` tells how many leading names `shortFlag` turns
// off; the remaining names keep working, so a program can claim the short spellings for itself.
struct Switch {
    // Unused slots are null, and findSwitch stops at the first null, so names must be filled from
    // the front.
    const char* names[4];
    unsigned shortFlag;  // disables names[0] (and names[1] where listed in `shortCount`)
    int shortCount;
    int kind;
};

enum Kind { kUser, kPassword, kCert, kKey, kPfx, kNamed, kKeyPassword, kSmartCard, kToken, kCredFile, kCredFmt,
            kEnc, kNoSec };

// Flag 0x0002 turns off both U and P, while 0x0010 turns off CERT and CERTFILE but leaves KELCERT.
// The CREDFMT row has no flag and is always recognised.
const Switch kSwitches[] = {
    {{"U", "USER", "KELUSER", "BMCUSER"}, 0x0002, 1, kUser},
    {{"P", "PW", "KELPW", "BMCPW"}, 0x0002, 1, kPassword},
    {{"CERT", "CERTFILE", "KELCERT", "BMCCERT"}, 0x0010, 2, kCert},
    {{"KEY", "KELKEY", "BMCKEY", nullptr}, 0x0020, 1, kKey},
    {{"PFX", "KELPFX", "BMCPFX", nullptr}, 0x0040, 1, kPfx},
    {{"NC", "NAMEDCERT", nullptr, nullptr}, 0x0080, 1, kNamed},
    {{"KP", "KELKP", "BMCKP", nullptr}, 0x0100, 1, kKeyPassword},
    {{"CAC", "SMARTCARD", nullptr, nullptr}, 0x0200, 1, kSmartCard},
    {{"ST", "AUTHTOKEN", "SESSIONTOKEN", nullptr}, 0x0400, 1, kToken},
    {{"C", "CREDFILE", "KELCRED", "BMCCRED"}, 0x0800, 1, kCredFile},
    {{"CREDFMT", "KELCREDFMT", "BMCCREDFMT", nullptr}, 0, 0, kCredFmt},
    {{"ENC", nullptr, nullptr, nullptr}, 0x1000, 1, kEnc},
    {{"NOSEC", nullptr, nullptr, nullptr}, 0x2000, 1, kNoSec},
};

// The switch an argument names, or null. "USER" and "PW" have flags of their own.
const Switch* findSwitch(const char* name, unsigned flags)
{
    for (const Switch& s : kSwitches) {
        for (int i = 0; i < 4 && s.names[i]; ++i) {
            if (strcasecmp(name, s.names[i]) != 0)
                continue;
            // A name that is turned off ends the search as "not ours", so the parser keeps that
            // argument for the program.
            if (i < s.shortCount && (flags & s.shortFlag))
                return nullptr;
            if (s.kind == kUser && i == 1 && (flags & 0x0004))
                return nullptr;
            if (s.kind == kPassword && i == 1 && (flags & 0x0008))
                return nullptr;
            return &s;
        }
    }
    return nullptr;
}

// Overwrites in place, keeping the length, so the secret no longer shows in the process's argument
// list. Any copy must be taken beforehand.
void maskArgument(char* arg)
{
    for (char* p = arg; *p; ++p)
        *p = 'X';
}

}  // namespace

// Moves credential switches from the command line into `out` and leaves the rest for the program:
// "prog -u bob -p pw status" with flags 0 becomes "prog status" with argc 2. On error the record
// is released and argc and argv keep their values, although arguments masked up to then stay
// masked. Certificate, key and PFX names in `out` point into the original argv strings, which must
// outlive the record.
ZQSRV_STATUS ParseCredentialsOnCmdLine(ZQSRV_CREDENTIALS* out, int* argc, char*** argv, unsigned flags)
{
    if (!out || !argc || !argv || !*argv)
        return ZQSRV_ERR_INVALID_PARAMETER;
    zeroRecord(out);
    std::vector<char*> kept;
    kept.push_back((*argv)[0]);
    bool encoded = false;
    uint32_t type = 0;
    ZQSRV_STATUS status = 0;
    // The first credential switch fixes the type and later ones must agree with it, so a password
    // followed by a token is a conflict. On refusal it sets `status`, which ends the argument
    // loop.
    auto choose = [&](uint32_t wanted) -> bool {
        if (type != 0 && type != wanted && !(type == 5 && wanted == 4)) {
            ZQDBG(ZQDBG_FAILURE, "ParseCredentials: Conflicting credential types\n");
            status = ZQSRV_ERR_CONFLICTING_OPTIONS;
            return false;
        }
        if (type == 0)
            type = wanted;
        return true;
    };
    for (int i = 1; i < *argc && status == 0; ++i) {
        char* arg = (*argv)[i];
        const char* name = nullptr;
        // Flag 0x0001 reserves single-dash arguments for the program, leaving only the double-dash
        // spelling. A lone "-" never counts as a switch.
        if (arg[0] == '-' && arg[1] == '-')
            name = arg + 2;
        else if (arg[0] == '-' && arg[1] != 0 && !(flags & 0x0001))
            name = arg + 1;
        const Switch* s = name ? findSwitch(name, flags) : nullptr;
        if (!s) {
            kept.push_back(arg);
            continue;
        }
        const bool needsValue = s->kind != kSmartCard && s->kind != kEnc && s->kind != kNoSec;
        char* value = nullptr;
        if (needsValue) {
            if (i + 1 >= *argc) {
                ZQDBG(ZQDBG_FAILURE, "ParseCredentials: Missing parameter after %s switch\n", arg);
                status = ZQSRV_ERR_MISSING_PARAMETER;
                break;
            }
            // The next argument is taken whatever it looks like: in "-u -p" the user name is "-p".
            // Advancing `i` also keeps the value out of `kept`.
            value = (*argv)[++i];
        }
        switch (s->kind) {
        case kUser:
        case kPassword:
            if (!choose(encoded ? 5 : 4))
                break;
            type = encoded ? 5 : 4;
            out->CredentialType = type;
            if (s->kind == kUser) {
                FreeCredentialDataBuffer(out->pszUserName);
                out->pszUserName = ustrdup(value);
                ZQDBG(ZQDBG_DETAIL, "ParseCredentials: User name = %s\n", value);
            } else {
                FreeCredentialDataBuffer(out->pszPassword);
                out->pszPassword = ustrdup(value);
                ZQDBG(ZQDBG_DETAIL, "ParseCredentials: User password = (hidden)\n");
            }
            // Masked only after ustrdup has made the record's own copy. User names are masked as
            // well as passwords.
            maskArgument(value);
            break;
        case kCert:
        case kKey:
        case kPfx:
        case kNamed:
        case kKeyPassword:
            if (!choose(6))
                break;
            out->CredentialType = 6;
            if (s->kind == kCert) {
                // Kept as a pointer into argv, so these file names are not masked: the later
                // import would otherwise look for a file named "XXXX".
                out->pszCertificateFile = value;
                ZQDBG(ZQDBG_DETAIL, "ParseCredentials: Certificate file = %s\n", value);
            } else if (s->kind == kKey) {
                out->pszPrivateKeyFile = value;
                ZQDBG(ZQDBG_DETAIL, "ParseCredentials: Private Key file = %s\n", value);
            } else if (s->kind == kPfx) {
                out->pszPfxFile = value;
                ZQDBG(ZQDBG_DETAIL, "ParseCredentials: PFX file = %s\n", value);
            } else if (s->kind == kNamed) {
                out->pszCertificateName = value;
                ZQDBG(ZQDBG_DETAIL, "ParseCredentials: Named certificate = %s\n", value);
            } else {
                if (out->KeyPasswordEncoded & kKeyPasswordOwned)
                    FreeCredentialDataBuffer(out->pszKeyPassword);
                out->pszKeyPassword = ustrdup(value);
                // Bit 0 records that the password was given in encoded form, bit 1 that the record
                // owns this copy. Without bit 1 FreeLoadedCredentials would not release it.
                out->KeyPasswordEncoded = (encoded ? 1u : 0u) | kKeyPasswordOwned;
                maskArgument(value);
                ZQDBG(ZQDBG_DETAIL, "ParseCredentials: Key password = (hidden)\n");
            }
            break;
        case kSmartCard:
            if (choose(7)) {
                out->CredentialType = 7;
                ZQDBG(ZQDBG_DETAIL, "ParseCredentials: Use Smart Card\n");
            }
            break;
        case kToken:
            if (!choose(9))
                break;
            // A token of exactly kZqsrvTokenMax characters is accepted, so szSessionToken needs
            // room for one byte more to hold the NUL.
            if (std::strlen(value) > kZqsrvTokenMax) {
                ZQDBG(ZQDBG_FAILURE, "ParseCredentials: Token is too large\n");
                status = ZQSRV_ERR_INVALID_PARAMETER;
                break;
            }
            out->CredentialType = 9;
            std::strcpy(out->szSessionToken, value);
            out->TokenLength = static_cast<uint32_t>(std::strlen(value));
            maskArgument(value);
            ZQDBG(ZQDBG_DETAIL, "ParseCredentials: Token = (hidden)\n");
            break;
        case kCredFile: {
            ZQDBG(ZQDBG_DETAIL, "ParseCredentials: Credential file = %s\n", value);
            // A credential file replaces whatever earlier switches put in the record instead of
            // merging with it.
            FreeLoadedCredentials(out);
            const ZQSRV_STATUS st = LoadCredentialsFromFile(out, value);
            if (st != 0) {
                ZQDBG(ZQDBG_FAILURE, "ParseCredentials: Failed to load credentials\n");
                status = st;
                break;
            }
            type = out->CredentialType;
            break;
        }
        case kCredFmt:
        case kEnc: {
            // The ENC switch takes no value, so `value` is null for it; testing the kind first
            // keeps strcasecmp from seeing that null.
            const bool toEncoded = s->kind == kEnc || strcasecmp(value, "encoded") == 0;
            if (s->kind == kCredFmt && !toEncoded && strcasecmp(value, "plain") != 0) {
                ZQDBG(ZQDBG_FAILURE, "ParseCredentials: Invalid credential format: %s\n", value);
                status = ZQSRV_ERR_INVALID_PARAMETER;
                break;
            }
            // The format may move from plain to encoded but not back, since values already read
            // were recorded as encoded.
            if (!toEncoded && encoded) {
                status = ZQSRV_ERR_CONFLICTING_OPTIONS;
                break;
            }
            if (toEncoded) {
                encoded = true;
                // Applies the format to values read earlier too, so "-u x -p y -enc" gives the
                // same type as "-enc -u x -p y".
                if (type == 4) {
                    type = 5;
                    out->CredentialType = 5;
                } else if (type == 6) {
                    out->KeyPasswordEncoded |= 1u;
                }
            }
            ZQDBG(ZQDBG_DETAIL, "ParseCredentials: Credential format = %s\n", toEncoded ? "encoded" : "plain");
            break;
        }
        case kNoSec:
            if (type != 0 && type != 1) {
                ZQDBG(ZQDBG_FAILURE, "ParseCredentials: Conflicting credential types\n");
                status = ZQSRV_ERR_CONFLICTING_OPTIONS;
                break;
            }
            type = 1;
            out->CredentialType = 1;
            ZQDBG(ZQDBG_DETAIL, "ParseCredentials: Credentials disabled\n");
            break;
        }
    }
    // Certificate options can come in any order, so their combination is judged only after the
    // last argument. A PFX file, a named certificate and a certificate/key pair exclude each
    // other, and a certificate file needs its key file.
    if (status == 0 && type == 6) {
        const bool pfx = out->pszPfxFile != nullptr;
        const bool named = out->pszCertificateName != nullptr;
        const bool files = out->pszCertificateFile || out->pszPrivateKeyFile;
        if ((pfx && (files || named)) || (named && files)) {
            ZQDBG(ZQDBG_FAILURE, "ParseCredentials: Conflicting certificate options\n");
            status = ZQSRV_ERR_CONFLICTING_OPTIONS;
        } else if (out->pszCertificateFile && !out->pszPrivateKeyFile) {
            ZQDBG(ZQDBG_FAILURE, "ParseCredentials: Private key is required for certificate\n");
            status = ZQSRV_ERR_CONFLICTING_OPTIONS;
        }
    }
    if (status != 0) {
        FreeLoadedCredentials(out);
        return status;
    }
    // The shortened list is a new umalloc block, but its entries are the original argument
    // strings. The extra slot holds the closing null that argv arrays carry by convention.
    char** list = static_cast<char**>(umalloc(sizeof(char*) * (kept.size() + 1)));
    for (size_t i = 0; i < kept.size(); ++i)
        list[i] = kept[i];
    list[kept.size()] = nullptr;
    *argc = static_cast<int>(kept.size());
    *argv = list;
    return 0;
}
