// Which components reach the staging folder: the catalogue's self-discovery
// list reconciled with the bundle folder (on the bundle fixture, whose
// manifest is the oracle), the download's choice of files, and the removal of
// what the dry run did not choose.
#include "tests/src/update/update_fixture.h"

#include <QDir>
#include <QSet>
#include <gtest/gtest.h>

using namespace oxutest;

namespace {

// Opening a file for writing does not create its folders, so they are made first. A failed ASSERT
// returns from this helper only; the calling test is marked failed but goes on.
void touch(const QString& path)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
}

// Comparing as sets ignores order and duplicates, for results whose order is not fixed.
QSet<QString> setOf(const QStringList& list) { return QSet<QString>(list.begin(), list.end()); }

}  // namespace

TEST_F(StageTest, SelfDiscoveryKeepsSelectedFilesOfTheFolderAndAddsUncataloguedOnes)
{
    const QString out = buildBundle("catalogue", "iso=no\nown_package=oxu-2.6.0-1.linux.x86_64.rpm");
    // An empty path means the bundle could not be built here, so the test is skipped rather than
    // failed.
    if (out.isEmpty())
        GTEST_SKIP() << "the bundle fixture needs the test trust set, xorriso and sqlite3";
    const auto m = manifest(out);
    // The manifest gives every value as a list; joining with nothing between turns the single
    // folder name into a string.
    const QString folder = out + "/tree/" + m.value("folder").join("");
    CStageCommandExecutor& s = makeStage();

    // The entry put in beforehand shows that a successful call replaces the list instead of adding
    // to it.
    QStringList list{"kept-from-before.rpm"};
    ASSERT_EQ(0, s.getSelfDiscoveryComponentList(list, folder + "/db/BaselineDB.pdb", folder));
    // What the selection chose and the folder holds, then what the catalogue
    // does not know, last.
    QSet<QString> expected = setOf(m.value("selected")) - setOf(m.value("missing"));
    ASSERT_FALSE(list.isEmpty());
    // The last entries are compared as a list, so the uncatalogued files must stand at the end and
    // in the manifest's order. The whole is then compared as a set, which leaves the order of the
    // selected files open.
    EXPECT_EQ(m.value("uncatalogued"), list.mid(list.size() - m.value("uncatalogued").size()));
    EXPECT_EQ(expected + setOf(m.value("uncatalogued")), setOf(list));
    EXPECT_FALSE(list.contains("kept-from-before.rpm"));
    EXPECT_FALSE(list.contains("signed-builtin3.rpm"));
    EXPECT_FALSE(list.contains("absent-9.9.rpm"));

    // An unreadable catalogue leaves the list as it was.
    const QString notADatabase = sandbox->path("junk.pdb");
    writeFile(notADatabase, "not a database at all, just text that is long enough");
    // Two ways to fail: a file that does not exist, and one that exists but is no database.
    for (const QString& file : {sandbox->path("missing.pdb"), notADatabase}) {
        SCOPED_TRACE(file.toStdString());
        QStringList before{"a.rpm"};
        EXPECT_EQ(RC_FAILURE, s.getSelfDiscoveryComponentList(before, file, folder));
        EXPECT_EQ(QStringList{"a.rpm"}, before);
    }
}

// A component's rpm, its .compsig and its _conf folder stand or fall together. In the first row b
// is not applicable, so its three entries go and 0 is returned. In the second all three packages
// are named, nothing goes and the result is 1. "TOOL.JBEXE" keeps "tool.jbexe", so names match
// without regard to case. The bp001.xml file and the x64 folder belong to no component and stay in
// each row.
TEST_F(StageTest, InapplicableComponentsLeaveTheStagingFolder)
{
    CStageCommandExecutor& s = makeStage();
    const QString staging = sandbox->path("staging");
    const QStringList entries{"a-1.0.x86_64.rpm", "a-1.0.x86_64.compsig", "a-1.0.x86_64_conf/config.json",
                              "b-2.0.x86_64.rpm", "b-2.0.x86_64.compsig", "b-2.0.x86_64_conf/config.json",
                              "tool.jbexe",       "bp001.xml",            "x64/zqpux_bin_x64"};
    const struct {
        QStringList applicable;
        int result;
        QStringList left;  // top-level entries left
    } cases[] = {
        {{"a-1.0.x86_64.rpm", "tool.jbexe"},
         0,
         {"a-1.0.x86_64.compsig", "a-1.0.x86_64.rpm", "a-1.0.x86_64_conf", "bp001.xml", "tool.jbexe", "x64"}},
        {{"a-1.0.x86_64.rpm", "b-2.0.x86_64.rpm", "TOOL.JBEXE"},
         1,
         {"a-1.0.x86_64.compsig", "a-1.0.x86_64.rpm", "a-1.0.x86_64_conf", "b-2.0.x86_64.compsig",
          "b-2.0.x86_64.rpm", "b-2.0.x86_64_conf", "bp001.xml", "tool.jbexe", "x64"}},
        // No patterns: the first listing takes everything, nothing goes.
        {{},
         1,
         {"a-1.0.x86_64.compsig", "a-1.0.x86_64.rpm", "a-1.0.x86_64_conf", "b-2.0.x86_64.compsig",
          "b-2.0.x86_64.rpm", "b-2.0.x86_64_conf", "bp001.xml", "tool.jbexe", "x64"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.applicable.join(",").toStdString());
        // The call deletes files, so every row starts from a newly filled folder.
        QDir(staging).removeRecursively();
        for (const QString& e : entries)
            touch(staging + "/" + e);
        QList<QSharedPointer<CHIntent> > components;
        for (const QString& name : c.applicable)
            components << record(name);
        EXPECT_EQ(c.result, s.removeInApplicableComponents(staging, components));
        // The listing is sorted by name and compared in order, so the expected lists above have to
        // be written in that order.
        EXPECT_EQ(c.left, QDir(staging).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name));
    }
}

