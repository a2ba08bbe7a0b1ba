// The system inventory from the dry run, from fakepux's install-details report
// and at activation; node status words; the message id of the execution-details
// report.
#include "intent/records/namespacerecords.h"
#include "src/engine/deployresults.h"
#include "src/engine/enginerun.h"
#include "src/engine/engineinput.h"
#include "src/engine/executiondetails.h"
#include "src/engine/inventory.h"
#include "tests/src/engine/engine_fixture.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

using enginetest::EngineTest;

namespace {

// The members are added one by one in the order of the list, and each value is a string, so
// versions and flags reach the code under test as text. The caller shares ownership of the record
// through the pointer.
QSharedPointer<CHIntent> record(const QString& name, const QList<QPair<QString, QString> >& members)
{
    QSharedPointer<CHIntent> r(new CHIntent(name));
    for (const auto& m : members)
        r->addModifyMember(m.first, m.second);
    return r;
}

// A null type or reboot leaves that member out of the record, while an empty but non-null string
// would still add it with an empty value. That is how d.rpm below comes to have neither member.
// The installed version is added in any case, so passing "" for it plays a package that is not on
// the system yet.
QSharedPointer<CHIntent> dryRunComponent(const QString& file, const QString& type, const QString& reboot,
                                         const QString& installed = QStringLiteral("1.0"))
{
    QList<QPair<QString, QString> > m{{"filename", file}, {"name", file + " name"}, {"version", "2.0"},
                                      {"installedversion", installed}};
    if (!type.isNull())
        m.append({"typeofcomponent", type});
    if (!reboot.isNull())
        m.append({"reboot_required", reboot});
    return record("component", m);
}

// The ok flag is dropped, so the result alone does not tell whether the read succeeded. Tests for
// which the presence of a member matters ask hasMember() instead.
QString text(const CHIntent& r, const char* name)
{
    bool ok = false;
    return r.gs(QLatin1String(name), ok);
}

// Forwards to the overload above so that list entries read like whole records. The pointer is
// dereferenced unchecked, hence the size assertions before entries are indexed.
QString text(const QSharedPointer<CHIntent>& r, const char* name)
{
    return text(*r, name);
}

// An inventory entry as staging would have left it. Type, baseline version and reboot word are
// fixed, so a test can see whether an update kept these values or replaced them; just the file and
// the deployment result vary.
QSharedPointer<CHIntent> entry(const QString& file, const QString& result)
{
    return record("ComponentInventory", {{"ComponentFileName", file}, {"ComponentName", file + " name"},
                                         {"ComponentType", "Firmware"}, {"VersionInBaseline", "2.0"},
                                         {"RebootRequired", "Yes"}, {"DeploymentResult", result}});
}

QByteArray installComponent(const char* file, bool success, int resultCode, const char* word)
{
    return QByteArray("<Component><ComponentName>") + file + "</ComponentName><ComponentDescription>" + file +
           " description</ComponentDescription><InstalledVersion>2.0</InstalledVersion><PreviousVersion></PreviousVersion>"
           "<ResultCode>" + QByteArray::number(resultCode) + "</ResultCode><IsComponentSuccess>" +
           (success ? "true" : "false") + "</IsComponentSuccess><ComponentReturnCode>" + word +
           "</ComponentReturnCode></Component>";
}

// Null and empty components differ: a null array leaves the ComponentResults element out, while ""
// gives an element with nothing in it. ComponentCount is fixed at 9, a number that matches no
// component list used here, so a 9 in a result can come from nowhere but the report's own count.
QByteArray installDetails(int nodeCode, const QByteArray& components)
{
    return QByteArray("<?xml version=\"1.0\"?>\n<InstallDetails>\n<IsInstallerSuccess>true</IsInstallerSuccess>\n"
                      "<HasOmittedComponents>false</HasOmittedComponents>\n<HasFailedDependencies>true</HasFailedDependencies>\n"
                      "<NodeReturnCode>") + QByteArray::number(nodeCode) + "</NodeReturnCode>\n<ComponentCount>9</ComponentCount>\n" +
           (components.isNull() ? QByteArray() : "<ComponentResults>" + components + "</ComponentResults>\n") +
           "</InstallDetails>\n";
}

}  // namespace

