// Copies into the staging folder: the components' signature files.
#include "tests/src/update/update_fixture.h"

#include <QDir>
#include <gtest/gtest.h>

using namespace oxutest;

// The rpm's name without its ending serves as a prefix: "a-1.0.x86_64.rpm" brings both
// "a-1.0.x86_64.compsig" and "a-1.0.x86_64_part2.compsig". "tool.compsig" stays behind although it
// exists, because "tool.jbexe" is no rpm.
TEST_F(StageTest, SignatureFilesFollowTheRpmNamesOnly)
{
    seedSettings();
    CStageCommandExecutor& s = makeStage();
    const QString source = sandbox->path("bundle");
    const QString staging = sandbox->path("staging");
    QDir().mkpath(source);
    QDir().mkpath(staging);
    for (const char* name : {"a-1.0.x86_64.rpm", "a-1.0.x86_64.compsig", "a-1.0.x86_64_part2.compsig",
                             "b-2.0.x86_64.rpm", "b-2.0.x86_64.compsig", "tool.jbexe", "tool.compsig"}) {
        QFile f(source + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // The expected result is true in all rows: an empty list, or an rpm without signature files
    // such as "c-3.0.x86_64.rpm", is no error.
    const struct {
        QStringList components;
        bool ok;
        QStringList staged;
    } cases[] = {
        {{"tool.jbexe"}, true, {}},
        {{}, true, {}},
        {{"c-3.0.x86_64.rpm"}, true, {}},
        {{"a-1.0.x86_64.rpm"}, true, {"a-1.0.x86_64.compsig", "a-1.0.x86_64_part2.compsig"}},
        {{"a-1.0.x86_64.rpm", "b-2.0.x86_64.rpm", "tool.jbexe"},
         true,
         {"a-1.0.x86_64.compsig", "a-1.0.x86_64_part2.compsig", "b-2.0.x86_64.compsig"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.components.join(",").toStdString());
        // The folder is emptied and made again, so that each row shows only its own copies.
        QDir(staging).removeRecursively();
        QDir().mkpath(staging);
        EXPECT_EQ(c.ok, s.copyCompsigFiles(source, staging, c.components));
        EXPECT_EQ(c.staged, QDir(staging).entryList(QDir::Files, QDir::Name));
    }
}

// Sets up a bundle in which c1, c3 and the own package have signature files and c2 has none, and
// an existing, empty staging folder.
class StageComponentCopyTest : public StageTest {
protected:
    void SetUp() override
    {
        StageTest::SetUp();
        // Both pauses are set to zero so that the walk and a repeated copy do not slow the tests
        // down.
        sandbox->set(HostKey::StageComponentCopyPause, 0);
        sandbox->set(HostKey::CopyRetryPause, 0);
        seedSettings({{"RequestStatus", "Staging"}});
        source = sandbox->path("bundle/packages");
        staging = sandbox->path("staging");
        QDir().mkpath(staging);
        for (const char* name : {"c1.rpm", "c1.compsig", "c2.rpm", "c3.rpm", "c3.compsig", "c3_conf/config.json",
                                 "oxu-2.5.0-1.linux.x86_64.rpm", "oxu-2.5.0-1.linux.x86_64.compsig", "bp001.xml"}) {
            // Needed for "c3_conf/config.json", whose folder does not exist yet.
            QDir().mkpath(QFileInfo(source + "/" + name).absolutePath());
            QFile f(source + "/" + name);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        }
    }
    QStringList staged() const
    {
        return QDir(staging).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
    }
    QString source;
    QString staging;
};

TEST_F(StageComponentCopyTest, AFailedCopyMidWalkStopsTheWalkWith44AndNoProgressMessage)
{
    CStageCommandExecutor& s = makeStage();
    // A file already in the staging folder is not overwritten: its copy fails.
    QFile(source + "/c2.rpm").copy(staging + "/c2.rpm");
    // The second value given to record is the text printed after the colon; c3 has none.
    QList<QSharedPointer<CHIntent> > components{record("c1.rpm", "One"), record("c2.rpm", "Two"),
                                                record("c3.rpm")};
    bool selfUpdate = false;
    bool available = true;
    ::testing::internal::CaptureStdout();
    // The walk copies c1 with its signature file, fails at c2 and never gets to c3, which is
    // therefore missing from both the output and the folder.
    EXPECT_EQ(RC_FILE_COPY_ERROR, s.copyApplicableComponents(components, staging, source, QString(), selfUpdate,
                                                             available));
    EXPECT_EQ("Staging c1.rpm : One\nStaging failed c2.rpm : Two\n", ::testing::internal::GetCapturedStdout());
    // The description still goes along.
    EXPECT_EQ((QStringList{"bp001.xml", "c1.compsig", "c1.rpm", "c2.rpm"}), staged());
    // The message is sent for a finished walk only, so even c1, which was staged, is not
    // announced.
    EXPECT_FALSE(additionalIds().join(" ").contains("StageComponent"));
}

TEST_F(StageComponentCopyTest, TheWalkAnnouncesWhatItStagedAndLeavesAnOwnPackageOutsideASelfUpdateBare)
{
    CStageCommandExecutor& s = makeStage();
    // The own package stands between two ordinary ones, which shows that the walk goes on after
    // it.
    QList<QSharedPointer<CHIntent> > components{record("c1.rpm"), record("oxu-2.5.0-1.linux.x86_64.rpm"),
                                                record("c3.rpm", "Three")};
    bool selfUpdate = false;
    bool available = true;
    ::testing::internal::CaptureStdout();
    // The fourth argument names the own package. With selfUpdate false it is treated apart from
    // the others: copied, but without the "Staging" line that c1 and c3 get.
    EXPECT_EQ(RC_OK, s.copyApplicableComponents(components, staging, source, "oxu-2.5.0-1.linux.x86_64.rpm",
                                                selfUpdate, available));
    EXPECT_EQ("Staging c1.rpm\nStaging c3.rpm : Three\n", ::testing::internal::GetCapturedStdout());
    // The own package is copied but gets neither signature file nor announcement.
    EXPECT_EQ((QStringList{"bp001.xml", "c1.compsig", "c1.rpm", "c3.compsig", "c3.rpm", "c3_conf",
                           "oxu-2.5.0-1.linux.x86_64.rpm"}),
              staged());
    EXPECT_EQ(QStringList{"OXU.2.5.0.StageComponent(c1.rpm,c3.rpm)"}, additionalIds());
    // The own package is left out of the message but stays in the caller's list.
    EXPECT_EQ(3, components.size());

    // Without a description in the bundle the copy counts as failed.
    QFile::remove(source + "/bp001.xml");
    // Files from the first walk would make their copies fail with the same code. The folder must
    // be empty for the missing description to be the cause.
    QDir(staging).removeRecursively();
    QDir().mkpath(staging);
    EXPECT_EQ(RC_FILE_COPY_ERROR,
              s.copyApplicableComponents(components, staging, source, QString(), selfUpdate, available));
}
