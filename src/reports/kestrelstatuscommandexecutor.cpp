// CKestrelStatusCommandExecutor: two passes over the processor's data (the
// expanded task queue, then the expanded component repository) fill one
// summary record per queued file name; the inventory block is printed from
// them straight to the console, so silent and automatic runs show it too.
#include "src/reports/kestrelstatuscommandexecutor.h"

#include "common/src/constants.h"
#include "common/src/global.h"
#include "common/src/logger.h"
#include "intent/hintent.h"
#include "src/reports/zqtoolsreport.h"
#include "src/ris/risadapter.h"

// Joins two reads of the processor's data on the file name and prints the result after the general
// status report. The queue pass has to run before the repository pass, which only adds to records
// the first one made, and printing comes last because it reads the counters, the name list and the
// map they fill. A failed read shows up as zero counts or blank values, not as an error code. The
// counters and the name list are only ever added to, so one object serves one run.
#define KSTATUSLOG(level, message) OXU_LOG_TAG(level, "src/kestrelstatuscommandexecutor.cpp", message)

namespace {

const QString kSeparator = QStringLiteral("--------------------");
const QString kCountMember = QStringLiteral("Members@odata.count");

// Turns a failed read into an empty string, so callers cannot tell a missing member from an empty
// one; the printing step relies on this to show a blank field.
QString textMember(const CHIntent& record, const QString& name)
{
    bool ok = false;
    const QString value = record.gs(name, ok);
    return ok ? value : QString();
}

// A list of words, or a single word taken as a list of one.
QStringList wordList(const CHIntent& record, const QString& name)
{
    // Left unset here, so it may be read only after memberKind() has returned true.
    HIntentMemberType kind;
    if (!record.memberKind(name, kind))
        return QStringList();
    bool ok = false;
    // The two forms need different getters. A plain "Uefi" comes back as a list of one, so the
    // contains() tests in getExpandedUpdateTask() compare whole words whichever form the reply
    // used.
    if (kind == STRINGLIST)
        return record.gsl(name, ok);
    const QString one = record.gs(name, ok);
    return ok ? QStringList{one} : QStringList();
}

// The expanded collection's members; empty when it could not be read or
// counts nothing.
QList<QSharedPointer<CHIntent> > expandedMembers(CRISAdapter& adapter, const QString& query, const char* what)
{
    QSharedPointer<CHIntent> reply(new CHIntent());
    // A failed read is logged by the adapter and leaves nothing to walk.
    adapter.executeRawGetCommand(query, reply);
    // The call was handed the shared pointer itself, so it is tested again before use.
    if (!reply)
        return {};
    bool ok = false;
    // The reply's own count decides whether the members are read at all: a missing, zero or
    // negative count ends in an empty list, and both passes then do nothing.
    const int count = reply->gi(kCountMember, ok);
    if (!ok || count <= 0)
        return {};
    KSTATUSLOG(LOG_INFO, QStringLiteral("Number of entries in the %1 is %2").arg(QLatin1String(what)).arg(count));
    // The list goes back unchecked, which is why both callers test each pointer for null.
    return reply->ghl(MEMBERS_TAG, ok);
}

void printLine(const QString& label, const QString& value)
{
    CGlobal::printOnConsole(CZQToolsReport::formatOneLine(label, value), true);
}

}  // namespace

// The interface and the adapter are held by reference, so both must outlive this object.
CKestrelStatusCommandExecutor::CKestrelStatusCommandExecutor(bool autoMode, bool silent, CRISInterface& risInterface,
                                                             bool offlineEnvironment, bool serverSettings,
                                                             CRISAdapter& risAdapter)
    : CCommandExecutor(autoMode, silent, risInterface),
      m_risInterface(risInterface),
      m_offlineEnvironment(offlineEnvironment),
      m_serverSettings(serverSettings),
      m_risAdapter(risAdapter)
{
}

int CKestrelStatusCommandExecutor::execute()
{
    CZQToolsReport report(m_risInterface, m_risAdapter, QString(), false);
    // In the managed mode the report ends after the status fields.
    report.printResults(m_offlineEnvironment);
    getExpandedUpdateTask();
    getExpandedComponentInfo();
    printResultOnConsole();
    return 0;
}

// Builds one summary for each queue item whose Command is ApplyUpdate in any letter case. Null
// items and those with another command, or none, change neither the counts nor the list.
void CKestrelStatusCommandExecutor::getExpandedUpdateTask()
{
    KSTATUSLOG(LOG_INFO, QStringLiteral("In CKestrelStatusCommandExecutor::getExpandedUpdateTask()"));
    for (const QSharedPointer<CHIntent>& item :
         expandedMembers(m_risAdapter, EXPANDED_KEL_TASK_QUEUE_QUERY, "task queue")) {
        if (!item || textMember(*item, QStringLiteral("Command")).compare(QLatin1String("ApplyUpdate"),
                                                                           Qt::CaseInsensitive) != 0)
            continue;
        // Counts items, not names: two update items with the same Filename give a count of 2 and
        // two printed blocks, while the map holds a single record for them.
        ++m_componentCount;
        const QString fileName = textMember(*item, QStringLiteral("Filename"));
        m_componentFileNames.append(fileName);
        KSTATUSLOG(LOG_INFO, QStringLiteral("Component name is %1").arg(fileName));

        // A new record for each item, so that a later item of the same name replaces the earlier
        // summary whole and no members of the two are mixed.
        QSharedPointer<CHIntent> summary(new CHIntent());
        summary->addModifyMember(QStringLiteral("State"), textMember(*item, QStringLiteral("State")));
        // An item updatable by Bmc and Uefi is kept as "Bmc,Uefi" and raises both of those
        // counters, so the three counters need not add up to the component count. An item that
        // names none of the three words raises none of them.
        const QStringList updatableBy = wordList(*item, QStringLiteral("UpdatableBy"));
        summary->addModifyMember(QStringLiteral("UpdatableBy"), updatableBy.join(QLatin1Char(',')));
        // The processor's own words, with their case: one item may count in several.
        if (updatableBy.contains(QStringLiteral("RuntimeAgent")))
            ++m_oxuUpdateableCount;
        if (updatableBy.contains(QStringLiteral("Uefi")))
            ++m_uefiUpdateableCount;
        if (updatableBy.contains(QStringLiteral("Bmc")))
            ++m_kelUpdateableCount;
        summary->addModifyMember(QStringLiteral("Name"), textMember(*item, QStringLiteral("Name")));
        m_componentMap.insert(fileName, summary);
    }
}