// Follows four components through the inventory. FIRMWARE counts as firmware and driver as
// software, while "Other" and a missing type raise neither counter, so the two counts add up to 2
// although the total is 4.
TEST(EngineInventory, DryRunComponentsBecomeEntriesAndCounts)
{
    DryRunState state;
    state.dryRunCompList << dryRunComponent("a.rpm", "FIRMWARE", "No") << dryRunComponent("b.rpm", "driver", "required", "")
                         << dryRunComponent("c.rpm", "Other", "No") << dryRunComponent("d.rpm", QString(), QString());
    // The flag and the list are set together, as a dry run with failed dependencies would leave
    // them. The separate list for signature failures stays empty, and so its member must be absent
    // from the inventory.
    state.failedDependencyCompFlag = true;
    state.failedDependencyCompList << record("FailedDependency", {{"ComponentFileName", "x.rpm"}});
    CZQToolsSystemInventoryNS inventory;
    // The last component has no "reboot_required": the inventory is stored all the same.
    ASSERT_EQ(getInventoryResults(state, inventory), RC_OK);
    bool ok = false;
    EXPECT_EQ(inventory.gi("ComponentCount", ok), 4);
    EXPECT_EQ(inventory.gi("FirmwareComponentCount", ok), 1);
    EXPECT_EQ(inventory.gi("SoftwareAndDriverComponentCount", ok), 1);
    // One component is enough to set the flag: a.rpm and c.rpm say "No" and d.rpm says nothing, so
    // the value comes from the "required" of b.rpm.
    EXPECT_TRUE(inventory.gb("RebootRequiredAfterDeploy", ok));
    EXPECT_EQ(text(inventory, "NodeStatus"), "ReadyToDeploy");
    EXPECT_EQ(inventory.lcount("FailedDependencyComponents"), 1);
    EXPECT_FALSE(inventory.hasMember("FailedDependencyVerificationFailedComponents"));
    const QList<QSharedPointer<CHIntent> > entries = inventory.ghl("ComponentInventory", ok);
    ASSERT_EQ(entries.size(), 4);
    // b.rpm was built with an empty installed version, which is stored as a word and not as an
    // empty string.
    EXPECT_EQ(text(entries[1], "InstalledVersion"), "NotInstalled");
    EXPECT_EQ(text(entries[1], "RebootRequired"), "required");
    EXPECT_EQ(text(entries[3], "ComponentType"), "");
    EXPECT_EQ(text(entries[3], "RebootRequired"), "");

    QList<QSharedPointer<CHIntent> > made;
    // The counters start at 7 to show that the function sets them itself. After the call with the
    // empty list their sum must be 0, so neither the 7 nor the counts of the call before may leak
    // through.
    int sw = 7, fw = 7;
    bool reboot = false;
    // The list holding d.rpm gives false and the empty list gives true. getInventoryResults()
    // returned RC_OK for the same four components above, so this false must not be passed on as a
    // failure there.
    EXPECT_FALSE(modifyListToInventoryRISFormat(state.dryRunCompList, made, sw, fw, reboot));
    EXPECT_TRUE(modifyListToInventoryRISFormat({}, made, sw, fw, reboot));
    EXPECT_EQ(sw + fw, 0);
}

// A signature failure decides the return code even when there is no component to install, and the
// inventory is filled in spite of that code. A caller can therefore still read the failed packages
// after the error.
TEST(EngineInventory, SignatureFailuresGiveSeventyNineEvenWithNothingToInstall)
{
    DryRunState state;
    state.verificationFailedCompList << record("FailedDependency", {{"ComponentFileName", "bad.rpm"}});
    CZQToolsSystemInventoryNS inventory;
    EXPECT_EQ(getInventoryResults(state, inventory), RC_COMP_SECURITY_VERIFICATION_FAILED);
    EXPECT_EQ(inventory.lcount("FailedDependencyVerificationFailedComponents"), 1);
    bool ok = false;
    EXPECT_EQ(inventory.gi("ComponentCount", ok), 0);
    // The two lists are stored independently: an entry in the verification list alone does not
    // create the general failed-dependency member.
    EXPECT_FALSE(inventory.hasMember("FailedDependencyComponents"));

    // With a default state the count is still written, as 0, but no NodeStatus is. Readers must
    // therefore expect an inventory without a status.
    CZQToolsSystemInventoryNS empty;
    EXPECT_EQ(getInventoryResults(DryRunState(), empty), RC_OK);
    EXPECT_EQ(empty.gi("ComponentCount", ok), 0);
    EXPECT_FALSE(empty.hasMember("NodeStatus"));
}

