// CZQToolsReport: the report's advice: the "User Action Needed" text from the
// environment, request state, mode, requestor and the last outcome's message
// ids, and the message and resolution texts looked up in the agent's own
// message registry or in the update engine's one in the staging directory.
#include "src/reports/zqtoolsreport.h"

#include "common/src/constants.h"
#include "common/src/global.h"
#include "common/src/logger.h"
#include "common/src/retcode.h"
#include "src/namespaces/risinterface.h"
#include "src/namespaces/stagingaccess.h"
#include "src/ris/risadapter.h"
#include "src/reports/zqtoolsreport_p.h"

#include <QRegularExpression>

using namespace reportdetail;

namespace {

// Chooses the advice text a report shows, going by the stored mode, the request state and the
// message ids of the last outcome. getUserActionNeededFromModeAndState reads the settings, deals
// with an offline mismatch first and then lets userActionForState pick the text. Pending and
// scheduled requests go on to openRequestAdvice; failed states go to failureAdvice, which finds a
// text through getResolutionForMessageID and completes it with fillMessageArgs. The text travels
// back through a reference, and only a failed state without a usable registry text makes the call
// report an error.
const QString kEngineRegistryFile = QStringLiteral("PUXRegistryEN.json");
const QString kEngineRunningText = QStringLiteral(
    "An instance of PUX is found to be running. Stage/Deploy operation cannot be performed when PUX is running.");
const QString kNone = QStringLiteral("None");

// Decides which registry failureAdvice searches: these two prefixes lead to the agent's own file,
// any other prefix to the engine's.
bool isOwnPrefix(const QString& prefix)
{
    return sameText(prefix, QStringLiteral("ZQOXU")) || sameText(prefix, QStringLiteral("OXU"));
}

}  // namespace

// Gives each argument in turn to the lowest placeholder number still open, at every place it
// occurs, so the numbers may have gaps: "%2 then %5" with the arguments a and b becomes "a then
// b". Surplus arguments are dropped, and placeholders without an argument stay in the text.
QString CZQToolsReport::fillMessageArgs(QString text, const QStringList& args)
{
    // Segments already filled are kept apart so an argument holding "%2" is
    // shown as it is.
    struct Piece {
        QString text;
        bool filled;
    };
    QList<Piece> pieces{{text, false}};
    // Matches %1 to %99. "%0" is plain text, and "%100" is read as %10 followed by a literal 0.
    static const QRegularExpression placeholder(QStringLiteral("%([1-9][0-9]?)"));
    for (const QString& arg : args) {
        // Zero can mark "nothing open" because the pattern admits no number below 1.
        int lowest = 0;
        // All unfilled pieces are searched before anything is replaced, since the lowest number
        // may stand in a later piece than a higher one.
        for (const Piece& p : pieces) {
            if (p.filled)
                continue;
            QRegularExpressionMatchIterator it = placeholder.globalMatch(p.text);
            while (it.hasNext()) {
                const int n = it.next().captured(1).toInt();
                if (lowest == 0 || n < lowest)
                    lowest = n;
            }
        }
        if (lowest == 0)
            break;
        // The list is rebuilt because one piece can split into several. For "%1 needs %2" with the
        // arguments "%2" and "x", the first round gives an empty piece, the filled "%2" and "
        // needs %2"; the second finds a placeholder just in the last of them, so the result is "%2
        // needs x".
        QList<Piece> next;
        for (const Piece& p : pieces) {
            if (p.filled) {
                next.append(p);
                continue;
            }
            int from = 0;
            QRegularExpressionMatchIterator it = placeholder.globalMatch(p.text);
            while (it.hasNext()) {
                const QRegularExpressionMatch m = it.next();
                // A higher number waits for a later argument. The start position stays put, so the
                // skipped placeholder is copied along with the text around it.
                if (m.captured(1).toInt() != lowest)
                    continue;
                next.append({p.text.mid(from, m.capturedStart() - from), false});
                next.append({arg, true});
                from = m.capturedEnd();
            }
            next.append({p.text.mid(from), false});
        }
        pieces = next;
    }
    QString out;
    for (const Piece& p : pieces)
        out += p.text;
    return out;
}

