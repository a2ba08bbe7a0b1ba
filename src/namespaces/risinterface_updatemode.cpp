// CRISInterface: the update-mode decision. Whether updates go through the
// processor's task queue, and in which stage the queue stands, is decided
// here from the console's request (or the program's own settings) and a scan
// of the queue; the flows, the factory and the console write-back read it.
#include "src/namespaces/risinterface.h"

#include "common/src/constants.h"
#include "common/src/textcompare.h"
#include "src/namespaces/risinterface_p.h"
#include "src/ris/risadapter.h"


namespace {

// The console's "InstallState" "State", and whether there is an install state at all.
ConsoleState installStateOf(const CHIntent& console, bool& isRecord)
{
    bool ok = false;
    const QSharedPointer<CHIntent> state = console.gh(QStringLiteral("InstallState"), ok);
    isRecord = ok && state;
    if (!isRecord)
        return ConsoleState::Absent;
    const QString text = state->gs(QStringLiteral("State"), ok);
    return ok ? parseConsoleState(text) : ConsoleState::Absent;
}

// A member only logged: read without the typed read's throw.
QString loggedText(const CHIntent& record, const QString& member)
{
    bool ok = false;
    const QString text = record.gs(member, ok);
    return ok ? text : QString();
}

}  // namespace

bool CRISInterface::isKestrelMode() const
{
    return m_updateMode >= UPDATE_MODE_QUEUED_PENDING && m_updateMode <= UPDATE_MODE_QUEUED_COMPLETED;
}

RetCode CRISInterface::checkUpdateMode()
{
    if (!m_risAdapter->isMk10OrHigher()) {
        m_updateMode = UPDATE_MODE_NOT_IN_USE;
        return static_cast<RetCode>(m_updateMode);
    }
    RILOG(LOG_INFO, QStringLiteral("This system generation is Mk10 or Higher."));

    bool hasInstallState = false;
    const ConsoleState consoleState = installStateOf(m_osSettingsNS, hasInstallState);
    const bool consoleIsSource = m_osSettingsNSValid && hasInstallState && consoleState != ConsoleState::Uninitialized;
    bool flag = false;
    QString baseline;
    if (consoleIsSource) {
        flag = getBool(OS_SETTINGS_NS, QStringLiteral("EnableKelQueuedUpdates"));
        baseline = loggedText(m_osSettingsNS, QStringLiteral("BaselineUri"));
    } else {
        // A refused flag decides nothing; SET can still mend it.
        if (isReadRefused(ZQTOOLS_SETTINGS_NS, QStringLiteral("EnableKelQueuedUpdates"))) {
            RILOG(LOG_WARN, QStringLiteral("The update mode is undecided: the Kel queued update flag is refused"));
            m_updateMode = UPDATE_MODE_UNDECIDED;
            return static_cast<RetCode>(m_updateMode);
        }
        flag = getBool(ZQTOOLS_SETTINGS_NS, QStringLiteral("EnableKelQueuedUpdates"));
        baseline = loggedText(m_zqToolsSettingsNS, QStringLiteral("UriBaseline"));
    }
    const bool baselineEmpty = baseline.isEmpty() || sameText(baseline, QStringLiteral("None"));

    int scan = processKelTaskQueue();
    if (scan == UPDATE_MODE_QUEUED_COMPLETED) {
        if (consoleIsSource) {
            if (consoleState == ConsoleState::InstalledPendingReboot)
                scan = UPDATE_MODE_QUEUED_REBOOT_REQUIRED;
        } else if (!sameText(getString(ZQTOOLS_SETTINGS_NS, QStringLiteral("MessageID")),
                         QStringLiteral("KelQueuedUpdateCompleted"))) {
            scan = UPDATE_MODE_QUEUED_REBOOT_REQUIRED;
        }
    }
    if (scan == RC_FAILURE) {
        m_updateMode = UPDATE_MODE_UNDECIDED;
        return static_cast<RetCode>(m_updateMode);
    }

    RILOG(LOG_INFO, QStringLiteral("Kel Task Queue contains %1 number of entries.").arg(m_taskQueueSize));
    RILOG(LOG_INFO, QStringLiteral("Kel queued update flag is : %1.").arg(flag ? 1 : 0));
    RILOG(LOG_INFO, QStringLiteral("Baseline URI empty is : %1.").arg(baselineEmpty ? "true" : "false"));

    if (!flag)
        m_updateMode = UPDATE_MODE_NOT_IN_USE;
    else if (m_taskQueueSize <= 0)
        m_updateMode = UPDATE_MODE_NOTHING_TO_DO;
    else
        m_updateMode = scan;
    return static_cast<RetCode>(m_updateMode);
}

RetCode CRISInterface::processKelTaskQueue()
{
    m_taskQueueSize = getInteger(KEL_TASK_QUEUE, QStringLiteral("Members@odata.count"));
    if (m_taskQueueSize <= 0)
        return RC_OK;

    QSharedPointer<CHIntent> expanded(new CHIntent());
    if (m_risAdapter->executeRawGetCommand(EXPANDED_KEL_TASK_QUEUE_QUERY, expanded) == RC_FAILURE)
        return RC_FAILURE;
    bool ok = false;
    // The first open entry decides.
    for (const QSharedPointer<CHIntent>& entry : expanded->ghl(MEMBERS_TAG, ok)) {
        if (!entry)
            continue;
        const eTaskState state = parseTaskState(entry->gs(QStringLiteral("State"), ok));
        if (ok && state == TASK_STATE_PENDING)
            return RC_KEL_QUEUED_UPDATE_PENDING;
        if (ok && state == TASK_STATE_INPROGRESS)
            return RC_KEL_QUEUED_UPDATE_IN_PROGRESS;
    }
    return RC_KEL_QUEUED_UPDATE_COMPLETED;
}
