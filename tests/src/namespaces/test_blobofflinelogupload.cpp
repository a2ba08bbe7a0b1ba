// The gathered-log upload from a staging folder the user chose: the BLOB
// store takes the piece-count file from the staging folder once the
// namespace layer knows the folder is the program's own (marked), and from
// no unmarked folder. A gatherer of the test's own stands in for the
// engine's script, so only the store's admission is under test.
#include "tests/src/namespaces/namespaces_fixture.h"

#include "common/src/stagingfolder.h"
#include "src/namespaces/loggatherer.h"

#include <QDir>
#include <QFile>

using namespace oxutest;

namespace {

const QString kCount = "FWU_ZQPUXDETAILLOG_NCHUNKS";

// Leaves a fixed archive in the staging folder, as the engine's script would.
class FixedArchive : public CLogGatherer {
public:
    QByteArray bytes = QByteArray(20000, 'g');
    bool gatherEngineLogs(const QString& stagingDir, const QString& prefix, QString& archivePath) override
    {
        archivePath = stagingDir + "/" + prefix + "_logs.tar.gz";
        QFile f(archivePath);
        return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
    }
};

class ChosenStagingUploadTest : public NamespacesTest {
protected:
    void SetUp() override
    {
        NamespacesTest::SetUp();
        previous = CLogGatherer::install(&gatherer);
    }
    void TearDown() override
    {
        CLogGatherer::install(previous);
        NamespacesTest::TearDown();
    }
    QByteArray blob(const QString& key)
    {
        int status = 0;
        const QJsonObject o =
            kelsim->request("GET", "/blob?namespace=tmp&key=" + key.toUtf8(), QJsonObject(), &status);
        return status == 200 ? QByteArray::fromBase64(o.value("data").toString().toLatin1()) : QByteArray();
    }
    FixedArchive gatherer;
    CLogGatherer* previous = nullptr;
};

}  // namespace

TEST_F(ChosenStagingUploadTest, TheLogsAreStoredFromAMarkedStagingFolderTheUserChoseAndFromNoUnmarkedOne)
{
    CRISInterface& r = make(true, true);
    // Outside the work folder and <TempFolder>/oxu, as /set stagingdirectory leaves it.
    const QString unmarked = sandbox->path("srv/plain/stage");
    ASSERT_TRUE(QDir().mkpath(unmarked));
    EXPECT_NE(0, r.gatherOfflineLogs(unmarked, "Stage"));
    EXPECT_TRUE(blob(kCount).isEmpty() || blob(kCount) == "0") << "nothing stored from a folder not ours";

    const QString chosen = sandbox->path("srv/updates/stage");
    ASSERT_EQ(CStagingFolder::Outcome::Ready, CStagingFolder::prepare(chosen));
    ASSERT_EQ(0, r.gatherOfflineLogs(chosen, "Stage")) << qPrintable(logs->text().right(3000));
    EXPECT_EQ("2", blob(kCount));
    EXPECT_EQ(gatherer.bytes, blob("FWU_ZQPUXDETAILLOG_CHUNK0") + blob("FWU_ZQPUXDETAILLOG_CHUNK1"));
    EXPECT_FALSE(QFile::exists(chosen + "/chunknumber"));
}
