// The combined dry-run report (read from what fakepux writes), the
// own-package rule, failed dependencies, the verify run's SATA tolerance, the
// offline fallback folder and compareComponents.
#include "intent/records/namespacerecords.h"
#include "src/engine/combinedreport.h"
#include "src/engine/enginerun.h"
#include "src/engine/engineinput.h"
#include "src/engine/inventory.h"
#include "tests/src/engine/engine_fixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <sys/stat.h>
#include <unistd.h>

using enginetest::EngineTest;

namespace {

// The installed version is fixed at 1.0, and a component asks for no reboot unless the test says
// so.
QByteArray component(const char* file, const char* name, const char* version, const char* reboot = "No")
{
    return QByteArray("<component><filename>") + file + "</filename><name>" + name + "</name><version>" + version +
           "</version><installedversion>1.0</installedversion><reboot_required>" + reboot +
           "</reboot_required></component>\n";
}

// Omitted components are always reported as true, so a test can see whether the flags were read at
// all. The extra sections go beside the updatetobeappliedreport element, not into it, which is
// where the inventory and failed-dependency parts belong.
QByteArray combined(const QByteArray& needs, const QByteArray& extra = QByteArray(), const char* failed = "false")
{
    return QByteArray("<?xml version=\"1.0\"?>\n<report>\n <updatetobeappliedreport>\n  <system>\n"
                      "   <has_failed_dependencies>") + failed + "</has_failed_dependencies>\n"
           "   <has_omitted_components>true</has_omitted_components>\n"
           "   <needs_install>" + needs + "</needs_install>\n  </system>\n </updatetobeappliedreport>\n" + extra +
           "</report>\n";
}

// needs_install carries no component types, so the reader has to find them here by file name.
// drv.rpm is listed twice with different types to fix which entry wins.
const QByteArray kInventory =
    " <inventoryreport>\n"
    "  <component><filename>fw1.rpm</filename><typeofcomponent>FIRMWARE</typeofcomponent></component>\n"
    "  <component><filename>drv.rpm</filename><typeofcomponent>Software</typeofcomponent></component>\n"
    "  <component><filename>drv.rpm</filename><typeofcomponent>driver</typeofcomponent></component>\n"
    " </inventoryreport>\n";

// bad.rpm has a single reason, the signature text, and must also land in the verification list.
// dep.rpm has two reasons, for which the record is expected to show an empty reason instead of one
// picked from them.
const QByteArray kFailed =
    " <faileddependencyreport><system>\n"
    "  <component><filename>bad.rpm</filename><name>Bad</name><version>3</version><failed_dependencies_list>"
    "<failed_dependency>SIGNATURE VALIDATION FAILED ON THIS COMPONENT.PLEASE DOWNLOAD IT FROM THE MAKER'S WEB SITE AGAIN"
    "</failed_dependency></failed_dependencies_list></component>\n"
    "  <component><filename>dep.rpm</filename><name>Dep</name><version>4</version><failed_dependencies_list>"
    "<failed_dependency>a</failed_dependency><failed_dependency>b</failed_dependency></failed_dependencies_list>"
    "</component>\n"
    " </system></faileddependencyreport>\n";

// A member that could not be read is not told apart from its value here, since the ok flag is
// dropped.
QString member(const QSharedPointer<CHIntent>& r, const char* name)
{
    bool ok = false;
    return r->gs(QLatin1String(name), ok);
}

}  // namespace

// stageRun() lets fakepux write a combined report into the staging folder, and place() tells
// readComponentsfromXML() where to look for it. Tests that need no engine run write the report
// into that folder themselves.
class EngineReportTest : public EngineTest {
protected:
    // offlineEnvironment keeps its default here; the tests of the fallback folder set it on their
    // copy.
    CombinedReportPlace place() const
    {
        CombinedReportPlace p;
        p.stagingDir = staging;
        p.sourcePath = bundle;
        p.debranded = debranded;
        return p;
    }
    // A stage dry run of fakepux that writes the template as its combined report.
    void stageRun(const QByteArray& report, int copies = 1)
    {
        writeFile(staging + "/x64/combined.xml", report);
        scenario(QStringLiteral("exit=0\ncombined=combined.xml\ncombined_copies=%1").arg(copies));
        EngineInputOptions o;
        o.mode = "Stage";
        o.stagingDir = staging;
        o.sourcePath = bundle;
        o.debranded = debranded;
        EngineRun run;
        ASSERT_NO_FATAL_FAILURE(prepareRun(o, run));
        // Build and root folder are set after prepareRun(), so these values hold for the run
        // whatever was filled in before.
        run.build = EngineBuild(debranded);
        run.rootDir = bundle;
        ASSERT_EQ(runZQPUX(run), RC_ENGINE_SUCCESS);
    }
};