// Walks from the registry file through its "Messages" section to the named entry and returns the
// resolution, with the message in front if withMessage is set. An empty string stands for every
// failure and also for an entry without usable text, so callers need to test for emptiness alone.
QString CZQToolsReport::getResolutionForMessageID(QString messageName, bool withMessage, bool engineRegistry)
{
    // The engine's registry is read only from a staging folder that may be used now.
    const QString staging = engineRegistry ? stagingaccess::folderForUse(m_risInterface) : QString();
    // Without a usable staging folder this is a bare "/PUXRegistryEN.json". It then serves just
    // the log line, because the test below stops before the read.
    const QString path = engineRegistry ? staging + QLatin1Char('/') + kEngineRegistryFile
                                        : m_risAdapter.installedFile(REGISTRY_EN);
    QString content;
    if ((engineRegistry && staging.isEmpty()) || !CGlobal::readFromFile(content, path)) {
        REPORTLOG(LOG_ERROR, QStringLiteral("Reading Contents from file %1 failed").arg(path));
        return QString();
    }
    const QSharedPointer<CHIntent> registry = CHIntent::toHIntentFromJson(content);
    if (!registry) {
        REPORTLOG(LOG_ERROR, QStringLiteral("Could not convert JSON content from %1 to HIntent").arg(path));
        return QString();
    }
    bool ok = false;
    const QSharedPointer<CHIntent> messages = registry->gh(QStringLiteral("Messages"), ok);
    if (!messages) {
        REPORTLOG(LOG_ERROR, QStringLiteral("File %1 does not contain 'Messages' section").arg(path));
        return QString();
    }
    // An empty name is not looked up and ends like a missing entry.
    const QSharedPointer<CHIntent> entry = messageName.isEmpty() ? QSharedPointer<CHIntent>()
                                                                 : messages->gh(messageName, ok);
    if (!entry) {
        REPORTLOG(LOG_ERROR, QStringLiteral("File %1 does not contain %2 code").arg(path, messageName));
        return QString();
    }
    // A value that comes back without ok is thrown away, so a failed read cannot appear as advice.
    QString result = entry->gs(QStringLiteral("Resolution"), ok);
    if (!ok)
        result.clear();
    if (withMessage) {
        QString message = entry->gs(QStringLiteral("Message"), ok);
        if (!ok)
            message.clear();
        // A resolution of "None" is left out when there is a message to show. Otherwise the two
        // are joined without a separator, so a space between the sentences has to come from the
        // registry text.
        result = sameText(result, kNone) ? message : message + result;
    }
    REPORTLOG(LOG_INFO, QStringLiteral("Resolution message is%1").arg(result));
    return result;
}

// Takes the advice from a failed record if there is one, otherwise from the single MessageID in
// the settings. Once a record is chosen the settings are no second chance: if its lookup yields
// nothing, the result is false and text stays untouched.
bool CZQToolsReport::failureAdvice(const QList<QSharedPointer<CHIntent> >& messageRecords, int count, QString& text)
{
    const QString success = convertRetCodeToMessageID(RC_SUCCESS);
    const QString failedDependency = convertRetCodeToMessageID(RC_FAILED_DEPENDENCY_COMPONENT);
    bool chosen = false;
    QString name;
    QStringList args;
    bool own = false;
    bool ok = false;
    int examined = 0;
    // The last record that names a real failure gives the advice; records
    // without an id are not counted among the ids.
    for (const QSharedPointer<CHIntent>& record : messageRecords) {
        // The caller counts the ids it extracted from these same records, and the scan stops after
        // that many.
        if (examined >= count)
            break;
        if (!record)
            continue;
        const QString id = record->gs(QStringLiteral("MessageID"), ok);
        if (!ok || id.isEmpty())
            continue;
        ++examined;
        // An id such as "OXU.1.0.DiskFull" gives the registry by its first part and the entry name
        // by its last. In an id without a dot, the same word serves as both.
        const QStringList parts = id.split(QLatin1Char('.'));
        // A failed dependency is passed over like a success, so with the ids failure, success,
        // failed dependency, the first record still gives the advice.
        if (parts.last() == success || parts.last() == failedDependency)
            continue;
        // The loop goes on after a hit. A later failure replaces name, registry choice and
        // arguments together, so the three belong to one record.
        chosen = true;
        name = parts.last();
        own = isOwnPrefix(parts.first());
        args = record->gsl(QStringLiteral("MessageArgs"), ok);
    }
    if (chosen) {
        const QString resolution = getResolutionForMessageID(name, true, !own);
        if (resolution.isEmpty())
            return false;
        text = fillMessageArgs(resolution, args);
        return true;
    }
    // With no failure among the records, the stored MessageID is looked up whole in the agent's
    // own registry, without splitting at dots. The resolution is shown alone and its placeholders
    // are not filled.
    const QString bare = m_risInterface.getString(ZQTOOLS_SETTINGS_NS, QStringLiteral("MessageID"));
    const QString resolution = getResolutionForMessageID(bare, false, false);
    if (resolution.isEmpty())
        return false;
    text = resolution;
    return true;
}

