/*
 * Builds the system inventory record and carries it through the steps of an update.
 * getInventoryResults turns the dry run's component list into entries with counts and a ready
 * state. updateDeployResults reads the engine's install-details report and either merges its
 * results into the existing entries or rebuilds the list from the report. updateActivationResults
 * then turns results that waited for a reboot into successes. The steps share the CHIntent record
 * passed in by the caller, and ComponentFileName is the key that ties an entry to a report
 * component.
 */
#include "src/engine/inventory.h"

#include "common/src/global.h"
#include "common/src/logger.h"
#include "src/engine/enginebuild.h"
#include "src/engine/enginerun.h"
#include "src/engine/enginetrace.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>

namespace {

const QString kNotInstalled = QStringLiteral("NotInstalled");
const QString kTessera = QStringLiteral("Kel Tessera");

// Copes with a null record, a missing member and a member of another kind: all three give an empty
// text and set present, when asked for, to false. The kind is tested before gs is called.
QString text(const QSharedPointer<CHIntent>& record, const QString& name, bool* present = nullptr)
{
    bool ok = false;
    HIntentMemberType kind;
    const bool has = record && record->memberKind(name, kind) && kind == STRING;
    if (present)
        *present = has;
    return has ? record->gs(name, ok) : QString();
}

QString orNotInstalled(const QString& version)
{
    return version.isEmpty() ? kNotInstalled : version;
}

// Unlike text(), this uses record without a null test, so the caller must have ruled null out, as
// the callers here do for the report and its components.
bool flag(const QSharedPointer<CHIntent>& record, const QString& name)
{
    bool ok = false;
    return record->gb(name, ok);
}

// A count the record may lack reads 0, so a sum never turns into a marker value.
int count(const CHIntent& record, const QString& name)
{
    bool ok = false;
    const int n = record.gi(name, ok);
    return ok ? n : 0;
}

// Two wordings of one outcome, compared without regard to case. Other texts, such as "Success" or
// an empty one, do not match, and activation then leaves the entry as it is.
bool waitsForReboot(const QString& result)
{
    return result.compare(QLatin1String("SuccessRebootRequired"), Qt::CaseInsensitive) == 0 ||
           result.compare(QLatin1String("Success, reboot required to activate new version"), Qt::CaseInsensitive) == 0;
}

void logSuccessFlag(const QString& name, bool success)
{
    OXU_LOG(LOG_INFO, QStringLiteral("Component %1 IsComponentSuccess flag is %2").arg(name).arg(success ? 1 : 0));
}

}  // namespace

RetCode getInventoryResults(const DryRunState& state, CHIntent& inventory)
{
    logEngineEntry("getInventoryResults");
    // With nothing to install, a zero count is written but no NodeStatus and no
    // ComponentInventory, so a reader must not count on this call for them.
    if (state.dryRunCompList.isEmpty()) {
        inventory.addModifyMember(QStringLiteral("ComponentCount"), 0);
        // A failed signature check fails staging even when nothing else needs installing.
        if (!state.verificationFailedCompList.isEmpty()) {
            inventory.addModifyMember(QStringLiteral("FailedDependencyVerificationFailedComponents"),
                                      state.verificationFailedCompList, false);
            return RC_COMP_SECURITY_VERIFICATION_FAILED;
        }
        return RC_OK;
    }
    HIntentList entries;
    int software = 0, firmware = 0;
    // Must start false: the helper can raise this flag but does not reset it, whereas it sets both
    // counters to 0 itself.
    bool rebootRequired = false;
    // A last component without "reboot_required" still gives a full inventory.
    modifyListToInventoryRISFormat(state.dryRunCompList, entries, software, firmware, rebootRequired);
    inventory.addModifyMember(QStringLiteral("HasFailedDependencies"), state.failedDependencyCompFlag);
    inventory.addModifyMember(QStringLiteral("HasOmittedComponents"), state.omittedCompFlag);
    inventory.addModifyMember(QStringLiteral("NodeStatus"), QStringLiteral("ReadyToDeploy"));
    inventory.addModifyMember(QStringLiteral("RebootRequiredAfterDeploy"), rebootRequired);
    // Taken from the entries, not from the two type counters. Two Software, one Driver, one
    // Firmware and one component of another type give 5 here, 3 for software and drivers, and 1
    // for firmware.
    inventory.addModifyMember(QStringLiteral("ComponentCount"), static_cast<int>(entries.size()));
    inventory.addModifyMember(QStringLiteral("SoftwareAndDriverComponentCount"), software);
    inventory.addModifyMember(QStringLiteral("FirmwareComponentCount"), firmware);
    inventory.addModifyMember(QStringLiteral("ComponentInventory"), entries, false);
    if (state.failedDependencyCompFlag)
        inventory.addModifyMember(QStringLiteral("FailedDependencyComponents"), state.failedDependencyCompList, false);
    // Tested after the inventory is filled, so the caller has the complete record along with the
    // failure code.
    if (!state.verificationFailedCompList.isEmpty()) {
        inventory.addModifyMember(QStringLiteral("FailedDependencyVerificationFailedComponents"),
                                  state.verificationFailedCompList, false);
        return RC_COMP_SECURITY_VERIFICATION_FAILED;
    }
    return RC_OK;
}

