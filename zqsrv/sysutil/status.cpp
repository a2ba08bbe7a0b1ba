/*
 * Maps status codes, which are zero or negative, to fixed English messages. The position in the
 * table is the code itself, so a new message belongs at the end; inserting one earlier would shift
 * the text of the codes after it.
 */
#include "zqsrv/sysutil/status.h"

namespace {

// Indexed by the negated code.
const char* const kMessages[] = {
    "No error.",
    "General failure.",
    "Invalid parameter.",
    "Invalid data format.",
    "Request is not supported.",
    "Driver is not installed.",
    "Server name is invalid.",
    "Can't connect to remote server.",
    "Access denied.",
    "Must use certificate credentials.",
    "Must use Smart Card credentials.",
    "Not connected.",
    "HTTP server returned error status.",
    "I/O error.",
    "Missing parameter.",
    "Conflicting options were specified.",
    "Invalid data.",
    "Invalid size.",
    "Buffer too small.",
    "Invalid algorithm.",
    "Invalid operation.",
    "Incorrect GCM tag.",
    "Incorrect signature.",
    "Incorrect password.",
    "Public and private keys doesn't match.",
    "Self-signed certificates can't be validated.",
    "Default certificates can't be validated.",
    "Can't validate certificate CA chain.",
    "Certificate has expired.",
    "Certificate has been revoked.",
    "Operation timed out.",
    "Canceled by user.",
    "Private key isn't available.",
    "Not found.",
    "End of file.",
};

constexpr int kCount = static_cast<int>(sizeof(kMessages) / sizeof(kMessages[0]));

}  // namespace

// Code -8 gives "Access denied." and -34, the last, "End of file."; positive codes and those from
// -35 down give "UNKNOWN". The range test precedes the negation, so INT_MIN is never negated.
const char* ZQSRV_GetMessage(int status)
{
    if (status > 0 || status <= -kCount)
        return "UNKNOWN";
    return kMessages[-status];
}
