// The build's install rules: "cmake --install" into a prefix in the sandbox
// lays out bin/oxu beside schemas/, doc/ and the service's scripts/, and the
// installed program finds its help text there.
#include "tests/e2e/oxu_fixture.h"

#include "tests/common/hosttools_util.h"

#include <QFileInfo>
#include <QProcess>

namespace oxutest {
namespace {

class Install : public OxuTest {};

TEST_F(Install, TheInstalledTreeHoldsWhatTheProgramAndTheServiceManagerLookFor)
{
    // The prefix lies under the sandbox, so the install writes there and not to the prefix the
    // build was configured with.
    const QString prefix = sandbox->path(QStringLiteral("prefix/opt/oxu"));
    QProcess cmake;
    // Merged so that the failure message below, which reads only standard output, also carries
    // what cmake wrote to standard error.
    cmake.setProcessChannelMode(QProcess::MergedChannels);
    cmake.start(QStringLiteral("cmake"), {QStringLiteral("--install"), Sandbox::binaryDir(), QStringLiteral("--prefix"),
                                          prefix});
    ASSERT_TRUE(cmake.waitForFinished(120000));
    ASSERT_EQ(0, cmake.exitCode()) << cmake.readAll().constData();

    const struct {
        const char* path;
        // Compared both ways: a false entry fails if its file is installed with an execute bit,
        // not only a true one without it.
        bool executable;
    } files[] = {
        {"bin/oxu", true},           {"doc/OnDemandHelp.txt", false}, {"schemas/OXU.json", false},
        {"scripts/oxud", true},      {"scripts/oxu.service", false},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.path);
        const QFileInfo info(prefix + QLatin1Char('/') + QLatin1String(f.path));
        EXPECT_TRUE(info.isFile());
        EXPECT_EQ(f.executable, info.isExecutable());
    }
    // The script must arrive byte for byte, though it moves from scripts/service/ up to scripts/.
    EXPECT_EQ(readFile(Sandbox::sourceDir() + QStringLiteral("/scripts/service/oxud")),
              readFile(prefix + QStringLiteral("/scripts/oxud")));

    QProcess oxu;
    // The prefix is not the working directory, so a bare relative doc/ path would not reach the
    // installed help.
    oxu.setWorkingDirectory(sandbox->root());
    oxu.start(prefix + QStringLiteral("/bin/oxu"), {QStringLiteral("/help")});
    ASSERT_TRUE(oxu.waitForFinished(60000));
    EXPECT_EQ(0, oxu.exitCode());
    EXPECT_EQ(readFile(prefix + QStringLiteral("/doc/OnDemandHelp.txt")) + "\n", oxu.readAllStandardOutput());
}

}  // namespace
}  // namespace oxutest