// The first obstacle found gives the text, so a stopped service hides an unsuitable mode, and an
// unsuitable mode hides a running engine.
QString CZQToolsReport::openRequestAdvice(bool onDemand, bool autoDeploy, const QString& requestor,
                                         bool engineRunning) const
{
    // The member is tested first, so a record without a schedule counts as not waiting. The word
    // may stand anywhere in the value.
    const bool waiting = m_statusRecord->hasMember(QStringLiteral("Scheduled Status"))
                         && statusField(QStringLiteral("Scheduled Status")).contains(QLatin1String("Waiting"),
                                                                                     Qt::CaseInsensitive);
    if (!waiting)
        return onDemand ? QStringLiteral("Execute \"stage\" or \"deploy\" or \"deployreboot\" command to stage or "
                                         "deploy the components")
                        : (engineRunning ? kEngineRunningText : kNone);
    if (!CGlobal::isZQOXUServiceRunning())
        return QStringLiteral("Currently OXU Service is not running, OXU service must be running at the scheduled "
                              "time for deployment to happen.");
    // A schedule needs a mode that deploys by itself. The advice names AutoDeployReboot alone for
    // ZQSkyloom and both automatic deploy modes for other requestors.
    if (!autoDeploy)
        return sameText(requestor, QStringLiteral("ZQSkyloom"))
                   ? QStringLiteral("Current mode is not supported for schedule, please make sure that mode is "
                                    "changed to AutoDeployReboot before schedule time.")
                   : QStringLiteral("Current mode is not supported for schedule, please make sure that mode is "
                                    "changed to AutoDeploy/AutoDeployReboot before schedule time.");
    return engineRunning ? kEngineRunningText : kNone;
}