// The codes come in pairs because a process exit status is kept in one unsigned byte: -4 arrives
// as 256 - 4 = 252, -3 as 253, -2 as 254 and -1 as 255. Both forms must give the same word, and a
// code outside the table, such as 2, must give "Unknown" instead of a neighbour's word.
TEST(EngineInventory, NodeStatusWordsByExitCode)
{
    const struct {
        int code;
        const char* word;
    } cases[] = {{0, "Success"}, {1, "SuccessRebootRequired"}, {3, "UptoDate"}, {252, "CommandFailed"},
                 {-4, "CommandFailed"}, {253, "FailedToRunComponent"}, {-3, "FailedToRunComponent"},
                 {254, "BadParameter"}, {-2, "BadParameter"}, {255, "GeneralFailure"}, {-1, "GeneralFailure"},
                 {2, "Unknown"}, {-3276890, "Unknown"}};
    for (const auto& c : cases)
        EXPECT_EQ(convertToRISNodeStatus(c.code), QLatin1String(c.word)) << c.code;
}

// Runs fakepux once to put an install-details report in place, then lets the tests apply that
// report to a staged inventory with updateDeployResults(). deployRun() has to come first, since
// the update takes its node code and component results from the report on disk.
class EngineDeployTest : public EngineTest {
protected:
    // A deploy run of fakepux that leaves the template as its install-details report.
    void deployRun(const QByteArray& details)
    {
        makeTree(false);
        writeFile(staging + "/x64/details.xml", details);
        // fakepux exits with 0 whatever node code the template holds. The codes that the tests get
        // from updateDeployResults() are thus those of NodeReturnCode in the report, not those of
        // the process. The target folder is the host setting, so that the file lands where
        // getPathToInstallDetailsXML() looks for it.
        scenario("exit=0\ninstall_details=details.xml\ninstall_details_dir=" +
                 CHostSettings::text(HostKey::EngineInstallDetailsFolder));
        EngineInputOptions o;
        o.mode = "Deploy";
        o.stagingDir = staging;
        EngineRun run;
        // A failed ASSERT inside a helper leaves just that helper. The wrapper makes deployRun()
        // stop as well, so that a half prepared run is not started.
        ASSERT_NO_FATAL_FAILURE(prepareRun(o, run));
        ASSERT_EQ(runZQPUX(run), RC_ENGINE_SUCCESS);
        ASSERT_TRUE(QFile::exists(getPathToInstallDetailsXML(false)));
    }
    // Two entries still wait for a result and oxu.rpm already has one. The firmware and software
    // counts are 2 and 1, so a rebuilt inventory, which knows no types, shows up by its changed
    // counts. ComponentCount is left out on purpose of the checks: it has to come from the update.
    CZQToolsSystemInventoryNS staged()
    {
        CZQToolsSystemInventoryNS inventory;
        inventory.addModifyMember("ComponentInventory",
                                  QList<QSharedPointer<CHIntent> >{entry("A.rpm", ""), entry("B.rpm", ""), entry("oxu.rpm", "Kept")},
                                  false);
        inventory.addModifyMember("FirmwareComponentCount", 2);
        inventory.addModifyMember("SoftwareAndDriverComponentCount", 1);
        return inventory;
    }
};

