#include "common/src/global.h"
#include "tests/common/hosttools_util.h"
#include "tests/support/log_capture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include "tests/support/zip_writer.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utility>
#include <vector>

using oxutest::readFile;
using oxutest::SandboxTest;
using oxutest::tree;
using oxutest::writeFile;

namespace {

using Entry = ziptest::ZipItem;
using ziptest::writeZip;

void putLE32(QByteArray& bytes, int at, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
}

}  // namespace

class ZipTest : public SandboxTest {
protected:
    QString p(const QString& relative) const { return sandbox->path(relative); }
    // A df that reports this many free 1 KiB blocks on every path, and logs
    // the path it was asked about in df.log.
    void freeBlocks(quint64 blocks)
    {
        const QString df = p("bin/df");
        writeFile(df, QStringLiteral("#!/bin/sh\necho \"$2\" >> %1\n"
                                     "echo 'Filesystem 1024-blocks Used Available Capacity Mounted on'\n"
                                     "echo \"/dev/small 100 1 %2 1% /\"\n")
                          .arg(p("df.log"))
                          .arg(blocks)
                          .toUtf8());
        ASSERT_EQ(chmod(QFile::encodeName(df).constData(), 0755), 0);
        sandbox->set(HostKey::DfCommand, df);
    }
};

TEST_F(ZipTest, EntriesAreExtractedWithTheirFolders)
{
    const QByteArray big(300000, 'q');
    const QByteArray longName = "n/" + QByteArray(200, 'x') + "/" + QByteArray(200, 'y') + ".txt";  // over 256 bytes
    ASSERT_TRUE(writeZip(p("c.zip"), {{"a/b/", ""},
                                      {"top.txt", "top"},
                                      {"dir/inner/file.bin", big},
                                      {"empty.txt", ""},
                                      {longName, "long"}}));
    EXPECT_EQ(CGlobal::unzipComponent(p("c.zip"), p("out")), 0);
    EXPECT_TRUE(QFileInfo(p("out/a/b")).isDir());
    EXPECT_EQ(readFile(p("out/top.txt")), QByteArray("top"));
    EXPECT_EQ(readFile(p("out/dir/inner/file.bin")), big);
    EXPECT_TRUE(QFileInfo(p("out/empty.txt")).isFile());
    EXPECT_EQ(readFile(p("out/") + QString::fromLatin1(longName)), QByteArray("long"));

    // Extracting again replaces the files.
    writeFile(p("out/top.txt"), "changed");
    EXPECT_EQ(CGlobal::unzipComponent(p("c.zip"), p("out")), 0);
    EXPECT_EQ(readFile(p("out/top.txt")), QByteArray("top"));
}

