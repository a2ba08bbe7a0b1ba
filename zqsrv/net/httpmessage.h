// HTTP/1.1 message parts shared by the HTTP client and the Redfish
// transports: header list, request and response.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace zqsrv {

class HttpHeaders {
public:
    typedef std::vector<std::pair<std::string, std::string>> List;
    typedef List::const_iterator const_iterator;

    void append(const std::string& name, const std::string& value);
    // The same from bytes in place, as a reply is read.
    void append(const char* name, size_t nameLength, const char* value, size_t valueLength);
    void AddHeader(const std::string& name, const std::string& value, bool replace);
    static bool AllowsMultipleHeadersOfSameName(const std::string& name);
    const_iterator find_first(const std::string& name) const;
    std::string GetHeader(const std::string& name) const;
    void MergeHeaders(const HttpHeaders* other);
    void GetHeaderLines(std::string& out) const;
    size_t GetHeaderLinesLength() const;

    const_iterator begin() const { return m_lines.begin(); }
    const_iterator end() const { return m_lines.end(); }
    size_t size() const { return m_lines.size(); }
    void clear() { m_lines.clear(); }

private:
    List m_lines;
};

struct HttpRequest {
    std::string Method;
    std::string Path;
    HttpHeaders Headers;
    std::vector<uint8_t> Body;
};

struct HttpResponse {
    int StatusCode = 0;
    std::string StatusText;
    HttpHeaders Headers;
    std::vector<uint8_t> Body;
};

}  // namespace zqsrv
