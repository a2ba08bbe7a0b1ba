// File, path and text-file helpers of the host library, and Base64.
// Paths use "/" as separator.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

bool FileExists(const char* path);

// Base64 (RFC 4648, "=" padding, no line breaks). Results are released with ufree.
char* Base64Encode(const void* data, size_t length, const char* prefix);
void* Base64Decode(const char* text, size_t length, size_t* count);

namespace zqsrv {

// Files larger than this are refused by the loaders.
constexpr size_t kFileSizeLimit = 67108864;

class FileData {
public:
    explicit FileData(const char* mode = "rb") : m_mode(mode ? mode : "rb") {}

    bool Load(const char* path);
    bool LoadAndAppend(const char* path);

    // The content; two NUL bytes follow it in the buffer (not counted).
    const unsigned char* data() const { return m_buffer.data(); }
    size_t size() const { return m_buffer.size() < 2 ? 0 : m_buffer.size() - 2; }
    bool empty() const { return size() == 0; }

private:
    bool read(const char* path, bool append);

    std::vector<unsigned char> m_buffer;
    std::string m_mode;
};

class TextFileReader {
public:
    TextFileReader() = default;
    TextFileReader(const TextFileReader&) = delete;
    TextFileReader& operator=(const TextFileReader&) = delete;

    bool Load(const char* path);
    // The next line (ended at its first CR or LF), or null at the end.
    char* ReadLine();
    // Name and value around the separator, outer white space removed; the line
    // is changed in place.
    static bool Split(char* line, char** name, char** value, char separator);
    void Close();

private:
    std::vector<char> m_buffer;
    size_t m_end = 0;
    size_t m_pos = 0;
};

std::vector<std::string> GetFileList(const char* pattern);
std::string FindFirstMatchingFile(const char* pattern);
std::string GenerateTempFileName();

class Path {
public:
    static bool IsRooted(const std::string& p);
    static bool IsAbsolute(const std::string& p);
    static bool Exists(const std::string& p);
    static bool IsFile(const std::string& p);
    static bool IsDirectory(const std::string& p);
    static bool HasExtension(const std::string& p);
    static void SplitPath(const std::string& p, std::string* dir, std::string* name);
    static std::string GetDirectoryName(const std::string& p);
    static std::string GetFileName(const std::string& p);
    static std::string GetFileNameWithoutExtension(const std::string& p);
    static std::string GetExtension(const std::string& p);
    static std::string Combine(int count, const char* const parts[]);
    static std::string Combine(const std::string& a, const std::string& b);
    static std::string GetFullPath(const std::string& p);
    static std::string Normalize(const std::string& p);
    static std::string FileInApplicationDirectory(const std::string& name);
    static std::string ChangeExtension(const std::string& p, const char* ext);
};

}  // namespace zqsrv
