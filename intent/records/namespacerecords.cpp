/*
 * Names the namespace records and checks their members, reporting the refused ones by name. The
 * checks lean on the getters' ok flag: a member that cannot be read is refused like one with a bad
 * value. The settings record is checked in two layers, first the values and then the kinds of the
 * stored members, with its child records examined through tables of their own. The console's task
 * list is instead walked task by task and only answers yes or no. The checks are const and leave
 * the records as they were.
 */
#include "intent/records/namespacerecords.h"

#include "common/src/constants.h"
#include "common/src/global.h"
#include "common/src/inerttext.h"
#include "common/src/logger.h"
#include "common/src/textcompare.h"
#include "intent/records/requeststate.h"
#include "intent/rules/setparameters.h"

#include <iterator>


namespace {

// The toolbox mask covers http and https; a refused URI may have any scheme,
// and its credentials must not reach the log either: the one extra step here.
QString credentialsHidden(const QString& uri)
{
    QString masked = uri;
    CGlobal::maskUsernameAndPassword(masked);
    // The last @ is taken, so a password that itself contains one is hidden whole; an @ further on
    // in the path widens the hidden part too.
    const int scheme = masked.indexOf(QLatin1String("://"));
    const int at = masked.lastIndexOf(QLatin1Char('@'));
    if (scheme > 0 && at > scheme && masked.indexOf(REPLACINGSTRING) < 0)
        masked = masked.left(scheme + 3) + REPLACINGSTRING + masked.mid(at + 1);
    return masked;
}

bool baselineValid(const CHIntent& record, const QString& member, const QString& missing, const QString& refused)
{
    bool ok = false;
    // A local copy, so nothing the rule does to the value can reach the record.
    QString value = record.gs(member, ok);
    if (!ok) {
        OXU_LOG(LOG_INFO, missing);
        return false;
    }
    if (!CSetParameterRules::validateValuesSetCommandParam(SETPARAM_BASELINEURI, value, false)) {
        // The refused text must carry a %1 for the value. Credentials are hidden before quoting,
        // so the mask works on the plain URI.
        OXU_LOG(LOG_INFO, refused.arg(CInertText::quoted(credentialsHidden(value))));
        return false;
    }
    return true;
}

}  // namespace

// ---------------------------------------------------------------- construction

CZQToolsNS::CZQToolsNS()
{
    setName(QStringLiteral("CZQToolsNS"));
}

// Sets no name, unlike the default constructor: the identity stays what the base copy makes it.
CZQToolsNS::CZQToolsNS(const CHIntentInheritor& other) : CHIntentInheritor(other) {}

CZQToolsSettingsNS::CZQToolsSettingsNS()
{
    setName(QStringLiteral("CZQToolsSettingsNS"));
}

CZQToolsSettingsNS::CZQToolsSettingsNS(const CHIntentInheritor& other) : CHIntentInheritor(other) {}

CZQToolsSystemInventoryNS::CZQToolsSystemInventoryNS()
{
    setName(QStringLiteral("CZQToolsSystemInventoryNS"));
    // Read once, at construction: the flag must be settled before a record or a new instance is
    // made, as a later change does not add or remove these links.
    if (CGlobal::g_isMk10orHigher) {
        addModifyMember(ODATA_ID, QStringLiteral("/redfish/v1/Systems/1/zqoxu/systeminventory/"));
        addModifyMember(ODATA_CONTEXT, QStringLiteral("/redfish/v1/$metadata#oxu.oxu/"));
    }
}

CZQToolsDeployResultNS::CZQToolsDeployResultNS()
{
    setName(QStringLiteral("CZQToolsDeployResultNS"));
}

COperatingSystemSettingsNS::COperatingSystemSettingsNS()
{
    setName(QStringLiteral("COperatingSystemSettingsNS"));
}

CTaskSettingsNS::CTaskSettingsNS()
{
    setName(QStringLiteral("CTaskSettingsNS"));
}

CTaskSettingsNS::CTaskSettingsNS(const CHIntentInheritor& other) : CHIntentInheritor(other) {}

CYKTaskSettingsNS::CYKTaskSettingsNS()
{
    setName(QStringLiteral("CYKTaskSettingsNS"));
}

CYKTaskSettingsNS::CYKTaskSettingsNS(const CHIntentInheritor& other) : CHIntentInheritor(other) {}

// ---------------------------------------------------------------- checks

bool CZQToolsNS::isValid() const
{
    return refusedMembers().isEmpty();
}