TEST_F(EngineDeployTest, MergeKeepsStagedEntriesAndNamesFailures)
{
    // The report names A.rpm alone and contradicts itself: the component is marked as not
    // successful, yet its return word is a success. FailedComponents must follow the flag, while
    // DeploymentResult takes over the word.
    deployRun(installDetails(1, installComponent("A.rpm", false, 1, "SuccessRebootRequired")));
    CZQToolsSystemInventoryNS inventory = staged();
    DeployResultsContext context;
    context.operationRequestor = "Console";
    // Written in capitals against "oxu.rpm" in the inventory, so the own package must be
    // recognised regardless of case. Otherwise its result would be overwritten like that of B.rpm,
    // which is also absent from the report.
    context.ownComponentName = "OXU.RPM";
    EXPECT_EQ(updateDeployResults(inventory, context), RC_ENGINE_SUCCESS_REBOOT_REQUIRED);
    bool ok = false;
    EXPECT_EQ(text(inventory, "NodeStatus"), "SuccessRebootRequired");
    EXPECT_TRUE(inventory.gb("RebootRequiredAfterDeploy", ok));
    EXPECT_TRUE(inventory.gb("IsInstallerSuccess", ok));
    // The count is that of the merged entries, neither the 9 nor the single component of the
    // report.
    EXPECT_EQ(inventory.gi("ComponentCount", ok), 3);
    EXPECT_EQ(inventory.gsl("FailedComponents", ok), QStringList{"A.rpm"});
    const QList<QSharedPointer<CHIntent> > entries = inventory.ghl("ComponentInventory", ok);
    ASSERT_EQ(entries.size(), 3);
    EXPECT_EQ(text(entries[0], "DeploymentResult"), "SuccessRebootRequired");
    EXPECT_EQ(text(entries[0], "InstalledVersion"), "2.0");
    EXPECT_EQ(text(entries[0], "PreviousInstalledVersion"), "NotInstalled");
    EXPECT_EQ(text(entries[0], "ComponentType"), "Firmware");
    EXPECT_EQ(text(entries[1], "DeploymentResult"), "ComponentNotSelectedForDeploy");
    EXPECT_EQ(text(entries[2], "DeploymentResult"), "Kept");
    // The report says true here, but a merge does not carry this member over; a rebuild does, as
    // the next test shows.
    EXPECT_FALSE(inventory.hasMember("HasFailedDependencies"));
}

// Either a direct deploy or this requestor makes the update throw the staged entries away and
// build new ones from the report. The component names then come from the descriptions, the types
// are empty and the firmware count falls from 2 to 0. The count becomes 3, the number of results,
// and not 9.
TEST_F(EngineDeployTest, DirectDeployAndAggregationRequestsRebuildWithTheRealCount)
{
    // The result codes 1, 0 and 2 are chosen for the reboot column: 1 gives "Yes", and both 0 and
    // 2 give "No", so a test for non-zero would be wrong.
    deployRun(installDetails(0, installComponent("A.rpm", true, 1, "Success") + installComponent("B.rpm", true, 0, "Success") +
                                    installComponent("C.rpm", true, 2, "Success")));
    // Both passes read the report of the one run above, so an update must leave the file in place.
    for (int variant = 0; variant < 2; ++variant) {
        CZQToolsSystemInventoryNS inventory = staged();
        DeployResultsContext context;
        context.directDeploy = variant == 0;
        context.operationRequestor = variant == 0 ? "Console" : "KEL TESSERA";
        EXPECT_EQ(updateDeployResults(inventory, context), RC_ENGINE_SUCCESS);
        bool ok = false;
        EXPECT_EQ(inventory.gi("ComponentCount", ok), 3) << variant;
        EXPECT_EQ(inventory.gi("FirmwareComponentCount", ok), 0);
        EXPECT_TRUE(inventory.gb("HasFailedDependencies", ok));
        EXPECT_FALSE(inventory.hasMember("FailedComponents"));
        const QList<QSharedPointer<CHIntent> > entries = inventory.ghl("ComponentInventory", ok);
        ASSERT_EQ(entries.size(), 3);
        EXPECT_EQ(entries[0]->getMemberList().size(), 8);
        EXPECT_EQ(text(entries[0], "ComponentName"), "A.rpm description");
        EXPECT_EQ(text(entries[0], "RebootRequired"), "Yes");
        EXPECT_EQ(text(entries[1], "RebootRequired"), "No");
        EXPECT_EQ(text(entries[2], "RebootRequired"), "No");
        EXPECT_EQ(text(entries[2], "ComponentType"), "");
    }
}

