// CRISInterface: the console request intake. The console's request in
// "ZqServerSettings" is re-read, the requestor decided and an admitted
// request copied into the program's "Settings"; the validator tells whether
// the console record holds only what the program understands.
#include "src/namespaces/risinterface.h"

#include "common/src/constants.h"
#include "common/src/textcompare.h"
#include "intent/records/requeststate.h"
#include "src/namespaces/risinterface_p.h"
#include "src/ris/risadapter.h"


// Decides who owns the current operation and carries an admitted console request into the
// program's own settings. syncFromRIS refreshes the cached namespaces and can then let
// setOperationRequestor choose between the console and the local administrator. syncOStoZQTools
// works on the cached console record and does not load it, so a load has to come first. It weighs
// state, install type and platform, hands an admitted request to copyConsoleRequest, and rewrites
// the schedule record whether or not anything was copied. validateYKNameSpace reads the same
// cached record, changes nothing and stops at the first member it does not understand.
bool CRISInterface::checkOSSettingsExists()
{
    initialize(OS_SETTINGS_NS);
    return m_osSettingsNSValid;
}

namespace {

const QString kRequestor = QStringLiteral("OperationRequestor");
const QString kConsoleRequestor = QStringLiteral("ZQSkyloom");
const QString kLocalRequestor = QStringLiteral("OS Administrator");

// A member that is missing or cannot be read as text becomes an empty string, so callers cannot
// tell it from one stored empty. Use gs directly where that difference matters, as
// validateYKNameSpace does.
QString textOf(const CHIntent& record, const QString& member)
{
    bool ok = false;
    const QString text = record.gs(member, ok);
    return ok ? text : QString();
}

// The ok flag is dropped, so a failed read is not reported; the caller passes on whatever list ghl
// returned.
QList<QSharedPointer<CHIntent> > listOf(const CHIntent& record, const QString& member)
{
    bool ok = false;
    return record.ghl(member, ok);
}

// Whether the console's word is the program's request state: queued, the
// console carries the program's words. Text outside the words is compared
// as read, in any case.
bool consoleHoldsRequestState(const QString& consoleText, const QString& ownText)
{
    // Both texts are parsed before they are compared, so two spellings that parse to one known
    // state count as the same request.
    const RequestState own = parseRequestState(ownText);
    if (own != parseRequestState(consoleText))
        return false;
    // Unknown equals Unknown for any two unrecognised words, so that match proves nothing and the
    // texts themselves decide. Two different unrecognised words therefore count as a changed
    // state.
    return own != RequestState::Unknown || sameText(ownText, consoleText);
}

// Flushes the buffered health-log entries however the intake returns.
struct HealthLogFlush {
    // The destructor runs on each return path of syncOStoZQTools, the early failures included, and
    // after the entries that copyConsoleRequest and setScheduleState post through RILOG_VTL.
    ~HealthLogFlush() { risinterface::flushHealthLog(); }
};

}  // namespace

// A failed namespace load returns at once and leaves the later steps undone. RC_HTTP_204 from an
// offline task read is not a failure: it is remembered in r while the work goes on. A later reload
// step overwrites r, so the caller sees the outcome of the last reload that ran.
RetCode CRISInterface::syncFromRIS(bool reloadOwn, bool reloadConsole, bool reloadQueue, bool setRequestor)
{
    CRISAdapter& kel = *m_risAdapter;
    RetCode r = RC_OK;
    if (reloadOwn) {
        // Each namespace is uninitialized before it is initialized again, so that the values are
        // loaded anew and not served from the earlier load.
        for (const QString& ns : {ZQTOOLS_NS, ZQTOOLS_SETTINGS_NS}) {
            unInitialize(ns);
            const RetCode loaded = initialize(ns);
            if (loaded != RC_OK)
                return loaded;
        }
        if (m_offlineEnvironment) {
            const RetCode read = kel.getTaskSettingsNS(m_taskSettingsNS);
            if (read != RC_OK && read != RC_HTTP_204)
                return read;
            if (read == RC_HTTP_204)
                r = read;
        }
    }
    if (reloadConsole) {
        unInitialize(OS_SETTINGS_NS);
        const RetCode loaded = initialize(OS_SETTINGS_NS);
        if (loaded != RC_OK)
            return loaded;
        // Drops a 204 left by the own-namespace step. With both reloads on, an empty task record
        // of the program followed by a filled console one ends as RC_OK.
        r = RC_OK;
        if (m_offlineEnvironment) {
            const RetCode read = kel.getYKTaskSettingsNS(m_ykTaskSettingsNS);
            if (read != RC_OK && read != RC_HTTP_204)
                return read;
            if (read == RC_HTTP_204)
                r = read;
        }
    }
    // The queue's result replaces r whatever it is, and a failure here does not stop the requestor
    // from being decided below.
    if (reloadQueue)
        r = kel.getKELTaskQueueNS(m_kelTaskQueueNS);
    if (!setRequestor)
        return r;

    // A failure to set the requestor is only logged; the return value still speaks for the reloads
    // alone.
    if (setOperationRequestor() != RC_OK)
        RILOG(LOG_ERROR, QStringLiteral("Failed to set the operation requestor"));
    else
        RILOG(LOG_INFO, QStringLiteral("Successfully set the Operation Requestor to %1")
                            .arg(getString(ZQTOOLS_NS, kRequestor)));
    setLastOperationTime();
    return r;
}