TEST_F(EngineReportTest, StageReportGivesComponentsTypesFlagsAndFailedDependencies)
{
    // The same report must give the same result for both builds. The staging folder is removed at
    // the end of each pass, since a report left from the first would lie beside that of the second
    // and make the read fail.
    for (bool build : {false, true}) {
        makeTree(build);
        stageRun(combined(component("fw1.rpm", "Firmware One", "2.0", "Required") +
                              component("oxu-2.4.0.rpm", "OXUWARES agent", "2.4.0") +
                              component("drv.rpm", "Driver", "5.1"),
                          kInventory + kFailed, "true"));
        DryRunState state;
        QList<QSharedPointer<CHIntent> > components;
        // nothing starts as true so that the false expected below must have been written by the
        // reader.
        bool selfUpdate = false, nothing = true;
        QString own;
        ASSERT_EQ(readComponentsfromXML(state, place(), components, selfUpdate, own, nothing, false), 0);
        EXPECT_FALSE(nothing);
        ASSERT_EQ(components.size(), 2);  // the own package at a lower build is dropped
        EXPECT_EQ(member(components[0], "filename"), "fw1.rpm");
        EXPECT_EQ(member(components[0], "typeofcomponent"), "FIRMWARE");
        EXPECT_EQ(member(components[1], "typeofcomponent"), "driver");  // the later inventory entry counts
        EXPECT_FALSE(selfUpdate);
        EXPECT_TRUE(state.failedDependencyCompFlag);
        EXPECT_TRUE(state.omittedCompFlag);
        ASSERT_EQ(state.failedDependencyCompList.size(), 2);
        ASSERT_EQ(state.verificationFailedCompList.size(), 1);
        EXPECT_EQ(member(state.verificationFailedCompList[0], "ComponentFileName"), "bad.rpm");
        EXPECT_EQ(member(state.failedDependencyCompList[1], "ReasonForFailedDependency"), "");
        EXPECT_EQ(state.failedDependencyCompList[1]->getMemberList().size(), 4);

        CZQToolsSystemInventoryNS inventory;
        // The signature failure of bad.rpm sets the return code although two components can be
        // installed, and the inventory is still complete. Its counts cover the list after the own
        // package was dropped: fw1.rpm as firmware and drv.rpm as driver, 1 + 1 = 2.
        EXPECT_EQ(getInventoryResults(state, inventory), RC_COMP_SECURITY_VERIFICATION_FAILED);
        bool ok = false;
        EXPECT_EQ(inventory.gi("ComponentCount", ok), 2);
        EXPECT_EQ(inventory.gi("FirmwareComponentCount", ok), 1);
        EXPECT_EQ(inventory.gi("SoftwareAndDriverComponentCount", ok), 1);
        EXPECT_TRUE(inventory.gb("RebootRequiredAfterDeploy", ok));
        EXPECT_EQ(inventory.lcount("FailedDependencyComponents"), 2);
        EXPECT_EQ(inventory.lcount("FailedDependencyVerificationFailedComponents"), 1);
        QDir(staging).removeRecursively();
    }
}

TEST_F(EngineReportTest, TwoReportsFailUntilTheOldOnesAreRemoved)
{
    makeTree(false);
    stageRun(combined(component("a.rpm", "A", "1")), 2);
    DryRunState state;
    QList<QSharedPointer<CHIntent> > components;
    bool selfUpdate = false, nothing = false;
    QString own;
    // With two reports the reader gives 1 and takes components from neither, so both the caller's
    // list and the state stay empty.
    EXPECT_EQ(readComponentsfromXML(state, place(), components, selfUpdate, own, nothing, false), 1);
    EXPECT_TRUE(components.isEmpty());
    EXPECT_TRUE(state.dryRunCompList.isEmpty());

    // A run that first removes the reports an earlier run left reads its own.
    QDir().mkpath(staging + "/ZQPUX_Combined_Report_folder");
    writeFile(staging + "/ZQPUX_Combined_Report_folder/inner.csv", "x");
    removeCombinedReports(staging);
    EXPECT_EQ(QDir(staging).entryList({"*PUX_Combined_Report*"}), QStringList());
    stageRun(combined(component("a.rpm", "A", "1")));
    EXPECT_EQ(readComponentsfromXML(state, place(), components, selfUpdate, own, nothing, false), 0);
    EXPECT_EQ(components.size(), 1);
}