bool modifyListToInventoryRISFormat(const HIntentList& reportComponents, HIntentList& inventoryComponents,
                                    int& softwareAndDriverCount, int& firmwareCount, bool& rebootRequired)
{
    softwareAndDriverCount = 0;
    firmwareCount = 0;
    // Each text() call below overwrites this, so what remains after the loop is the outcome of the
    // last read, the reboot_required of the last component.
    bool present = true;
    for (const QSharedPointer<CHIntent>& c : reportComponents) {
        QSharedPointer<CHIntent> e(new CHIntent(QStringLiteral("ComponentInventory")));
        e->addModifyMember(QStringLiteral("ComponentFileName"), text(c, QStringLiteral("filename"), &present));
        e->addModifyMember(QStringLiteral("ComponentName"), text(c, QStringLiteral("name"), &present));
        const QString type = text(c, QStringLiteral("typeofcomponent"), &present);
        if (type.compare(QLatin1String("Software"), Qt::CaseInsensitive) == 0 ||
            type.compare(QLatin1String("Driver"), Qt::CaseInsensitive) == 0)
            ++softwareAndDriverCount;
        else if (type.compare(QLatin1String("Firmware"), Qt::CaseInsensitive) == 0)
            ++firmwareCount;
        e->addModifyMember(QStringLiteral("ComponentType"), type);
        e->addModifyMember(QStringLiteral("VersionInBaseline"), text(c, QStringLiteral("version"), &present));
        e->addModifyMember(QStringLiteral("InstalledVersion"),
                           orNotInstalled(text(c, QStringLiteral("installedversion"), &present)));
        const QString reboot = text(c, QStringLiteral("reboot_required"), &present);
        // One component that needs a reboot is enough for the whole node, and later ones cannot
        // take it back. The entry itself keeps the report's wording, so "Required" is stored as it
        // stands.
        if (!rebootRequired && (reboot.compare(QLatin1String("Yes"), Qt::CaseInsensitive) == 0 ||
                                reboot.compare(QLatin1String("Required"), Qt::CaseInsensitive) == 0))
            rebootRequired = true;
        e->addModifyMember(QStringLiteral("RebootRequired"), reboot);
        inventoryComponents.append(e);
    }
    return present;
}

