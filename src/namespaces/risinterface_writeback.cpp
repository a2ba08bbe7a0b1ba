// CRISInterface: the console write-back. While the console holds the
// request, the program's state and message ids are mirrored into the
// console's "InstallState" after every status change; a console request that
// changed meanwhile fails the program's in-flight request with 16.
#include "src/namespaces/risinterface.h"

#include "common/src/constants.h"
#include "common/src/textcompare.h"
#include "src/namespaces/risinterface_p.h"
#include "src/ris/risadapter.h"


namespace {

const QString kInstallState = QStringLiteral("InstallState");

QString textOf(const CHIntent& record, const QString& member)
{
    bool ok = false;
    const QString text = record.gs(member, ok);
    return ok ? text : QString();
}

// The in-flight state that a changed console request turns into a failure.
RequestState failedStateOf(RequestState status)
{
    if (isAnyOf(status, {RequestState::Staging, RequestState::Staged}))
        return RequestState::StageFailed;
    if (isAnyOf(status, {RequestState::Installing, RequestState::InstalledPendingReboot}))
        return RequestState::InstallFailed;
    if (isAnyOf(status, {RequestState::Activating, RequestState::Activated}))
        return RequestState::ActivateFailed;
    return status;
}

// The console's "InstallState" "State" of a console record; false when there
// is no install state or its "State" does not read as text.
bool consoleStateOf(const CHIntent& console, QString& text)
{
    bool ok = false;
    const QSharedPointer<CHIntent> state = console.gh(kInstallState, ok);
    if (!ok || !state)
        return false;
    text = state->gs(QStringLiteral("State"), ok);
    return ok;
}

}  // namespace

QString CRISInterface::consoleResourcePath()
{
    return QStringLiteral("/redfish/v1/systems/1/zqserversettings/") + OS_FWSETTINGS_NS + QLatin1Char('/');
}

RetCode CRISInterface::syncZQToolstoOS(bool messageIdsOnly, bool putWholeResource)
{
    initialize(ZQTOOLS_SETTINGS_NS);
    const RequestState status = parseRequestState(textOf(m_zqToolsSettingsNS, QStringLiteral("RequestStatus")));
    initialize(ZQTOOLS_NS);
    if (!sameText(textOf(m_zqToolsNS, QStringLiteral("OperationRequestor")), QStringLiteral("ZQSkyloom"))) {
        RILOG(LOG_INFO, QStringLiteral("Operation requestor is not YK; skipping update to YK namespace"));
        return RC_OK;
    }
    COperatingSystemSettingsNS latest;
    if (m_risAdapter->getOperatingSystemSettingsNS(latest) != RC_OK) {
        RILOG(LOG_INFO, QStringLiteral("Failed to read OS Settings name space"));
        return RC_FAILURE;
    }
    if (compareOSSettingsNSState(latest, m_osSettingsNS) == 0) {
        RILOG(LOG_INFO, QStringLiteral("No state mismatch in YK"));
        if (!isKestrelMode() && !messageIdsOnly)
            setYKState(latest, false, putWholeResource);
        else
            syncMessageIDtoYK(latest);
        return RC_OK;
    }
    RILOG(LOG_INFO, QStringLiteral("State mismatch in YK detected"));
    const RequestState failed = failedStateOf(status);
    if (failed != status) {
        const RetCode r = setRequestState(failed);
        if (r != RC_OK)
            return r;
        RILOG_VTL(LOG_INFO, 7,
                  QStringLiteral("Successfully set the requestStatus in OXU settings to %1").arg(requestStateText(failed)));
    }
    // Skipped by setYKState when the console placed a new request or withdrew it.
    setYKState(latest, false, putWholeResource);
    return RC_STATE_CHANGED_IN_SERVER_SETTINGS;
}