TEST_F(EngineDeployTest, ReportWithoutResultsOrReportMissing)
{
    // Null components: without a ComponentResults element there is nothing to merge, and node code
    // 3 still sets the status.
    deployRun(installDetails(3, QByteArray()));
    CZQToolsSystemInventoryNS inventory = staged();
    EXPECT_EQ(updateDeployResults(inventory, DeployResultsContext()), RC_ENGINE_ALREADY_UP_TO_DATE);
    bool ok = false;
    EXPECT_EQ(inventory.gi("ComponentCount", ok), 9);  // the report's own count stays
    EXPECT_EQ(text(inventory, "NodeStatus"), "UptoDate");

    // Here the element exists but is empty. That counts as a result list, so the merge runs and
    // the count becomes the 3 staged entries instead of 9.
    deployRun(installDetails(252, ""));
    CZQToolsSystemInventoryNS again = staged();
    EXPECT_EQ(updateDeployResults(again, DeployResultsContext()), RC_FAILURE);
    EXPECT_EQ(again.gi("ComponentCount", ok), 3);
    EXPECT_EQ(text(again, "NodeStatus"), "CommandFailed");

    // false means that nothing went wrong. The second call finds no file and must report the same.
    EXPECT_FALSE(removeInstallDetailsXML(false));
    EXPECT_FALSE(removeInstallDetailsXML(false));  // nothing there is no failure
    CZQToolsSystemInventoryNS untouched = staged();
    // Without a report the update fails before it writes a status, so the caller's inventory does
    // not claim a result that was never read.
    EXPECT_EQ(updateDeployResults(untouched, DeployResultsContext()), RC_FAILURE);
    EXPECT_FALSE(untouched.hasMember("NodeStatus"));
}

// Two entries wait for a reboot, one by the result word and one by a sentence in mixed case, and
// both must be recognised. "Failed" must survive in each case. The second case keeps a.rpm waiting
// because it is excluded; the third has the same exclusion but is offline, and there the exclusion
// has no effect.
TEST(EngineInventory, ActivationMarksWaitingEntries)
{
    const struct {
        bool markAll;
        bool offline;
        QStringList exclusions;
        QStringList results;  // of the entries afterwards
        int rc;
    } cases[] = {
        {true, false, {}, {"Success", "Success", "Failed"}, 0},
        {false, false, {"a.rpm"}, {"SuccessRebootRequired", "Success", "Failed"}, 0},
        {false, true, {"a.rpm"}, {"Success", "Success", "Failed"}, 0},
    };
    for (const auto& c : cases) {
        CZQToolsSystemInventoryNS inventory;
        inventory.addModifyMember("ComponentInventory",
                                  QList<QSharedPointer<CHIntent> >{entry("a.rpm", "SuccessRebootRequired"),
                                                                   entry("b.rpm", "success, REBOOT required to activate new version"),
                                                                   entry("c.rpm", "Failed")},
                                  false);
        EXPECT_EQ(updateActivationResults(inventory, c.markAll, c.offline, c.exclusions), c.rc);
        bool ok = false;
        QStringList results;
        for (const auto& e : inventory.ghl("ComponentInventory", ok))
            results << text(e, "DeploymentResult");
        EXPECT_EQ(results, c.results);
        // The node becomes "Success" even in the case where a.rpm is still waiting, so this word
        // alone does not prove that each entry was activated.
        EXPECT_EQ(text(inventory, "NodeStatus"), "Success");
    }
    CZQToolsSystemInventoryNS nothingWaits;
    nothingWaits.addModifyMember("ComponentInventory", QList<QSharedPointer<CHIntent> >{entry("c.rpm", "Failed")}, false);
    // 1 tells that no entry was waiting. An inventory without any entries gives the same code, yet
    // its node status is still set.
    EXPECT_EQ(updateActivationResults(nothingWaits, true, false, {}), 1);
    CZQToolsSystemInventoryNS none;
    EXPECT_EQ(updateActivationResults(none, false, false, {}), 1);
    EXPECT_EQ(text(none, "NodeStatus"), "Success");
}

