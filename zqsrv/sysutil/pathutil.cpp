/*
 * Loads files into memory, cuts text into lines and name/value pairs, lists matching files, and
 * takes paths apart or joins them. FileData keeps raw bytes followed by two zero bytes, while
 * TextFileReader hands out pointers into its own buffer, which ReadLine edits in place. SplitPath
 * and Combine are the base on which GetDirectoryName, GetFileName, GetFileList and GetFullPath are
 * built.
 */
#include "zqsrv/sysutil/pathutil.h"

#include "common/src/global.h"
#include "common/src/hostsettings.h"
#include "zqsrv/sysutil/helpers.h"
#include "zqsrv/sysutil/smbios.h"

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

bool FileExists(const char* path)
{
    return path && ::access(path, F_OK) == 0;
}

// The toolbox's Base64 serves here too; only the empty result differs: no
// result at all for this library's callers.
char* Base64Encode(const void* data, size_t length, const char* prefix)
{
    return CGlobal::base64Encode(static_cast<const unsigned char*>(data), length, prefix);
}

// count is cleared first, so it is 0 whenever null comes back. A result belongs to the caller and
// is released with std::free.
void* Base64Decode(const char* text, size_t length, size_t* count)
{
    if (count)
        *count = 0;
    if (!text || length == 0)
        return nullptr;
    unsigned long written = 0;
    unsigned char* out = CGlobal::base64Decode(text, length, &written);
    if (out && written == 0) {
        std::free(out);
        return nullptr;
    }
    if (out && count)
        *count = written;
    return out;
}

