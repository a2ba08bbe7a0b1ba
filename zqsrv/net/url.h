// URLs of the network transport: parsing into parts, rebuilding, and the
// percent-encoding of reserved bytes.
#pragma once

#include <string>

namespace zqsrv {

class URL {
public:
    std::string Scheme;
    std::string UserName;
    std::string Password;
    std::string Host;
    int Port = 0;  // 0: none given
    std::string Path;
    std::string Query;     // with its leading "?" when parsed
    std::string Fragment;  // with its leading "#" when parsed

    bool Parse(const char* text);
    std::string ToString() const;
    std::string GetRequestPath() const;
    void clear();

    static std::string Encode(const char* text);
    static bool NeedsEncoding(const char* text);
    static std::string Decode(const char* text);
};

bool IsNumericIPv4Address(const char* text);
bool IsNumericIPv6Address(const char* text);
bool IsNumericIPAddress(const char* text);

}  // namespace zqsrv