// Chooses the requestor from the console's state, in this order: Pending gives it to the console,
// Uninitialized takes it back, and the queued-updates switch gives it to the console in the
// remaining states. If none of these applies, the stored requestor stays. RC_OK can therefore mean
// that nothing was written.
RetCode CRISInterface::setOperationRequestor()
{
    const QString current = getString(ZQTOOLS_NS, kRequestor);
    // The console namespace is checked only when the console is the stored requestor. If that
    // namespace is not valid, the request has no source left and the local administrator takes
    // over.
    if (sameText(current, kConsoleRequestor) && !checkOSSettingsExists())
        return setString(ZQTOOLS_NS, kRequestor, kLocalRequestor);

    bool ok = false;
    const QSharedPointer<CHIntent> installState = m_osSettingsNS.gh(QStringLiteral("InstallState"), ok);
    // Without a readable InstallState there is nothing to decide on. The requestor is left alone
    // and this counts as success.
    if (!ok || !installState) {
        RILOG(LOG_INFO, QStringLiteral("Unable to read from zqserversettings"));
        return RC_OK;
    }
    // The second test of ok runs after gb has set it, so a missing or unreadable switch counts as
    // off.
    const bool queued = m_osSettingsNS.gb(QStringLiteral("EnableKelQueuedUpdates"), ok) && ok;
    const QString stateText = textOf(*installState, QStringLiteral("State"));
    RILOG(LOG_INFO, QStringLiteral("state is  %1").arg(stateText));

    const ConsoleState state = parseConsoleState(stateText);
    if (state == ConsoleState::Pending)
        return setString(ZQTOOLS_NS, kRequestor, kConsoleRequestor);
    // Tested before the queued switch: an Uninitialized console does not gain the requestor even
    // with queued updates enabled.
    if (state == ConsoleState::Uninitialized) {
        // A requestor other than the console made its own request, which the console's empty state
        // must not end.
        if (!sameText(current, kConsoleRequestor))
            return RC_OK;
        // The console withdrew its request: the program's request ends with it.
        const RetCode written = setString(ZQTOOLS_NS, kRequestor, kLocalRequestor);
        // Runs even when the write above failed; the caller still gets the result of that write.
        clearNonKestrelMode();
        return written;
    }
    if (queued) {
        RILOG(LOG_INFO, QStringLiteral("In l_bKelQueuedUpdatesEnabled condition"));
        return setString(ZQTOOLS_NS, kRequestor, kConsoleRequestor);
    }
    return RC_OK;
}

