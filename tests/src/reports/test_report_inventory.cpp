// The inventory report against kelsim: the deployment view with its split
// lists and failed dependencies as printed, the staging view and its two
// headings, the direct deploy list, the counts that hide or show a list, and
// the read that replaces the record or stops at a mistyped member.
#include "tests/src/reports/reports_fixture.h"

using namespace oxutest;

namespace {

// Takes the place of the label on lines that carry on a value, such as the single names of a
// failed dependency's reason.
const QString kPart = QString(30, QLatin1Char(' '));

// An empty argument is written as an empty member, not left out. The report prints no line for it:
// the ROM's empty baseline below gives no VersionInBaseline line. RebootRequired is a text here,
// unlike the record's own RebootRequiredAfterDeploy, which is a bool printed as Yes or No.
QJsonObject component(const char* file, const char* name, const char* type, const char* result,
                      const char* installed, const char* previous, const char* baseline, const char* reboot)
{
    return QJsonObject{{"ComponentFileName", file},      {"ComponentName", name},
                       {"ComponentType", type},          {"DeploymentResult", result},
                       {"InstalledVersion", installed},  {"PreviousInstalledVersion", previous},
                       {"VersionInBaseline", baseline},  {"RebootRequired", reboot}};
}

// The record most tests start from and then change. Its three components are one driver, one
// firmware and one of neither type, so the total of 3 is more than the two split counts together.
// The type FIRMWARE is in capitals and the reason holds an empty piece between two commas, both on
// purpose for the deployment view's test.
QJsonObject deployedInventory()
{
    return QJsonObject{
        {"IsInstallerSuccess", true},
        {"NodeStatus", "Success"},
        {"HasFailedDependencies", true},
        {"HasOmittedComponents", false},
        {"RebootRequiredAfterDeploy", true},
        {"ComponentCount", 3},
        {"SoftwareAndDriverComponentCount", 1},
        {"FirmwareComponentCount", 1},
        {"ComponentInventory",
         QJsonArray{component("nic.rpm", "NIC driver", "Driver", "Success", "2.0", "1.0", "2.0", "No"),
                    component("bios.fwpkg", "System ROM", "FIRMWARE", "Success", "1.5", "1.4", "", "Yes"),
                    QJsonObject{{"ComponentFileName", "odd.bin"}, {"ComponentType", "other"}}}},
        {"FailedDependencyComponents",
         QJsonArray{QJsonObject{{"ComponentFileName", "agent.rpm"},
                                {"ComponentName", "Agent"},
                                {"VersionInBaseline", "3.1"},
                                {"ReasonForFailedDependency", "libfoo,,libbar"}}}},
    };
}

class InventoryReportTest : public ReportTest {
protected:
    // Reads and prints with a new interface and report on each call, so a seed made just before is
    // what the report sees. Nothing is displayed when the read returns false; `read` lets a test
    // tell that apart from a display without output.
    QStringList inventory(FormatType view, bool* read = nullptr)
    {
        CRISInterface& r = make();
        CZQToolsReport rep(r, *kel, QString(), false);
        return printed([&] {
            const bool found = rep.readInventoryReport(view);
            if (read)
                *read = found;
            if (found)
                rep.displayInventoryReport(view);
        });
    }
};

TEST_F(InventoryReportTest, TheDeploymentViewSplitsTheComponentsAndListsFailedDependencies)
{
    seedInventory(deployedInventory());
    // Each list numbers its components from 1 again. The type decides the list but is not printed
    // itself. The reason "libfoo,,libbar" is split at the commas into three lines below a fixed
    // sentence, and the empty piece keeps its line.
    EXPECT_EQ((QStringList{
                  "",
                  "--------------------",
                  "[ INVENTORY REPORT ]",
                  "--------------------",
                  "",
                  line("ComponentCount", "3"),
                  line("HasFailedDependencies", "Yes"),
                  line("HasOmittedComponents", "No"),
                  line("IsInstallerSuccess", "Yes"),
                  line("NodeStatus", "Success"),
                  line("RebootRequiredAfterDeploy", "Yes"),
                  line("SoftwareAndDriverComponentCount", "1"),
                  line("FirmwareComponentCount", "1"),
                  "",
                  "SOFTWARE AND DRIVER COMPONENTS",
                  "",
                  "Component 1)",
                  "",
                  line("ComponentFileName", "nic.rpm"),
                  line("ComponentName", "NIC driver"),
                  line("DeploymentResult", "Success"),
                  line("InstalledVersion", "2.0"),
                  line("PreviousInstalledVersion", "1.0"),
                  line("VersionInBaseline", "2.0"),
                  line("RebootRequired", "No"),
                  "",
                  "FIRMWARE COMPONENTS",
                  "",
                  "Component 1)",
                  "",
                  line("ComponentFileName", "bios.fwpkg"),
                  line("ComponentName", "System ROM"),
                  line("DeploymentResult", "Success"),
                  line("InstalledVersion", "1.5"),
                  line("PreviousInstalledVersion", "1.4"),
                  line("RebootRequired", "Yes"),
                  "",
                  "FAILED DEPENDENCY COMPONENTS",
                  "",
                  "Component 1)",
                  "",
                  line("ComponentFileName", "agent.rpm"),
                  line("ComponentName", "Agent"),
                  line("VersionInBaseline", "3.1"),
                  line("ReasonForFailedDependency", "Following components or libraries are not installed on the system"),
                  line(kPart, "libfoo"),
                  line(kPart, ""),
                  line(kPart, "libbar"),
              }),
              inventory(FORMAT_DEPLOYMENT));
    // The third component counts in ComponentCount but belongs to neither list, so this log line
    // is its only trace.
    EXPECT_TRUE(logs->has(CLogger::LOG_INFO, "Component odd.bin is not Software or Driver or Firmware"));
}

TEST_F(InventoryReportTest, TheStagingViewLeavesOutTheInstallersResults)
{
    seedInventory(deployedInventory());
    const QStringList out = inventory(FORMAT_STAGING);
    ASSERT_GE(out.size(), 5);
    // The heading depends on what the namespace holds, not on the view: IsInstallerSuccess is
    // still there, so the plain heading is used although the staging view does not print that
    // member.
    EXPECT_EQ("[ INVENTORY REPORT ]", out[2]) << "the installer's member is in the namespace";
    EXPECT_FALSE(hasLabel(out, "IsInstallerSuccess"));
    EXPECT_FALSE(hasLabel(out, "NodeStatus"));
    EXPECT_FALSE(hasLabel(out, "DeploymentResult"));
    EXPECT_FALSE(hasLabel(out, "PreviousInstalledVersion"));
    EXPECT_TRUE(out.contains(line("InstalledVersion", "1.5")));

    // Without the installer's two members the same view takes the longer heading.
    QJsonObject staged = deployedInventory();
    staged.remove("IsInstallerSuccess");
    staged.remove("NodeStatus");
    seedInventory(staged);
    const QStringList fresh = inventory(FORMAT_STAGING);
    // The rule is as long as its heading: 71 characters here, 20 for the plain one.
    const QString rule(71, QLatin1Char('-'));
    ASSERT_GE(fresh.size(), 5);
    EXPECT_EQ((QStringList{"", rule, "[ INVENTORY REPORT ] <The report is based on the staging results alone>", rule, ""}),
              fresh.mid(0, 5));
}

TEST_F(InventoryReportTest, ADirectDeployListsTheComponentsAsTheyAre)
{
    // The setting alone changes the layout: the inventory is the same one that the deployment view
    // splits in two.
    seedSettings({{"DirectDeploy", true}});
    seedInventory(deployedInventory());
    const QStringList out = inventory(FORMAT_DEPLOYMENT);
    EXPECT_FALSE(hasLabel(out, "SoftwareAndDriverComponentCount"));
    EXPECT_FALSE(hasLabel(out, "FirmwareComponentCount"));
    EXPECT_FALSE(hasLabel(out, "ComponentType"));
    // indexOf on a string list compares whole lines, so "Component 1)" cannot be taken for the
    // title. The assertion keeps a missing title, -1, out of the slice below.
    const int at = out.indexOf("Components");
    ASSERT_GT(at, 0);
    // The slice ends before the failed dependencies because that block has a "Component 1)" of its
    // own, which would raise the sum below to 4.
    const QStringList list = out.mid(at, out.indexOf("FAILED DEPENDENCY COMPONENTS") - at);
    EXPECT_EQ(3, list.count("Component 1)") + list.count("Component 2)") + list.count("Component 3)"));
    // Members that a component lacks leave no line, so after its file name come just the empty
    // line and the next title. The type "other" does not keep it off this list.
    EXPECT_EQ((QStringList{"", "Component 3)", "", line("ComponentFileName", "odd.bin"), "", "FAILED DEPENDENCY COMPONENTS"}),
              out.mid(out.indexOf("Component 3)") - 1, 6))
        << "the third record has its file name alone";
}

TEST_F(InventoryReportTest, TheCountsDecideWhatFollowsTheSummary)
{
    QJsonArray both{component("nic.rpm", "NIC", "software", "", "2.0", "", "", "No"),
                    component("rom.bin", "ROM", "firmware", "", "1.0", "", "", "No")};
    // A null value in `over` means that the member is removed from the record, other values
    // replace it; the loop below makes that distinction. A total of 0, below 0 or absent is
    // expected to hide the lists and the failed dependencies, though the record still holds both.
    struct Case {
        const char* what;
        QJsonObject over;
        QStringList titles;
        bool failedBlock;
    } cases[] = {
        {"count 0", {{"ComponentCount", 0}}, {}, false},
        {"count negative", {{"ComponentCount", -2}}, {}, false},
        {"count absent", {{"ComponentCount", QJsonValue()}}, {}, false},
        {"no software count hides a non-empty list", {{"SoftwareAndDriverComponentCount", QJsonValue()}},
         {"FIRMWARE COMPONENTS"}, true},
        {"a firmware count with no firmware prints the title alone",
         {{"ComponentInventory", QJsonArray{both[0]}}, {"FirmwareComponentCount", 3}},
         {"SOFTWARE AND DRIVER COMPONENTS", "FIRMWARE COMPONENTS"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QJsonObject doc = deployedInventory();
        doc.insert("ComponentInventory", both);
        for (auto it = c.over.begin(); it != c.over.end(); ++it) {
            if (it.value().isNull())
                doc.remove(it.key());
            else
                doc.insert(it.key(), it.value());
        }
        seedInventory(doc);
        const QStringList out = inventory(FORMAT_DEPLOYMENT);
        // Titles are collected in the fixed order of the report, so the comparison shows which
        // were printed, not where.
        QStringList titles;
        for (const char* t : {"SOFTWARE AND DRIVER COMPONENTS", "FIRMWARE COMPONENTS"})
            if (out.contains(QString::fromLatin1(t)))
                titles << QString::fromLatin1(t);
        EXPECT_EQ(c.titles, titles);
        EXPECT_EQ(c.failedBlock, out.contains("FAILED DEPENDENCY COMPONENTS"));
        if (c.titles.isEmpty() && !c.failedBlock) {
            // In the full view the two split counts follow this line; here it has to be the very
            // last, so they are gone as well.
            EXPECT_EQ(line("RebootRequiredAfterDeploy", "Yes"), out.last()) << "the inventory ends after the summary";
        }
        // Only the last case prints both titles. Its count of 3 brings up the firmware title while
        // the one component is a driver, so the title is followed by its empty line and then
        // directly by the next title. value() gives an empty text past the end, so a shorter
        // output fails the second check instead of crashing.
        if (c.titles.size() == 2) {
            const int fw = out.indexOf("FIRMWARE COMPONENTS");
            EXPECT_EQ("", out.value(fw + 1));
            EXPECT_EQ("FAILED DEPENDENCY COMPONENTS", out.value(fw + 2));
        }
    }
}

// One report object reads twice with different views. Had the second read added to the first
// record, NodeStatus and IsInstallerSuccess would still be in it.
TEST_F(InventoryReportTest, ARecordIsReadAfreshAndAnEmptyInventoryPrintsNothing)
{
    seedInventory(deployedInventory());
    CRISInterface& r = make();
    CZQToolsReport rep(r, *kel, QString(), false);
    ASSERT_TRUE(rep.readInventoryReport(FORMAT_DEPLOYMENT));
    EXPECT_TRUE(rep.inventoryRecord()->hasMember("NodeStatus"));
    ASSERT_TRUE(rep.readInventoryReport(FORMAT_STAGING));
    EXPECT_FALSE(rep.inventoryRecord()->hasMember("NodeStatus"));
    EXPECT_FALSE(rep.inventoryRecord()->hasMember("IsInstallerSuccess"));

    seedInventory({{"NodeStatus", "Success"}});
    // Starts as true so that the false expected below must have come from the read.
    bool read = true;
    EXPECT_TRUE(inventory(FORMAT_STAGING, &read).isEmpty());
    EXPECT_FALSE(read) << "a staging view of an inventory with the node status alone";
    EXPECT_TRUE(logs->has(CLogger::LOG_INFO, "Field ComponentCount does not exist in SystemInventory namespace"));
}

TEST_F(InventoryReportTest, AMistypedCountStopsTheReport)
{
    QJsonObject doc = deployedInventory();
    // The text "3" is not converted to the number 3: the read throws, and the message names the
    // member.
    doc.insert("ComponentCount", "3");
    seedInventory(doc);
    EXPECT_EQ("Type mismatch when reading field ComponentCount from Kel",
              thrownText([&] { inventory(FORMAT_DEPLOYMENT); }));
}

}  // namespace