// Stores the node's overall outcome first and the component details after it. Where the details
// come from depends on how the deploy was started, which is read through the context's hooks once
// the report is known to have components.
RetCode updateDeployResults(CHIntent& inventory, const DeployResultsContext& context)
{
    logEngineEntry("updateDeployResults");
    const QString path = getPathToInstallDetailsXML(context.debranded);
    if (!QFileInfo::exists(path)) {
        OXU_LOG(LOG_INFO, QStringLiteral("The %1 file does not exists.\n").arg(path));
        return RC_FAILURE;
    }
    OXU_LOG(LOG_INFO, QStringLiteral("Reading the report xml file %1\n").arg(path));
    const QSharedPointer<CHIntent> report = CHIntent::toHIntentFromNormalXMLFile(path);
    if (!report) {
        OXU_LOG(LOG_INFO, QStringLiteral("Error in reading the file %1\n").arg(path));
        return RC_FAILURE;
    }
    bool ok = false;
    inventory.addModifyMember(QStringLiteral("IsInstallerSuccess"), flag(report, QStringLiteral("IsInstallerSuccess")));
    inventory.addModifyMember(QStringLiteral("HasOmittedComponents"),
                              flag(report, QStringLiteral("HasOmittedComponents")));
    const int exitCode = report->gi(QStringLiteral("NodeReturnCode"), ok);
    // The return value is settled here: a missing or empty component section changes what is
    // stored, not what is returned.
    const RetCode result = validateCommandResponse(exitCode);
    inventory.addModifyMember(QStringLiteral("RebootRequiredAfterDeploy"), result == RC_ENGINE_SUCCESS_REBOOT_REQUIRED);
    inventory.addModifyMember(QStringLiteral("NodeStatus"), convertToRISNodeStatus(exitCode));
    // This count from the report lasts only when the ComponentResults section is missing;
    // otherwise the total worked out at the end replaces it.
    inventory.addModifyMember(QStringLiteral("ComponentCount"), report->gi(QStringLiteral("ComponentCount"), ok));

    HIntentMemberType kind;
    if (!report->memberKind(QStringLiteral("ComponentResults"), kind)) {
        OXU_LOG(LOG_INFO, QStringLiteral("ComponentResults section is empty in file %1").arg(path));
        return result;
    }
    HIntentList list;
    const QSharedPointer<CHIntent> results = report->gh(QStringLiteral("ComponentResults"), ok);
    if (ok && results) {
        // Has to come before ghl, which reads Component as a list. If the section cannot be read,
        // the list stays empty and is treated as having no components.
        results->changeBasicToList(QStringLiteral("Component"));
        list = results->ghl(QStringLiteral("Component"), ok);
    }
    bool rebuilt = false;
    // The context is const, so the hooks fill a copy. The selection must be read before the branch
    // below, which tests directDeploy and operationRequestor.
    DeployResultsContext read = context;
    if (!list.isEmpty() && read.readSelection)
        read.readSelection(read);
    // No components leaves the existing entries alone. A deploy that is neither direct nor
    // requested by kTessera updates those entries in place; otherwise the list is built anew from
    // the report.
    if (list.isEmpty()) {
        OXU_LOG(LOG_INFO, QStringLiteral("No components found in %1\n").arg(path));
    } else if (!read.directDeploy && read.operationRequestor.compare(kTessera, Qt::CaseInsensitive) != 0) {
        // Read in this branch alone, as the rebuild does not use the name.
        if (read.readOwnComponentName)
            read.ownComponentName = read.readOwnComponentName();
        updateExistingComponentDetailsList(list, inventory, read.ownComponentName);
    } else {
        updateComponentDetailsListFromInstallDetails(list, inventory);
        inventory.addModifyMember(QStringLiteral("HasFailedDependencies"),
                                  flag(report, QStringLiteral("HasFailedDependencies")));
        // The rebuilt entries have an empty ComponentType and cannot be sorted into the two
        // groups; without the zeros, counts from an earlier inventory would stand beside the new
        // list.
        inventory.addModifyMember(QStringLiteral("FirmwareComponentCount"), 0);
        inventory.addModifyMember(QStringLiteral("SoftwareAndDriverComponentCount"), 0);
        rebuilt = true;
    }
    // A rebuilt inventory has no types, so its count is that of its entries.
    const int total = rebuilt ? static_cast<int>(list.size())
                              : count(inventory, QStringLiteral("FirmwareComponentCount")) +
                                    count(inventory, QStringLiteral("SoftwareAndDriverComponentCount"));
    // For entries updated in place, stored counts of 2 firmware and 3 software or driver
    // components give 5. The same sum serves when the report has no components.
    inventory.addModifyMember(QStringLiteral("ComponentCount"), total);
    return result;
}