namespace zqsrv {

namespace {

// Size of an open file, or -1.
long long fileSize(FILE* f)
{
    struct stat st = {};
    if (::fstat(fileno(f), &st) != 0)
        return -1;
    return static_cast<long long>(st.st_size);
}

}  // namespace

// With append, the new bytes go in at offset size(). A file that cannot be opened or is too large
// leaves the earlier contents in place, but a failed allocation drops them as well.
bool FileData::read(const char* path, bool append)
{
    if (!append)
        m_buffer.clear();
    if (!path)
        return false;
    FILE* f = std::fopen(path, m_mode.c_str());
    if (!f)
        return false;
    const long long length = fileSize(f);
    const size_t present = size();
    if (length < 0 || static_cast<unsigned long long>(length) > kFileSizeLimit
        || present + static_cast<size_t>(length) > kFileSizeLimit) {
        std::fclose(f);
        return false;
    }
    try {
        m_buffer.resize(present + static_cast<size_t>(length) + 2);
    } catch (const std::bad_alloc&) {
        std::fclose(f);
        m_buffer.clear();
        return false;
    }
    const size_t got = std::fread(m_buffer.data() + present, 1, static_cast<size_t>(length), f);
    std::fclose(f);
    // fread may deliver less than fstat announced, for example when the file shrinks in between,
    // so the size follows the bytes really read.
    m_buffer.resize(present + got + 2);
    m_buffer[present + got] = 0;
    m_buffer[present + got + 1] = 0;
    return true;
}

bool FileData::Load(const char* path)
{
    return read(path, false);
}

bool FileData::LoadAndAppend(const char* path)
{
    return read(path, true);
}

bool TextFileReader::Load(const char* path)
{
    Close();
    if (!path)
        return false;
    FILE* f = std::fopen(path, "rb");
    if (!f)
        return false;
    const long long length = fileSize(f);
    if (length < 0 || static_cast<unsigned long long>(length) > kFileSizeLimit) {
        std::fclose(f);
        return false;
    }
    try {
        // The extra byte holds a terminator, so a last line without a line feed is still a proper
        // string.
        m_buffer.assign(static_cast<size_t>(length) + 1, '\0');
    } catch (const std::bad_alloc&) {
        std::fclose(f);
        Close();
        return false;
    }
    m_end = std::fread(m_buffer.data(), 1, static_cast<size_t>(length), f);
    std::fclose(f);
    m_buffer[m_end] = '\0';
    m_pos = 0;
    return true;
}

// Returns a pointer into m_buffer that holds until Close or the next Load, or null at the end.
// "a\r\nb" gives "a" and then "b": both line-end bytes become zero, but only the line feed ends
// the loop. A blank line comes back as "", not null.
char* TextFileReader::ReadLine()
{
    if (m_buffer.empty() || m_pos >= m_end)
        return nullptr;
    char* line = m_buffer.data() + m_pos;
    while (m_pos < m_end) {
        const char c = m_buffer[m_pos];
        if (c == '\r' || c == '\n')
            m_buffer[m_pos] = '\0';
        ++m_pos;
        if (c == '\n')
            break;
    }
    return line;
}

// " user = a=b " with '=' gives "user" and "a=b": the first separator counts, and blanks around
// both parts are cut off. The results point into line, which is changed. False, with both results
// null, means a null or blank line or no separator; an empty name is accepted.
bool TextFileReader::Split(char* line, char** name, char** value, char separator)
{
    if (name)
        *name = nullptr;
    if (value)
        *value = nullptr;
    if (!line)
        return false;
    while (*line && std::isspace(static_cast<unsigned char>(*line)))
        ++line;
    if (!*line)
        return false;
    char* sep = std::strchr(line, separator);
    if (!sep)
        return false;
    *sep = '\0';
    for (char* e = sep; e > line && std::isspace(static_cast<unsigned char>(e[-1]));)
        *--e = '\0';
    char* v = sep + 1;
    while (*v && std::isspace(static_cast<unsigned char>(*v)))
        ++v;
    for (char* e = v + std::strlen(v); e > v && std::isspace(static_cast<unsigned char>(e[-1]));)
        *--e = '\0';
    if (name)
        *name = line;
    if (value)
        *value = v;
    return true;
}

void TextFileReader::Close()
{
    std::vector<char>().swap(m_buffer);
    m_end = 0;
    m_pos = 0;
}

std::vector<std::string> GetFileList(const char* pattern)
{
    std::vector<std::string> list;
    if (!pattern)
        return list;
    // The directory keeps its closing slash and is empty for a bare name, so results have the same
    // form as the pattern. Wildcards work in the last part only.
    const std::string directory = Path::GetDirectoryName(pattern);
    const std::string name = Path::GetFileName(pattern);
    DIR* dir = ::opendir(directory.empty() ? "." : directory.c_str());
    if (!dir)
        return list;
    while (struct dirent* entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        // Case is ignored, so *.TXT finds a.txt. Names with a leading dot and subdirectories can
        // match too, and the list keeps the unsorted order of readdir.
        if (::fnmatch(name.c_str(), entry->d_name, FNM_CASEFOLD) == 0)
            list.push_back(Path::Combine(directory, entry->d_name));
    }
    ::closedir(dir);
    return list;
}

std::string FindFirstMatchingFile(const char* pattern)
{
    const std::vector<std::string> list = GetFileList(pattern);
    return list.empty() ? std::string() : list.front();
}

std::string GenerateTempFileName()
{
    static std::atomic<long> counter{0};
    std::string name = CHostSettings::text(HostKey::HostLibTempTemplate).toStdString();
    std::vector<char> buffer(name.begin(), name.end());
    buffer.push_back('\0');
    const int fd = ::mkstemp(buffer.data());
    // mkstemp has created the file, which reserves the name; it stays on disk until the caller
    // removes it.
    if (fd >= 0) {
        ::close(fd);
        return buffer.data();
    }
    char fallback[32];
    std::snprintf(fallback, sizeof fallback, "zqx%06ld.tmp", ++counter);
    return fallback;
}

bool Path::IsRooted(const std::string& p)
{
    return !p.empty() && p[0] == '/';
}

bool Path::IsAbsolute(const std::string& p)
{
    return IsRooted(p);
}

bool Path::Exists(const std::string& p)
{
    struct stat st = {};
    return ::stat(p.c_str(), &st) == 0;
}

bool Path::IsFile(const std::string& p)
{
    struct stat st = {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool Path::IsDirectory(const std::string& p)
{
    struct stat st = {};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool Path::HasExtension(const std::string& p)
{
    // The last of these characters must be the dot, so dir.d/file has no extension.
    const size_t last = p.find_last_of(".:/\\");
    return last != std::string::npos && p[last] == '.';
}

// "/a/b.txt" gives "/a/" and "b.txt". dir is written before name, so when both are wanted it must
// not be the same string as p.
void Path::SplitPath(const std::string& p, std::string* dir, std::string* name)
{
    const size_t slash = p.rfind('/');
    if (slash == std::string::npos) {
        if (dir)
            dir->clear();
        if (name)
            *name = p;
        return;
    }
    if (dir)
        *dir = p.substr(0, slash + 1);
    if (name)
        *name = p.substr(slash + 1);
}

std::string Path::GetDirectoryName(const std::string& p)
{
    std::string dir;
    SplitPath(p, &dir, nullptr);
    return dir;
}

std::string Path::GetFileName(const std::string& p)
{
    std::string name;
    SplitPath(p, nullptr, &name);
    return name;
}

std::string Path::GetFileNameWithoutExtension(const std::string& p)
{
    const std::string name = GetFileName(p);
    // Only the last dot counts: a.tar.gz gives a.tar here and gz in GetExtension, and .profile
    // gives an empty name.
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string Path::GetExtension(const std::string& p)
{
    const std::string name = GetFileName(p);
    const size_t dot = name.rfind('.');
    return dot == std::string::npos ? std::string() : name.substr(dot + 1);
}

std::string Path::Combine(int count, const char* const parts[])
{
    if (!parts || count <= 0)
        return std::string();
    int first = 0;
    // The last rooted part wins and what stands before it is dropped: "a", "/b", "c" gives "/b/c".
    for (int i = count - 1; i >= 0; --i) {
        if (parts[i] && parts[i][0] == '/') {
            first = i;
            break;
        }
    }
    std::string result;
    for (int i = first; i < count; ++i) {
        if (!parts[i] || !parts[i][0])
            continue;
        if (!result.empty()) {
            const char last = result.back();
            if (last != '/' && last != ':' && last != '\\')
                result += '/';
        }
        result += parts[i];
    }
    return result;
}

std::string Path::Combine(const std::string& a, const std::string& b)
{
    const char* parts[] = {a.c_str(), b.c_str()};
    return Combine(2, parts);
}

std::string Path::GetFullPath(const std::string& p)
{
    if (IsAbsolute(p))
        return p;
    char cwd[4096];
    // Without a readable working directory the path comes back unchanged and may still be
    // relative.
    if (!::getcwd(cwd, sizeof cwd))
        return p;
    return Combine(cwd, p);
}

// Works on the text and does not resolve links, so the result can name another place when ".."
// follows a link. "/a/./b//../c" becomes "/a/c", and ".." at the root is ignored.
std::string Path::Normalize(const std::string& p)
{
    const std::string full = GetFullPath(p);
    std::vector<std::string> segments;
    size_t start = 0;
    while (start <= full.size()) {
        size_t end = full.find('/', start);
        if (end == std::string::npos)
            end = full.size();
        const std::string segment = full.substr(start, end - start);
        if (segment.empty() || segment == ".") {
            // runs of "/" and "." segments vanish
        } else if (segment == "..") {
            if (!segments.empty())
                segments.pop_back();
        } else {
            segments.push_back(segment);
        }
        start = end + 1;
    }
    std::string result = IsRooted(full) ? "/" : "";
    for (size_t i = 0; i < segments.size(); ++i) {
        if (i)
            result += '/';
        result += segments[i];
    }
    return result.empty() ? std::string(".") : result;
}

// A rooted name comes back as it is, because Combine drops the directory before it.
std::string Path::FileInApplicationDirectory(const std::string& name)
{
    return Combine(System::GetApplicationDirectory(), name);
}

std::string Path::ChangeExtension(const std::string& p, const char* ext)
{
    std::string result = p;
    // HasExtension makes sure that the last dot lies in the file name, so the erase cannot cut
    // into a directory. a.txt with "log" or ".log" gives a.log; a null or empty ext only strips.
    if (HasExtension(result))
        result.erase(result.find_last_of('.'));
    if (ext && *ext) {
        result += '.';
        result += (ext[0] == '.') ? ext + 1 : ext;
    }
    return result;
}

}  // namespace zqsrv