// Returns RC_FAILURE when the console record or its InstallState is unusable. Otherwise the result
// is that of the final Schedule write: a declined request, a state that is not admitted and failed
// writes inside copyConsoleRequest are only logged.
RetCode CRISInterface::syncOStoZQTools(bool kelQueuedMode)
{
    HealthLogFlush flush;
    if (!m_osSettingsNSValid)
        return RC_FAILURE;
    bool ok = false;
    const QSharedPointer<CHIntent> installState = m_osSettingsNS.gh(QStringLiteral("InstallState"), ok);
    if (!ok || !installState) {
        RILOG(LOG_WARN, QStringLiteral("Could not get Install state from YK namespace"));
        return RC_FAILURE;
    }
    // The console's word is copied as written; the decisions read its value.
    const QString stateText = textOf(*installState, QStringLiteral("State"));
    const ConsoleState state = parseConsoleState(stateText);
    const QString ownText = getString(ZQTOOLS_SETTINGS_NS, QStringLiteral("RequestStatus"));

    // An Uninitialized console carries no request, so the program's copied settings stay as they
    // are and only the schedule record below is rewritten.
    if (state != ConsoleState::Uninitialized) {
        const QString installType = textOf(m_osSettingsNS, QStringLiteral("InstallType"));
        // An offline request reaching an online environment is declined. Both branches below
        // honour this, so neither takeFlag nor admit can become true for it.
        const bool declined = sameText(installType, QStringLiteral("FirmwareOnlyOffline")) && !m_offlineEnvironment;
        if (declined)
            RILOG(LOG_ERROR,
                  QStringLiteral("Not syncing the values from YK, as Environment is Online but the request is Offline"));
        // Two gates: takeFlag means the queued-update switch must be found first, admit means the
        // request may be copied. takeFlag leads to admit only through the switch check below.
        bool takeFlag = false;
        bool admit = false;
        if (kelQueuedMode) {
            // In queued mode an equal state means this request was already taken over. Copying it
            // again would reset the message ids and options that belong to it.
            if (consoleHoldsRequestState(stateText, ownText))
                RILOG(LOG_INFO, QStringLiteral("Not syncing the values from YK, as the State in OXU Settings and YK "
                                               "namespace are same."));
            else
                takeFlag = !declined;
        } else if (!declined) {
            // Mk10 and later go through the switch check; older platforms need only an InstallType
            // member, whatever its value.
            if (m_risAdapter->isMk10OrHigher())
                takeFlag = true;
            else
                admit = m_osSettingsNS.hasMember(QStringLiteral("InstallType"));
        }
        if (takeFlag) {
            // Without the queued-update switch nothing of the request is copied.
            const bool queued = m_osSettingsNS.gb(QStringLiteral("EnableKelQueuedUpdates"), ok);
            // The switch must be present and a real boolean, but its value does not matter here.
            // With State Pending and the switch false on Mk10, false is stored and the request is
            // still copied.
            if (ok && m_osSettingsNS.type(QStringLiteral("EnableKelQueuedUpdates")) == QVariant::Bool) {
                setBool(ZQTOOLS_SETTINGS_NS, QStringLiteral("EnableKelQueuedUpdates"), queued);
                admit = true;
            }
        }
        if (admit) {
            // Queued, any word a request record may carry is taken over as the program's state.
            if (state == ConsoleState::Pending ||
                (kelQueuedMode && isRequestRecordState(parseRequestState(stateText))))
                copyConsoleRequest(stateText, installType, installState, kelQueuedMode);
            else
                RILOG(LOG_WARN, QStringLiteral("Could not sync the values as OS Settings State is: %1").arg(stateText));
        }
    }

    // A fresh record replaces the stored one whole, so no member of an earlier request's schedule
    // survives.
    QSharedPointer<CHIntent> schedule(new CHIntent());
    // Must precede the write below, since it fills the record. It may also store a new status into
    // the old Schedule record through setScheduleState; the write below then replaces that record.
    setScheduleInfo(state, m_osSettingsNS, schedule);
    return setHIntent(ZQTOOLS_SETTINGS_NS, QStringLiteral("Schedule"), schedule);
}