// Completes the summaries with what only the repository is asked for. Components that no update
// item names are passed over, so they cannot set the reboot flag.
void CKestrelStatusCommandExecutor::getExpandedComponentInfo()
{
    KSTATUSLOG(LOG_INFO, QStringLiteral("In CKestrelStatusCommandExecutor::getExpandedComponentInfo()"));
    for (const QSharedPointer<CHIntent>& member :
         expandedMembers(m_risAdapter, EXPANDED_KEL_COMPONENT_QUEUE_QUERY, "component repository")) {
        if (!member)
            continue;
        const QString fileName = textMember(*member, QStringLiteral("Filename"));
        KSTATUSLOG(LOG_INFO, QStringLiteral("Component name is %1").arg(fileName));
        // The name must match the queue's exactly, letter case included. A find adds nothing to
        // the map, whereas operator[] would leave a null entry for each component that is not
        // queued.
        const auto found = m_componentMap.constFind(fileName);
        if (found == m_componentMap.constEnd()) {
            KSTATUSLOG(LOG_DEBUG, QStringLiteral("Repository component %1 is not queued").arg(fileName));
            continue;
        }
        // The pointer is const but the record behind it is not, so the members set here land in
        // the record the map holds.
        const QSharedPointer<CHIntent>& summary = found.value();
        summary->addModifyMember(QStringLiteral("Version"), textMember(*member, QStringLiteral("Version")));
        summary->addModifyMember(QStringLiteral("Criticality"), textMember(*member, QStringLiteral("Criticality")));
        // An absent activation is not immediate.
        const bool immediate = textMember(*member, QStringLiteral("Activates"))
                                   .compare(QLatin1String("Immediately"), Qt::CaseInsensitive) == 0;
        // The summary reuses the name Activates with another meaning: it holds the answer to
        // whether a reboot is needed. "Immediately" becomes "no", other text or a missing member
        // becomes "yes", and printResultOnConsole() shows it as RebootRequired.
        summary->addModifyMember(QStringLiteral("Activates"), immediate ? QStringLiteral("no") : QStringLiteral("yes"));
        // One queued component that is not immediate is enough; a later immediate one does not
        // clear the flag.
        if (!immediate)
            m_rebootRequired = 1;
    }
}

void CKestrelStatusCommandExecutor::printResultOnConsole()
{
    CGlobal::printOnConsole(QStringLiteral("\n%1").arg(kSeparator), true);
    CGlobal::printOnConsole(QStringLiteral("[ INVENTORY REPORT ]"), true);
    CGlobal::printOnConsole(QStringLiteral("%1\n").arg(kSeparator), true);
    printLine(QStringLiteral("ComponentCountInKelTaskQueue"), QString::number(m_componentCount));
    printLine(QStringLiteral("OXUUpdateableComponents"), QString::number(m_oxuUpdateableCount));
    printLine(QStringLiteral("UEFIUpdateableComponents"), QString::number(m_uefiUpdateableCount));
    printLine(QStringLiteral("KelUpdateableComponents"), QString::number(m_kelUpdateableCount));
    printLine(QStringLiteral("RebootRequiredAfterDeploy"),
              m_rebootRequired == 1 ? QStringLiteral("yes") : QStringLiteral("no"));

    int number = 0;
    // Walks the list and not the map, because the map is sorted by name and holds each name once,
    // while the list keeps the queue's order and its repeats.
    for (const QString& fileName : m_componentFileNames) {
        CGlobal::printOnConsole(QStringLiteral("\nComponent %1)\n").arg(++number), true);
        // value() gives a null pointer for an unknown name, and the empty record then stands in
        // for it. A queued file that the repository lacks does have a summary, but without
        // Version, Criticality and Activates, so those lines, RebootRequired among them, print
        // blank.
        const QSharedPointer<CHIntent> summary = m_componentMap.value(fileName);
        const CHIntent empty;
        const CHIntent& record = summary ? *summary : empty;
        printLine(QStringLiteral("ComponentFileName"), fileName);
        printLine(QStringLiteral("ComponentName"), textMember(record, QStringLiteral("Name")));
        printLine(QStringLiteral("RebootRequired"), textMember(record, QStringLiteral("Activates")));
        printLine(QStringLiteral("VersionInKelTaskQueue"), textMember(record, QStringLiteral("Version")));
        printLine(QStringLiteral("State"), textMember(record, QStringLiteral("State")));
        printLine(QStringLiteral("Criticality"), textMember(record, QStringLiteral("Criticality")));
        printLine(QStringLiteral("UpdatableBy"), textMember(record, QStringLiteral("UpdatableBy")));
    }
}
