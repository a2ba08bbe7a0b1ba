// The credentials record of every login of the host library, its
// normalisation into a library-owned copy, the reversible credential encoding
// (which keeps user names and passwords out of plain sight in memory; it is
// not a cipher), and the credentials file and command-line helpers.
#pragma once

#include "zqsrv/sysutil/status.h"

#include <cstddef>
#include <cstdint>

namespace zqsrv {
namespace crypto {
class PublicKeyContext;
}
}  // namespace zqsrv

enum : uint32_t {
    ZQSRV_CRED_DEFAULT = 0,
    ZQSRV_CRED_NONE = 1,
    ZQSRV_CRED_SYSTEM_SERVICE = 2,
    ZQSRV_CRED_STORED = 3,
    ZQSRV_CRED_USER_PASSWORD = 4,
    ZQSRV_CRED_USER_PASSWORD_ENCODED = 5,
    ZQSRV_CRED_CERTIFICATE = 6,
    ZQSRV_CRED_SMART_CARD = 7,
    ZQSRV_CRED_PUBLIC_KEY = 8,
    ZQSRV_CRED_SESSION_TOKEN = 9,
};

constexpr size_t kZqsrvTokenMax = 96;

struct ZQSRV_CREDENTIALS {
    uint32_t CredentialType;
    uint32_t TokenLength;
    union {
        struct {
            char* pszUserName;
            char* pszPassword;
        };
        struct {
            char* pszCertificateName;
            char* pszPfxFile;
            char* pszCertificateFile;
            char* pszPrivateKeyFile;
            char* pszKeyPassword;
            uint32_t KeyPasswordEncoded;
            const void* pPfxData;
            size_t PfxDataLength;
            const void* pCertificateData;
            size_t CertificateDataLength;
            const void* pPrivateKeyData;
            size_t PrivateKeyDataLength;
        };
        struct {
            zqsrv::crypto::PublicKeyContext* pPublicKeyContext;
            uint32_t NotOwned;
        };
        char szSessionToken[kZqsrvTokenMax + 1];
    };

    ZQSRV_CREDENTIALS();
};

ZQSRV_STATUS ProcessCredentials(const ZQSRV_CREDENTIALS* in, ZQSRV_CREDENTIALS* out);
void FreeLoadedCredentials(ZQSRV_CREDENTIALS* credentials);

char* EncodeCredentialData(const char* text);
char* DecodeCredentialData(const char* encoded);
void FreeCredentialDataBuffer(char* text);
int RandomByte();

// Reads "user", "password" and "credfmt" directives. Only the encoded format
// is taken, from a regular file owned by root with mode 0600.
ZQSRV_STATUS LoadCredentialsFromFile(ZQSRV_CREDENTIALS* out, const char* path);
ZQSRV_STATUS SaveCredentialsToFile(const ZQSRV_CREDENTIALS* in, const char* path);
ZQSRV_STATUS ParseCredentialsOnCmdLine(ZQSRV_CREDENTIALS* out, int* argc, char*** argv, unsigned flags);