// No check returns early, so one call logs and lists all the failing members. The shared ok is
// judged right after each getter, before the next one overwrites it.
QStringList CZQToolsNS::refusedMembers() const
{
    QStringList refused;
    bool ok = false;

    // Both ends of the range pass: 2 and 1440 (a day in minutes) are accepted, 1 and 1441 are
    // refused.
    const int interval = gi(QStringLiteral("PollingIntervalInMinutes"), ok);
    if (!ok) {
        OXU_LOG(LOG_INFO, QStringLiteral("Unable to find polling interval in oxu settings namespace"));
        refused.append(QStringLiteral("PollingIntervalInMinutes"));
    } else if (interval < 2 || interval > 1440) {
        OXU_LOG(LOG_INFO, QStringLiteral("PollingIntervalInMinutes value %1 is invalid").arg(interval));
        refused.append(QStringLiteral("PollingIntervalInMinutes"));
    }

    // What counts as a good directory is decided by the set-parameter rules, so a change to that
    // rule changes this check as well. The same holds for Mode below.
    QString staging = gs(QStringLiteral("StagingDirectory"), ok);
    if (!ok) {
        OXU_LOG(LOG_INFO, QStringLiteral("Unable to find Staging directory in oxu settings namespace"));
        refused.append(QStringLiteral("StagingDirectory"));
    } else if (!CSetParameterRules::validateValuesSetCommandParam(SETPARAM_STAGINGDIRECTORY, staging, false)) {
        OXU_LOG(LOG_INFO, QStringLiteral("Staging directory value %1 is invalid").arg(CInertText::quoted(staging)));
        refused.append(QStringLiteral("StagingDirectory"));
    }

    QString mode = gs(QStringLiteral("Mode"), ok);
    if (!ok) {
        OXU_LOG(LOG_INFO, QStringLiteral("Unable to find mode in oxu namespace"));
        refused.append(QStringLiteral("Mode"));
    } else if (!CSetParameterRules::validateValuesSetCommandParam(SETPARAM_MODE, mode, false)) {
        OXU_LOG(LOG_INFO, QStringLiteral("Mode value %1 is invalid").arg(CInertText::quoted(mode)));
        refused.append(QStringLiteral("Mode"));
    }

    // Failures of this member are logged as errors, those of the three above as information.
    const QString requestor = gs(QStringLiteral("OperationRequestor"), ok);
    if (!ok) {
        OXU_LOG(LOG_ERROR, QStringLiteral("Unable to find OperationRequestor in zqoxu namespace"));
        refused.append(QStringLiteral("OperationRequestor"));
    } else if (!sameTextAny(requestor, {"ZQSkyloom", "OS Administrator", "Kel Tessera"})) {
        OXU_LOG(LOG_ERROR, QStringLiteral("OperationRequestor value %1 is invalid").arg(CInertText::quoted(requestor)));
        refused.append(QStringLiteral("OperationRequestor"));
    }
    return refused;
}