RetCode CRISInterface::setYKState(COperatingSystemSettingsNS& latest, bool force, bool putWholeResource)
{
    if (!force && !isOverWriteOSSettingsNSState(latest, m_osSettingsNS)) {
        RILOG(LOG_INFO, QStringLiteral("State in YK name space is pending/uninitialized; skipping update to YK\n"));
        return RC_FAILURE;
    }
    bool ok = false;
    const QSharedPointer<CHIntent> known = m_osSettingsNS.gh(kInstallState, ok);
    if (!ok || !known)
        RILOG(LOG_INFO, QStringLiteral("InstallState is NUll\n"));
    if (!m_zqToolsSettingsNS.hasMember(QStringLiteral("MessageID")))
        return RC_FAILURE;

    QSharedPointer<CHIntent> state(new CHIntent());
    // The program's word reaches the console as it stands in "Settings".
    state->amm(QStringLiteral("State"), textOf(m_zqToolsSettingsNS, QStringLiteral("RequestStatus")));
    state->amm(QStringLiteral("MessageID"), textOf(m_zqToolsSettingsNS, QStringLiteral("MessageID")));
    if (known && known->hasMember(QStringLiteral("AdditionalMessageIDs")))
        state->amm(QStringLiteral("AdditionalMessageIDs"),
                   m_zqToolsSettingsNS.ghl(QStringLiteral("AdditionalMessageIDs"), ok), true);
    if (known && known->hasMember(QStringLiteral("InstallOrStageOccurredViaMode")))
        state->amm(QStringLiteral("InstallOrStageOccurredViaMode"),
                   textOf(m_zqToolsSettingsNS, QStringLiteral("InstallOrStageOccurredViaMode")));
    state->amm(QStringLiteral("InstalledStateTimestamp"), getKelCurrentTime());

    if (!putWholeResource)
        return setHIntent(OS_SETTINGS_NS, kInstallState, state);

    QSharedPointer<CHIntent> resource;
    const RetCode read = m_risAdapter->executeRawGetCommand(consoleResourcePath(), resource);
    // A PUT of the install state alone would wipe the console's request.
    if (read != RC_OK)
        return read;
    if (!resource)
        return RC_FAILURE;
    resource->removeMember(kInstallState);
    resource->amm(kInstallState, state, true);
    return m_risAdapter->executeRawPutCommand(resource, consoleResourcePath(), false);
}

RetCode CRISInterface::syncMessageIDtoYK(COperatingSystemSettingsNS& latest)
{
    if (!isOverWriteOSSettingsNSState(latest, m_osSettingsNS)) {
        RILOG(LOG_WARN, QStringLiteral("State in YK name space is pending/uninitialized; skipping update to YK\n"));
        return RC_FAILURE;
    }
    bool ok = false;
    const QSharedPointer<CHIntent> known = m_osSettingsNS.gh(kInstallState, ok);
    QSharedPointer<CHIntent> merged;
    if (!ok || !known) {
        RILOG(LOG_INFO, QStringLiteral("InstallState is NUll\n"));
    } else {
        merged.reset(known->clone());
        merged->setParent(nullptr);
    }
    if (!m_zqToolsSettingsNS.hasMember(QStringLiteral("MessageID")))
        return RC_FAILURE;

    QSharedPointer<CHIntent> state(new CHIntent());
    state->amm(QStringLiteral("MessageID"), textOf(m_zqToolsSettingsNS, QStringLiteral("MessageID")));
    state->amm(QStringLiteral("InstalledStateTimestamp"), getKelCurrentTime());
    const RetCode r = setHIntent(OS_SETTINGS_NS, kInstallState, state);
    // The processor merges the two members into its install state; the cache
    // does the same, so it keeps the state the console's request was taken in.
    if (r == RC_OK && merged) {
        merged->amm(QStringLiteral("MessageID"), textOf(*state, QStringLiteral("MessageID")));
        merged->amm(QStringLiteral("InstalledStateTimestamp"), textOf(*state, QStringLiteral("InstalledStateTimestamp")));
        m_osSettingsNS.amm(kInstallState, merged, true);
    }
    return r;
}

bool CRISInterface::isOverWriteOSSettingsNSState(COperatingSystemSettingsNS& latest, COperatingSystemSettingsNS& known)
{
    QString text;
    if (!consoleStateOf(latest, text))
        return false;
    RILOG(LOG_INFO, QStringLiteral("stateStr=%1\n").arg(text));
    const ConsoleState state = parseConsoleState(text);
    if (state == ConsoleState::Pending) {
        bool ok = false;
        const QSharedPointer<CHIntent> knownState = known.gh(kInstallState, ok);
        const QString old = ok && knownState ? textOf(*knownState, QStringLiteral("State")) : QString();
        RILOG(LOG_INFO, QStringLiteral("oldStateStr=%1\n").arg(old));
        return parseConsoleState(old) == ConsoleState::Pending;
    }
    return state != ConsoleState::Uninitialized;
}

int CRISInterface::compareOSSettingsNSState(COperatingSystemSettingsNS& latest, COperatingSystemSettingsNS& known)
{
    if (isKestrelMode())
        return 0;
    QString text;
    if (!consoleStateOf(latest, text))
        return -1;
    bool ok = false;
    const QSharedPointer<CHIntent> knownState = known.gh(kInstallState, ok);
    if (!ok || !knownState)
        return -1;
    const QString knownText = textOf(*knownState, QStringLiteral("State"));
    // The same word in any case is the same state; two texts outside the
    // console's words only when they read the same. The order is the texts'.
    const ConsoleState state = parseConsoleState(text);
    if (state == parseConsoleState(knownText) && state != ConsoleState::Unknown)
        return 0;
    return text.compare(knownText, Qt::CaseInsensitive);
}
