// The engine's reports as the adapter reads them: the same bytes stand as the
// combined dry-run report (stage and verify), the install-details report (the
// inventory step and the deploy results), the component mapping file, an
// execution-details report (message id and the watcher's status readers) and
// the bundle description; and as the text answers the adapter reads (version
// query, gathered-log archive name). Whatever the engine leaves, reading ends
// and counts stay what the records hold.
#include "common/src/global.h"
#include "intent/hintent.h"
#include "src/engine/combinedreport.h"
#include "src/engine/deployresults.h"
#include "src/engine/enginebuild.h"
#include "src/engine/enginechecks.h"
#include "src/engine/executiondetails.h"
#include "src/engine/gatherlogs.h"
#include "src/engine/granularupdate.h"
#include "src/engine/inventory.h"
#include "tests/fuzz/fuzz_support.h"

#include <QDir>
#include <QFile>

#include <cstdio>
#include <cstdlib>

namespace {

void put(const QString& path, const QByteArray& content)
{
    QDir().mkpath(path.section(QLatin1Char('/'), 0, -2));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(content) != content.size())
        std::abort();
}

void check(bool condition, const char* what)
{
    if (!condition) {
        std::fprintf(stderr, "%s\n", what);
        std::abort();
    }
}

void readCombined(const QString& staging, const QString& bundle, bool verifyMode)
{
    DryRunState state;
    CombinedReportPlace place;
    place.stagingDir = staging;
    place.sourcePath = bundle;
    QList<QSharedPointer<CHIntent> > components;
    bool selfUpdate = false, nothingToInstall = false;
    QString own;
    const int rc = readComponentsfromXML(state, place, components, selfUpdate, own, nothingToInstall, verifyMode);
    check(rc == 0 || rc == 1, "readComponentsfromXML gave another result");
    check(components.size() <= state.dryRunCompList.size(), "more components than the dry-run list holds");
    check(state.verificationFailedCompList.size() <= state.failedDependencyCompList.size(),
          "a verification failure that is no failed dependency");
    CHIntent inventory(QStringLiteral("SystemInventory"));
    (void)getInventoryResults(state, inventory);
    (void)compareComponents(inventory, staging, state.exclusionList);
    DeployResultsContext context;
    context.directDeploy = verifyMode;
    (void)updateDeployResults(inventory, context);
    (void)updateActivationResults(inventory, false, false, state.exclusionList);
    if (!verifyMode)
        (void)writeComponentMappingToXML(state.dryRunCompList, staging);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    oxufuzz::prepare();
    // The own-package rule would ask the package database once; it is not the reader under test.
    CGlobal::g_oxuRewriteCalculated = true;
    CGlobal::g_oxuRewriteFlag = false;
    const QByteArray input = oxufuzz::bytes(data, size);
    const QString staging = oxufuzz::emptyFolder(QStringLiteral("staging"));
    const QString bundle = oxufuzz::emptyFolder(QStringLiteral("bundle"));
    const EngineBuild build(false);
    QDir(build.installDetailsFolder()).removeRecursively();
    QDir(executionDetailsFolder()).removeRecursively();

    put(staging + QStringLiteral("/ZQPUX_Combined_Report_1.xml"), input);
    put(build.installDetailsFolder() + QLatin1Char('/') + build.installDetailsFileName(), input);
    readCombined(staging, bundle, false);
    // The stage pass wrote its own mapping file; the deploy results read this one.
    put(staging + QStringLiteral("/componentMapping.xml"), input);
    readCombined(staging, bundle, true);
    CHIntent results(QStringLiteral("DeployResults"));
    (void)getDeploymentResults(results, false, staging);

    put(executionDetailsFolder() + QStringLiteral("/PUX_Execution_Details_1.xml"), input);
    (void)getMessageIDFromPUXExecutionDetailsXML();
    if (const QSharedPointer<CHIntent> report = CHIntent::toHIntentFromNormalXML(QString::fromUtf8(input))) {
        int posts = 0;
        CPuxGranularUpdate watcher(QStringList(), [&posts](const QString&, const QString&) { ++posts; });
        (void)watcher.setNodeStatus(report);
        (void)watcher.setBaselineStatus(report);
        // A second reading of the same report is nothing new.
        const int first = posts;
        (void)watcher.setNodeStatus(report);
        (void)watcher.setBaselineStatus(report);
        check(posts == first, "the same report posted twice");
    }

    put(bundle + QStringLiteral("/bp001.xml"), input);
    QString version;
    (void)readQPKVersion(bundle, version);

    const QString answer = QString::fromUtf8(input);
    QString zqpuxVersion;
    (void)evaluateEngineVersion(answer, true, [](QString& s) { s = QStringLiteral("FIPS"); return 0; }, zqpuxVersion);
    (void)isPUX820OrHigher(answer);
    const QString archive = gatheredArchiveName(answer);
    check(!archive.contains(QLatin1Char('/')) && !archive.contains(QLatin1Char(' ')),
          "an archive name with a folder or a blank");
    return 0;
}