namespace {

// The members of "RebootOptions" that fail their value check, each logged.
QStringList rebootMembersRefused(const CHIntent& reboot)
{
    // One caller only asks whether this list is empty, the other hands the names on, so the names
    // must match the members of the child record.
    QStringList refused;
    bool ok = false;
    // From one minute to one hour, ends included: 60 and 3600 pass, 59 and 3601 are refused.
    const int delay = reboot.gi(QStringLiteral("DelaySeconds"), ok);
    if (!ok) {
        OXU_LOG(LOG_INFO, QStringLiteral("Unable to find reboot delay in oxu settings namespace"));
        refused.append(QStringLiteral("DelaySeconds"));
    } else if (delay < 60 || delay > 3600) {
        OXU_LOG(LOG_INFO, QStringLiteral("Reboot delay value %1 is invalid").arg(delay));
        refused.append(QStringLiteral("DelaySeconds"));
    }

    QString message = reboot.gs(QStringLiteral("RebootMessage"), ok);
    if (!ok) {
        OXU_LOG(LOG_INFO, QStringLiteral("Unable to find reboot message in oxu settings namespace"));
        refused.append(QStringLiteral("RebootMessage"));
    } else if (!CSetParameterRules::validateValuesSetCommandParam(SETPARAM_REBOOTMESSAGE, message, false)) {
        OXU_LOG(LOG_INFO, QStringLiteral("Reboot message value %1 is invalid").arg(CInertText::quoted(message)));
        refused.append(QStringLiteral("RebootMessage"));
    }

    const QString action = reboot.gs(QStringLiteral("Action"), ok);
    if (!ok) {
        OXU_LOG(LOG_INFO, QStringLiteral("Unable to find reboot action in oxu settings namespace"));
        refused.append(QStringLiteral("Action"));
    } else if (!sameTextAny(action, {"Always", "Never", "Yes", "No", "IfNeeded"})) {
        OXU_LOG(LOG_INFO, QStringLiteral("Reboot action value %1 is invalid").arg(CInertText::quoted(action)));
        refused.append(QStringLiteral("Action"));
    }
    return refused;
}

// The value checks of "Settings", by member, in the order of the checks.
QStringList settingsValuesRefused(const CHIntent& record)
{
    QStringList refused;
    bool ok = false;

    // The two baselines are judged by the same rule and independently: a bad first one does not
    // keep the second from being checked.
    if (!baselineValid(record, QStringLiteral("UriBaseline"),
                       QStringLiteral("Unable to find Baseline uri in oxu settings namespace"),
                       QStringLiteral("Baseline uri value %1 is invalid")))
        refused.append(QStringLiteral("UriBaseline"));
    if (!baselineValid(record, QStringLiteral("AdditionalBaseline"),
                       QStringLiteral("Unable to find Additional Baseline uri in oxu settings namespace"),
                       QStringLiteral("Additional Baseline uri value %1 is invalid")))
        refused.append(QStringLiteral("AdditionalBaseline"));

    // A status that can be read is still refused when it parses to Absent or Unknown. Any other
    // state passes, so a state added to the parser is accepted here without further change.
    const QString status = record.gs(QStringLiteral("RequestStatus"), ok);
    if (!ok) {
        OXU_LOG(LOG_INFO, QStringLiteral("Unable to find request status in oxu settings namespace"));
        refused.append(QStringLiteral("RequestStatus"));
    } else if (isAnyOf(parseRequestState(status), {RequestState::Absent, RequestState::Unknown})) {
        OXU_LOG(LOG_INFO, QStringLiteral("Request Status value %1 is invalid").arg(CInertText::quoted(status)));
        refused.append(QStringLiteral("RequestStatus"));
    }

    const QString operationMode = record.gs(QStringLiteral("OperationMode"), ok);
    if (!ok) {
        OXU_LOG(LOG_INFO, QStringLiteral("Unable to find Operation Mode in oxu settings namespace"));
        refused.append(QStringLiteral("OperationMode"));
    } else if (!sameTextAny(operationMode, {"Offline", "Online"})) {
        OXU_LOG(LOG_INFO, QStringLiteral("Operation Mode value %1 is invalid").arg(CInertText::quoted(operationMode)));
        refused.append(QStringLiteral("OperationMode"));
    }

    // The pointer is tested along with ok because the next branch dereferences it.
    const QSharedPointer<CHIntent> reboot = record.gh(QStringLiteral("RebootOptions"), ok);
    if (!ok || !reboot) {
        OXU_LOG(LOG_INFO, QStringLiteral("Unable to find reboot options in oxu settings namespace"));
        refused.append(QStringLiteral("RebootOptions"));
    } else if (!rebootMembersRefused(*reboot).isEmpty()) {
        // A bad child counts once, under its own name. With DelaySeconds at 30 the log names the
        // delay, but the list only gets "RebootOptions"; refusedChildMembers tells which inner
        // member it was.
        refused.append(QStringLiteral("RebootOptions"));
    }

    // The value is dropped on purpose: true and false are both fine, only a flag that cannot be
    // read is refused.
    record.gb(QStringLiteral("RebootAllowed"), ok);
    if (!ok) {
        OXU_LOG(LOG_INFO, QStringLiteral("Unable to find reboot allowed flag in oxu settings namespace"));
        refused.append(QStringLiteral("RebootAllowed"));
    }
    refused.removeDuplicates();
    return refused;
}

}  // namespace


