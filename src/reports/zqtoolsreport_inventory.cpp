// CZQToolsReport: the inventory report: what the last staging or deployment
// left in the "SystemInventory" namespace, copied into the report's inventory
// record and printed as a summary, the component lists and the components
// whose dependencies failed. printResults calls it after the status fields.
#include "src/reports/zqtoolsreport.h"

#include "common/src/constants.h"
#include "src/namespaces/risinterface.h"
#include "src/reports/zqtoolsreport_p.h"

using namespace reportdetail;

namespace {

// These names serve three purposes at once: the member looked up in the namespace, the member
// written to the report's record, and the label printed on the row. Changing one changes the
// lookup and the output together.
const QString kInventory = ZQTOOLS_SYSTEM_INVENTORY_NS;
const QString kComponentCount = QStringLiteral("ComponentCount");
const QString kSoftwareCount = QStringLiteral("SoftwareAndDriverComponentCount");
const QString kFirmwareCount = QStringLiteral("FirmwareComponentCount");
const QString kComponents = QStringLiteral("ComponentInventory");
const QString kFailedComponents = QStringLiteral("FailedDependencyComponents");
const QString kReason = QStringLiteral("ReasonForFailedDependency");

QString yesNo(bool value)
{
    return value ? QStringLiteral("Yes") : QStringLiteral("No");
}

// A count of the record, 0 when it lacks it.
long long countMember(const QSharedPointer<CHIntent>& record, const QString& name)
{
    bool ok = false;
    const long long value = record->gll(name, ok);
    return ok ? value : 0;
}

}  // namespace

// Builds the record that displayInventoryReport prints. The result is true when at least one of
// the flags, the node status or the component count exists in the namespace; otherwise
// printResults prints no inventory section, not even its heading. In the staging view the two
// installer members are neither copied nor counted as found.
bool CZQToolsReport::readInventoryReport(FormatType format)
{
    // A new record for each read, so nothing of an earlier read remains. Members missing from the
    // namespace stay missing here, and the display relies on that to leave out their rows.
    m_inventoryRecord = QSharedPointer<CHIntent>::create();
    bool found = false;
    auto present = [this](const QString& member) {
        if (m_risInterface.hasMember(kInventory, member))
            return true;
        REPORTLOG(LOG_INFO, QStringLiteral("Field %1 does not exist in %2 namespace").arg(member, kInventory));
        return false;
    };
    // A missing flag reads as false but gets no entry in the record, so "No" is printed only for a
    // flag that is really there.
    auto readYesNo = [&](const QString& member) {
        if (!present(member))
            return false;
        const bool value = m_risInterface.getBool(kInventory, member);
        m_inventoryRecord->addModifyMember(member, yesNo(value));
        found = true;
        return value;
    };
    auto readCount = [&](const QString& member) {
        // Written 0LL because the lambda's return type is deduced: both returns must be long long,
        // and a plain 0 would not compile.
        if (!present(member))
            return 0LL;
        const long long value = m_risInterface.getInteger(kInventory, member);
        m_inventoryRecord->addModifyMember(member, value);
        return value;
    };
    auto readList = [&](const QString& member) {
        if (present(member))
            m_inventoryRecord->addModifyMember(member, m_risInterface.getHIntentList(kInventory, member), false);
    };

    if (format == FORMAT_DEPLOYMENT) {
        readYesNo(QStringLiteral("IsInstallerSuccess"));
        if (present(QStringLiteral("NodeStatus"))) {
            m_inventoryRecord->addModifyMember(QStringLiteral("NodeStatus"),
                                               m_risInterface.getString(kInventory, QStringLiteral("NodeStatus")));
            found = true;
        }
    }
    // The value is kept because it decides below whether the list of failed components is read at
    // all.
    const bool failedDependencies = readYesNo(QStringLiteral("HasFailedDependencies"));
    readYesNo(QStringLiteral("HasOmittedComponents"));
    readYesNo(QStringLiteral("RebootRequiredAfterDeploy"));
    if (present(kComponentCount)) {
        found = true;
        const long long count = m_risInterface.getInteger(kInventory, kComponentCount);
        m_inventoryRecord->addModifyMember(kComponentCount, count);
        // With a count of zero or less the per-type counts and the list are not copied;
        // displayInventoryReport stops at the same limit.
        if (count >= 1) {
            readCount(kSoftwareCount);
            readCount(kFirmwareCount);
            readList(kComponents);
        }
    }
    if (failedDependencies)
        readList(kFailedComponents);
    return found;
}