TEST_F(ZipTest, EntriesOutsideTheTargetWriteNothing)
{
    const struct {
        const char* name;
        const char* escapee;  // where a careless extraction would write, relative to the sandbox
    } cases[] = {
        {"../x", "x"},
        {"a/../../y", "y"},
        {"../up/", "up"},
        {"..", ""},
        {"/abs/z", "abs/z"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString target = p("t/out");
        QDir(p("t")).removeRecursively();
        QDir().mkpath(target);
        // A harmless entry first: nothing at all is extracted once one is bad.
        ASSERT_TRUE(writeZip(p("bad.zip"), {{"good.txt", "g"}, {c.name, "evil"}}));
        EXPECT_EQ(CGlobal::unzipComponent(p("bad.zip"), target), 1);
        EXPECT_TRUE(tree(p("t")).size() == 1) << tree(p("t")).join(QLatin1Char(' ')).toStdString();
        if (*c.escapee) {
            EXPECT_FALSE(QFileInfo::exists(p("t/") + c.escapee));
            EXPECT_FALSE(QFileInfo::exists(p(c.escapee)));
        }
        EXPECT_FALSE(QFileInfo::exists(QStringLiteral("/abs/z")));
    }
}

TEST_F(ZipTest, LinkedFoldersInTheTargetAreRefused)
{
    writeFile(p("outside/keep.txt"), "keep");
    QDir().mkpath(p("out"));
    ASSERT_TRUE(QFile::link(p("outside"), p("out/linked")));
    ASSERT_TRUE(QFile::link(p("outside/keep.txt"), p("out/file")));

    ASSERT_TRUE(writeZip(p("l1.zip"), {{"ok.txt", "o"}, {"linked/keep.txt", "overwritten"}}));
    EXPECT_EQ(CGlobal::unzipComponent(p("l1.zip"), p("out")), 1);
    ASSERT_TRUE(writeZip(p("l2.zip"), {{"file", "overwritten"}}));
    EXPECT_EQ(CGlobal::unzipComponent(p("l2.zip"), p("out")), 1);
    ASSERT_TRUE(writeZip(p("l3.zip"), {{"linked/new/", ""}}));
    EXPECT_EQ(CGlobal::unzipComponent(p("l3.zip"), p("out")), 1);
    EXPECT_EQ(tree(p("outside")), QStringList{"keep.txt"});
    EXPECT_EQ(readFile(p("outside/keep.txt")), QByteArray("keep"));
    EXPECT_FALSE(QFileInfo::exists(p("out/ok.txt")));

    // The target itself given as a link.
    ASSERT_TRUE(QFile::link(p("outside"), p("target-link")));
    ASSERT_TRUE(writeZip(p("l4.zip"), {{"new.txt", "n"}}));
    EXPECT_EQ(CGlobal::unzipComponent(p("l4.zip"), p("target-link")), 1);
    EXPECT_EQ(tree(p("outside")), QStringList{"keep.txt"});
}

TEST_F(ZipTest, OversizedDeclaredEntryIsRefused)
{
    ASSERT_TRUE(writeZip(p("s.zip"), {{"first.txt", "f"}, {"huge.bin", "tiny"}}, 0));
    QByteArray bytes = readFile(p("s.zip"));
    // Declare 2 GiB for the second entry in the central directory.
    const int central = bytes.lastIndexOf(QByteArray("PK\x01\x02", 4));
    ASSERT_GT(central, 0);
    putLE32(bytes, central + 24, 0x80000000u);
    writeFile(p("s.zip"), bytes);
    EXPECT_EQ(CGlobal::unzipComponent(p("s.zip"), p("out")), 1);
    EXPECT_FALSE(QFileInfo::exists(p("out/first.txt")));
    EXPECT_FALSE(QFileInfo::exists(p("out/huge.bin")));
}

TEST_F(ZipTest, CorruptDataIsNotWritten)
{
    ASSERT_TRUE(writeZip(p("crc.zip"), {{"data.txt", "0123456789abcdef"}}, 0));
    QByteArray bytes = readFile(p("crc.zip"));
    const int at = bytes.indexOf("0123456789abcdef");
    ASSERT_GT(at, 0);
    bytes[at + 3] = 'X';
    writeFile(p("crc.zip"), bytes);
    EXPECT_EQ(CGlobal::unzipComponent(p("crc.zip"), p("out")), 1);
    EXPECT_FALSE(QFileInfo::exists(p("out/data.txt")));
}

TEST_F(ZipTest, UnreadableArchivesGiveOne)
{
    EXPECT_EQ(CGlobal::unzipComponent(p("missing.zip"), p("out")), 1);
    writeFile(p("text.zip"), "this is not a zip archive");
    EXPECT_EQ(CGlobal::unzipComponent(p("text.zip"), p("out")), 1);
    ASSERT_TRUE(writeZip(p("empty.zip"), {}));
    EXPECT_EQ(CGlobal::unzipComponent(p("empty.zip"), p("out")), 1);
    EXPECT_FALSE(QFileInfo::exists(p("out")));
}

TEST_F(ZipTest, ArchivesLargerThanTheFreeSpaceAreRefused)
{
    // The free space is the kernel's figure for the nearest folder that
    // exists. The oracle is the real df; the archive declares 1 GiB more than
    // it counts (a margin for other writers), in entries that store a byte
    // each and claim up to the largest size one entry may have.
    QProcess df;
    df.start(QStringLiteral("df"), {QStringLiteral("-P"), sandbox->root()});
    ASSERT_TRUE(df.waitForFinished(10000));
    const QList<QByteArray> fields = df.readAllStandardOutput().split('\n').value(1).simplified().split(' ');
    bool ok = false;
    const quint64 free = fields.value(3).toULongLong(&ok) * 1024;
    ASSERT_TRUE(ok && free > 0);
    const quint64 claim = 0x7fffffff;
    const quint64 declared = free + (quint64(1) << 30);
    std::vector<Entry> entries;
    for (quint64 total = 0; total < declared; total += claim)
        entries.push_back({"e" + QByteArray::number(static_cast<int>(entries.size())) + ".bin", "x"});
    ASSERT_TRUE(writeZip(p("huge.zip"), entries, 0));
    QByteArray bytes = readFile(p("huge.zip"));
    for (int at = bytes.indexOf(QByteArray("PK\x01\x02", 4)); at >= 0; at = bytes.indexOf(QByteArray("PK\x01\x02", 4), at + 4))
        putLE32(bytes, at + 24, static_cast<quint32>(claim));  // the central directory's uncompressed size
    writeFile(p("huge.zip"), bytes);

    const QByteArray page(4096, 'p');
    ASSERT_TRUE(writeZip(p("z.zip"), {{"d/", ""}, {"d/a.bin", page}, {"c.bin", page}}));
    // A df that says nothing is free: the extraction does not ask it.
    freeBlocks(0);
    const struct {
        const char* archive;
        int result;
    } cases[] = {{"huge.zip", 1}, {"z.zip", 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.archive);
        QDir(p("dest")).removeRecursively();
        oxutest::LogCapture capture;
        EXPECT_EQ(CGlobal::unzipComponent(p(c.archive), p("dest/new/folder")), c.result);
        EXPECT_EQ(QFileInfo::exists(p("dest/new/folder/c.bin")), c.result == 0);
        if (c.result != 0) {
            EXPECT_FALSE(QFileInfo::exists(p("dest/new"))) << "nothing is created";
            bool named = false;
            // A long line is logged in pieces joined by line feeds.
            for (const oxutest::LogCapture::Line& line : capture.lines())
                named = named || QString(line.text).remove(QLatin1Char('\n')).contains(
                                     QStringLiteral("the archive unpacks to %1 bytes").arg(claim * entries.size()));
            EXPECT_TRUE(named) << "refused for its size, not for an entry";
        }
        EXPECT_FALSE(QFileInfo::exists(p("df.log")));
    }
}

TEST_F(ZipTest, LargeEntriesAreWrittenWhole)
{
    // 48 MiB that deflate to a few hundred KiB; written in pieces, read back whole.
    QByteArray big(48 * 1024 * 1024, '\0');
    for (int i = 0; i < big.size(); i += 4096)
        big[i] = static_cast<char>(i / 4096);
    ASSERT_TRUE(writeZip(p("big.zip"), {{"big.bin", big}, {"after.txt", "a"}}));
    EXPECT_LT(QFileInfo(p("big.zip")).size(), 2 * 1024 * 1024);
    EXPECT_EQ(CGlobal::unzipComponent(p("big.zip"), p("out")), 0);
    EXPECT_TRUE(readFile(p("out/big.bin")) == big);
    EXPECT_EQ(readFile(p("out/after.txt")), QByteArray("a"));
}

TEST_F(ZipTest, LinesCarryTheToolboxTag)
{
    oxutest::LogCapture capture;
    EXPECT_EQ(CGlobal::unzipComponent(p("missing.zip"), p("out")), 1);
    ASSERT_TRUE(writeZip(p("bad.zip"), {{"../x", "x"}}));
    EXPECT_EQ(CGlobal::unzipComponent(p("bad.zip"), p("out")), 1);
    const QList<oxutest::LogCapture::Line> lines = capture.lines();
    ASSERT_EQ(lines.size(), 2);
    for (const oxutest::LogCapture::Line& line : lines)
        EXPECT_TRUE(line.location.startsWith(QLatin1String("global:"))) << line.location.toStdString();
}

TEST_F(ZipTest, AnEntryShorterThanDeclaredLeavesNoFile)
{
    ASSERT_TRUE(writeZip(p("short.zip"), {{"first.txt", "f"}, {"cut.bin", "0123456789abcdef"}}, 0));
    QByteArray bytes = readFile(p("short.zip"));
    // The second entry claims 64 bytes where 16 are stored, in both headers.
    const int local = bytes.indexOf(QByteArray("PK\x03\x04", 4), 1);
    const int central = bytes.lastIndexOf(QByteArray("PK\x01\x02", 4));
    ASSERT_GT(local, 0);
    ASSERT_GT(central, local);
    putLE32(bytes, local + 22, 64);
    putLE32(bytes, central + 24, 64);
    writeFile(p("short.zip"), bytes);
    oxutest::LogCapture capture;
    EXPECT_EQ(CGlobal::unzipComponent(p("short.zip"), p("out")), 1);
    EXPECT_EQ(readFile(p("out/first.txt")), QByteArray("f")) << "entries before it stay";
    EXPECT_FALSE(QFileInfo::exists(p("out/cut.bin")));
    EXPECT_TRUE(capture.has(CLogger::LOG_ERROR,
                            QStringLiteral("Only 16 bytes are read from cut.bin whereas actual file size is 64")));
}