namespace {

// The members "Settings" holds, with their kinds; a child record's members
// likewise. A member of another kind cannot be read or stored as intended.
struct MemberKind {
    const char* member;
    HIntentMemberType kind;
};

// AdditionalBaseline and OperationMode are not listed, so they get the value checks alone. A new
// row of kind HINTENT also needs its own branch in childKindsHeld.
const MemberKind kSettingsKinds[] = {
    {"IgnoreWarnings", BOOL},         {"SaveLogs", BOOL},
    {"TpmByPassFlag", BOOL},          {"RebootAllowed", BOOL},
    {"EnableKelQueuedUpdates", BOOL}, {"DirectDeploy", BOOL},
    {"StageRetryCount", LONGLONG},    {"UriBaseline", STRING},
    {"UriBaselineVersion", STRING},   {"RequestStatus", STRING},
    {"InstallOrStageOccurredViaMode", STRING},
    {"InstallationOptions", HINTENT}, {"OptionalComponents", HINTENT},
    {"RebootOptions", HINTENT},
};

// A member added to this or the next two tables also becomes required in refusedChildMembers,
// which refuses absent members where kindsHeld lets them pass.
const MemberKind kInstallationOptionsKinds[] = {
    {"Downgrade", BOOL}, {"Rewrite", BOOL}, {"FirmwareOnly", BOOL}, {"SoftwareOnly", BOOL}};
const MemberKind kOptionalComponentsKinds[] = {{"JVR", BOOL}, {"SNMP", BOOL}, {"WBEM", BOOL}};
const MemberKind kRebootOptionsKinds[] = {{"Action", STRING}, {"RebootMessage", STRING}, {"DelaySeconds", LONGLONG}};

// Whether every listed member the record holds has its kind (absent ones pass).
template <size_t N>
bool kindsHeld(const CHIntent& record, const MemberKind (&kinds)[N])
{
    // The array size is deduced from the table, so rows can be added without a count to keep in
    // step.
    for (const MemberKind& k : kinds) {
        HIntentMemberType held;
        // held starts without a value and may be read only after memberKind returned true; the
        // order of the && ensures that.
        if (record.memberKind(QLatin1String(k.member), held) && held != k.kind)
            return false;
    }
    return true;
}

bool childKindsHeld(const CHIntent& record, const QString& member)
{
    bool ok = false;
    const QSharedPointer<CHIntent> child = record.gh(member, ok);
    if (!ok || !child)
        return true;
    if (member == QLatin1String("InstallationOptions"))
        return kindsHeld(*child, kInstallationOptionsKinds);
    if (member == QLatin1String("OptionalComponents"))
        return kindsHeld(*child, kOptionalComponentsKinds);
    // The reboot table serves every other name, so callers must pass one of the three children.
    // The settings table guarantees this today, as those are its only HINTENT rows.
    return kindsHeld(*child, kRebootOptionsKinds);
}

}  // namespace

// Kinds are not looked at as such: a record whose SaveLogs holds a text can pass here and still be
// refused by refusedMembers.
bool CZQToolsSettingsNS::isValid() const
{
    return settingsValuesRefused(*this).isEmpty();
}

QStringList CZQToolsSettingsNS::refusedMembers() const
{
    // The value checks go first so that a member they refuse is not logged and listed again for
    // its kind.
    QStringList refused = settingsValuesRefused(*this);
    for (const MemberKind& k : kSettingsKinds) {
        const QString member = QLatin1String(k.member);
        HIntentMemberType held;
        // An absent member is passed over here: a missing SaveLogs is no failure, while a missing
        // UriBaseline is already in the list from the value checks.
        if (!memberKind(member, held) || refused.contains(member))
            continue;
        // The child is opened only when the member really is a record. A Downgrade stored as text
        // inside InstallationOptions therefore refuses InstallationOptions as a whole.
        if (held != k.kind || (held == HINTENT && !childKindsHeld(*this, member))) {
            OXU_LOG(LOG_INFO, QStringLiteral("%1 of the oxu settings namespace holds a value of another kind").arg(member));
            refused.append(member);
        }
    }
    return refused;
}

// The child name only selects the table, and its case counts; a name other than the three gives an
// empty list, which reads like a record with nothing refused.
QStringList CZQToolsSettingsNS::refusedChildMembers(const QString& child, const CHIntent& record)
{
    QStringList refused;
    auto kinds = [&](const MemberKind* begin, const MemberKind* end) {
        for (const MemberKind* k = begin; k != end; ++k) {
            HIntentMemberType held;
            // Absence is a failure here, unlike in kindsHeld, because the caller needs the missing
            // members named too.
            if (!record.memberKind(QLatin1String(k->member), held) || held != k->kind)
                refused.append(QLatin1String(k->member));
        }
    };
    if (child == QLatin1String("InstallationOptions")) {
        kinds(std::begin(kInstallationOptionsKinds), std::end(kInstallationOptionsKinds));
    } else if (child == QLatin1String("OptionalComponents")) {
        kinds(std::begin(kOptionalComponentsKinds), std::end(kOptionalComponentsKinds));
    } else if (child == QLatin1String("RebootOptions")) {
        kinds(std::begin(kRebootOptionsKinds), std::end(kRebootOptionsKinds));
        // The kinds alone would pass a DelaySeconds of 30, an integer but below the range, so the
        // value checks are added.
        refused += rebootMembersRefused(record);
    }
    // A missing DelaySeconds is refused by both passes; the first entry is kept, so the names stay
    // in table order.
    refused.removeDuplicates();
    return refused;
}

