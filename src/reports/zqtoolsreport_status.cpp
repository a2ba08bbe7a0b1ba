// CZQToolsReport: the status fields (who manages the updates, where the
// request stands, how the agent is set up, the schedule, the advice and how
// the processor is secured) and printResults, which prints them and chooses
// the inventory view. Called by the status commands and the deploy report.
#include "src/reports/zqtoolsreport.h"

#include "common/src/constants.h"
#include "common/src/global.h"
#include "common/src/hostsettings.h"
#include "common/src/logger.h"
#include "common/src/retcode.h"
#include "src/namespaces/risinterface.h"
#include "src/ris/risadapter.h"
#include "src/reports/zqtoolsreport_p.h"

#include <QDateTime>

using namespace reportdetail;

namespace {

// The first text is the requestor as stored in the settings, the second the name shown in its
// place. displayStatusFields recognises the console by the second, so readRequestorFields must
// store exactly that one.
const QString kConsoleRequestor = QStringLiteral("ZQSkyloom");
const QString kConsoleManagerName = QStringLiteral("ZQX Skyloom");
// The figure 15 is also written out in the schedule texts of readScheduleFields, which have to
// change along with this constant.
constexpr int kMissedAfterMinutes = 15;

bool trueMember(const QSharedPointer<CHIntent>& record, const QString& name)
{
    bool ok = false;
    const bool value = record->gb(name, ok);
    return ok && value;
}

}  // namespace

void CZQToolsReport::readTaskStates(const QList<QSharedPointer<CHIntent> >& tasks, QString& biosState,
                                    QString& storageState)
{
    // Shared by all the lookups, but only the one for the type tests it; the nested records are
    // judged by their null pointers instead.
    bool ok = false;
    for (const QSharedPointer<CHIntent>& task : tasks) {
        if (!task)
            continue;
        const QSharedPointer<CHIntent> properties = task->gh(QStringLiteral("Properties"), ok);
        if (!properties)
            continue;
        const QSharedPointer<CHIntent> baseline = properties->gh(QStringLiteral("BaselineSettings"), ok);
        if (!baseline)
            continue;
        const QString type = baseline->gs(QStringLiteral("Type"), ok);
        if (!ok)
            continue;
        const QSharedPointer<CHIntent> results = properties->gh(QStringLiteral("TaskResults"), ok);
        if (!results)
            continue;
        // The last matching task wins, even with an empty state: BIOS tasks in the states
        // "Running" and then "Completed" leave "Completed", and a later one without a TaskState
        // clears it again. Other types leave both results alone.
        if (sameText(type, QStringLiteral("BIOS")))
            biosState = textMember(results, QStringLiteral("TaskState"));
        else if (sameText(type, QStringLiteral("STORAGE")))
            storageState = textMember(results, QStringLiteral("TaskState"));
    }
}

// Joins three parts into one line, for example "Bios:Completed; LocalStorage:N/A; Deploy:Staged".
// The task settings are read only when offline, so otherwise the first two parts are N/A. In
// managed mode a fixed pointer to the inventory report replaces the whole line.
QString CZQToolsReport::taskStatusText(bool offlineEnvironment, bool managedMode)
{
    if (managedMode)
        return QStringLiteral("To get the Kel Queued Update Deploy status, refer the Inventory Report");
    QString bios;
    QString storage;
    if (offlineEnvironment)
        readTaskStates(m_risInterface.getHIntentList(ZQTOOLS_TASKSETTINGS_NS, QStringLiteral("TaskSettings")), bios,
                       storage);
    QString text = bios.isEmpty() ? QStringLiteral("Bios:N/A; ") : QStringLiteral("Bios:%1; ").arg(bios);
    text += storage.isEmpty() ? QStringLiteral("LocalStorage:N/A; ") : QStringLiteral("LocalStorage:%1; ").arg(storage);
    return text + QStringLiteral("Deploy:")
           + m_risInterface.getString(ZQTOOLS_SETTINGS_NS, QStringLiteral("RequestStatus"));
}

