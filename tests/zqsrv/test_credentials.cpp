// The credentials record: normalisation, the credential encoding, the
// credentials file and the command-line switches.
#include "tests/support/sandbox.h"

#include "zqsrv/crypto/crypto.h"
#include "zqsrv/crypto/pubkey.h"
#include "zqsrv/security/chifsec.h"
#include "zqsrv/security/credentials.h"

#include <QFile>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

// The path is returned as encoded bytes because the credential fields take char*. A caller that
// keeps constData() must keep the array alive as long.
QByteArray certPath(const char* name)
{
    return QFile::encodeName(oxutest::Sandbox::binaryDir() + QStringLiteral("/sim/kelsim/testcerts/")
                             + QLatin1String(name));
}

std::string decoded(const char* encoded)
{
    // A refused text becomes "(null)", so that success and refusal can be compared as strings. The
    // result is copied before the buffer is released, and releasing null is allowed.
    char* plain = DecodeCredentialData(encoded);
    std::string out = plain ? plain : "(null)";
    FreeCredentialDataBuffer(plain);
    return out;
}

TEST(CredentialEncodingTest, RoundTripsAndRejectsChangedText)
{
    // Empty and null text both encode to null, so an encoded record cannot tell an empty password
    // from an absent one.
    EXPECT_EQ(nullptr, EncodeCredentialData(""));
    EXPECT_EQ(nullptr, EncodeCredentialData(nullptr));
    char* one = EncodeCredentialData("x");
    ASSERT_NE(nullptr, one);
    // Twelve base64 characters stand for at least seven bytes, so even a single letter is stored
    // with several further bytes around it.
    EXPECT_EQ(12u, std::strlen(one));
    EXPECT_EQ("x", decoded(one));
    FreeCredentialDataBuffer(one);

    char* a = EncodeCredentialData("s3cret-pass");
    char* b = EncodeCredentialData("s3cret-pass");
    ASSERT_NE(nullptr, a);
    ASSERT_NE(nullptr, b);
    EXPECT_STRNE(a, b);  // random mask bytes
    EXPECT_EQ("s3cret-pass", decoded(a));
    EXPECT_EQ("s3cret-pass", decoded(b));
    EXPECT_EQ(nullptr, std::strstr(a, "s3cret"));

    std::string changed = a;
    // Choosing between two letters makes sure that the character really changes, whatever the
    // random encoding produced. The decoder must notice this single change and return null, not a
    // damaged text.
    changed[2] = changed[2] == 'A' ? 'B' : 'A';
    // "AAAA" is well-formed base64 for three bytes and is refused all the same, so the decoder
    // checks more than the alphabet. The pointer into changed stays valid because the string is
    // not modified again.
    const char* broken[] = {changed.c_str(), "not base64 !!", "AAAA", ""};
    for (const char* text : broken) {
        SCOPED_TRACE(text);
        EXPECT_EQ("(null)", decoded(text));
    }
    EXPECT_EQ(nullptr, DecodeCredentialData(nullptr));
    FreeCredentialDataBuffer(a);
    FreeCredentialDataBuffer(b);
    FreeCredentialDataBuffer(nullptr);
}