// Offers a source folder with one entry of each sort the download has to judge, among them a
// signature file and notes.txt, which no selection below copies. The staging folder is
// deliberately not created, so a test can tell whether the download made it.
class StageDownloadTest : public StageTest {
protected:
    void SetUp() override
    {
        StageTest::SetUp();
        source = sandbox->path("bundle/packages");
        staging = sandbox->path("staging/swpackages");
        for (const char* name : {"a-1.0.x86_64.rpm", "a-1.0.x86_64.compsig", "b-2.0.x86_64.rpm", "tool.jbexe",
                                 "bp001.xml", "a-1.0.x86_64_conf/config.json", "notes.txt"})
            touch(source + "/" + name);
    }
    // Lists top-level names only: a copied _conf folder shows as one entry, without its
    // config.json.
    QStringList staged() const
    {
        return QDir(staging).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
    }
    QString source;
    QString staging;
};

// Without any selection all rpms are taken but not tool.jbexe; a self-discovery list takes just
// its names; with direct deploy the install set decides and the self-discovery list is passed
// over. Only the install set yields component records: its three objects give one, since two names
// differ in case alone and the third has no InstallComponent. The description and the _conf folder
// come along in all three rows.
TEST_F(StageDownloadTest, TheSelectionDecidesWhichFilesAreCopied)
{
    const struct {
        const char* what;
        bool directDeploy;
        QJsonArray installSet;
        QStringList selfDiscovery;
        QStringList records;  // component records made
        QStringList staged;
    } cases[] = {
        {"all rpms", false, {}, {}, {}, {"a-1.0.x86_64.rpm", "a-1.0.x86_64_conf", "b-2.0.x86_64.rpm", "bp001.xml"}},
        {"self-discovery", false, {}, {"tool.jbexe"}, {}, {"a-1.0.x86_64_conf", "bp001.xml", "tool.jbexe"}},
        // The install set's names are made unique without regard to case.
        {"install set",
         true,
         QJsonArray{QJsonObject{{"InstallComponent", "b-2.0.x86_64.rpm"}},
                    QJsonObject{{"InstallComponent", "B-2.0.X86_64.RPM"}}, QJsonObject{{"Other", "x"}}},
         {"tool.jbexe"},
         {"b-2.0.x86_64.rpm"},
         {"a-1.0.x86_64_conf", "b-2.0.x86_64.rpm", "bp001.xml"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The parent folder is removed, so files copied for one row cannot show up in the next.
        QDir(sandbox->path("staging")).removeRecursively();
        seedSettings({{"RequestStatus", "Staging"}, {"InstallSet", c.installSet}});
        CStageCommandExecutor& s = makeStage();
        QList<QSharedPointer<CHIntent> > components;
        // The row is const, and the call works on a copy of its list.
        QStringList selfDiscovery = c.selfDiscovery;
        bool nothing = false;
        EXPECT_EQ(RC_SUCCESS, s.downloadComponents(source, staging, components, selfDiscovery, c.directDeploy, false,
                                                   nothing));
        EXPECT_FALSE(nothing);
        EXPECT_EQ(c.staged, staged());
        QStringList records;
        for (const auto& r : components) {
            bool ok = false;
            records << r->gs("filename", ok);
        }
        EXPECT_EQ(c.records, records);
        // While something was copied the request stays in Staging; compare the next test, where
        // nothing matches.
        EXPECT_EQ("Staging", settingsDoc().value("RequestStatus").toString());
    }
}

// The source does hold bp001.xml and a _conf folder, which accompany a selection in the test
// above. By themselves they do not count as a match: the call succeeds, sets the flag, moves the
// request to Activated and does not even create the staging folder.
TEST_F(StageDownloadTest, NoMatchingFileEndsTheRequestActivated)
{
    seedSettings({{"RequestStatus", "Staging"}});
    CStageCommandExecutor& s = makeStage();
    QList<QSharedPointer<CHIntent> > components;
    QStringList selfDiscovery{"absent-9.9.rpm"};
    bool nothing = false;
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(RC_SUCCESS, s.downloadComponents(source, staging, components, selfDiscovery, false, false, nothing));
    EXPECT_EQ("Moving the firmware Install state to activated as the server is up-to-date\n",
              ::testing::internal::GetCapturedStdout());
    EXPECT_TRUE(nothing);
    EXPECT_EQ("Activated", settingsDoc().value("RequestStatus").toString());
    EXPECT_FALSE(QFileInfo::exists(staging));
}