// Needs readInventoryReport to have run first: m_inventoryRecord is null until then and is used
// here without a test. The format should be the one passed to that read, since the installer
// members are only in the record after a deployment read.
void CZQToolsReport::displayInventoryReport(FormatType format)
{
    // The heading follows what the namespace holds, not the format argument. The line feeds in
    // these texts take effect because printReportMessage passes text on as it is; only values that
    // go through formatOneLine are escaped.
    if (m_risInterface.hasMember(kInventory, QStringLiteral("IsInstallerSuccess"))) {
        // The rule is as long as the heading below it: 20 characters here, and 71 in the other
        // branch, where the heading is 20, a blank and 50 more.
        const QString rule(20, QLatin1Char('-'));
        printReportMessage(QLatin1Char('\n') + rule);
        printReportMessage(QStringLiteral("[ INVENTORY REPORT ]"));
        printReportMessage(rule + QLatin1Char('\n'));
    } else {
        const QString rule(71, QLatin1Char('-'));
        printReportMessage(QLatin1Char('\n') + rule);
        printReportMessage(QStringLiteral("[ INVENTORY REPORT ] <The report is based on the staging results alone>"));
        printReportMessage(rule + QLatin1Char('\n'));
    }

    const QSharedPointer<CHIntent>& record = m_inventoryRecord;
    auto line = [&](const QString& member) {
        if (record->hasMember(member))
            displayOneLine(member, textMember(record, member), false);
    };
    line(kComponentCount);
    line(QStringLiteral("HasFailedDependencies"));
    line(QStringLiteral("HasOmittedComponents"));
    if (format == FORMAT_DEPLOYMENT) {
        line(QStringLiteral("IsInstallerSuccess"));
        line(QStringLiteral("NodeStatus"));
    }
    line(QStringLiteral("RebootRequiredAfterDeploy"));
    // Without components the report ends here, so the failed dependency section further down is
    // not printed either.
    if (countMember(record, kComponentCount) <= 0)
        return;

    long long softwareCount = 0;
    long long firmwareCount = 0;
    // With DirectDeploy set, the per-type counts are not shown and the components are printed as
    // one list. Otherwise the counts are shown and also decide below which of the two lists is
    // printed.
    if (!m_risInterface.getBool(ZQTOOLS_SETTINGS_NS, QStringLiteral("DirectDeploy"))) {
        line(kSoftwareCount);
        line(kFirmwareCount);
        softwareCount = countMember(record, kSoftwareCount);
        firmwareCount = countMember(record, kFirmwareCount);
    }
    bool ok = false;
    if (record->hasMember(kComponents)) {
        QList<QSharedPointer<CHIntent> > components = record->ghl(kComponents, ok);
        if (m_risInterface.getBool(ZQTOOLS_SETTINGS_NS, QStringLiteral("DirectDeploy"))) {
            displayComponentList(QStringLiteral("Components"), components, format);
        } else {
            QList<QSharedPointer<CHIntent> > softwareAndDrivers;
            QList<QSharedPointer<CHIntent> > firmware;
            createTypeList(components, softwareAndDrivers, firmware);
            // The stored count decides, not the length of the list just built: a count of 0 hides
            // the list even if it has entries, and a positive count with an empty list prints the
            // title alone.
            if (softwareCount > 0)
                displayComponentList(QStringLiteral("SOFTWARE AND DRIVER COMPONENTS"), softwareAndDrivers, format);
            if (firmwareCount > 0)
                displayComponentList(QStringLiteral("FIRMWARE COMPONENTS"), firmware, format);
        }
    }

    const QList<QSharedPointer<CHIntent> > failed = record->ghl(kFailedComponents, ok);
    if (failed.isEmpty())
        return;
    printReportMessage(QStringLiteral("\n%1\n").arg(QStringLiteral("FAILED DEPENDENCY COMPONENTS")));
    int number = 0;
    for (const QSharedPointer<CHIntent>& component : failed) {
        // The number goes up before the null test, so a null entry keeps its place: for A, null, B
        // the headings are 1, 2 and 3, with nothing under 2.
        printReportMessage(QStringLiteral("Component %1)\n").arg(++number));
        if (!component)
            continue;
        for (const char* member : {"ComponentFileName", "ComponentName", "VersionInBaseline"})
            if (component->hasMember(QString::fromLatin1(member)))
                displayOneLine(QString::fromLatin1(member), textMember(component, QString::fromLatin1(member)), false);
        if (!component->hasMember(kReason))
            continue;
        // Empty parts are kept: they show as lines with an empty value.
        const QStringList parts = textMember(component, kReason).split(QLatin1Char(','));
        // The reason's own row carries this fixed sentence; the names from the member follow, one
        // to a row.
        displayOneLine(kReason, QStringLiteral("Following components or libraries are not installed on the system"),
                       false);
        // "libA,libB" gives two rows whose label is 30 blanks, which formatOneLine fills up with
        // 10 dots to the column width of 40, so the values line up with those above.
        for (const QString& part : parts)
            displayOneLine(QString(30, QLatin1Char(' ')), part, false);
    }
}

