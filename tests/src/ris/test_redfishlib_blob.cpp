// BLOB-store command lines through the entry point against kelsim's store:
// write, list, read and delete, and the lines refused before anything is sent.
#include "tests/src/ris/ris_fixture.h"

#include "common/src/global.h"

using namespace oxutest;

namespace {

class BlobLineTest : public RisTest {
protected:
    void SetUp() override
    {
        RisTest::SetUp();
        startKelsim();
        CGlobal::getTempDir(work);
        QDir().mkpath(work);
        a = adapter();
    }
    void TearDown() override
    {
        a.reset();
        RisTest::TearDown();
    }
    int run(const QString& line, QByteArray* reply = nullptr)
    {
        QByteArray local;
        return a->performRIScalls("zqgooey", line, reply ? *reply : local, CHIntent());
    }
    QString file(const QString& name, const QByteArray& content)
    {
        const QString path = work + "/" + name;
        QFile f(path);
        f.open(QIODevice::WriteOnly | QIODevice::Truncate);
        f.write(content);
        return path;
    }
    QJsonObject store() { return kelsim->get("/blobs"); }

    QString work;
    std::unique_ptr<CRISAdapter> a;
};

TEST_F(BlobLineTest, WriteListReadAndDelete)
{
    const QString source = file("piece.txt", "log piece\n");
    ASSERT_EQ(0, run("--write --key FWU_CHUNK0 --namespace tmp -f " + source));
    ASSERT_EQ(0, run("--write --key FWU_EMPTY --namespace tmp -f " + file("empty.txt", QByteArray())));
    EXPECT_EQ(0, store().value("tmp").toObject().value("FWU_EMPTY").toInt(-1));

    QByteArray listing;
    ASSERT_EQ(0, run("--LIST --NAMESPACE tmp", &listing));
    EXPECT_EQ("FWU_CHUNK0\nFWU_EMPTY\n", listing);

    const QString target = work + "/back.txt";
    ASSERT_EQ(0, run("--read --key FWU_CHUNK0 --namespace tmp -f " + target));
    QFile back(target);
    ASSERT_TRUE(back.open(QIODevice::ReadOnly));
    EXPECT_EQ("log piece\n", back.readAll());

    ASSERT_EQ(0, run("--delete --key FWU_CHUNK0 --namespace tmp"));
    listing.clear();
    ASSERT_EQ(0, run("--list --namespace tmp", &listing));
    EXPECT_EQ("FWU_EMPTY\n", listing);
    EXPECT_TRUE(logged("Name FWU_CHUNK0 deleted from tmp"));
}

TEST_F(BlobLineTest, UnsafeOrIncompleteLinesAreRefusedBeforeTheStore)
{
    const QString inside = file("ok.txt", "x");
    const QString outside = sandbox->path("outside.txt");
    QFile(outside).open(QIODevice::WriteOnly);
    const QString lines[] = {
        "--list --namespace",
        "--list --namespace longer_than_11",
        "--write --key a/b --namespace tmp -f " + inside,
        "--write --key .. --namespace tmp -f " + inside,
        "--write --key k --namespace tmp -f " + outside,
        "--write --key k --namespace tmp -f " + work + "/../outside.txt",
        "--write --key k --namespace tmp -f ok.txt",
        "--write --key k --namespace tmp -f " + work + "/missing.txt",
        "--write --key k --namespace tmp -f " + work,  // a folder cannot be read as a file
        "--write --key k0123456789012345678901234567890 --namespace tmp -f " + inside,
        "--read --key k --namespace tmp -f " + outside,
        "--delete --key k",
    };
    for (const QString& line : lines) {
        SCOPED_TRACE(line.toStdString());
        EXPECT_EQ(RC_FAILURE, run(line));
    }
    EXPECT_TRUE(store().value("tmp").toObject().isEmpty());
    EXPECT_TRUE(logged("--list --namespace is not a valid Blob operation, could not perform."));
}

TEST_F(BlobLineTest, AReadIntoAMissingFolderFailsAndKeepsTheObject)
{
    ASSERT_EQ(0, run("--write --key k --namespace tmp -f " + file("ok.txt", "x")));
    EXPECT_EQ(RC_FAILURE, run("--read --key k --namespace tmp -f " + work + "/no/such/folder/f"));
    EXPECT_TRUE(logged("Unable to write to file"));
    EXPECT_EQ(1, store().value("tmp").toObject().value("k").toInt());
}

TEST_F(BlobLineTest, AShortWriteOfAReadFails)
{
    ASSERT_EQ(0, run("--write --key k --namespace tmp -f " + file("ok.txt", "x")));
    const QString full = work + "/full";
    ASSERT_TRUE(QFile::link("/dev/full", full));
    EXPECT_EQ(RC_FAILURE, run("--read --key k --namespace tmp -f " + full));
    EXPECT_TRUE(logged("Unable to write to file"));
}

}  // namespace