// A requestor other than the console is shown under its own name, and the "Deploy Type" field is
// then not set at all.
void CZQToolsReport::readRequestorFields(const QString& requestor)
{
    if (!sameText(requestor, kConsoleRequestor)) {
        setStatusField(QStringLiteral("System Update Manager"), requestor);
        return;
    }
    setStatusField(QStringLiteral("System Update Manager"), kConsoleManagerName);
    const QString appliance = m_risInterface.getString(OS_SETTINGS_NS, QStringLiteral("ApplianceUri"));
    // Without an address the field keeps the empty value that initializeReportContent gave it.
    if (!appliance.isEmpty())
        setStatusField(QStringLiteral("Update Manager URL"), appliance);
    setStatusField(QStringLiteral("Deploy Type"), m_risInterface.getString(OS_SETTINGS_NS, QStringLiteral("InstallType")));
}

void CZQToolsReport::readSettingsFields()
{
    setStatusField(QStringLiteral("Staging Directory"),
                   m_risInterface.getString(ZQTOOLS_NS, QStringLiteral("StagingDirectory")));
    QString baseline = m_risInterface.getString(ZQTOOLS_SETTINGS_NS, QStringLiteral("UriBaseline"));
    // Changes the text in place and has to come before the field is set, because the stored value
    // is printed and also handed out by statusRecord().
    CGlobal::maskUsernameAndPassword(baseline);
    setStatusField(QStringLiteral("Baseline URI"), baseline);
    const QString version = m_risInterface.getString(ZQTOOLS_SETTINGS_NS, QStringLiteral("UriBaselineVersion"));
    setStatusField(QStringLiteral("Baseline Version"), version.isEmpty() ? QStringLiteral("Waiting for staging") : version);
    setStatusField(QStringLiteral("Mode of Operation"), m_risInterface.getString(ZQTOOLS_NS, QStringLiteral("Mode")));
    m_statusRecord->addModifyMember(QStringLiteral("Polling Interval In Minutes"),
                                    m_risInterface.getInteger(ZQTOOLS_NS, QStringLiteral("PollingIntervalInMinutes")));

    const QSharedPointer<CHIntent> options =
        m_risInterface.getHIntent(ZQTOOLS_SETTINGS_NS, QStringLiteral("InstallationOptions"));
    // Only "Yes" is ever written here; the "No" comes from initializeReportContent. A second run
    // on the same object would therefore keep an earlier "Yes".
    if (options && (trueMember(options, QStringLiteral("Rewrite")) || trueMember(options, QStringLiteral("Downgrade"))))
        setStatusField(QStringLiteral("Force Deploy"), QStringLiteral("Yes"));

    const QSharedPointer<CHIntent> optional =
        m_risInterface.getHIntent(ZQTOOLS_SETTINGS_NS, QStringLiteral("OptionalComponents"));
    // Three outcomes: without the settings object the field stays empty, with no member true it
    // reads "None", and with SNMP and WBEM true it reads "SNMP,WBEM".
    if (optional) {
        QStringList names;
        for (const char* name : {"JVR", "SNMP", "WBEM"})
            if (trueMember(optional, QString::fromLatin1(name)))
                names << QString::fromLatin1(name);
        setStatusField(QStringLiteral("Optional Components"),
                       names.isEmpty() ? QStringLiteral("None") : names.join(QLatin1Char(',')));
    }
}

