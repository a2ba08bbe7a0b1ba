// The bundle fixture builder (sim/bundle/make-bundle.sh): its image mounts
// through the mount stand-in with the tree intact, its catalogue reads through
// the project's database layer, and its engine files pass the program's own
// engine verification in each way a bundle can vouch for them.
#include "common/src/global.h"
#include "common/src/hostsettings.h"
#include "common/src/stagingfolder.h"
#include "intent/db/dbconnection.h"
#include "intent/db/dbstatement.h"
#include "src/verify/securityutilitylinux.h"
#include "tests/common/hosttools_util.h"
#include "tests/support/log_capture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QSet>
#include <QStandardPaths>

#include <gtest/gtest.h>

using oxutest::HostToolsTest;
using oxutest::LogCapture;
using oxutest::readFile;
using oxutest::tree;
using oxutest::writeFile;

namespace {

#ifdef OXU_TEST_TRUST_DIR
// The folder is fixed when the tests are built and is handed to the bundle builder as its trust
// data.
const QString kTrust = QStringLiteral(OXU_TEST_TRUST_DIR);
#else
// Without that folder the string stays empty, which SetUp() takes as the sign to skip.
const QString kTrust;
#endif

// The catalogue's selection query, as the stage reads the self-discovery
// components.
const char kSelection[] =
    "SELECT DISTINCT c.component_file_name_h_STRING FROM CComponent c JOIN CSWKey k "
    "ON c.h_id_h_LONGLONG = k.attachable_id_h_LONGLONG "
    "WHERE (c.component_file_name_h_STRING LIKE '%.rpm' OR c.component_file_name_h_STRING LIKE '%.jbexe') "
    "AND (k.sw_key_expected_path_h_STRING LIKE '%:sd:%' OR (k.sw_key_expected_path_h_STRING LIKE '%firmware%' AND ("
    "k.sw_key_expected_path_h_STRING LIKE '%:QLOGIC%' OR k.sw_key_expected_path_h_STRING LIKE '%:EMULEX%' OR "
    "k.sw_key_expected_path_h_STRING LIKE '%:BROCADE%' OR k.sw_key_expected_path_h_STRING LIKE '%:NIC%' OR "
    "k.sw_key_expected_path_h_STRING LIKE '%:INTEL_NIC%' OR k.sw_key_expected_path_h_STRING LIKE '%:NETXEN_NIC%' OR "
    "k.sw_key_expected_path_h_STRING LIKE '%:TAPE%' OR k.sw_key_expected_path_h_STRING LIKE '%:SEP%' OR "
    "k.sw_key_expected_path_h_STRING LIKE '%:BPM%' OR k.sw_key_expected_path_h_STRING LIKE '%:broadcom%' OR "
    "k.sw_key_expected_path_h_STRING LIKE '%:sashba%' OR k.sw_key_expected_path_h_STRING LIKE '%:lom%' OR "
    "k.sw_key_expected_path_h_STRING LIKE '%:legacy%' OR k.sw_key_expected_path_h_STRING LIKE '%:sactrl%')))";
// The same file name patterns as the selection, without the join on the key paths. It therefore
// also returns components that are catalogued but not selected, such as signed-builtin3.rpm.
const char kCatalogue[] =
    "SELECT DISTINCT component_file_name_h_STRING FROM CComponent "
    "WHERE component_file_name_h_STRING LIKE '%.rpm' OR component_file_name_h_STRING LIKE '%.jbexe'";

// Splits a space-separated manifest value into a set. Empty parts are dropped, so an empty value
// gives an empty set and not a set holding one empty name.
QSet<QString> words(const QString& text)
{
    const QStringList list = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return QSet<QString>(list.begin(), list.end());
}

// Carries a bundle from description to check: build() runs the builder script, manifest() reads
// what the script says it made, and then either mount() shows the image or stageEngine() lays out
// the engine files. The paths handed around are sandbox folders, so a test picks a different name
// for each bundle it needs.
class BundleTest : public HostToolsTest {
protected:
    void SetUp() override
    {
        // These checks come before the base class sets up. GTEST_SKIP() returns from SetUp() at
        // once, and GoogleTest then leaves out the test body.
        if (kTrust.isEmpty())
            GTEST_SKIP() << "built with trust data of its own: the test trust set is not there";
        for (const char* tool : {"xorriso", "sqlite3"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
                GTEST_SKIP() << tool << " is not installed (scripts/lib/setup.sh installs it)";
        }
        HostToolsTest::SetUp();
        QDir().mkpath(CHostSettings::text(HostKey::TempFolder));
    }

    // Builds a bundle from description lines into the sandbox; its folder.
    QString build(const QString& name, const QByteArray& description)
    {
        // The description is written beside the output folder, not inside it:
        // "bundles/bare.description" next to "bundles/bare".
        const QString out = sandbox->path("bundles/" + name);
        const QString file = out + ".description";
        writeFile(file, description);
        QProcess p;
        // The script takes its arguments by position: the fakepux program, the trust folder, the
        // description and the output folder.
        p.start("sh", {oxutest::Sandbox::sourceDir() + "/sim/bundle/make-bundle.sh",
                       oxutest::Sandbox::binaryDir() + "/sim/fakepux/fakepux", kTrust, file, out});
        // These checks do not stop the test. After a failed build the path is still returned, and
        // the caller's own checks fail on what is not there.
        EXPECT_TRUE(p.waitForFinished(120000));
        EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
        return out;
    }
    // Reads the builder's key=value lines. Only the first "=" separates, so "a=b=c" gives key "a"
    // and value "b=c"; a key that appears twice keeps its last value.
    QMap<QString, QString> manifest(const QString& out) const
    {
        QMap<QString, QString> m;
        for (const QString& line : QString::fromUtf8(readFile(out + "/manifest")).split('\n', Qt::SkipEmptyParts))
            m.insert(line.section('=', 0, 0), line.section('=', 1));
        return m;
    }
    // Mounts the bundle's image at a new folder of the sandbox; that folder.
    QString mount(const QString& out, const QString& name)
    {
        // The mount point has to exist before mounting. The image is taken from the bundle folder,
        // so a bundle described with iso=no cannot be used here.
        const QString at = sandbox->path("mnt/" + name);
        QDir().mkpath(at);
        EXPECT_EQ(CGlobal::mountISOInLinux(out + "/bundle.iso", at), 0);
        return at;
    }
    // The engine files of a bundle folder as the stage places them: the root
    // and x64 files, and the signed lists of assets/signature at the root.
    QString stageEngine(const QString& bundle, const QString& name)
    {
        // Staging is prepared first and then filled file by file, so verification sees just the
        // files picked below.
        const QString staging = sandbox->path("staging/" + name);
        EXPECT_EQ(CStagingFolder::prepare(staging), CStagingFolder::Outcome::Ready);
        for (const QString& f : tree(bundle)) {
            const QFileInfo info(bundle + '/' + f);
            if (!info.isFile())
                continue;
            // An empty target means the file is not staged. "gatherlogs.sh" and "x64/pux_bin_x64"
            // keep their paths, a file under assets/signature/ moves to the root under its bare
            // name, and "db/BaselineDB.pdb" or anything deeper inside x64 is left out.
            QString to;
            if (!f.contains('/') || (f.startsWith("x64/") && f.count('/') == 1))
                to = f;
            else if (f.startsWith("assets/signature/"))
                to = info.fileName();
            if (to.isEmpty())
                continue;
            // QFile::copy() neither creates folders nor overwrites. The x64 folder must therefore
            // be made first, and two files that land on the same name would fail the check below.
            QDir().mkpath(QFileInfo(staging + '/' + to).path());
            EXPECT_TRUE(QFile::copy(info.filePath(), staging + '/' + to)) << qPrintable(f);
        }
        return staging;
    }
};

// Column 0 of every row, or a null list when the statement failed.
QStringList column(CDBConnection& db, const char* sql)
{
    CDBStatement* s = db.createStatement(QString::fromLatin1(sql));
    QStringList values;
    bool ok = s && s->execute();
    if (ok) {
        // The first row is read before nextRow() is called, because execute() already stands on
        // it. Calling nextRow() first would lose that row.
        for (bool row = s->numColumns() > 0; row; row = s->nextRow()) {
            bool read = false;
            values << s->getText(0, read);
        }
    }
    // The statement is given back after success and failure alike, before the connection goes away
    // in the caller.
    db.deleteStatement(&s);
    return ok ? values : QStringList();
}

}  // namespace

TEST_F(BundleTest, ImageMountsWithTheTreeItWasMadeFrom)
{
    struct Case {
        const char* layout;
        const char* folder;
        const char* build;
    };
    // The manifest names the folder that each layout puts its files in, and the build decides the
    // engine's name, so the two rows differ in both.
    const Case cases[] = {{"packages", "packages", "standard"}, {"zq", "zq/swpackages", "debranded"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.layout);
        const QString out = build(c.layout, QByteArray("layout=") + c.layout + "\nbuild=" + c.build +
                                                "\nown_package=oxu-2.5.1-12.linux.x86_64.rpm\n");
        EXPECT_EQ(manifest(out).value("folder"), c.folder);
        const QString at = mount(out, c.layout);
        const QStringList made = tree(out + "/tree");
        // Two empty trees would compare equal, so an empty one has to stop the test here.
        ASSERT_FALSE(made.isEmpty());
        EXPECT_EQ(tree(at), made);
        for (const QString& f : made) {
            // Contents are compared for plain files only; other entries are covered by the
            // comparison of the names.
            if (QFileInfo(out + "/tree/" + f).isFile()) {
                EXPECT_EQ(readFile(at + '/' + f), readFile(out + "/tree/" + f)) << qPrintable(f);
            }
        }
        // Gives "zqpux_bin_x64" for the standard build and "pux_bin_x64" for the debranded one.
        // The QByteArray makes == compare the text; two plain char pointers would compare
        // addresses.
        const QString bin = at + '/' + c.folder + "/x64/" + (QByteArray(c.build) == "standard" ? "zqpux" : "pux") +
                            "_bin_x64";
        EXPECT_TRUE(QFileInfo(bin).isExecutable()) << "the engine stays a program on the image";
        // The engine on the image is fakepux and answers from its scenario.
        QProcess v;
        v.start(bin, {"-v"});
        ASSERT_TRUE(v.waitForFinished(30000));
        EXPECT_EQ(QString::fromUtf8(v.readAllStandardOutput()).trimmed(), "Puxware 7.5.0");
        for (const char* f : {"bp001.xml", "db/BaselineDB.pdb", "assets/PUXRegistryEN.json", "masterdependency.xml",
                              "platformdependency.xml", "listed.jbexe", "signed-builtin1.compsig",
                              "signed-builtin1_conf/config.json", "signed-builtin3_conf/config.json",
                              "oxu-2.5.1-12.linux.x86_64.compsig", "oxu-2.5.1-12.linux.x86_64_conf/config.json"})
            EXPECT_TRUE(QFileInfo::exists(at + '/' + c.folder + '/' + f)) << f;
    }
    EXPECT_TRUE(CGlobal::unMountNewDeviceOnLinux(sandbox->path("mnt/packages")));
}

TEST_F(BundleTest, DescriptionLeavesOutWhatItSays)
{
    // The three "no" lines take out the catalogue, the bundle XML and the image, while the engine
    // must still be there.
    const QString out = build("bare", "catalogue=no\nbundle_xml=no\niso=no\n");
    const QString folder = out + "/tree/packages";
    EXPECT_FALSE(QFileInfo::exists(folder + "/bp001.xml"));
    EXPECT_FALSE(QFileInfo::exists(folder + "/db"));
    EXPECT_FALSE(QFileInfo::exists(out + "/bundle.iso"));
    EXPECT_TRUE(QFileInfo::exists(folder + "/x64/zqpux_bin_x64"));
    // QMap::value() gives an empty string for a key that is absent, so this holds whether the
    // manifest leaves "selected" out or leaves it blank.
    EXPECT_TRUE(manifest(out).value("selected").isEmpty());
    EXPECT_TRUE(QDir(folder).entryList({"oxu*"}).isEmpty()) << "no own package unless asked for";
}

TEST_F(BundleTest, CatalogueReadsThroughTheDatabaseLayer)
{
    const QString out = build("catalogue", "own_package=oxu-2.5.1-12.linux.x86_64.rpm\n");
    const QMap<QString, QString> m = manifest(out);
    const QString folder = mount(out, "catalogue") + "/packages";
    // The stage reads a copy in its staging folder.
    const QString copy = sandbox->path("staging/db/BaselineDB.pdb");
    // QFile::copy() needs the target folder to exist.
    QDir().mkpath(QFileInfo(copy).path());
    ASSERT_TRUE(QFile::copy(folder + "/db/BaselineDB.pdb", copy));

    CDBConnection db(copy);
    ASSERT_TRUE(db.initDBReadOnly());
    const QStringList selected = column(db, kSelection);
    const QStringList catalogued = column(db, kCatalogue);
    // Compared as sets because the query has no ORDER BY, so the order of its rows is not fixed.
    EXPECT_EQ(QSet<QString>(selected.begin(), selected.end()), words(m.value("selected")));
    EXPECT_TRUE(selected.contains("oxu-2.5.1-12.linux.x86_64.rpm"));
    // A firmware path counts only together with one of the device tags in the query, such as
    // ":NIC". This component is catalogued but has no tag, so the selection must pass it over.
    EXPECT_FALSE(selected.contains("signed-builtin3.rpm")) << "a firmware path without a device tag";

    const QStringList listed = QDir(folder).entryList({"*.rpm", "*.jbexe"}, QDir::Files);
    // "missing" names components the catalogue selects but the folder lacks. "uncatalogued",
    // below, is the reverse: files in the folder without a catalogue row.
    for (const QString& name : words(m.value("missing"))) {
        EXPECT_TRUE(selected.contains(name)) << qPrintable(name);
        EXPECT_FALSE(listed.contains(name)) << qPrintable(name);
    }
    for (const QString& name : words(m.value("uncatalogued"))) {
        EXPECT_TRUE(listed.contains(name)) << qPrintable(name);
        EXPECT_FALSE(catalogued.contains(name)) << qPrintable(name);
    }
    EXPECT_TRUE(listed.contains("signed-builtin1.rpm") && selected.contains("signed-builtin1.rpm"));
    EXPECT_TRUE(listed.contains("signed-builtin3.rpm") && catalogued.contains("signed-builtin3.rpm"));
    // The applicable and inapplicable sets split the folder's components.
    EXPECT_EQ(words(m.value("applicable")) + words(m.value("inapplicable")), QSet<QString>(listed.begin(), listed.end()));
}

TEST_F(BundleTest, EngineFilesPassTheProgramsVerification)
{
    // The library handle is shared by the whole process, so setup runs only if nothing has loaded
    // it yet.
    ASSERT_EQ(CGlobal::g_openSSLHandle ? 0 : CGlobal::setupCryptoLibraryFunctions(), 0);
    struct Case {
        const char* name;
        QByteArray description;
        int result;
        QString message;  // INFO on success, ERROR on failure
    };
    // The first four rows cover the ways an engine is vouched for and must pass. The last four
    // change one file under each kind of proof, or take the proof away, and must fail with the
    // message of that kind.
    const Case cases[] = {
        {"built-in list of fakepux's version", "", 0,
         "The verification of PUX Files for version=[750] has succeeded."},
        {"signed per-version digest, standard", "engine_proof=version\n", 0, "Verification of pux hash has succeeded"},
        {"signed per-version digest, debranded", "build=debranded\nengine_proof=version\n", 0,
         "Verification of pux hash has succeeded"},
        {"signed aggregate list", "build=debranded\nlayout=zq\n", 0, "Verification of x64/pux_bin_x64 has succeeded"},
        {"built-in list, engine changed", "tamper=x64/zqpux_bin_x64\n", 1,
         "The SHA512 verification of version=[750] has failed. PUX not verified."},
        {"per-version digest, engine changed", "engine_proof=version\ntamper=x64/zqpux_service_x64\n", 1,
         "Hash strings of PUX files in QPK did not match with the hash strings carried by OXU"},
        {"aggregate list, script changed", "build=debranded\ntamper=gatherlogs.sh\n", 1,
         "Verification failed for gatherlogs.sh"},
        {"nothing vouches for a debranded engine", "build=debranded\nengine_proof=none\n", 1,
         "The SHA512 file=[pux810.sha512] could not be located in stagingDirectory=[%1/pux810.sha512]. "
         "verification will fail."},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new name per row gives each its own bundle and staging folder, so files from an
        // earlier row cannot take part in the next verification.
        const QString name = QStringLiteral("engine%1").arg(++n);
        const QString out = build(name, c.description + "iso=no\n");
        // The folder comes from the manifest because it depends on the layout: the row with
        // layout=zq does not use "packages". Files are taken from the tree, which is why the image
        // is not built.
        const QString staging = stageEngine(out + "/tree/" + manifest(out).value("folder"), name);
        CSecurityUtilityLinux utility;
        // A new capture for each row keeps a message logged for one row from satisfying the check
        // of another.
        LogCapture log;
        EXPECT_EQ(utility.verifyZQPUXFiles(staging), c.result);
        // Only one message holds %1, for a path not known until staging. replace() leaves the
        // others as they are, where arg() would warn about a missing placeholder.
        const QString message = QString(c.message).replace("%1", staging);
        EXPECT_TRUE(log.has(c.result == 0 ? CLogger::LOG_INFO : CLogger::LOG_ERROR, message))
            << log.messages(CLogger::LOG_ERROR).join('\n').toStdString();
    }
}

TEST_F(BundleTest, ComponentsPassTheProgramsVerification)
{
    ASSERT_EQ(CGlobal::g_openSSLHandle ? 0 : CGlobal::setupCryptoLibraryFunctions(), 0);
    const QString out = build("components", "own_package=oxu-2.5.1-12.linux.x86_64.rpm\niso=no\n");
    const QMap<QString, QString> m = manifest(out);
    const QString folder = out + "/tree/" + m.value("folder");
    const QString staging = sandbox->path("staging/components");
    ASSERT_EQ(CStagingFolder::prepare(staging), CStagingFolder::Outcome::Ready);
    // Adding two sets gives their union, so a name listed in both would still be copied once.
    for (const QString& name : words(m.value("applicable")) + words(m.value("inapplicable")))
        ASSERT_TRUE(QFile::copy(folder + '/' + name, staging + '/' + name)) << qPrintable(name);
    // The built-in signing keys are in rpm's keyring and the key file is
    // there, as after the program's installation and key import.
    writeFile(CHostSettings::text(HostKey::GpgKeyFile), "");
    CSecurityUtilityLinux utility;
    // The keys have to be imported before verifyComponents() runs, since the package signatures
    // are checked against them.
    ASSERT_EQ(utility.importKnownComponentKeys(), 0);
    // Capturing starts after the import, so the messages checked below come from the verification
    // alone.
    LogCapture log;
    EXPECT_EQ(utility.verifyComponents(staging), 0) << log.messages(CLogger::LOG_ERROR).join('\n').toStdString();
    EXPECT_TRUE(log.has(CLogger::LOG_INFO, "Checksig verification of RPMs has succeeded."));
}