// Replaces the entry list with one new entry for each non-null report component. The names shift
// on the way: the report's ComponentName is the file name and becomes ComponentFileName, while its
// ComponentDescription becomes the entry's ComponentName.
void updateComponentDetailsListFromInstallDetails(const HIntentList& installComponents, CHIntent& inventory)
{
    HIntentList entries;
    QStringList failed;
    for (const QSharedPointer<CHIntent>& c : installComponents) {
        if (!c)
            continue;
        bool ok = false;
        QSharedPointer<CHIntent> e(new CHIntent(QStringLiteral("ComponentInventory")));
        const QString file = text(c, QStringLiteral("ComponentName"));
        e->addModifyMember(QStringLiteral("ComponentFileName"), file);
        e->addModifyMember(QStringLiteral("ComponentName"), text(c, QStringLiteral("ComponentDescription")));
        e->addModifyMember(QStringLiteral("InstalledVersion"), orNotInstalled(text(c, QStringLiteral("InstalledVersion"))));
        e->addModifyMember(QStringLiteral("PreviousInstalledVersion"),
                           orNotInstalled(text(c, QStringLiteral("PreviousVersion"))));
        // A ResultCode of 1 stands for success with a reboot still due, as exit code 1 does in
        // convertToRISNodeStatus; other values give "No".
        e->addModifyMember(QStringLiteral("RebootRequired"),
                           c->gi(QStringLiteral("ResultCode"), ok) == 1 ? QStringLiteral("Yes") : QStringLiteral("No"));
        e->addModifyMember(QStringLiteral("DeploymentResult"), text(c, QStringLiteral("ComponentReturnCode")));
        // Written empty so that the entry still has these members, which an entry from the dry run
        // has too.
        e->addModifyMember(QStringLiteral("ComponentType"), QString());
        e->addModifyMember(QStringLiteral("VersionInBaseline"), QString());
        entries.append(e);
        const bool success = flag(c, QStringLiteral("IsComponentSuccess"));
        logSuccessFlag(file, success);
        if (!success)
            failed << file;
    }
    inventory.addModifyMember(QStringLiteral("ComponentInventory"), entries, false);
    if (!failed.isEmpty())
        inventory.addModifyMember(QStringLiteral("FailedComponents"), failed);
}

// Merges the report into the entries already in the inventory. Entries are neither added nor
// removed: a report component without a matching entry is passed over.
bool updateExistingComponentDetailsList(const HIntentList& installComponents, CHIntent& inventory,
                                        const QString& ownComponentName)
{
    // Keyed by file name. If a name occurs twice the later component counts, as insert() replaces
    // the earlier one, and the lookup is case-sensitive.
    QHash<QString, QSharedPointer<CHIntent> > byName;
    for (const QSharedPointer<CHIntent>& c : installComponents)
        if (c)
            byName.insert(text(c, QStringLiteral("ComponentName")), c);
    bool ok = false;
    const HIntentList entries = inventory.ghl(QStringLiteral("ComponentInventory"), ok);
    if (entries.isEmpty()) {
        OXU_LOG(LOG_ERROR, QStringLiteral("Failed to read ComponentInventory from systeminventory"));
        return true;
    }
    QStringList failed;
    for (const QSharedPointer<CHIntent>& e : entries) {
        const QString file = text(e, QStringLiteral("ComponentFileName"));
        const QSharedPointer<CHIntent> c = byName.value(file);
        // An entry the report does not mention was not part of this deploy and is marked so. The
        // exception is the entry named by ownComponentName, compared without regard to case, whose
        // earlier DeploymentResult stays.
        if (!c) {
            if (file.compare(ownComponentName, Qt::CaseInsensitive) != 0)
                e->addModifyMember(QStringLiteral("DeploymentResult"), QStringLiteral("ComponentNotSelectedForDeploy"));
            continue;
        }
        // Only the two versions and the DeploymentResult are taken from the report; the name,
        // type, baseline version and RebootRequired keep their earlier values.
        e->addModifyMember(QStringLiteral("PreviousInstalledVersion"),
                           orNotInstalled(text(c, QStringLiteral("PreviousVersion"))));
        e->addModifyMember(QStringLiteral("InstalledVersion"), orNotInstalled(text(c, QStringLiteral("InstalledVersion"))));
        const bool success = flag(c, QStringLiteral("IsComponentSuccess"));
        logSuccessFlag(file, success);
        if (!success)
            failed << file;
        e->addModifyMember(QStringLiteral("DeploymentResult"), text(c, QStringLiteral("ComponentReturnCode")));
    }
    inventory.addModifyMember(QStringLiteral("ComponentInventory"), entries, false);
    if (!failed.isEmpty())
        inventory.addModifyMember(QStringLiteral("FailedComponents"), failed);
    return false;
}