// Without a schedule or its DateTime nothing is set, and displayStatusFields leaves out all the
// schedule rows because the scheduled time is empty.
void CZQToolsReport::readScheduleFields()
{
    const QSharedPointer<CHIntent> schedule = m_risInterface.getHIntent(ZQTOOLS_SETTINGS_NS, QStringLiteral("Schedule"));
    if (!schedule)
        return;
    const QString when = textMember(schedule, QStringLiteral("DateTime"));
    if (when.isEmpty())
        return;
    setStatusField(QStringLiteral("Scheduled Time in UTC"),
                   QStringLiteral("%1(+15 minutes window to execute the schedule)").arg(when));
    const QString now = m_risInterface.getKelCurrentTime();
    setStatusField(QStringLiteral("Current Kel Time in UTC"), now);

    QString status = textMember(schedule, QStringLiteral("ScheduleStatus"));
    // Only a waiting schedule gets the time reckoning; another status is shown as it was read.
    if (sameText(status, QStringLiteral("Waiting"))) {
        const QDateTime scheduled = QDateTime::fromString(when, Qt::ISODate);
        const QDateTime current = QDateTime::fromString(now, Qt::ISODate);
        // An unreadable time counts as no difference at all.
        const qint64 seconds = scheduled.isValid() && current.isValid() ? current.secsTo(scheduled) : 0;
        // Because the division drops the remainder, 59 seconds ahead gives 0 and already reads as
        // "0 minutes have passed". At 959 seconds late the result is -15, still inside the window;
        // at 960 it is -16 and the schedule counts as missed.
        const qint64 minutes = seconds / 60;  // toward zero
        if (minutes >= 1)
            status = QStringLiteral("%1 (%2 minutes remaining until deployment)").arg(status).arg(minutes);
        else if (minutes >= -kMissedAfterMinutes)
            status = QStringLiteral("%1 (%2 minutes have passed since the scheduled time, schedule will be executed "
                                    "in next polling interval)")
                         .arg(status)
                         .arg(-minutes);
        else
            status = QStringLiteral("Missed (More than 15 minutes have passed since the scheduled time, schedule "
                                    "could not be honored)");
    }
    setStatusField(QStringLiteral("Scheduled Status"), status);
}

// Takes the advice from the update mode when that is one of the queued update codes, and otherwise
// from the mode and the request state. If the second way returns anything but 0 the field stays
// unset, and its row is printed with an empty value.
void CZQToolsReport::readUserActionField(bool offlineEnvironment)
{
    const int mode = m_risInterface.getUpdateMode();
    REPORTLOG(LOG_INFO, QStringLiteral("Update mode = %1").arg(mode));
    // The test depends on the queued update codes standing next to each other in RetCode, with
    // PENDING lowest and DISABLED highest. A code added between them is treated as an update mode
    // here.
    if (mode >= RC_KEL_QUEUED_UPDATE_PENDING && mode <= RC_KEL_QUEUED_UPDATE_DISABLED) {
        const QString name = convertRetCodeToMessageID(static_cast<RetCode>(mode));
        REPORTLOG(LOG_INFO, QStringLiteral("Message code = %1").arg(name));
        setStatusField(QStringLiteral("User Action Needed"), getResolutionForMessageID(name, false, false));
        return;
    }
    QString text;
    if (getUserActionNeededFromModeAndState(offlineEnvironment, text) == 0)
        setStatusField(QStringLiteral("User Action Needed"), text);
}

// Shows the first additional message while work is going on. Each early return leaves the field
// out of the record, and displayStatusFields then prints no row for it.
void CZQToolsReport::readCurrentOperationField(bool offlineEnvironment, bool queuedUpdatesEnabled)
{
    if (queuedUpdatesEnabled || offlineEnvironment)
        return;
    if (!isAnyOf(stateInOwnCase(), {RequestState::Staging, RequestState::Installing, RequestState::Activating}))
        return;
    const QList<QSharedPointer<CHIntent> > records =
        m_risInterface.getHIntentList(ZQTOOLS_SETTINGS_NS, QStringLiteral("AdditionalMessageIDs"));
    if (records.isEmpty() || !records.first())
        return;
    const QSharedPointer<CHIntent> first = records.first();
    const QString id = textMember(first, QStringLiteral("MessageID"));
    if (id.isEmpty())
        return;
    // The first part names the registry and the last the message: "OXU.1.0.Name" gives "OXU" and
    // "Name". An id without dots is both at once; split returns at least one part, so first() and
    // last() have an element.
    const QStringList parts = id.split(QLatin1Char('.'));
    const bool own = sameText(parts.first(), QStringLiteral("ZQOXU")) || sameText(parts.first(), QStringLiteral("OXU"));
    const QString name = parts.last();
    // The success message describes no operation in progress, so no field is set.
    if (name == convertRetCodeToMessageID(RC_SUCCESS))
        return;
    bool hasArgs = false;
    // Five arguments a, b, c, d, e are cut to c, d, e, which then fill the placeholders from the
    // lowest number up; three or fewer stay as they are.
    QStringList args = first->gsl(QStringLiteral("MessageArgs"), hasArgs);
    // The progress message names the component in its last three arguments.
    if (name.contains(QLatin1String("ComponentDeploymentInProgress")) && args.size() > 3)
        args = args.mid(args.size() - 3);
    // Messages with one of the two own prefixes are looked up with engineRegistry false, those
    // with another prefix with true.
    QString text = getResolutionForMessageID(name, true, !own);
    if (hasArgs)
        text = fillMessageArgs(text, args);
    setStatusField(QStringLiteral("Current Operation Status"), text);
}