TEST_F(EngineTest, MessageIdComesFromTheNewestExecutionDetailsReport)
{
    const QString folder = executionDetailsFolder();
    QDir().mkpath(folder);
    EXPECT_EQ(getMessageIDFromPUXExecutionDetailsXML(), "");
    // With a startup error the code comes from errorreport, otherwise from the node. The host name
    // is accepted in capitals, and the code of the node "other" must not be taken. A missing code,
    // an unknown layout and text that is not XML all give an empty id.
    const struct {
        QByteArray xml;
        const char* id;
    } cases[] = {
        {"<d><startuperror>true</startuperror><errorreport><errorcode>Reg.StartFailed</errorcode></errorreport></d>",
         "Reg.StartFailed"},
        {"<d><startuperror>true</startuperror></d>", ""},
        {"<d><noderesults><node><name>LOCALHOST</name><error><code>Reg.First</code></error></node>"
         "<node><name>other</name><error><code>Reg.Other</code></error></node></noderesults></d>",
         "Reg.First"},
        {"<d><noderesults><node><name>localhost</name><error><code>Reg.One</code></error></node></noderesults></d>",
         "Reg.One"},
        {"<d><noderesults><node><name>localhost</name></node></noderesults></d>", ""},
        {"<d><other/></d>", ""},
        {"not xml", ""},
    };
    int n = 0;
    for (const auto& c : cases) {
        // An older report beside it is never read.
        const QString older = folder + "/PUX_Execution_Details_older.xml";
        writeFile(older, "<d><startuperror>true</startuperror><errorreport><errorcode>Old</errorcode></errorreport></d>");
        setModified(older, -100);
        const QString path = folder + QStringLiteral("/PUX_Execution_Details_%1.xml").arg(n++);
        writeFile(path, c.xml);
        // n was already raised when the path was built, so the first report is number 0 with time
        // 1 and the last is number 6 with time 7. Reports of earlier cases stay in the folder, and
        // the rising times make the current one the newest.
        setModified(path, n);
        EXPECT_EQ(getMessageIDFromPUXExecutionDetailsXML(), QLatin1String(c.id)) << c.xml.constData();
    }
    // As with the install details, false stands for a removal without failure.
    EXPECT_FALSE(removeExecutionDetailsXMLs());
    EXPECT_TRUE(executionDetailsNames().isEmpty());
}

TEST_F(EngineTest, DeploymentResultsUseTheMappingFileAndTheReportsCase)
{
    QDir().mkpath(staging);
    QList<QSharedPointer<CHIntent> > dryRun{record("component", {{"filename", "A.rpm"}, {"name", "Alpha"}}),
                                            record("component", {{"filename", "B.rpm"}, {"name", "Beta"}})};
    ASSERT_TRUE(writeComponentMappingToXML(dryRun, staging));
    // Nothing to map leaves the earlier map whole: the results below read it.
    EXPECT_FALSE(writeComponentMappingToXML({}, staging));
    // The report is written straight to its path, with no engine run. Z.rpm is not in the mapping
    // file, so its result must still be listed, but with an empty name.
    writeFile(getPathToInstallDetailsXML(false),
              installDetails(253, installComponent("A.rpm", true, 0, "Success") + installComponent("Z.rpm", false, 0, "Failed")));
    CZQToolsDeployResultNS results;
    EXPECT_EQ(getDeploymentResults(results, false, staging), RC_COMPONENT_FAILED_TO_DEPLOY);
    bool ok = false;
    const QList<QSharedPointer<CHIntent> > components = results.ghl("ComponentResults", ok);
    ASSERT_EQ(components.size(), 2);
    EXPECT_EQ(text(components[0], "ComponentName"), "Alpha");
    EXPECT_EQ(text(components[0], "ComponentFile"), "A.rpm");
    EXPECT_EQ(text(components[1], "ComponentName"), "");
    EXPECT_TRUE(results.gb("HasFailedDependencies", ok));
    // This reader passes on the report's own count, although it lists two components; it does not
    // recount as the merge does.
    EXPECT_EQ(results.gi("ComponentCount", ok), 9);
}
