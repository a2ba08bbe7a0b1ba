// Path, file and text-file helpers, and Base64.
#include "tests/support/sandbox.h"

#include "zqsrv/sysutil/helpers.h"
#include "zqsrv/sysutil/pathutil.h"

#include <QDir>
#include <QFile>
#include <algorithm>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>

using zqsrv::Path;

namespace {

TEST(PathTest, SplittingAndExtensions)
{
    const struct {
        const char* path;
        const char* dir;
        const char* name;
        const char* stem;
        const char* ext;
        bool hasExtension;
    } table[] = {
        {"/a/b.txt", "/a/", "b.txt", "b", "txt", true},
        {"b.txt", "", "b.txt", "b", "txt", true},
        {"/a/", "/a/", "", "", "", false},
        {"/a/.bashrc", "/a/", ".bashrc", "", "bashrc", true},
        {"/a/x.tar.gz", "/a/", "x.tar.gz", "x.tar", "gz", true},
        {"dir.d/file", "dir.d/", "file", "file", "", false},
        {"c:name", "", "c:name", "c:name", "", false},
        {"", "", "", "", "", false},
    };
    for (const auto& row : table) {
        std::string dir = "unset";
        std::string name = "unset";
        Path::SplitPath(row.path, &dir, &name);
        EXPECT_EQ(row.dir, dir) << row.path;
        EXPECT_EQ(row.name, name) << row.path;
        Path::SplitPath(row.path, nullptr, nullptr);  // either output may be omitted
        EXPECT_EQ(row.dir, Path::GetDirectoryName(row.path)) << row.path;
        EXPECT_EQ(row.name, Path::GetFileName(row.path)) << row.path;
        EXPECT_EQ(row.stem, Path::GetFileNameWithoutExtension(row.path)) << row.path;
        EXPECT_EQ(row.ext, Path::GetExtension(row.path)) << row.path;
        EXPECT_EQ(row.hasExtension, Path::HasExtension(row.path)) << row.path;
    }
    EXPECT_TRUE(Path::IsRooted("/x"));
    EXPECT_FALSE(Path::IsAbsolute("x/"));
}

TEST(PathTest, CombineAndChangeExtension)
{
    const char* rooted[] = {"/etc", "x", "/opt", "y"};
    EXPECT_EQ("/opt/y", Path::Combine(4, rooted));
    const char* skipped[] = {"a", "", nullptr, "b"};
    EXPECT_EQ("a/b", Path::Combine(4, skipped));
    const char* drive[] = {"c:", "x"};
    EXPECT_EQ("c:x", Path::Combine(2, drive));
    const char* slashed[] = {"/a/", "b"};
    EXPECT_EQ("/a/b", Path::Combine(2, slashed));
    EXPECT_EQ("", Path::Combine(0, rooted));
    EXPECT_EQ("./name", Path::FileInApplicationDirectory("name"));

    const struct {
        const char* path;
        const char* ext;
        const char* expected;
    } table[] = {
        {"a.txt", ".log", "a.log"}, {"a.txt", "log", "a.log"}, {"a.txt", nullptr, "a"},
        {"a.txt", "", "a"},        {"dir.d/file", "x", "dir.d/file.x"}, {"noext", "c", "noext.c"},
    };
    for (const auto& row : table)
        EXPECT_EQ(row.expected, Path::ChangeExtension(row.path, row.ext)) << row.path << " " << (row.ext ? row.ext : "null");
}

TEST(PathTest, NormalizeNeverRisesAboveTheRoot)
{
    const struct {
        const char* path;
        const char* expected;
    } table[] = {
        {"/a/./b", "/a/b"}, {"/a/b/../c", "/a/c"}, {"/../a", "/a"}, {"/a/..", "/"},
        {"//a//b/", "/a/b"}, {"/", "/"},           {"/a/b/../../..", "/"},
    };
    for (const auto& row : table)
        EXPECT_EQ(row.expected, Path::Normalize(row.path)) << row.path;
    char cwd[4096];
    ASSERT_NE(nullptr, ::getcwd(cwd, sizeof cwd));
    EXPECT_EQ(Path::Normalize(std::string(cwd) + "/x"), Path::Normalize("./x"));
    EXPECT_EQ(std::string(cwd) + "/rel", Path::GetFullPath("rel"));
}

TEST(Base64Test, EncodeAndDecode)
{
    EXPECT_EQ(nullptr, Base64Encode("x", 0, "p"));
    char* one = Base64Encode("A", 1, "pre:");
    ASSERT_NE(nullptr, one);
    EXPECT_STREQ("pre:QQ==", one);
    ufree(one);
    char* plain = Base64Encode("hello world", 11, nullptr);
    EXPECT_STREQ("aGVsbG8gd29ybGQ=", plain);

    size_t count = 99;
    void* back = Base64Decode(plain, std::strlen(plain), &count);
    ASSERT_NE(nullptr, back);
    EXPECT_EQ(11u, count);
    EXPECT_EQ(0, std::memcmp(back, "hello world", 11));
    ufree(back);
    ufree(plain);

    const struct {
        const char* text;
    } invalid[] = {{"!!!!"}, {"QQ="}, {""}, {"===="}};
    for (const auto& row : invalid) {
        count = 99;
        EXPECT_EQ(nullptr, Base64Decode(row.text, std::strlen(row.text), &count)) << row.text;
        EXPECT_EQ(0u, count) << row.text;
    }
    unsigned char all[256];
    for (int i = 0; i < 256; ++i)
        all[i] = static_cast<unsigned char>(i);
    char* encoded = Base64Encode(all, sizeof all, "");
    void* decoded = Base64Decode(encoded, std::strlen(encoded), &count);
    ASSERT_NE(nullptr, decoded);
    EXPECT_EQ(256u, count);
    EXPECT_EQ(0, std::memcmp(decoded, all, sizeof all));
    ufree(encoded);
    ufree(decoded);
}

class FileHelpersTest : public oxutest::SandboxTest {
protected:
    QString make(const QString& name, const QByteArray& content)
    {
        const QString path = sandbox->path(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(content);
        return path;
    }
    QString makeSized(const QString& name, qint64 size)
    {
        const QString path = make(name, QByteArray());
        QFile f(path);
        EXPECT_TRUE(f.resize(size));
        return path;
    }
};

TEST_F(FileHelpersTest, FileDataSizeLimit)
{
    const std::string exact = makeSized(QStringLiteral("exact"), 67108864).toStdString();
    const std::string over = makeSized(QStringLiteral("over"), 67108865).toStdString();
    const std::string small = make(QStringLiteral("small"), "abc").toStdString();

    zqsrv::FileData data;
    EXPECT_TRUE(data.Load(exact.c_str()));
    EXPECT_EQ(67108864u, data.size());
    EXPECT_FALSE(data.Load(over.c_str()));
    EXPECT_EQ(0u, data.size());
    EXPECT_FALSE(data.Load(sandbox->path(QStringLiteral("missing")).toLocal8Bit().constData()));

    ASSERT_TRUE(data.Load(small.c_str()));
    EXPECT_EQ(3u, data.size());
    EXPECT_EQ(0, std::memcmp(data.data(), "abc\0\0", 5));  // two NULs follow the data
    EXPECT_TRUE(data.LoadAndAppend(small.c_str()));
    EXPECT_EQ(6u, data.size());
    EXPECT_EQ(0, std::memcmp(data.data(), "abcabc\0\0", 8));
    // Appending the 64 MiB file to six bytes would pass the limit.
    EXPECT_FALSE(data.LoadAndAppend(exact.c_str()));
    EXPECT_TRUE(FileExists(small.c_str()));
    EXPECT_FALSE(FileExists(sandbox->path(QStringLiteral("missing")).toLocal8Bit().constData()));
}

TEST_F(FileHelpersTest, TextLinesWithEitherLineEnd)
{
    for (const QByteArray& content : {QByteArray("one\ntwo words\n\nlast"), QByteArray("one\r\ntwo words\r\n\r\nlast")}) {
        zqsrv::TextFileReader reader;
        ASSERT_TRUE(reader.Load(make(QStringLiteral("lines.txt"), content).toLocal8Bit().constData()));
        std::vector<std::string> lines;
        while (char* line = reader.ReadLine())
            lines.push_back(line);
        EXPECT_EQ((std::vector<std::string>{"one", "two words", "", "last"}), lines);
        reader.Close();
        EXPECT_EQ(nullptr, reader.ReadLine());
    }
    zqsrv::TextFileReader reader;
    EXPECT_FALSE(reader.Load(sandbox->path(QStringLiteral("missing")).toLocal8Bit().constData()));
    EXPECT_EQ(nullptr, reader.ReadLine());
    EXPECT_FALSE(reader.Load(makeSized(QStringLiteral("big"), 67108865).toLocal8Bit().constData()));
}

TEST_F(FileHelpersTest, SplitNameAndValue)
{
    const struct {
        const char* line;
        bool ok;
        const char* name;
        const char* value;
    } table[] = {
        {"  user name  =  a value with blanks  ", true, "user name", "a value with blanks"},
        {"key=value", true, "key", "value"},
        {"key=", true, "key", ""},
        {"=value", true, "", "value"},
        {"a=b=c", true, "a", "b=c"},
        {"no separator", false, nullptr, nullptr},
        {"   ", false, nullptr, nullptr},
        {"", false, nullptr, nullptr},
    };
    for (const auto& row : table) {
        std::string buffer = row.line;
        char* name = reinterpret_cast<char*>(1);
        char* value = reinterpret_cast<char*>(1);
        EXPECT_EQ(row.ok, zqsrv::TextFileReader::Split(&buffer[0], &name, &value, '=')) << row.line;
        if (row.ok) {
            EXPECT_STREQ(row.name, name) << row.line;
            EXPECT_STREQ(row.value, value) << row.line;
        } else {
            EXPECT_EQ(nullptr, name) << row.line;
            EXPECT_EQ(nullptr, value) << row.line;
        }
    }
}

TEST_F(FileHelpersTest, ListingByPatternIgnoresCase)
{
    QDir().mkpath(sandbox->path(QStringLiteral("list")));
    make(QStringLiteral("list/a.TXT"), "1");
    make(QStringLiteral("list/b.txt"), "2");
    make(QStringLiteral("list/c.log"), "3");
    const std::string dir = sandbox->path(QStringLiteral("list")).toStdString();
    std::vector<std::string> found = zqsrv::GetFileList((dir + "/*.txt").c_str());
    std::sort(found.begin(), found.end());
    EXPECT_EQ((std::vector<std::string>{dir + "/a.TXT", dir + "/b.txt"}), found);
    EXPECT_EQ(dir + "/c.log", zqsrv::FindFirstMatchingFile((dir + "/C.*").c_str()));
    EXPECT_TRUE(zqsrv::GetFileList((dir + "/missing/*").c_str()).empty());
    EXPECT_EQ("", zqsrv::FindFirstMatchingFile((dir + "/*.none").c_str()));
}

TEST_F(FileHelpersTest, TempFileNamesAreCreatedFiles)
{
    const std::string a = zqsrv::GenerateTempFileName();
    const std::string b = zqsrv::GenerateTempFileName();
    const std::string folder = sandbox->sandboxed(QStringLiteral("/tmp/")).toStdString();
    EXPECT_EQ(0u, a.find(folder + "zqx")) << a;
    EXPECT_NE(a, b);
    EXPECT_TRUE(Path::IsFile(a));
    EXPECT_TRUE(Path::IsDirectory(folder));
    EXPECT_FALSE(Path::IsFile(folder));
    ::unlink(a.c_str());
    ::unlink(b.c_str());

    // Without a usable folder: numbered names in the current directory.
    sandbox->set(HostKey::HostLibTempTemplate, sandbox->path(QStringLiteral("gone/zqxXXXXXX")));
    const std::string first = zqsrv::GenerateTempFileName();
    const std::string second = zqsrv::GenerateTempFileName();
    EXPECT_EQ(0u, first.find("zqx"));
    EXPECT_EQ(".tmp", first.substr(first.size() - 4));
    EXPECT_NE(first, second);
}

}  // namespace