void CZQToolsReport::readSecurityFields()
{
    QString state;
    // An unreadable state is shown as such, never taken for the production state.
    setStatusField(QStringLiteral("Kel Security Mode"),
                   m_risAdapter.getSecurityStatus(state) == 0 ? state : QStringLiteral("Unknown"));
    bool certificateLogin = false;
    bool strictCAC = false;
    // If the call fails both fields stay unset, so their rows show an empty value and not a
    // misleading "Off".
    if (m_risAdapter.getCACStatus(certificateLogin, strictCAC) == RC_OK) {
        setStatusField(QStringLiteral("Kel CAC Smartcard Authentication"),
                       certificateLogin ? QStringLiteral("On") : QStringLiteral("Off"));
        setStatusField(QStringLiteral("Kel CAC Strict Mode"), strictCAC ? QStringLiteral("On") : QStringLiteral("Off"));
    }
}

// Fills the status record; printing is left to displayStatusFields. The request status must be
// read before the user action and current operation steps, because stateInOwnCase works on
// m_requestStatus. taskStatusText reads the status for itself and does not depend on that order.
void CZQToolsReport::readStatusFields(bool offlineEnvironment)
{
    const bool managedMode = m_risInterface.isKestrelMode();
    const QString taskStatus = taskStatusText(offlineEnvironment, managedMode);
    m_requestStatus = m_risInterface.getString(ZQTOOLS_SETTINGS_NS, QStringLiteral("RequestStatus"));
    m_requestState = parseRequestState(m_requestStatus);
    const QString requestor = m_risInterface.getString(ZQTOOLS_NS, QStringLiteral("OperationRequestor"));
    setStatusField(QStringLiteral("Task Status"), taskStatus);
    REPORTLOG(LOG_INFO, QStringLiteral("State = %1 Update Manager = %2").arg(m_requestStatus, requestor));

    readRequestorFields(requestor);
    readSettingsFields();
    readScheduleFields();
    const bool queuedUpdates = m_risInterface.getBool(ZQTOOLS_SETTINGS_NS, QStringLiteral("EnableKelQueuedUpdates"));
    m_statusRecord->addModifyMember(QStringLiteral("EnableKelQueuedUpdates"), queuedUpdates);
    readUserActionField(offlineEnvironment);
    readCurrentOperationField(offlineEnvironment, queuedUpdates);
    readSecurityFields();
}

// Parses the kept text again instead of returning m_requestState, which comes from the other parse
// and serves printResults for choosing the view.
RequestState CZQToolsReport::stateInOwnCase() const
{
    return parseRequestState(m_requestStatus, Qt::CaseSensitive);
}