// Nothing to install is a success with its own flag, not an error. The report says that components
// were omitted, but the reader returns before it takes over the flags.
TEST_F(EngineReportTest, EmptyNeedsInstallIsNothingToInstall)
{
    QDir().mkpath(staging);
    writeFile(staging + "/ZQPUX_Combined_Report_1.xml", combined(QByteArray()));
    DryRunState state;
    QList<QSharedPointer<CHIntent> > components;
    bool selfUpdate = false, nothing = false;
    QString own;
    EXPECT_EQ(readComponentsfromXML(state, place(), components, selfUpdate, own, nothing, true), 0);
    EXPECT_TRUE(nothing);
    EXPECT_FALSE(state.omittedCompFlag);  // flags are left as they were

    // The same path is overwritten, so there is still one report, and the error can come only from
    // the broken XML.
    writeFile(staging + "/ZQPUX_Combined_Report_1.xml", "<report><unclosed>");
    EXPECT_EQ(readComponentsfromXML(state, place(), components, selfUpdate, own, nothing, true), 1);
}

// Both own packages are newer than the running build and so stay in the list, unlike 2.4.0 in the
// stage test. The name handed back is that of the first in the report, 2.6.0, and not that of the
// highest version. The component names differ in case, which must not matter.
TEST_F(EngineReportTest, NewerOwnPackageIsKeptAndNamed)
{
    QDir().mkpath(staging);
    writeFile(staging + "/ZQPUX_Combined_Report_1.xml",
              combined(component("x.rpm", "X", "1") + component("oxu-2.6.0.rpm", "Oxuwares", "2.6.0") +
                       component("oxu-2.7.0.rpm", "oxuwares", "2.7.0")));
    DryRunState state;
    QList<QSharedPointer<CHIntent> > components;
    bool selfUpdate = false, nothing = false;
    QString own;
    ASSERT_EQ(readComponentsfromXML(state, place(), components, selfUpdate, own, nothing, false), 0);
    EXPECT_EQ(components.size(), 3);
    EXPECT_TRUE(selfUpdate);
    EXPECT_EQ(own, "oxu-2.6.0.rpm");
}

TEST_F(EngineReportTest, OfflineFallbackFolderIsUsedOnlyWhenTrusted)
{
    QDir().mkpath(staging);
    const QString own = CHostSettings::text(HostKey::EngineReportFolder);
    QDir().mkpath(own);
    // The mode is set outright, because the one that mkpath() gives depends on the umask of the
    // test process.
    ASSERT_EQ(::chmod(QFile::encodeName(QDir(own).absolutePath()).constData(), 0700), 0);
    writeFile(own + "/ZQPUX_Combined_Report_9.xml", combined(component("off.rpm", "Offline", "1")));
    CombinedReportPlace p = place();
    p.offlineEnvironment = true;
    DryRunState state;
    QList<QSharedPointer<CHIntent> > components;
    bool selfUpdate = false, nothing = false;
    QString name;
    ASSERT_EQ(readComponentsfromXML(state, p, components, selfUpdate, name, nothing, false), 0);
    ASSERT_EQ(components.size(), 1);
    EXPECT_EQ(member(components[0], "filename"), "off.rpm");

    // Nothing but the mode changes: once others may write to the folder, the report that was just
    // read is refused.
    ASSERT_EQ(::chmod(QFile::encodeName(QDir(own).absolutePath()).constData(), 0777), 0);
    EXPECT_EQ(readComponentsfromXML(state, p, components, selfUpdate, name, nothing, false), 1);
    p.offlineEnvironment = false;
    // The good mode is put back first, so that this failure is due to the missing offline flag
    // alone.
    ASSERT_EQ(::chmod(QFile::encodeName(QDir(own).absolutePath()).constData(), 0700), 0);
    EXPECT_EQ(readComponentsfromXML(state, p, components, selfUpdate, name, nothing, false), 1);
}