// The console's word is copied byte for byte, as it was written.
void CRISInterface::copyConsoleRequest(const QString& state, const QString& installType,
                                       const QSharedPointer<CHIntent>& installState, bool kelQueuedMode)
{
    const QString settings = ZQTOOLS_SETTINGS_NS;
    // The writes from here on are independent: one that fails is logged and the rest still run, so
    // the settings can end up partly updated with no error reaching the caller.
    RetCode r = setString(settings, QStringLiteral("RequestStatus"), state);
    if (r == RC_OK)
        RILOG_VTL(LOG_INFO, 7, QStringLiteral("Successfully set the requestStatus in OXU settings to %1").arg(state));
    else
        RILOG(LOG_ERROR, QStringLiteral("Setting requestStatus in OXU settings failed and retCode = %1").arg(r));
    r = setBool(settings, QStringLiteral("IgnoreWarnings"), true);
    if (r != RC_OK)
        RILOG(LOG_ERROR, QStringLiteral("Setting ignoreWarnings in OXU settings failed and retCode = %1").arg(r));

    const QList<QSharedPointer<CHIntent> > messageIds = listOf(*installState, QStringLiteral("AdditionalMessageIDs"));
    // A direct request names its baseline and starts with a blank MessageID. A queued one has no
    // baseline and brings the MessageID of its InstallState along.
    if (!kelQueuedMode) {
        QString baseline = textOf(m_osSettingsNS, QStringLiteral("BaselineUri"));
        // A missing, empty or literal "null" baseline is stored as "None", the same word the
        // queued branch writes.
        if (baseline.isEmpty() || sameText(baseline, QStringLiteral("null")))
            baseline = QStringLiteral("None");
        r = setString(settings, QStringLiteral("UriBaseline"), baseline);
        if (r != RC_OK)
            RILOG(LOG_ERROR, QStringLiteral("Setting UriBaseline in zqoxu settings failed and retCode = %1").arg(r));
        r = setString(settings, QStringLiteral("UriBaselineVersion"), QString());
        if (r != RC_OK)
            RILOG(LOG_ERROR,
                  QStringLiteral("Resetting UriBaselineVersion in OXU settings failed and retCode = %1").arg(r));
        r = setString(settings, QStringLiteral("MessageID"), QString());
        if (r != RC_OK)
            RILOG(LOG_ERROR, QStringLiteral("Resetting MessageID in OXU settings failed and retCode = %1").arg(r));
        setHIntentList(settings, QStringLiteral("AdditionalMessageIDs"), messageIds);
        setString(settings, QStringLiteral("InstallOrStageOccurredViaMode"), QString());
    } else {
        r = setString(settings, QStringLiteral("UriBaseline"), QStringLiteral("None"));
        if (r != RC_OK)
            RILOG(LOG_ERROR, QStringLiteral("Clearing UriBaseline in OXU settings failed and retCode = %1").arg(r));
        r = setString(settings, QStringLiteral("UriBaselineVersion"), QString());
        if (r != RC_OK)
            RILOG(LOG_ERROR,
                  QStringLiteral("Clearing UriBaselineVersion in OXU settings failed and retCode = %1").arg(r));
        r = setString(settings, QStringLiteral("MessageID"), textOf(*installState, QStringLiteral("MessageID")));
        if (r != RC_OK)
            RILOG(LOG_ERROR, QStringLiteral("Syncing MessageID to OXU settings failed and retCode = %1").arg(r));
        r = setHIntentList(settings, QStringLiteral("AdditionalMessageIDs"), messageIds);
        if (r != RC_OK)
            RILOG(LOG_ERROR,
                  QStringLiteral("Syncing Additional MessageIDs to OXU settings failed and retCode = %1").arg(r));
    }

    QSharedPointer<CHIntent> options(new CHIntent());
    setInstallForceType(m_osSettingsNS, options);
    r = setHIntent(settings, QStringLiteral("InstallationOptions"), options);
    if (r != RC_OK)
        RILOG(LOG_ERROR, QStringLiteral("Setting InstallationOptions in OXU settings failed and retCode = %1").arg(r));

    // The wait is touched only in the offline environment; online, whatever value is stored stays.
    if (m_offlineEnvironment) {
        bool ok = false;
        const int wait = m_osSettingsNS.gi(QStringLiteral("WaitTimeInSeconds"), ok);
        if (ok) {
            if (setInteger(settings, QStringLiteral("WaitTimeInSeconds"), wait) != RC_OK)
                RILOG(LOG_ERROR, QStringLiteral("Failed to set WAITTIMEINSECONDS in OXU settings"));
        } else {
            // Without a wait in the request 0 is stored, so that the wait of an earlier request
            // does not carry over.
            setInteger(settings, QStringLiteral("WaitTimeInSeconds"), 0);
        }
    }

    // "Offline" is reached only in the offline environment, because syncOStoZQTools declines this
    // install type elsewhere. Any other type, a missing one included, becomes "Online".
    const bool offline = sameText(installType, QStringLiteral("FirmwareOnlyOffline"));
    r = setString(settings, QStringLiteral("OperationMode"), offline ? QStringLiteral("Offline") : QStringLiteral("Online"));
    if (r != RC_OK)
        RILOG(LOG_ERROR, QStringLiteral("Setting OperationMode to %1 in OXU settings failed and retCode = %2")
                             .arg(offline ? "offline" : "online")
                             .arg(r));
    RILOG_VTL(LOG_INFO, 7, QStringLiteral("Kel Interface : Set the Operation mode to %1")
                               .arg(offline ? "Offline" : "Online"));
}