namespace {

// One task of the console's task settings.
bool taskValid(const CHIntent& task)
{
    bool ok = false;
    const QSharedPointer<CHIntent> properties = task.gh(QStringLiteral("Properties"), ok);
    if (!properties) {
        OXU_LOG(LOG_WARN, QStringLiteral("Unable to read Properties from zqserversettings/tasksettings namespace"));
        return false;
    }
    const QSharedPointer<CHIntent> baseline = properties->gh(QStringLiteral("BaselineSettings"), ok);
    if (!baseline) {
        OXU_LOG(LOG_WARN,
                QStringLiteral("Unable to read BaselineSettings from zqserversettings/tasksettings namespace"));
        return false;
    }
    // Every task must have a type, but only bios and storage tasks must also name a program and an
    // order.
    const QString type = baseline->gs(TYPE_TAG, ok);
    if (!ok)
        return false;
    if (sameText(type, QStringLiteral("bios")) || sameText(type, QStringLiteral("storage"))) {
        // Collects the outcome so that a bad program name and a bad order are both logged before
        // the task is refused.
        bool passed = true;
        const QString program = baseline->gs(QStringLiteral("ProgramName"), ok);
        if (!ok || program.isEmpty()) {
            OXU_LOG(LOG_ERROR,
                    QStringLiteral("Error in ProgramName value %1 read from zqserversettings/tasksettings "
                                   "namespace is invalid")
                        .arg(CInertText::quoted(program)));
            passed = false;
        }
        // Any order that can be read will do, zero and negative numbers included.
        const int order = baseline->gi(QStringLiteral("Order"), ok);
        if (!ok) {
            OXU_LOG(LOG_ERROR,
                    QStringLiteral("Error in Order value %1 read from zqserversettings/tasksettings namespace "
                                   "is invalid")
                        .arg(order));
            passed = false;
        }
        if (!passed)
            return false;
    }
    const QSharedPointer<CHIntent> results = properties->gh(QStringLiteral("TaskResults"), ok);
    if (!results) {
        OXU_LOG(LOG_WARN, QStringLiteral("Unable to read TaskResults from zqserversettings/tasksettings namespace"));
        return false;
    }
    const QString state = results->gs(QStringLiteral("TaskState"), ok);
    if (!ok) {
        OXU_LOG(LOG_WARN, QStringLiteral("Unable to read TaskSate from zqserversettings/tasksettings namespace"));
        return false;
    }
    // The console's task states are compared with their case.
    const QStringList states = {QStringLiteral("Pending"), QStringLiteral("Running"), QStringLiteral("Failed"),
                                QStringLiteral("Activated"), QStringLiteral("Idle")};
    // This checks the wording, not the outcome: a task in state "Failed" is valid, while "failed"
    // is refused.
    if (!states.contains(state)) {
        OXU_LOG(LOG_ERROR,
                QStringLiteral("TaskSate value %1 read from zqserversettings/tasksettings namespace is invalid")
                    .arg(CInertText::quoted(state)));
        return false;
    }
    return true;
}

}  // namespace

bool CYKTaskSettingsNS::isValid() const
{
    bool ok = false;
    const QList<QSharedPointer<CHIntent> > tasks = ghl(QStringLiteral("TaskSettings"), ok);
    // An empty JSON array reads as an empty text list: that is an empty task list too.
    if (!ok && type(QStringLiteral("TaskSettings")) == QMetaType::QStringList &&
        lcount(QStringLiteral("TaskSettings")) == 0)
        return true;
    // Reached when the member is missing or of another kind, including a text list that has
    // entries.
    if (!ok) {
        OXU_LOG(LOG_WARN, QStringLiteral("Unable to read TaskSettings from zqserversettings/tasksettings namespace"));
        return false;
    }
    // The null test must come before the dereference. The first bad task ends the loop, so faults
    // in later tasks are not logged.
    for (const QSharedPointer<CHIntent>& task : tasks)
        if (!task || !taskValid(*task))
            return false;
    return true;
}