// Prints the record in a fixed order. A field that was never set still gets its row, with an empty
// value, unless a condition here leaves it out.
void CZQToolsReport::displayStatusFields()
{
    displayOneLineComponentReport(QStringLiteral("System Update Manager"));
    // For another requestor these two rows are left out, as readRequestorFields sets neither field
    // for it.
    if (sameText(statusField(QStringLiteral("System Update Manager")), kConsoleManagerName)) {
        displayOneLineComponentReport(QStringLiteral("Update Manager URL"));
        displayOneLineComponentReport(QStringLiteral("Deploy Type"));
    }
    displayOneLineComponentReport(QStringLiteral("Task Status"));
    displayOneLineComponentReport(QStringLiteral("Staging Directory"));
    if (!m_risInterface.isKestrelMode()) {
        displayOneLineComponentReport(QStringLiteral("Baseline URI"));
        displayOneLineComponentReport(QStringLiteral("Baseline Version"));
    }
    for (const char* label : {"Mode of Operation", "Polling Interval In Minutes", "Force Deploy", "Optional Components"})
        displayOneLineComponentReport(QString::fromLatin1(label));
    if (!statusField(QStringLiteral("Scheduled Time in UTC")).isEmpty()) {
        displayOneLineComponentReport(QStringLiteral("Scheduled Status"));
        displayOneLineComponentReport(QStringLiteral("Scheduled Time in UTC"));
        if (!statusField(QStringLiteral("Current Kel Time in UTC")).isEmpty())
            displayOneLineComponentReport(QStringLiteral("Current Kel Time in UTC"));
    }
    displayOneLineComponentReport(QStringLiteral("EnableKelQueuedUpdates"));
    displayOneLineComponentReport(QStringLiteral("User Action Needed"));
    // Tested for presence, unlike the rows around it: the member exists only if
    // readCurrentOperationField had a message to show.
    if (m_statusRecord->hasMember(QStringLiteral("Current Operation Status")))
        displayOneLineComponentReport(QStringLiteral("Current Operation Status"));
    displayOneLineComponentReport(QStringLiteral("Kel Security Mode"));
    if (CGlobal::g_isMk10orHigher) {
        displayOneLineComponentReport(QStringLiteral("Kel CAC Smartcard Authentication"));
        displayOneLineComponentReport(QStringLiteral("Kel CAC Strict Mode"));
    }
}

// Runs the whole report in order: read the fields, print them, then choose and print an inventory
// view. The fields come first because the choice uses the m_requestState that readStatusFields
// sets.
void CZQToolsReport::printResults(bool offlineEnvironment)
{
    readStatusFields(offlineEnvironment);
    displayStatusFields();
    // In managed mode the report ends after the status fields, with no inventory section.
    if (m_risInterface.isKestrelMode()) {
        REPORTLOG(LOG_INFO, QStringLiteral("Kestrel Mode : Fetch Kel task queue directly"));
        return;
    }
    const QStringList additionalIds =
        CRISInterface::getAddMsgIDStrList(m_risInterface.getHIntentList(ZQTOOLS_SETTINGS_NS, QStringLiteral("AdditionalMessageIDs")));
    // The stored ids are compared with the full message id, not with the short name that
    // convertRetCodeToMessageID gives.
    const bool retryPending = additionalIds.contains(fullMessageId(RC_RETRY_STAGE_AT_SCHEDULE_TIME), Qt::CaseInsensitive);
    using S = RequestState;
    const S state = m_requestState;

    // Staged and Installing give the staging view, and so does Scheduled unless a retry of the
    // staging is pending. Scheduled with a retry pending, Idle, Pending, Staging, StageFailed and
    // ScheduleFailed give no inventory. Whatever remains gets the deployment view, so a new
    // RequestState value lands there unless it is added to one of the lists.
    FormatType view;
    if (isAnyOf(state, {S::Staged, S::Installing}) || (state == S::Scheduled && !retryPending))
        view = FORMAT_STAGING;
    else if (!isAnyOf(state, {S::Idle, S::Pending, S::Staging, S::StageFailed, S::Installing, S::Scheduled,
                              S::ScheduleFailed}))
        view = FORMAT_DEPLOYMENT;  // Absent and Unknown text too
    else
        return;
    if (readInventoryReport(view))
        displayInventoryReport(view);
}