// Turns InstallType and ForceInstall into four flags. FirmwareOnly with force gives Rewrite,
// Downgrade and FirmwareOnly true and SoftwareOnly false; FirmwareAndOSDrivers with force sets all
// four. An unknown type gives four false flags even with force.
RetCode CRISInterface::setInstallForceType(COperatingSystemSettingsNS& console, QSharedPointer<CHIntent>& options)
{
    bool ok = false;
    const QString installType = textOf(console, QStringLiteral("InstallType"));
    // A missing or unreadable ForceInstall counts as not forced.
    const bool force = console.gb(QStringLiteral("ForceInstall"), ok) && ok;
    const bool firmwareOnly =
        sameText(installType, QStringLiteral("FirmwareOnly")) || sameText(installType, QStringLiteral("FirmwareOnlyOffline"));
    const bool firmwareAndDrivers = sameText(installType, QStringLiteral("FirmwareAndOSDrivers"));
    options->amm(QStringLiteral("Rewrite"), force && (firmwareOnly || firmwareAndDrivers));
    options->amm(QStringLiteral("Downgrade"), force && (firmwareOnly || firmwareAndDrivers));
    // For firmware with drivers this flag follows force: without force both FirmwareOnly and
    // SoftwareOnly stay false, which leaves such a request unrestricted.
    options->amm(QStringLiteral("FirmwareOnly"), firmwareOnly || (force && firmwareAndDrivers));
    options->amm(QStringLiteral("SoftwareOnly"), force && firmwareAndDrivers);
    return RC_OK;
}

// Checks the cached console record, so it has to be loaded beforehand; a record with no members
// passes. Members with a rule of their own are tested for kind or value, the others only for a
// known name.
RetCode CRISInterface::validateYKNameSpace()
{
    static const QStringList stateMembers = {QStringLiteral("MessageID"), QStringLiteral("AdditionalMessageIDs"),
                                             QStringLiteral("InstalledStateTimestamp"),
                                             QStringLiteral("InstallOrStageOccurredViaMode")};
    static const QStringList topMembers = {
        QStringLiteral("ApplianceUri"), QStringLiteral("BaselineUri"), QStringLiteral("BaselineUriTimestamp"),
        QStringLiteral("ForceInstall"), QStringLiteral("InstallSchedule"), QStringLiteral("InstallState"),
        QStringLiteral("InstallType"), QStringLiteral("EnableKelQueuedUpdates"), QStringLiteral("Modified"),
        QStringLiteral("Name"), QStringLiteral("Type"), QStringLiteral("@odata.type")};

    for (const QString& member : m_osSettingsNS.getMemberList()) {
        RILOG(LOG_INFO, QStringLiteral("member=%1\n").arg(member));
        bool understood = true;
        bool ok = false;
        if (member == QLatin1String("ForceInstall")) {
            understood = m_osSettingsNS.type(member) == QVariant::Bool;
        } else if (member == QLatin1String("InstallState")) {
            const QSharedPointer<CHIntent> installState = m_osSettingsNS.gh(member, ok);
            understood = ok && installState;
            // When InstallState could not be read the loop gets an empty list, which keeps the
            // null record from being dereferenced.
            for (const QString& sub : understood ? installState->getMemberList() : QStringList()) {
                RILOG(LOG_INFO, QStringLiteral("installStateMember=%1\n").arg(sub));
                // "State" is not among the listed names; its own test below replaces this result.
                bool fine = containsText(stateMembers, sub);
                if (sub == QLatin1String("State")) {
                    const QString state = installState->gs(sub, ok);
                    RILOG(LOG_INFO, QStringLiteral("osSettingsStateStr=%1, ok=%2\n").arg(state).arg(ok ? 1 : 0));
                    // A text that is one of the console's words.
                    fine = ok && !isAnyOf(parseConsoleState(state), {ConsoleState::Absent, ConsoleState::Unknown});
                }
                if (!fine) {
                    RILOG(LOG_ERROR,
                          QStringLiteral("OXU cannot understand member %1 in InstallState on zqserversettings\n").arg(sub));
                    understood = false;
                    // Leaves only the inner loop. The cleared flag then makes the outer check log
                    // InstallState itself and fail the validation.
                    break;
                }
            }
        } else if (member == QLatin1String("InstallType")) {
            const QString installType = m_osSettingsNS.gs(member, ok);
            RILOG(LOG_INFO, QStringLiteral("installType=%1, ok=%2\n").arg(installType).arg(ok ? 1 : 0));
            // The stored kind is tested as well as the read, so a value of another kind is refused
            // even if gs can turn it into text.
            understood = ok && m_osSettingsNS.type(member) == QVariant::String
                && containsText({QStringLiteral("FirmwareOnly"), QStringLiteral("FirmwareAndOSDrivers"),
                                QStringLiteral("FirmwareOnlyOffline")}, installType);
        } else if (member == QLatin1String("WaitTimeInSeconds")) {
            // The offline request carries its wait; the intake copies it.
            understood = m_osSettingsNS.type(member) == QVariant::LongLong;
        } else {
            understood = containsText(topMembers, member);
        }
        if (!understood) {
            RILOG(LOG_ERROR, QStringLiteral("OXU cannot understand member %1 on zqserversettings\n").arg(member));
            return RC_FAILURE;
        }
    }
    return RC_OK;
}
