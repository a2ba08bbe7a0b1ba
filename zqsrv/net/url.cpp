/*
 * Splits URL text into the public fields of URL and joins them again, as a whole URL or as the
 * path and query for a request line. Parse walks the text from left to right: one position moves
 * past the scheme, user info, host, port, path, query and fragment, and each part begins where the
 * one before it stopped. Missing parts stay empty, or 0 for the port, and ToString leaves them
 * out. Percent-encoding is a separate step that neither Parse nor ToString applies.
 */
#include "zqsrv/net/url.h"

#include <cctype>
#include <cstring>

namespace zqsrv {

namespace {

const char kReserved[] = "!*'();:@&=+$,/?%#[]";

bool needsEscape(unsigned char c)
{
    // The first test also catches NUL, which strchr would otherwise find as the terminator of
    // kReserved. '%' is in the set, so text encoded twice turns "%20" into "%2520".
    return c < '!' || c >= 0x80 || std::strchr(kReserved, c) != nullptr;
}

// Position of the first of `set` at or after `from`, or npos.
size_t firstOf(const std::string& s, const char* set, size_t from)
{
    return s.find_first_of(set, from);
}

}  // namespace

void URL::clear()
{
    Scheme.clear();
    UserName.clear();
    Password.clear();
    Host.clear();
    Port = 0;
    Path.clear();
    Query.clear();
    Fragment.clear();
}

bool URL::Parse(const char* text)
{
    // Clearing first keeps parts of an earlier URL out of the result. After a false return, parts
    // read before the failure stay filled in.
    clear();
    if (!text)
        return false;
    const std::string s(text);
    size_t at = 0;

    size_t mark = firstOf(s, ":/?#", 0);
    if (mark != std::string::npos && s[mark] == ':') {
        if (mark == 0)
            return false;
        // A colon followed by digits is a host's port, not a scheme.
        if (mark + 1 == s.size() || !std::isdigit(static_cast<unsigned char>(s[mark + 1]))) {
            Scheme = s.substr(0, mark);
            at = mark + 1;
        }
    }

    if (s.compare(at, 2, "//") == 0) {
        at += 2;
        size_t end = firstOf(s, "@/?#", at);
        if (end != std::string::npos && s[end] == '@') {
            // Cannot be npos, as the '@' at end is in the set. The first colon splits, so
            // "//a:b:c@h" gives user "a" and password "b:c".
            size_t colon = firstOf(s, ":@", at);
            UserName = s.substr(at, colon - at);
            if (s[colon] == ':')
                Password = s.substr(colon + 1, end - colon - 1);
            at = end + 1;
        }
    }

    size_t hostEnd = firstOf(s, ":/?#", at);
    if (hostEnd == std::string::npos)
        hostEnd = s.size();
    Host = s.substr(at, hostEnd - at);
    at = hostEnd;

    if (at < s.size() && s[at] == ':') {
        ++at;
        size_t portEnd = firstOf(s, "/?#", at);
        if (portEnd == std::string::npos)
            portEnd = s.size();
        const std::string digits = s.substr(at, portEnd - at);
        // Five digits at most keep value at or below 99999, so the sum cannot overflow before the
        // range check. "host:" with nothing after the colon fails here.
        if (digits.empty() || digits.size() > 5)
            return false;
        long value = 0;
        for (char c : digits) {
            if (!std::isdigit(static_cast<unsigned char>(c)))
                return false;
            value = value * 10 + (c - '0');
        }
        // Port 0 is refused because a Port of 0 stands for "none given".
        if (value < 1 || value > 65535)
            return false;
        Port = static_cast<int>(value);
        at = portEnd;
    }

    size_t pathEnd = firstOf(s, "?#", at);
    if (pathEnd == std::string::npos)
        pathEnd = s.size();
    Path = s.substr(at, pathEnd - at);
    at = pathEnd;
    if (at < s.size() && s[at] == '?') {
        size_t queryEnd = s.find('#', at);
        if (queryEnd == std::string::npos)
            queryEnd = s.size();
        Query = s.substr(at, queryEnd - at);
        at = queryEnd;
    }
    if (at < s.size())
        Fragment = s.substr(at);
    return true;
}

std::string URL::ToString() const
{
    std::string out;
    // A scheme or query alone gives an empty string.
    if (Host.empty() && Path.empty() && Fragment.empty())
        return out;
    if (!Scheme.empty())
        out += Scheme + ":";
    if (!Scheme.empty() || !Host.empty())
        out += "//";
    if (!Host.empty()) {
        // User info is written only in front of a host, and a password only after a user name.
        if (!UserName.empty()) {
            out += UserName;
            if (!Password.empty())
                out += ":" + Password;
            out += "@";
        }
        out += Host;
        if (Port != 0)
            out += ":" + std::to_string(Port);
    }
    out += Path;
    // Parse keeps the "?" while a caller may set Query without it; both forms come out with a
    // single one.
    if (!Query.empty())
        out += (Query[0] == '?' ? "" : "?") + Query;
    if (!Fragment.empty())
        out += (Fragment[0] == '#' ? "" : "#") + Fragment;
    return out;
}

std::string URL::GetRequestPath() const
{
    // A request line needs a path, so a URL that is just a host asks for "/".
    if (Path.empty())
        return "/";
    std::string out = Path;
    if (!Query.empty())
        out += (Query[0] == '?' ? "" : "?") + Query;
    return out;
}

std::string URL::Encode(const char* text)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    if (!text)
        return out;
    // Read as unsigned, a byte such as 0xC3 stays positive and gives table indexes 12 and 3, hence
    // "%C3".
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p) {
        if (needsEscape(*p)) {
            out += '%';
            out += hex[*p >> 4];
            out += hex[*p & 0x0F];
        } else {
            out += static_cast<char>(*p);
        }
    }
    return out;
}

bool URL::NeedsEncoding(const char* text)
{
    if (!text)
        return false;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text); *p; ++p)
        if (needsEscape(*p))
            return true;
    return false;
}

std::string URL::Decode(const char* text)
{
    return text ? std::string(text) : std::string();
}

// Looks at the characters alone: digits and dots, with at least one dot, so "10" is refused and a
// host name fails at its first letter.
bool IsNumericIPv4Address(const char* text)
{
    if (!text || !*text)
        return false;
    bool dot = false;
    for (const char* p = text; *p; ++p) {
        if (*p == '.')
            dot = true;
        else if (!std::isdigit(static_cast<unsigned char>(*p)))
            return false;
    }
    return dot;
}

bool IsNumericIPv6Address(const char* text)
{
    if (!text || !*text)
        return false;
    bool colon = false;
    for (const char* p = text; *p; ++p) {
        // Brackets and a '%' zone mark are let through, so "[fe80::1%2]" passes; "cafe" is all hex
        // digits but has no colon and fails.
        if (*p == ':')
            colon = true;
        else if (!std::isxdigit(static_cast<unsigned char>(*p)) && *p != '%' && *p != '[' && *p != ']')
            return false;
    }
    return colon;
}

bool IsNumericIPAddress(const char* text)
{
    return IsNumericIPv4Address(text) || IsNumericIPv6Address(text);
}

}  // namespace zqsrv