TEST(ProcessCredentialsTest, NormalisesEachForm)
{
    struct Case {
        uint32_t type;
        const char* user;
        const char* password;
        int status;
        uint32_t outType;
    };
    // Type 4 comes out as 5, its encoded form, and type 0 as 1. An empty password is accepted but
    // a null one gives -2. Types 2 and 3 fail with -4 yet keep their number in the result, while 7
    // fails with -4 and leaves 0.
    const Case cases[] = {
        {0, nullptr, nullptr, 0, 1},  {1, nullptr, nullptr, 0, 1},   {2, nullptr, nullptr, -4, 2},
        {3, nullptr, nullptr, -4, 3}, {4, "admin", "", 0, 5},        {4, "admin", nullptr, -2, 0},
        {4, nullptr, "pw", -2, 0},    {7, nullptr, nullptr, -4, 0},  {10, nullptr, nullptr, -2, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        ZQSRV_CREDENTIALS in, out;
        in.CredentialType = c.type;
        in.pszUserName = const_cast<char*>(c.user);
        in.pszPassword = const_cast<char*>(c.password);
        EXPECT_EQ(c.status, ProcessCredentials(&in, &out));
        EXPECT_EQ(c.outType, out.CredentialType);
        if (c.type == 4 && c.status == 0) {
            EXPECT_EQ("admin", decoded(out.pszUserName));
            EXPECT_EQ(nullptr, out.pszPassword);  // an empty text encodes to null
        }
        // The release is called after failures too and must cope with a record that was never
        // filled. It sets the type back to 0.
        FreeLoadedCredentials(&out);
        EXPECT_EQ(0u, out.CredentialType);
    }
    ZQSRV_CREDENTIALS token;
    token.CredentialType = 9;
    // The token sits in an array inside the record, not behind a pointer, and comes through as
    // plain text, unlike the user name of type 4.
    std::strcpy(token.szSessionToken, "tok");
    ZQSRV_CREDENTIALS out;
    EXPECT_EQ(0, ProcessCredentials(&token, &out));
    EXPECT_STREQ("tok", out.szSessionToken);
}

TEST(ProcessCredentialsTest, CertificateSources)
{
    ASSERT_EQ(0, zqsrv::crypto::Initialize());
    // The table below keeps pointers into these arrays, so they have to be named variables that
    // outlive the loop.
    const QByteArray pfx = certPath("client.pfx"), pem = certPath("client.pem"), key = certPath("client.key");
    const QByteArray missing = certPath("absent.pem");
    struct Case {
        const char* what;
        const char* pfxFile;
        const char* certFile;
        const char* keyFile;
        const char* password;
        int status;
    };
    // The first row names absent certificate and key files beside a good PFX; its success shows
    // that the PFX takes precedence and the files do not matter. A missing file and a wrong
    // password both give -8, while giving no source at all gives -2.
    const Case cases[] = {
        {"pfx wins over files", pfx.constData(), missing.constData(), missing.constData(), "pfx-secret", 0},
        {"files", nullptr, pem.constData(), key.constData(), nullptr, 0},
        {"missing file", nullptr, missing.constData(), key.constData(), nullptr, -8},
        {"wrong pfx password", pfx.constData(), nullptr, nullptr, "nope", -8},
        {"nothing given", nullptr, nullptr, nullptr, nullptr, -2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ZQSRV_CREDENTIALS in, out;
        in.CredentialType = ZQSRV_CRED_CERTIFICATE;
        in.pszPfxFile = const_cast<char*>(c.pfxFile);
        in.pszCertificateFile = const_cast<char*>(c.certFile);
        in.pszPrivateKeyFile = const_cast<char*>(c.keyFile);
        in.pszKeyPassword = const_cast<char*>(c.password);
        EXPECT_EQ(c.status, ProcessCredentials(&in, &out));
        if (c.status == 0) {
            // A certificate source is turned into a loaded key context. NotOwned is 0 because the
            // record made the context itself, so FreeLoadedCredentials has to release it.
            ASSERT_EQ(ZQSRV_CRED_PUBLIC_KEY, out.CredentialType);
            EXPECT_EQ(0u, out.NotOwned);
            EXPECT_TRUE((*out.pPublicKeyContext)->HasPrivateKey());
        } else {
            EXPECT_EQ(0u, out.CredentialType);
        }
        FreeLoadedCredentials(&out);
    }
    // Here the context belongs to the caller. The result marks it with NotOwned 1, and the release
    // must leave it alone, or the last check would touch a destroyed object.
    zqsrv::crypto::PublicKeyContext mine;
    ZQSRV_CREDENTIALS in, out;
    in.CredentialType = ZQSRV_CRED_PUBLIC_KEY;
    in.pPublicKeyContext = &mine;
    EXPECT_EQ(0, ProcessCredentials(&in, &out));
    EXPECT_EQ(1u, out.NotOwned);
    FreeLoadedCredentials(&out);  // the caller's context stays
    EXPECT_FALSE(mine->HasCertificate());
}

class CredentialsFileTest : public oxutest::SandboxTest {
protected:
    // The mode is set by chmod after the file is closed, so the umask cannot alter it and a test
    // gets exactly the permissions it asks for.
    QByteArray write(const char* name, const std::string& text, mode_t mode)
    {
        const QByteArray path = QFile::encodeName(sandbox->path(QLatin1String(name)));
        QFile f(QString::fromLocal8Bit(path));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(text.data(), static_cast<qint64>(text.size()));
        f.close();
        ::chmod(path.constData(), mode);
        return path;
    }
};

TEST_F(CredentialsFileTest, SavedFileLoadsBack)
{
    ZQSRV_CREDENTIALS plain;
    plain.CredentialType = ZQSRV_CRED_USER_PASSWORD;
    plain.pszUserName = const_cast<char*>("admin");
    plain.pszPassword = const_cast<char*>("s3cret-pass");
    const QByteArray path = QFile::encodeName(sandbox->path(QStringLiteral("creds")));
    ASSERT_EQ(0, SaveCredentialsToFile(&plain, path.constData()));
    struct stat st;
    ASSERT_EQ(0, ::stat(path.constData(), &st));
    // The mask 07777 drops the file type bits and keeps the permissions with the setuid, setgid
    // and sticky bits. Anything looser matters, since loading refuses a file with mode 0644.
    EXPECT_EQ(0600u, st.st_mode & 07777);
    QFile f(QString::fromLocal8Bit(path));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QByteArray text = f.readAll();
    // The first lines are compared literally: changing the header or the order of the keys in the
    // writer breaks this check.
    EXPECT_TRUE(text.startsWith("# Management processor credentials\ncredfmt=encoded\nuser="));
    EXPECT_FALSE(text.contains("s3cret"));

    ZQSRV_CREDENTIALS loaded;
    // Loading does not decode: the record comes back as the encoded type, and its texts must go
    // through DecodeCredentialData to be read.
    ASSERT_EQ(0, LoadCredentialsFromFile(&loaded, path.constData()));
    EXPECT_EQ(ZQSRV_CRED_USER_PASSWORD_ENCODED, loaded.CredentialType);
    EXPECT_EQ("admin", decoded(loaded.pszUserName));
    EXPECT_EQ("s3cret-pass", decoded(loaded.pszPassword));
    FreeLoadedCredentials(&loaded);

    // A session token cannot be saved. ChifSaveCredentialsToFile reports errno values, and EPROTO
    // is what TranslateErrorCode gives for -15 and -16.
    ZQSRV_CREDENTIALS token;
    token.CredentialType = 9;
    EXPECT_EQ(EPROTO, ChifSaveCredentialsToFile(&token, path.constData()));
}

TEST_F(CredentialsFileTest, LoadRefusesPlainFormatAndLooseFiles)
{
    char* user = EncodeCredentialData("admin");
    char* password = EncodeCredentialData("pw");
    // The text gathers what the parser must put up with: an indented comment, a semicolon comment,
    // an empty line, a key in capitals, spaces around the equals sign, an unknown key and a line
    // with no separator. The first row expects all of it to load.
    const std::string encoded = std::string("  # comment\n; another\n\nCREDFMT = encoded\nuser=") + user
        + "\npassword = " + password + "\nnonsense=1\nno separator\n";
    struct Case {
        const char* what;
        std::string text;
        mode_t mode;
        int status;
    };
    // The second row has the same good text as the first, so its refusal comes from the file mode
    // alone. A file without a credfmt line counts as plain and is refused like one that says so.
    const Case cases[] = {
        {"encoded, 0600", encoded, 0600, 0},
        {"readable by others", encoded, 0644, ZQSRV_ERR_ACCESS_DENIED},
        {"plain format", "credfmt=plain\nuser=admin\npassword=pw\n", 0600, ZQSRV_ERR_INVALID_DATA},
        {"no format line (plain)", "user=admin\npassword=pw\n", 0600, ZQSRV_ERR_INVALID_DATA},
        {"no password", std::string("credfmt=encoded\nuser=") + user + "\n", 0600, ZQSRV_ERR_INVALID_DATA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // All rows share one file name. Opening it for writing truncates the old text, and both
        // modes used leave it writable for the owner, so the next row can replace it.
        const QByteArray path = write("file", c.text, c.mode);
        ZQSRV_CREDENTIALS out;
        EXPECT_EQ(c.status, LoadCredentialsFromFile(&out, path.constData()));
        if (c.status == 0) {
            EXPECT_EQ("admin", decoded(out.pszUserName));
            EXPECT_EQ("pw", decoded(out.pszPassword));
        } else {
            // A failed load must leave no user name behind, not even in the last row, where the
            // file does contain one.
            EXPECT_EQ(nullptr, out.pszUserName);
        }
        FreeLoadedCredentials(&out);
    }
    ZQSRV_CREDENTIALS out;
    // A file that does not exist gives the general failure, distinct from the access error for
    // loose permissions.
    EXPECT_EQ(ZQSRV_ERR_GENERAL_FAILURE,
              LoadCredentialsFromFile(&out, QFile::encodeName(sandbox->path(QStringLiteral("absent"))).constData()));
    FreeCredentialDataBuffer(user);
    FreeCredentialDataBuffer(password);
}

TEST(ParseCredentialsTest, TakesTheSwitchesOutOfTheArgumentList)
{
    // The arguments are writable arrays because the parser overwrites the values in place; string
    // literals would not allow that.
    char a0[] = "prog", a1[] = "--user", a2[] = "admin", a3[] = "-p", a4[] = "pw12", a5[] = "other";
    char* args[] = {a0, a1, a2, a3, a4, a5, nullptr};
    int argc = 6;
    char** argv = args;
    ZQSRV_CREDENTIALS out;
    ASSERT_EQ(0, ParseCredentialsOnCmdLine(&out, &argc, &argv, 0));
    // Two switches with their values are taken out of six arguments, which leaves the program name
    // and "other" in their old order.
    ASSERT_EQ(2, argc);
    EXPECT_STREQ("prog", argv[0]);
    EXPECT_STREQ("other", argv[1]);
    EXPECT_EQ(ZQSRV_CRED_USER_PASSWORD, out.CredentialType);
    EXPECT_STREQ("admin", out.pszUserName);
    EXPECT_STREQ("pw12", out.pszPassword);
    // Each value is overwritten with as many X as it had characters, five and four here. The
    // record still holds the real texts, so it must have its own copies.
    EXPECT_STREQ("XXXXX", a2);
    EXPECT_STREQ("XXXX", a4);
    FreeLoadedCredentials(&out);
    // The parser has put a newly allocated list in place of the array on the stack, and the caller
    // has to free it.
    std::free(argv);

    struct Case {
        std::vector<std::string> args;
        int status;
    };
    // A certificate without its key counts as a conflict, not as a missing parameter, and so does
    // naming two kinds of credentials at once. The --enc switch contradicts a plain credfmt.
    const Case cases[] = {
        {{"prog", "--user"}, ZQSRV_ERR_MISSING_PARAMETER},
        {{"prog", "--cert", "c.pem"}, ZQSRV_ERR_CONFLICTING_OPTIONS},
        {{"prog", "--pfx", "a.pfx", "--cert", "c.pem", "--key", "k.pem"}, ZQSRV_ERR_CONFLICTING_OPTIONS},
        {{"prog", "--user", "u", "--cert", "c.pem"}, ZQSRV_ERR_CONFLICTING_OPTIONS},
        {{"prog", "--enc", "--credfmt", "plain"}, ZQSRV_ERR_CONFLICTING_OPTIONS},
        {{"prog", "--credfmt", "other"}, ZQSRV_ERR_INVALID_PARAMETER},
        {{"prog", "--st", std::string(97, 't')}, ZQSRV_ERR_INVALID_PARAMETER},
        {{"prog", "--nosec"}, 0},
        {{"prog", "--cert", "c.pem", "--key", "k.pem", "--kp", "secret"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        // The parser may write into the arguments, so it gets a copy of the row. The loop takes
        // references, because pointers into loop copies would dangle, and both vectors must last
        // until the parse is done.
        std::vector<std::string> storage = c.args;
        std::vector<char*> list;
        for (std::string& s : storage)
            list.push_back(&s[0]);
        list.push_back(nullptr);
        int n = static_cast<int>(storage.size());
        char** v = list.data();
        ZQSRV_CREDENTIALS r;
        EXPECT_EQ(c.status, ParseCredentialsOnCmdLine(&r, &n, &v, 0));
        // If the list was not replaced, v still points into the vector's own memory, which must
        // not be passed to free.
        if (c.status == 0 && v != list.data())
            std::free(v);
        FreeLoadedCredentials(&r);
    }
}

TEST(TranslateErrorCodeTest, MapsLibraryStatuses)
{
    // Several library codes fall together in one errno value, for example -2 and -14 in EINVAL, so
    // the mapping cannot be reversed.
    const int table[][2] = {{0, 0},       {-2, EINVAL}, {-14, EINVAL},     {-15, EPROTO}, {-16, EPROTO},
                            {-4, EOPNOTSUPP}, {-31, EILSEQ}, {-8, EACCES}, {-3, EIO},     {-1, EIO}};
    for (const auto& row : table)
        EXPECT_EQ(row[1], TranslateErrorCode(row[0])) << row[0];
    // A null record is reported directly as an errno value, in line with the other Chif calls.
    EXPECT_EQ(EINVAL, ChifUseCredentials(nullptr));
}

}  // namespace