// For an absent or unknown state the result is true and text keeps whatever the caller put in it,
// so the caller should start from a defined value.
bool CZQToolsReport::userActionForState(const QString& mode, const QString& requestor, bool engineRunning,
                                        QString& text)
{
    using S = RequestState;
    auto modeIs = [&mode](const char* word) { return sameText(mode, QString::fromLatin1(word)); };
    const bool autoDeploy = modeIs("autodeploy") || modeIs("autodeployreboot");
    switch (stateInOwnCase()) {
    case S::Idle: {
        const QString who = m_risInterface.getString(ZQTOOLS_NS, QStringLiteral("OperationRequestor"));
        if (sameText(who, QStringLiteral("ZQSkyloom")) || sameText(who, QStringLiteral("Kel Tessera")))
            text = QStringLiteral("If the mode is one of the auto modes, wait for the service to start the operation / "
                                  "If the mode is onDemand, execute any command to update the status");
        else
            text = QStringLiteral("To perform the firmware updates import the server to Skyloom or use Kel Tessera. If "
                                  "imported into Skyloom create a server profile with a firmware baseline and apply the "
                                  "profile to the server.");
        break;
    }
    case S::Pending:
    case S::Scheduled:
        text = openRequestAdvice(modeIs("ondemand"), autoDeploy, requestor, engineRunning);
        break;
    case S::Staging:
        text = QStringLiteral("Staging is in progress and will take several minutes to complete");
        break;
    case S::Staged:
        // In these two modes the deploy is started by the user. In the others nothing is asked for
        // unless the last outcome reported a running engine.
        text = modeIs("ondemand") || modeIs("autostage")
                   ? QStringLiteral("Execute \"deploy\" or \"deployreboot\" command to deploy the components")
                   : (engineRunning ? kEngineRunningText : kNone);
        break;
    case S::Installing:
        text = QStringLiteral("Deploy is in progress, user needs to wait for the operation to complete");
        break;
    case S::InstalledPendingReboot:
        // autodeploy is listed here but not under Staged: its deploy needs no command, but the
        // reboot does. autodeployreboot ends at "None".
        text = modeIs("ondemand") || modeIs("autostage") || modeIs("autodeploy")
                   ? QStringLiteral("Execute \"activate\" or \"deployreboot\" command to reboot the system to activate "
                                    "the components")
                   : kNone;
        break;
    case S::Activating:
        if (!modeIs("ondemand"))
            text = kNone;
        // Only a self-update's restore writes "Verify"; a namespace made at
        // registration has none, which means no automatic verification.
        else if (m_risInterface.hasMember(ZQTOOLS_NS, QStringLiteral("Verify"))
                 && sameText(m_risInterface.getString(ZQTOOLS_NS, QStringLiteral("Verify")), QStringLiteral("autoVerify")))
            text = QStringLiteral("Verification is automatic, user needs to wait until the state moves to Activated");
        else
            text = QStringLiteral("Execute verify command after the system gets rebooted");
        break;
    case S::Activated:
        text = QStringLiteral("None. Activation is complete and node is updated with the current baseline");
        break;
    case S::StageFailed:
    case S::InstallFailed:
    case S::ActivateFailed:
    case S::ScheduleFailed: {
        // The records are passed on, not just their ids, because the message arguments are stored
        // in them.
        const QList<QSharedPointer<CHIntent> > records =
            m_risInterface.getHIntentList(ZQTOOLS_SETTINGS_NS, QStringLiteral("AdditionalMessageIDs"));
        return failureAdvice(records, CRISInterface::getAddMsgIDStrList(records).size(), text);
    }
    case S::Absent:
    case S::Unknown:
        break;  // no advice of its own
    }
    return true;
}

// Returns 0 on success and 1 if a failed state has no text to show.
int CZQToolsReport::getUserActionNeededFromModeAndState(bool offlineEnvironment, QString& text)
{
    const QString mode = m_risInterface.getString(ZQTOOLS_NS, QStringLiteral("Mode"));
    const QString requestor = m_risInterface.getString(ZQTOOLS_NS, QStringLiteral("OperationRequestor"));
    const QStringList ids =
        CRISInterface::getAddMsgIDStrList(m_risInterface.getHIntentList(ZQTOOLS_SETTINGS_NS, QStringLiteral("AdditionalMessageIDs")));
    const QString operationMode = m_risInterface.getString(ZQTOOLS_SETTINGS_NS, QStringLiteral("OperationMode"));
    // Recognised from the ids of the last outcome, not by looking for a process now, so it tells
    // what the last attempt met.
    const bool engineRunning = ids.contains(fullMessageId(RC_PUX_RUNNING_INSTANCE_FOUND), Qt::CaseInsensitive);

    // Tested before the state, because the commands that the state's advice may name are not
    // allowed in this case.
    if (!offlineEnvironment && sameText(operationMode, QStringLiteral("Offline"))) {
        text = QStringLiteral("Mode is recognised as Offline, but the Environment is Online. \"stage\", \"deploy\" and "
                              "\"deployreboot\" commands are not allowed.");
        return 0;
    }
    return userActionForState(mode, requestor, engineRunning, text) ? 0 : 1;
}