TEST_F(EngineReportTest, OfflineFallbackFolderIsNotReadBelowAFolderAnotherUserControls)
{
    // Giving a folder to another user takes root's rights, so an ordinary test run skips this.
    if (::geteuid() != 0)
        GTEST_SKIP() << "plays another user's folder with chown";
    QDir().mkpath(staging);
    // The report folder lies in the engine's work folder, the default layout.
    const QString work = QFileInfo(QDir::cleanPath(CHostSettings::text(HostKey::EngineReportFolder))).path();
    const QString elsewhere = sandbox->path("elsewhere");
    // The subfolder must bear the last name of the report folder's path, so that the planted
    // report lies exactly there once elsewhere has been renamed to the work folder.
    QDir().mkpath(elsewhere + "/localhost");
    writeFile(elsewhere + "/localhost/ZQPUX_Combined_Report_9.xml", combined(component("planted.rpm", "Planted", "1")));
    CombinedReportPlace p = place();
    p.offlineEnvironment = true;
    // State and lists are fresh for each call, so no result of an earlier read can carry over; p
    // is shared by reference.
    const auto read = [&]() {
        DryRunState state;
        QList<QSharedPointer<CHIntent> > components;
        bool selfUpdate = false, nothing = false;
        QString name;
        return readComponentsfromXML(state, p, components, selfUpdate, name, nothing, false);
    };
    // Another user's work folder holding a report folder of root's own.
    QDir(work).removeRecursively();
    ASSERT_TRUE(QDir().rename(elsewhere, work));
    // Just the parent changes hands; the report folder in it still belongs to root. The read must
    // therefore look at the folders above as well, since the owner of the parent could swap the
    // report folder for another.
    ASSERT_EQ(::chown(QFile::encodeName(work).constData(), 65534, 65534), 0);
    EXPECT_EQ(read(), 1);
    ASSERT_EQ(::chown(QFile::encodeName(work).constData(), 0, 0), 0);
    ASSERT_EQ(::chmod(QFile::encodeName(work).constData(), 0700), 0);
    EXPECT_EQ(read(), 0);  // the engine's own folder
    // Another user's link in its place, to a folder of root's.
    ASSERT_TRUE(QDir().rename(work, elsewhere));
    ASSERT_TRUE(QFile::link(elsewhere, work));
    // lchown() changes the link itself, where chown() would follow it to the target. The target
    // keeps the owner and mode with which the read just succeeded, so the link is the only
    // difference.
    ASSERT_EQ(::lchown(QFile::encodeName(work).constData(), 65534, 65534), 0);
    EXPECT_EQ(read(), 1);
}

// One listed driver package, and nothing else, counts as nothing to install. The name is compared
// with case, two listed packages are too many, and another package beside a listed one cancels the
// tolerance and goes into the exclusion list. The component list is filled in each case, so a
// caller must go by the flag and not by an empty list.
TEST_F(EngineReportTest, VerifyToleratesOneSataDriverPackage)
{
    sandbox->set(HostKey::EngineSataDriverPackages, QStringList{"sata1.rpm", "sata2.rpm"});
    QDir().mkpath(staging);
    const struct {
        QByteArray needs;
        bool nothing;
        QStringList exclusions;
    } cases[] = {
        {component("sata1.rpm", "S1", "1"), true, {}},
        {component("SATA1.rpm", "S1", "1"), false, {}},
        {component("sata1.rpm", "S1", "1") + component("sata2.rpm", "S2", "1"), false, {}},
        {component("sata1.rpm", "S1", "1") + component("other.rpm", "O", "1"), false, {"other.rpm"}},
    };
    for (const auto& c : cases) {
        writeFile(staging + "/ZQPUX_Combined_Report_1.xml", combined(c.needs));
        DryRunState state;
        QList<QSharedPointer<CHIntent> > components;
        bool selfUpdate = false, nothing = false;
        QString own;
        ASSERT_EQ(readComponentsfromXML(state, place(), components, selfUpdate, own, nothing, true), 0);
        EXPECT_EQ(nothing, c.nothing) << c.needs.constData();
        EXPECT_EQ(state.exclusionList, c.exclusions) << c.needs.constData();
        EXPECT_FALSE(components.isEmpty());
    }
}

// true means that something is missing, false that the folder matches. An inventory without
// entries gives true as well. a.rpm is found as A.rpm, so case is ignored on disk; oxu.rpm is not
// there and gives true until it is excluded, and the exclusion also matches in capitals.
TEST_F(EngineReportTest, CompareComponentsChecksTheStagingDirectoryWithExclusions)
{
    QDir().mkpath(staging);
    writeFile(staging + "/A.rpm", "a");
    CZQToolsSystemInventoryNS inventory;
    EXPECT_TRUE(compareComponents(inventory, staging, {}));
    QList<QSharedPointer<CHIntent> > entries;
    for (const char* name : {"a.rpm", "oxu.rpm"}) {
        QSharedPointer<CHIntent> e(new CHIntent("ComponentInventory"));
        e->addModifyMember("ComponentFileName", QString::fromLatin1(name));
        entries << e;
    }
    inventory.addModifyMember("ComponentInventory", entries, false);
    EXPECT_TRUE(compareComponents(inventory, staging, {}));
    EXPECT_FALSE(compareComponents(inventory, staging, {"OXU.RPM"}));
}
