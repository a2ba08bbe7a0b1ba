// Room in the staging folder: the engine's reserve of 1,000,000,000 bytes
// over twice its size, twice the components' size, and a failed measurement
// that lets the copy go on. The `df` stand-in reports whole KiB, so the
// boundaries are set by the sizes of the files.
#include "tests/src/update/update_fixture.h"

#include "intent/hintent.h"

#include <QDir>
#include <gtest/gtest.h>

using namespace oxutest;

namespace {

// Truncating makes the file exactly the given size, even when a test writes it a second time. The
// boundary tests rely on this, as one byte decides their result.
void writeBytes(const QString& path, int size)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    ASSERT_EQ(size, f.write(QByteArray(size, 'x')));
}

}  // namespace

// The df command is replaced by a script in the sandbox, so the tests choose the free space and do
// not depend on the real disk.
class StageFreeSpaceTest : public StageTest {
protected:
    void SetUp() override
    {
        StageTest::SetUp();
        seedSettings();
        source = sandbox->path("bundle/packages");
        staging = sandbox->path("staging");
        QDir().mkpath(staging);
    }
    // Writes a df that prints the usual header and one line with the given figure in the Available
    // column. The path is echoed from the script's second argument, so df must be called with one
    // option before the path.
    void setFreeKiB(quint64 blocks)
    {
        const QString df = sandbox->path("df");
        writeScript(df, "#!/bin/sh\necho 'Filesystem 1024-blocks Used Available Capacity Mounted on'\n"
                        "echo \"/dev/stage 99999999999 1 " + QByteArray::number(blocks) + " 1% $2\"\n");
        sandbox->set(HostKey::DfCommand, df);
    }
    // Replaces the same script by one that prints nothing on standard output and exits with 1.
    void failDf()
    {
        const QString df = sandbox->path("df");
        writeScript(df, "#!/bin/sh\necho 'df: cannot read' >&2\nexit 1\n");
        sandbox->set(HostKey::DfCommand, df);
    }
    QString source;
    QString staging;
};

TEST_F(StageFreeSpaceTest, EngineNeedsTwiceItsSizeAndOneBillionBytes)
{
    CStageCommandExecutor& s = makeStage();
    const QStringList filters{"*.bin", "*.xml"};
    // 200 + 56 = 256 bytes: 2 x 256 + 1,000,000,000 = 976,563 KiB exactly.
    writeBytes(source + "/x64/engine.bin", 200);
    writeBytes(source + "/engine.xml", 56);
    // This file matches neither filter. Were it counted, the need would rise by 10,000 bytes and
    // the exact fit below would fail.
    writeBytes(source + "/notes.txt", 5000);
    setFreeKiB(976563);
    // An arbitrary value that is not a possible result, so any write to it shows.
    quint64 needed = 7;
    EXPECT_TRUE(s.checkFreeSpaceZqpux(source, filters, staging, needed));
    EXPECT_EQ(7u, needed) << "written only on failure";

    // One byte more of engine files needs two bytes more than there is.
    writeBytes(source + "/engine.xml", 57);
    EXPECT_FALSE(s.checkFreeSpaceZqpux(source, filters, staging, needed));
    // 2 x (200 + 57) + 1,000,000,000 bytes, against 1,000,000,512 free.
    EXPECT_EQ(1000000514u, needed);

    failDf();
    // The refusal above wrote to the variable, so it is set back before the next check.
    needed = 7;
    EXPECT_TRUE(s.checkFreeSpaceZqpux(source, filters, staging, needed));
    EXPECT_EQ(7u, needed);
}

TEST_F(StageFreeSpaceTest, ComponentsNeedTwiceTheirSizeAndMissingFilesCountNothing)
{
    CStageCommandExecutor& s = makeStage();
    writeBytes(source + "/a.rpm", 300);
    writeBytes(source + "/b.rpm", 212);
    // Lies in the folder but is not named, so its 100,000 bytes must not count.
    writeBytes(source + "/unnamed.rpm", 100000);
    const QStringList names{"a.rpm", "b.rpm", "absent.rpm"};
    // The second check takes component records instead of names; this builds them from the same
    // list so that both are held to the same boundary.
    auto records = [](const QStringList& files) {
        QList<QSharedPointer<CHIntent> > out;
        for (const QString& f : files) {
            auto r = QSharedPointer<CHIntent>::create();
            r->amm(QStringLiteral("filename"), f);
            out.append(r);
        }
        return out;
    };
    // 2 x 512 bytes = 1 KiB exactly.
    setFreeKiB(1);
    quint64 needed = 7;
    EXPECT_TRUE(s.checkFreeSpaceComp(source, names, staging, needed));
    EXPECT_TRUE(s.checkFreeSpaceZqpuxComp(source, records(names), staging));
    EXPECT_EQ(7u, needed);

    // Now 2 x (300 + 213) = 1026 bytes are needed and 1024 are free.
    writeBytes(source + "/b.rpm", 213);
    EXPECT_FALSE(s.checkFreeSpaceComp(source, names, staging, needed));
    EXPECT_EQ(1026u, needed);
    EXPECT_FALSE(s.checkFreeSpaceZqpuxComp(source, records(names), staging));

    // With no components the need is zero, and zero free bytes are enough for it.
    setFreeKiB(0);
    EXPECT_TRUE(s.checkFreeSpaceComp(source, QStringList(), staging, needed));
    EXPECT_TRUE(s.checkFreeSpaceZqpuxComp(source, {}, staging));

    failDf();
    // The same files were refused above with 1 KiB free; without a measurement they are let
    // through.
    EXPECT_TRUE(s.checkFreeSpaceComp(source, names, staging, needed));
    EXPECT_TRUE(s.checkFreeSpaceZqpuxComp(source, records(names), staging));
}