int updateActivationResults(CHIntent& inventory, bool markAll, bool offlineEnvironment,
                            const QStringList& exclusionList)
{
    logEngineEntry("updateActivationResults");
    inventory.addModifyMember(QStringLiteral("NodeStatus"), QStringLiteral("Success"));
    bool ok = false;
    const HIntentList entries = inventory.ghl(QStringLiteral("ComponentInventory"), ok);
    if (entries.isEmpty()) {
        OXU_LOG(LOG_INFO, QStringLiteral("Failed to read ComponentInventory from systeminventory"));
        return 1;
    }
    OXU_LOG(LOG_INFO, QStringLiteral("Component Inventory is getting updated after activation\n"));
    // Either flag switches the exclusion list off. Say A and B both wait for a reboot and B is on
    // the list: A alone becomes "Success" when both flags are false, and A and B both do when one
    // is true.
    const bool all = offlineEnvironment || markAll;
    bool changed = false;
    for (const QSharedPointer<CHIntent>& e : entries) {
        if (!waitsForReboot(text(e, QStringLiteral("DeploymentResult"))))
            continue;
        if (!all && exclusionList.contains(text(e, QStringLiteral("ComponentFileName")), Qt::CaseSensitive))
            continue;
        e->addModifyMember(QStringLiteral("DeploymentResult"), QStringLiteral("Success"));
        changed = true;
    }
    const bool stored = inventory.addModifyMember(QStringLiteral("ComponentInventory"), entries, false);
    // When all entries are eligible, 0 needs at least one changed entry. With the exclusion list
    // in force, the answer depends on whether the list could be stored, even if no entry changed.
    if (all)
        return changed ? 0 : 1;
    return stored ? 0 : 1;
}

QString convertToRISNodeStatus(int exitCode)
{
    logEngineEntry("convertToRISNodeStatus");
    // Negative codes appear in two forms because an exit status is passed on as eight bits: -4
    // arrives as 256 - 4 = 252, and -1 as 255. Codes not listed, 2 for example, give "Unknown".
    switch (exitCode) {
    case 0: return QStringLiteral("Success");
    case 1: return QStringLiteral("SuccessRebootRequired");
    case 3: return QStringLiteral("UptoDate");
    case 252:
    case -4: return QStringLiteral("CommandFailed");
    case 253:
    case -3: return QStringLiteral("FailedToRunComponent");
    case 254:
    case -2: return QStringLiteral("BadParameter");
    case 255:
    case -1: return QStringLiteral("GeneralFailure");
    default: return QStringLiteral("Unknown");
    }
}

QString getPathToInstallDetailsXML(bool debranded)
{
    // Folder and file name both depend on the build, so reading and removing a report must use the
    // same debranded value to reach the same file.
    const EngineBuild build(debranded);
    return QDir(build.installDetailsFolder()).absolutePath() + QLatin1Char('/') + build.installDetailsFileName();
}

bool removeInstallDetailsXML(bool debranded)
{
    // The result is negated, so true reports a failure, in the same sense as
    // removeExecutionDetailsXMLs.
    return !CGlobal::deleteFile(getPathToInstallDetailsXML(debranded));
}
