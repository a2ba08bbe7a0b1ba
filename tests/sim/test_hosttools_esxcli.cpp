// The esxcli stand-in's component sub-commands: what the component-install
// tests and the queued-update tests rely on it to answer.
#include "common/src/childprocess.h"
#include "common/src/global.h"
#include "tests/common/hosttools_util.h"
#include "tests/support/zip_writer.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using oxutest::HostToolsTest;
using oxutest::readFile;
using oxutest::writeFile;

namespace {

struct Ran {
    int status = -1;
    QByteArray output;
};

Ran run(const QString& program, const QStringList& args, const QString& workDir = QString())
{
    CChildProcess::Options o;
    o.program = QFile::encodeName(program);
    for (const QString& a : args)
        o.args << QFile::encodeName(a);
    o.workDir = QFile::encodeName(workDir);
    o.error = CChildProcess::Output::Merge;
    o.timeoutMs = 60000;
    const CChildProcess::Result r = CChildProcess::run(o);
    return Ran{r.started && r.finished && r.exitedNormally() ? r.exitCode() : -1, r.output};
}

using ziptest::writeZip;

}  // namespace

// The two archives differ in one respect that counts: only the bundle has an entry named
// metadata.zip.
class EsxcliStandInTest : public HostToolsTest {
protected:
    void SetUp() override
    {
        HostToolsTest::SetUp();
        bundle = sandbox->path("depot/bundle.zip");
        other = sandbox->path("depot/other.zip");
        QDir().mkpath(sandbox->path("depot"));
        // A fatal failure in SetUp keeps the test body from running, so no test works on an
        // archive that was not written.
        ASSERT_TRUE(writeZip(bundle, {{"index.xml", "<index/>"}, {"metadata.zip", "meta"}}));
        // "metadata.zip" only inside an entry's data does not make a bundle.
        ASSERT_TRUE(writeZip(other, {{"readme.txt", "metadata.zip"}}));
    }
    QString esxcli() const { return CHostSettings::text(HostKey::EsxcliCommand); }
    QString bundle;
    QString other;
};

TEST_F(EsxcliStandInTest, ListingAndVersionTellAnOfflineBundleFromAnotherZip)
{
    EXPECT_EQ(run(esxcli(), {"software", "sources", "vib", "list", "-d", bundle}).status, 0);
    EXPECT_EQ(run(esxcli(), {"software", "sources", "vib", "list", "-d", other}).status, 1);
    // A file that is missing and a zip that is no bundle give the same status, so the status alone
    // does not tell them apart.
    EXPECT_EQ(run(esxcli(), {"software", "sources", "vib", "list", "-d", sandbox->path("none.zip")}).status, 1);

    Ran r = run(esxcli(), {"software", "sources", "vib", "get", "-d", bundle});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.output.contains("   Version: 1.0.0\n")) << r.output.constData();
    // Replaces the default 1.0.0 for the same unchanged bundle: the version comes from the sandbox
    // and not from the zip.
    answer("esxcli.version", "2.4.1-7");
    r = run(esxcli(), {"software", "sources", "vib", "get", "-d", bundle});
    EXPECT_TRUE(r.output.contains("   Version: 2.4.1-7\n")) << r.output.constData();
}

TEST_F(EsxcliStandInTest, InstallPrintsTheOutcomesInTurnAndRecordsItsCallsFolderAndComponentLog)
{
    // One outcome per line, taken in turn. With two lines and three calls the results are
    // dependency, reboot, reboot.
    answer("esxcli.install", "dependency\nreboot\n");
    const QString folder = sandbox->path("depot");
    Ran r = run(esxcli(), {"software", "vib", "install", "-d", bundle}, folder);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.output.startsWith("[DependencyError]\n")) << r.output.constData();
    r = run(esxcli(), {"software", "vib", "install", "--opt", "-d", bundle}, folder);
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.output.contains("Reboot Required: true")) << r.output.constData();
    r = run(esxcli(), {"software", "vib", "install", "-d", bundle}, folder);  // the last outcome stays
    EXPECT_TRUE(r.output.contains("Reboot Required: true")) << r.output.constData();

    EXPECT_EQ(calls("esxcli"), (QStringList{"software vib install -d " + bundle, "software vib install --opt -d " + bundle,
                                           "software vib install -d " + bundle}));
    // One line per call; skipping empty parts drops the piece after the last line end.
    EXPECT_EQ(QString::fromUtf8(readFile(sim("esxcli.cwd"))).split('\n', Qt::SkipEmptyParts),
              (QStringList{folder, folder, folder}));
    // Three entries, so the failed first install is logged as well. The text has the bundle
    // straight after "install" even for the call made with --opt, so the log leaves the options
    // out.
    const QByteArray log = readFile(CHostSettings::text(HostKey::ComponentLog));
    EXPECT_EQ(log.count("software vib install " + bundle.toUtf8()), 3) << log.constData();

    // A missing depot fails whatever the outcome.
    r = run(esxcli(), {"software", "vib", "install", "-d", sandbox->path("none.zip")});
    // The standing outcome is still "reboot", which gave 0 before; the missing file overrides it.
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.output.startsWith("[InstallationError]\n"));
}