// Sorts the components into two lists by their type. It appends without clearing, so the caller
// passes empty lists. The entries are new records with only the members named below, not the
// components themselves.
void CZQToolsReport::createTypeList(QList<QSharedPointer<CHIntent> > components,
                                    QList<QSharedPointer<CHIntent> >& softwareAndDrivers,
                                    QList<QSharedPointer<CHIntent> >& firmware)
{
    static const char* const kCopied[] = {"ComponentFileName",        "ComponentName",  "DeploymentResult",
                                          "InstalledVersion",         "PreviousInstalledVersion",
                                          "RebootRequired",           "VersionInBaseline"};
    for (const QSharedPointer<CHIntent>& component : components) {
        if (!component)
            continue;
        const QString type = textMember(component, QStringLiteral("ComponentType"));
        QList<QSharedPointer<CHIntent> >* target = nullptr;
        if (sameText(type, QStringLiteral("software")) || sameText(type, QStringLiteral("driver")))
            target = &softwareAndDrivers;
        else if (sameText(type, QStringLiteral("firmware")))
            target = &firmware;
        // A component of another type, or with none, goes into neither list and only leaves a log
        // entry. The DirectDeploy view does not call this method and so still shows it.
        if (!target) {
            REPORTLOG(LOG_INFO, QStringLiteral("Component %1 is not Software or Driver or Firmware")
                                    .arg(textMember(component, QStringLiteral("ComponentFileName"))));
            continue;
        }
        auto copy = QSharedPointer<CHIntent>::create();
        // A member the component lacks is copied as an empty text, so in the split view its row
        // can appear with an empty value, where the DirectDeploy view has no row.
        for (const char* member : kCopied)
            copy->addModifyMember(QString::fromLatin1(member), textMember(component, QString::fromLatin1(member)));
        target->append(copy);
    }
}

void CZQToolsReport::displayComponentList(QString title, QList<QSharedPointer<CHIntent> >& components,
                                          FormatType format)
{
    printReportMessage(QStringLiteral("\n%1").arg(title));
    int number = 0;
    for (const QSharedPointer<CHIntent>& component : components) {
        printReportMessage(QStringLiteral("\nComponent %1)\n").arg(++number));
        if (!component)
            continue;
        auto line = [&](const char* name) {
            const QString member = QString::fromLatin1(name);
            if (component->hasMember(member))
                displayOneLine(member, textMember(component, member), false);
        };
        line("ComponentFileName");
        line("ComponentName");
        // The result and the previous version are shown for a deployment only, in keeping with the
        // installer members of the summary.
        if (format == FORMAT_DEPLOYMENT)
            line("DeploymentResult");
        line("InstalledVersion");
        if (format == FORMAT_DEPLOYMENT)
            line("PreviousInstalledVersion");
        // Tested for empty text and not just for presence, because createTypeList writes this
        // member into its copies even when the component has none.
        if (!textMember(component, QStringLiteral("VersionInBaseline")).isEmpty())
            line("VersionInBaseline");
        line("RebootRequired");
    }
}
