/*
 * Keeps HTTP headers as an ordered list of name and value pairs in which a name may occur more
 * than once. New lines enter through append, which strips leading white space; AddHeader first
 * decides whether a name already present is kept, replaced or repeated. Names compare without
 * regard to case, and lookups return the first match.
 */
#include "zqsrv/net/httpmessage.h"

#include <cstring>
#include <strings.h>
#include <tuple>
#include <utility>

namespace {

bool sameName(const std::string& a, const std::string& b)
{
    // The size test comes first because strncasecmp stops after a.size() characters and would take
    // "Via" for "Viable".
    return a.size() == b.size() && strncasecmp(a.c_str(), b.c_str(), a.size()) == 0;
}

// Where `s` starts once the leading characters of `set` are dropped; each
// header is copied once, from there.
size_t leading(const std::string& s, const char* set)
{
    const size_t at = s.find_first_not_of(set);
    // A string made up only of characters from the set gives its own size, so the copy made from
    // there is empty.
    return at == std::string::npos ? s.size() : at;
}

const char kWhite[] = " \t\n\v\f\r";

}  // namespace

namespace zqsrv {

void HttpHeaders::append(const std::string& name, const std::string& value)
{
    m_lines.emplace_back(std::piecewise_construct, std::forward_as_tuple(name, leading(name, kWhite)),
                         std::forward_as_tuple(value, leading(value, kWhite)));
}

void HttpHeaders::append(const char* name, size_t nameLength, const char* value, size_t valueLength)
{
    const auto skip = [](const char*& p, size_t& n) {
        // The test of *p is needed because strchr also finds the terminating zero, which would
        // make a zero byte count as white space.
        while (n > 0 && *p && std::strchr(kWhite, *p)) {
            ++p;
            --n;
        }
    };
    skip(name, nameLength);
    skip(value, valueLength);
    m_lines.emplace_back(std::piecewise_construct, std::forward_as_tuple(name, nameLength),
                         std::forward_as_tuple(value, valueLength));
}

void HttpHeaders::AddHeader(const std::string& name, const std::string& value, bool replace)
{
    // A replaced value loses its leading spaces; an appended one all its
    // leading white space, the spaces included.
    for (auto& line : m_lines) {
        if (!sameName(line.first, name))
            continue;
        if (!replace)
            return;
        // For these names even replace = true adds a line, so a second Cookie stands beside the
        // first.
        if (AllowsMultipleHeadersOfSameName(name))
            append(name, value);
        else
            line.second.assign(value, leading(value, " "), std::string::npos);
        return;
    }
    append(name, value);
}

bool HttpHeaders::AllowsMultipleHeadersOfSameName(const std::string& name)
{
    for (const char* n : {"Cookie", "Set-Cookie", "Connection", "Server-Timing", "Via"})
        if (sameName(name, n))
            return true;
    return false;
}

HttpHeaders::const_iterator HttpHeaders::find_first(const std::string& name) const
{
    for (auto it = m_lines.begin(); it != m_lines.end(); ++it)
        if (sameName(it->first, name))
            return it;
    return m_lines.end();
}

std::string HttpHeaders::GetHeader(const std::string& name) const
{
    const auto it = find_first(name);
    // A missing header and one with an empty value look the same here; find_first tells them
    // apart.
    return it == m_lines.end() ? std::string() : it->second;
}

void HttpHeaders::MergeHeaders(const HttpHeaders* other)
{
    if (!other)
        return;
    for (const auto& line : other->m_lines)
        AddHeader(line.first, line.second, true);
}

void HttpHeaders::GetHeaderLines(std::string& out) const
{
    for (const auto& line : m_lines) {
        out += line.first;
        out += ": ";
        out += line.second;
        out += "\r\n";
    }
}

size_t HttpHeaders::GetHeaderLinesLength() const
{
    size_t n = 0;
    // The 4 counts ": " and CR LF, and must match GetHeaderLines: "Host" with "a" gives 4 + 1 + 4
    // = 9.
    for (const auto& line : m_lines)
        n += line.first.size() + line.second.size() + 4;
    return n;
}

}  // namespace zqsrv
