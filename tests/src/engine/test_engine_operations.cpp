// The stage, deploy and verify jobs against fakepux: results, the combined
// report of the run itself, input files of earlier runs and the TPM step.
#include "intent/hintent.h"
#include "src/engine/engineinput.h"
#include "src/engine/engineoperations.h"
#include "tests/src/engine/engine_fixture.h"

#include <QDir>
#include <QFile>

using enginetest::EngineTest;

namespace {

// Both flags are fixed to false, so the tests here differ only in what is left to install. Empty
// components give an empty needs_install element, which means that nothing is left.
QByteArray needsInstall(const QByteArray& components)
{
    return "<report><updatetobeappliedreport><system><has_failed_dependencies>false</has_failed_dependencies>"
           "<has_omitted_components>false</has_omitted_components><needs_install>" +
           components + "</needs_install></system></updatetobeappliedreport></report>";
}

const QByteArray kOne = "<component><filename>a.rpm</filename><name>A</name><version>1</version></component>";

}  // namespace

using EngineOperationTest = EngineTest;

// The earlier report holds two components and the new one holds one, so a size of 1 proves which
// was read. The old file must be gone before reading, because two reports side by side are an
// error, as the second half shows. Exit code 1 asks for a reboot but still counts as a run whose
// report is read.
TEST_F(EngineOperationTest, StageReadsItsOwnReportEvenWhenAnEarlierOneIsLeft)
{
    makeTree(false);
    writeFile(staging + "/ZQPUX_Combined_Report_earlier.xml", needsInstall(kOne + kOne));
    writeFile(staging + "/x64/c.xml", needsInstall(kOne));
    scenario("exit=1\ncombined=c.xml");
    EngineContext c = context();
    QList<QSharedPointer<CHIntent> > components;
    bool selfUpdate = false;
    QString own;
    EXPECT_EQ(stageOperation(c, EngineRunValues(), components, selfUpdate, own, 30000), RC_ENGINE_SUCCESS_REBOOT_REQUIRED);
    EXPECT_EQ(components.size(), 1);
    EXPECT_EQ(c.dryRun.dryRunCompList.size(), 1);

    // An engine that leaves two reports of its own run.
    scenario("exit=0\ncombined=c.xml\ncombined_copies=2");
    // The process itself succeeds, but with two reports it is not clear which one counts, so the
    // exit code 0 must not be returned.
    EXPECT_EQ(stageOperation(c, EngineRunValues(), components, selfUpdate, own, 30000), RC_ENGINE_GENERAL_FAILURE);
}

TEST_F(EngineOperationTest, FailedStageRunLeavesTheComponentsAsPassed)
{
    makeTree(true);
    scenario("exit=253");
    EngineContext c = context();
    // The marker record shows that a failed run neither clears nor refills the caller's list.
    QList<QSharedPointer<CHIntent> > components{QSharedPointer<CHIntent>(new CHIntent("kept"))};
    bool selfUpdate = false;
    QString own;
    EXPECT_EQ(stageOperation(c, EngineRunValues(), components, selfUpdate, own, 30000), RC_COMPONENT_FAILED_TO_DEPLOY);
    EXPECT_EQ(components.size(), 1);
}

TEST_F(EngineOperationTest, VerifyResultsByWhatIsLeftToInstall)
{
    makeTree(false);
    writeFile(staging + "/x64/nothing.xml", needsInstall(QByteArray()));
    writeFile(staging + "/x64/left.xml", needsInstall(kOne));
    // The report decides when the run itself went well: exit 3 with a package left is a failed
    // activation. Exit 0 without a report cannot be verified and fails too. With exit 254 the
    // engine's error wins and the report's component is not handed out.
    const struct {
        const char* scenario;
        RetCode code;
        int components;
    } cases[] = {
        {"exit=0\ncombined=nothing.xml", RC_OK, 0},
        {"exit=3\ncombined=left.xml", RC_ACTIVATION_FAILED, 1},
        {"exit=0", RC_ENGINE_GENERAL_FAILURE, 0},
        {"exit=254\ncombined=left.xml", RC_ENGINE_BAD_PARAMETER, 0},
    };
    for (const auto& k : cases) {
        scenario(QLatin1String(k.scenario));
        EngineContext c = context();
        // Unlike a failed stage run, a verify run drops what the caller passed, so the stale
        // record must not be in the count even after an error.
        QList<QSharedPointer<CHIntent> > components{QSharedPointer<CHIntent>(new CHIntent("stale"))};
        EXPECT_EQ(verifyOperation(c, EngineRunValues(), components), k.code) << k.scenario;
        EXPECT_EQ(components.size(), k.components) << k.scenario;
    }
}

// Both flags are needed for the TPM line: the chip is present in both runs, and the line appears
// just in the second, where the step is asked for.
TEST_F(EngineOperationTest, DeployTakesTheTpmStepOnlyWhenAskedAndReplacesItsInputFile)
{
    makeTree(false);
    scenario("exit=3");
    // An input file left at the path that the run will use. The first recorded input must decode,
    // which this text would not show if it were passed on.
    writeFile(inputFilePath(staging, "Deploy"), "stale");
    const QString before = QDir::currentPath();
    EngineContext c = context();
    EngineRunValues v;
    v.tpmEnabledAndPresent = true;
    v.tpmStep = false;
    v.ignoreWarnings = true;
    EXPECT_EQ(installOperation(c, v), RC_ENGINE_ALREADY_UP_TO_DATE);
    v.tpmStep = true;
    EXPECT_EQ(installOperation(c, v), RC_ENGINE_ALREADY_UP_TO_DATE);
    const QList<enginetest::FakepuxRun> all = runs();
    ASSERT_EQ(all.size(), 2);
    EXPECT_EQ(all[0].decode, "ok");
    EXPECT_FALSE(all[0].text.startsWith("TPMBYPASS=YES\n"));
    EXPECT_TRUE(all[1].text.startsWith("TPMBYPASS=YES\n"));
    EXPECT_EQ(all[1].args.first(), "-ignore_warnings");
    // The working folder of the test process is left as it was.
    EXPECT_EQ(QDir::currentPath(), before);
}
