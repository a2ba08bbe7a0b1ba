// CSetCommandExecutor: permission, value re-check and store of every settable
// key, then the writes of the two namespaces and their follow-ups.
#include "src/settings/setcommandexecutor.h"

#include "common/src/constants.h"
#include "common/src/folderidentity.h"
#include "common/src/global.h"
#include "common/src/logger.h"
#include "common/src/queuewalklock.h"
#include "common/src/stagingfolder.h"
#include "common/src/textcompare.h"
#include "intent/hintent.h"
#include "intent/records/namespacerecords.h"
#include "intent/rules/setparameters.h"
#include "src/namespaces/risinterface.h"
#include "src/service/servicecommands.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <stdexcept>
#include <sys/stat.h>

namespace {

QString boolText(bool b)
{
    return b ? QStringLiteral("true") : QStringLiteral("false");
}

const QString kRequestStatus = QStringLiteral("RequestStatus");
const QString kRequestor = QStringLiteral("OperationRequestor");

// What a run changed in its working copy, member by member at every depth:
// of a child record changed in place only its changed members. Only these
// are written: a copy read before a long step must not put back what others
// wrote since, a sibling inside a record included.
CHIntent changedMembers(const CHIntent& before, const CHIntent& after)
{
    CHIntent changed;
    // The walk follows the later record, so a member that was removed since the read yields no
    // entry. The caller learns of additions and changes this way, not of removals.
    for (const QString& member : after.getMemberList()) {
        if (CHIntent::isDefaultMemberName(member))
            continue;
        HIntentMemberType was, is;
        // A new member, or one whose kind changed, is taken whole: there is no pair of like values
        // to compare.
        if (!before.memberKind(member, was) || !after.memberKind(member, is) || was != is) {
            changed.takeMemberFrom(after, member);
            continue;
        }
        if (is == HINTENT) {
            bool okBefore = false, okAfter = false;
            const QSharedPointer<CHIntent> old = before.gh(member, okBefore);
            const QSharedPointer<CHIntent> now = after.gh(member, okAfter);
            // Two records are compared one level down, and an equal pair leaves no trace in the
            // result. If Rewrite alone went from false to true in InstallationOptions, the result
            // is an InstallationOptions with just Rewrite in it, and a Downgrade written by
            // someone else meanwhile is not put back.
            if (old && now) {
                const CHIntent inner = changedMembers(*old, *now);
                if (!inner.getMemberList().isEmpty())
                    changed.amm(member, &inner, false);
                continue;
            }
        }
        // Plain values are compared by their JSON text, and so is a record that could not be
        // fetched as a child on one of the two sides.
        if (before.memberJson(member) != after.memberJson(member))
            changed.takeMemberFrom(after, member);
    }
    return changed;
}

}  // namespace

// The three executors may be null: execute() tests each before use and skips the service change or
// the backup without it. fromImport changes several rules at once: a filled staging folder gets
// past the first emptiness test, credentials are ignored with a warning, a baseline raises no
// pending request, and refused keys are reported by name.
CSetCommandExecutor::CSetCommandExecutor(bool autoMode, bool silent, CRISInterface& risInterface,
                                         QList<QSharedPointer<CHIntent> > parameters,
                                         QSharedPointer<CCommandExecutor> registerExecutor,
                                         QSharedPointer<CCommandExecutor> deregisterExecutor,
                                         QSharedPointer<CCommandExecutor> backupExportExecutor, QString programPath,
                                         bool fromImport)
    : CCommandExecutor(autoMode, silent, risInterface),
      m_parameters(std::move(parameters)),
      m_registerExecutor(std::move(registerExecutor)),
      m_deregisterExecutor(std::move(deregisterExecutor)),
      m_backupExportExecutor(std::move(backupExportExecutor)),
      m_programPath(std::move(programPath)),
      m_fromImport(fromImport)
{
}

// Replaces the whole list that the next execute() walks. Nothing is checked here; null items and
// items without a code or value are passed over there.
void CSetCommandExecutor::setParameterList(QList<QSharedPointer<CHIntent> > parameters)
{
    m_parameters = std::move(parameters);
}

// ---- permissions ----

bool CSetCommandExecutor::isCommandAllowed(int code, QString value)
{
    // The text as read goes into the messages; the decisions take its value.
    const QString stateText = risInterface.getString(ZQTOOLS_SETTINGS_NS, kRequestStatus);
    const RequestState state = parseRequestState(stateText);
    const QString requestor = currentRootText(kRequestor);
    // Prints the reason and yields false, so that a case can refuse in one expression. Cases that
    // return a bare false print nothing here; on an import reportImportRefusal() still accounts
    // for them.
    auto refuse = [this](const QString& text) {
        error(text);
        return false;
    };
    switch (code) {
    // These keys do not depend on the state. The two credential keys are let through as well,
    // although execute() stores nothing for them; a refusal here would turn into a failed command.
    case SETPARAM_POLLINGINTERVALINMINUTES:
    case SETPARAM_IGNOREWARNINGS:
    case SETPARAM_ACTION:
    case SETPARAM_REBOOTMESSAGE:
    case SETPARAM_REBOOTDELAY:
    case SETPARAM_SAVELOGS:
    case SETPARAM_TPMBYPASSFLAG:
    case SETPARAM_REBOOTALLOWED:
    case SETPARAM_KELUSERNAME:
    case SETPARAM_KELPASSWORD:
        return true;
    case SETPARAM_MODE:
        return isModeChangeAllowed(value);
    case SETPARAM_STAGINGDIRECTORY:
        // The busy states work on the folder (a word of no state by its "ing").
        if (!servicecommands::isBusyState(state, stateText, true))
            return true;
        return refuse(QStringLiteral("Failed to set StagingDirectory: Current deploy status is %1. Staging directory "
                                     "cannot be changed in this state.")
                          .arg(stateText));
    case SETPARAM_FORCE:
        // Only a staging in progress blocks the options. In the Staged state they may change, and
        // setInstallationOptions() then tells the user to stage again.
        if (state != RequestState::Staging)
            return true;
        return refuse(
            QStringLiteral("Failed to set ForceOptions: ForceOptions cannot be set in the %1 state").arg(stateText));
    case SETPARAM_OPTIONALCOMPONENTS:
        if (state != RequestState::Staging)
            return true;
        return refuse(QStringLiteral("Failed to set OptionalComponents: OptionalComponents cannot be set in the %1 state")
                          .arg(stateText));
    // Three gates in this order: a filled Kel task queue stops every value but None, a staging in
    // progress stops every value, None included, and at last the requestor must be one of the two
    // listed below. A self-update entry earlier in the list lifts the third gate only, so a
    // restore can put the baseline back under another requestor.
    case SETPARAM_BASELINEURI: {
        if (risInterface.isKelTaskQueueNonEmpty() && !sameText(value, "None"))
            return refuse(QStringLiteral("Set baselineuri can be set only when Kel task queue is empty"));
        if (state == RequestState::Staging)
            return refuse(
                QStringLiteral("Failed to set Baseline URI: Baseline URI cannot be set in the %1 state").arg(stateText));
        if (m_selfUpdateListed)
            return true;
        const QString again = currentRootText(kRequestor);
        if (sameTextAny(again, {"OS Administrator", "Kel Tessera"}))
            return true;
        return refuse(QStringLiteral("Failed to set Baseline URI: Server is under Skyloom control, Baseline URI cannot "
                                     "be changed. Contact your Skyloom administrator to change baseline"));
    }
    // Refused without a message of its own, unlike the options above.
    case SETPARAM_STAGERETRYCOUNT:
        return state != RequestState::Staging;
    case SETPARAM_OPERATIONREQUESTOR:
    case SETPARAM_ISSELFUPDATE:
    case SETPARAM_SELFUPDATESTATUS:
    case SETPARAM_OXUCOMPNAME:
    case SETPARAM_ZQPUXPID:
    case SETPARAM_REQUESTSTATUS:
    case SETPARAM_BASELINEVERSION:
    case SETPARAM_VERIFY:
        // Both are needed: the admission of internal keys and an ISSELFUPDATE entry with the value
        // true at or before this item. The order of the list therefore counts: ISSELFUPDATE=true
        // admits itself and SELFUPDATESTATUS after it, while a SELFUPDATESTATUS placed ahead of it
        // is refused.
        return m_internalAdmitted && m_selfUpdateListed;
    case SETPARAM_INSTALLSTAGEOCCURREDMODE:
        if (!isAnyOf(state, {RequestState::Staging, RequestState::Installing}))
            return true;
        OXU_LOG(LOG_INFO, QStringLiteral("Failed to set StageDeployOccuredViaMode \n"));
        return false;
    case SETPARAM_ENABLEKELQUEUEDUPDATES:
        // The requestor alone is not enough; the three states block an OS Administrator too. The
        // refusal names the requestor for the two Skyloom names and the state for everyone else,
        // which includes an empty requestor from a refused read.
        if (sameText(requestor, "OS Administrator") &&
            !isAnyOf(state, {RequestState::Pending, RequestState::Staging, RequestState::Installing}))
            return true;
        if (sameTextAny(requestor, {"ZQSkyloom", "ZQX Skyloom"}))
            return refuse(QStringLiteral("Setting enable Kel queued update flag is not allowed when system is under %1 "
                                         "control. Contact your Skyloom administrator to change the flag")
                              .arg(requestor));
        return refuse(QStringLiteral("Setting enable Kel queued update flag is not allowed in state %1").arg(stateText));
    case SETPARAM_DIRECTDEPLOY:
        // An internal key: only the program's own restores carry it.
        return m_internalAdmitted;
    // A code without a case is refused, so a new key needs an entry here as well as in the switch
    // of execute().
    default:
        return false;
    }
}

// Gives an empty text for a member whose read is refused, without asking for its value. For Mode
// this means that a refused value counts neither as an automatic mode nor as OnDemand.
QString CSetCommandExecutor::currentRootText(const QString& member)
{
    if (risInterface.isReadRefused(ZQTOOLS_NS, member))
        return QString();
    return risInterface.getString(ZQTOOLS_NS, member);
}

// Decides on a change of mode by the stored mode and the state. The early returns cover the cases
// where no running work depends on the mode; the table after them lists, for each automatic mode,
// the targets and states that are allowed. What no branch allows ends in a warning with both modes
// and the state.
bool CSetCommandExecutor::isModeChangeAllowed(QString newMode)
{
    // No valid mode is stored: nothing runs on it, and SET is how it is mended.
    if (risInterface.isReadRefused(ZQTOOLS_NS, QStringLiteral("Mode")))
        return true;
    const QString current = risInterface.getString(ZQTOOLS_NS, QStringLiteral("Mode"));
    const bool selfUpdate = risInterface.getBool(ZQTOOLS_NS, QStringLiteral("IsSelfUpdate"));
    if (current.compare(newMode, Qt::CaseInsensitive) == 0)
        return true;
    const QString stateText = risInterface.getString(ZQTOOLS_SETTINGS_NS, kRequestStatus);
    const RequestState state = parseRequestState(stateText);
    using S = RequestState;
    // Leaving OnDemand is possible in any state, and in Idle any mode may follow any other, so the
    // table is reached only from another mode with some work begun or finished.
    if (sameText(current, "ondemand") || state == S::Idle)
        return true;
    bool allowed = false;
    // AutoStage to AutoDeploy passes even during Staging, since the target also stages and merely
    // goes on from there. AutoStage to OnDemand has to wait until the staging is over.
    if (sameText(current, "AutoStage")) {
        if (sameText(newMode, "OnDemand"))
            allowed = state != S::Staging;
        else if (sameTextAny(newMode, {"AutoDeploy", "AutoDeployReboot"}))
            allowed = true;
    } else if (sameText(current, "AutoDeploy")) {
        // Staging, Staged and Installing are absent from this list, so AutoDeploy cannot be left
        // between the start of staging and the end of the install.
        if (sameTextAny(newMode, {"OnDemand", "AutoStage", "AutoDeployReboot"}))
            allowed = isAnyOf(state, {S::Pending, S::StageFailed, S::InstallFailed, S::InstalledPendingReboot,
                                      S::Activated, S::ActivateFailed, S::Scheduled, S::ScheduleFailed});
    } else if (sameText(current, "AutoDeployReboot")) {
        // The list of AutoDeploy without InstalledPendingReboot: in that state AutoDeploy may
        // still be changed, but AutoDeployReboot may not.
        if (sameTextAny(newMode, {"OnDemand", "AutoStage", "AutoDeploy"}))
            allowed = isAnyOf(state, {S::Pending, S::StageFailed, S::InstallFailed, S::Activated, S::ActivateFailed,
                                      S::Scheduled, S::ScheduleFailed});
    }
    // A self-update in the Installing state overrides the table for every pair of modes. The flag
    // is the stored IsSelfUpdate, not the entry of the list being run.
    if (allowed || (selfUpdate && state == S::Installing))
        return true;
    printUserMessage(QStringLiteral("Mode cannot be set from %1 to %2 in the %3 state").arg(current, newMode, stateText),
                     true, true, MSG_WARNING, 0);
    return false;
}

// Looks at the form of the baseline URI only. Range and word tests of other keys, where they have
// one, are in their setters, which add their own text for the user.
bool CSetCommandExecutor::isArgumentsValueValid(int code, QString value)
{
    if (code != SETPARAM_BASELINEURI)
        return true;
    if (sameText(value, "None"))
        return true;
    // The scheme and the ending must both fit, in any letter case. A name ending in .ISO passes;
    // one with a query after it, such as .iso?x=1, fails on the ending.
    return (value.startsWith(QLatin1String("http://"), Qt::CaseInsensitive) ||
            value.startsWith(QLatin1String("https://"), Qt::CaseInsensitive)) &&
           value.endsWith(QLatin1String(".iso"), Qt::CaseInsensitive);
}

// ---- store operations ----

bool CSetCommandExecutor::strictBool(const QString& value, bool& out) const
{
    // Nothing but true and false is taken, so yes or 1 is an error. On failure out keeps its old
    // value, which is why callers must look at the result before they use it.
    if (sameText(value, "true"))
        out = true;
    else if (sameText(value, "false"))
        out = false;
    else
        return false;
    return true;
}

// Both bounds are included: 2 and 1440 pass, 1 and 1441 fail. execute() converts with toInt(),
// which gives 0 for a text that is no number, and the lower bound refuses that 0 too.
bool CSetCommandExecutor::setPollingInterval(int value, CHIntent& root, QString& text)
{
    if (value < 2 || value > 1440) {
        text += QStringLiteral("Failed to set PollingIntervalInMinutes: Value given is out of range (%1-%2)\n").arg(2).arg(1440);
        return false;
    }
    if (!root.amm(QStringLiteral("PollingIntervalInMinutes"), value))
        return false;
    text += QStringLiteral("Set PollingIntervalInMinutes : %1\n").arg(value);
    return true;
}

// Changes the working copy and raises at most one of the two service flags; execute() acts on them
// after the root namespace was written. A flag is raised only when the change crosses between
// OnDemand and an automatic mode: OnDemand to AutoStage sets registerService, AutoStage to
// AutoDeploy sets neither.
bool CSetCommandExecutor::setMode(QString value, CHIntent& root, QString& text, bool& registerService,
                                  bool& deregisterService)
{
    // From a refused mode no crossing is known, so the service is left as is.
    const QString current = currentRootText(QStringLiteral("Mode"));
    // The comparison is with the stored mode, not with the copy in root, so two MODE items in one
    // list are both measured against the mode from before the run. The false returned here is no
    // failure, and execute() takes care not to count it as one.
    if (current.compare(value, Qt::CaseInsensitive) == 0) {
        info(QStringLiteral("Mode already set to %1").arg(value));
        return false;
    }
    if (!root.amm(QStringLiteral("Mode"), value)) {
        text += QStringLiteral("Failed to set Mode");
        return false;
    }
    text += QStringLiteral("Set Mode: %1\n").arg(value);
    // Puts a crossing into the log file and the event log. Without a logger it does nothing and
    // the change goes on.
    auto announce = [](const QString& message) {
        if (CGlobal::gp_logger) {
            CGlobal::gp_logger->postLog(CGlobal::g_gLogFilepath, CLogger::LOG_INFO, QByteArray(__FILE__), __LINE__,
                                        message, 7, 3);
            CGlobal::gp_logger->postEventLog(message, 0, QString(), false, 3, 1);
        }
    };
    // The three automatic modes share the word auto in their names, so this one test covers
    // AutoStage, AutoDeploy and AutoDeployReboot.
    const bool toAuto = value.contains(QLatin1String("auto"), Qt::CaseInsensitive);
    if (sameText(current, "ondemand") && toAuto) {
        registerService = true;
        text += QStringLiteral("Service will be registered and started");
        announce(QStringLiteral("OXU's mode of operation is changing from OnDemand to Automatic"));
        // This process-wide flag changes here already, ahead of the write of the namespace in
        // execute().
        CGlobal::isAuto = true;
    } else if (current.contains(QLatin1String("auto"), Qt::CaseInsensitive) && sameText(value, "ondemand")) {
        deregisterService = true;
        text += QStringLiteral("Service will be stopped and unregistered");
        announce(QStringLiteral("OXU's mode of operation is changing from Automatic to OnDemand"));
        CGlobal::isAuto = false;
    }
    return true;
}

// Judges a new staging path without making or changing a folder itself; setStagingDirectory()
// calls it ahead of its first change on disk. The tests go from cheap to costly: the text of the
// path, links, system folders, nesting by name, foreign contents, and the tree walks last. why is
// set only on a refusal.
bool CSetCommandExecutor::isStagingDirectoryAcceptable(const QString& path, const QString& current, QString& why)
{
    const QString clean = QDir::cleanPath(path);
    // The path must already be in its cleaned form. /data/stage passes; /data/stage/ and
    // /data/../stage fail because cleanPath() changes them, and a relative path fails in any form.
    if (!QDir::isAbsolutePath(path) || clean != path) {
        why = QStringLiteral("Target directory must be an absolute canonical path");
        return false;
    }
    QFileInfo info(path);
    // Only an existing folder has a canonical path to compare with, hence the test for existence.
    // If /link leads to /data, then /link/stage resolves to /data/stage, differs from what was
    // given and is refused.
    if (info.exists() && (info.isSymLink() || info.canonicalFilePath() != clean)) {
        why = QStringLiteral("Target directory must be an absolute canonical path");
        return false;
    }
    if (CStagingFolder::isRefusedPath(path)) {
        why = QStringLiteral("Target directory is a system directory");
        return false;
    }
    // Nested where the kernel resolves the names: a link on the way, a mount
    // that ignores case or a bind mount may lead into the folder in use.
    const QString cur = QDir::cleanPath(QFileInfo(current).exists() ? QFileInfo(current).canonicalFilePath() : current);
    const QString nested = QStringLiteral("Target directory cannot be inside or contain the current staging directory");
    // Along the names first: no tree is walked for that.
    if (!cur.isEmpty() && (folderidentity::isBelow(clean, cur) || folderidentity::isBelow(cur, clean))) {
        why = nested;
        return false;
    }
    // A full folder that is not the program's can never be taken: refused
    // before its tree is walked below, which could take long or hang on a
    // mount whose server is gone. Another name of the folder in use is not
    // refused here.
    if (CStagingFolder::isUnmarkedAndFull(clean) && !(!cur.isEmpty() && folderidentity::same(clean, cur))) {
        why = QStringLiteral("Target directory is not empty");
        return false;
    }
    if (!cur.isEmpty() && (folderidentity::within(clean, cur) || folderidentity::within(cur, clean))) {
        why = nested;
        return false;
    }
    return true;
}

// Goes through four steps: the unchanged path, refusals that touch nothing, another name for the
// same folder, and then, under the queue hold, making, adopting and filling the new folder. root
// takes the new path only after staged files have moved, so a failure on the way leaves the folder
// in use stored. stagingMoved tells execute() to remove the previous folder once root is written.
bool CSetCommandExecutor::setStagingDirectory(QString previous, QString value, CHIntent& root, QString& text,
                                              bool& stagingMoved, CQueueWalkLock& hold)
{
    // An unchanged path is a success. execute() then marks root as changed, but changedMembers()
    // finds no difference in this member, so it is not sent.
    if (value == previous) {
        info(QStringLiteral("Set StagingDirectory: %1\n").arg(value));
        return true;
    }
    const RequestState state = risInterface.requestState();
    // Tested ahead of the general check, which would refuse such a path as well, but as one that
    // is not absolute.
    if (value.startsWith(QLatin1Char('\\'))) {
        text += QStringLiteral("Failed to set StagingDirectory: Target directory cannot be a UNC path\n");
        return false;
    }
    QString why;
    if (!isStagingDirectoryAcceptable(value, previous, why)) {
        text += QStringLiteral("Failed to set StagingDirectory: %1\n").arg(why);
        return false;
    }
    // Another name of the folder in use (a mount that ignores letter case, a
    // bind mount): stored as given, with nothing to make, move or remove, so
    // in any state and beside a walk.
    if (folderidentity::same(value, previous)) {
        if (!root.amm(QStringLiteral("StagingDirectory"), value)) {
            text += QStringLiteral("Failed to set StagingDirectory\n");
            return false;
        }
        text += QStringLiteral("Set StagingDirectory: %1\n").arg(value);
        return true;
    }
    // Folders are made, filled and removed from here on, under the queue hold
    // kept until the run ends (the previous folder's removal comes last):
    // beside a walk of another run this item alone is refused.
    if (!CStagingFolder::takeHold(hold)) {
        OXU_LOG(LOG_INFO, ANOTHER_ONDEMAND_INSTANCE_TEXT);
        text += QStringLiteral("Failed to set StagingDirectory: %1\n").arg(ANOTHER_ONDEMAND_INSTANCE_TEXT);
        return false;
    }
    // Remembers that the folder did not exist, because a failed move later removes a folder made
    // here but gives an existing one back.
    const bool made = !QFileInfo(value).isDir();
    if (made) {
        // Only the last folder of the path is made. With /data present, /data/stage can be
        // created; /data/a/stage fails while /data/a is missing.
        const bool parentExists = QFileInfo(QFileInfo(value).absolutePath()).isDir();
        if (!parentExists || CStagingFolder::prepare(value) != CStagingFolder::Outcome::Ready) {
            text += QStringLiteral("Failed to set StagingDirectory: Target directory could not be created\n");
            return false;
        }
    }
    // A user's SET needs a folder that looks empty, while an import or a self-update may name one
    // that is already filled. This listing leaves out hidden entries; the one below includes them.
    if (!m_fromImport && !m_selfUpdateListed &&
        !QDir(value).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot).isEmpty()) {
        text += QStringLiteral("Failed to set StagingDirectory: Target directory is not empty\n");
        return false;
    }
    // Adopt it as the program's own (owner-only, marked), so a later move
    // may remove it: only a folder made now, an empty one of ours or one
    // already marked. An import skips the test above, never this one. What
    // an existing empty folder was is kept, to give it back as it was should
    // the move fail.
    struct stat adopted {};
    // Lists everything, hidden and special entries too, and then leaves out the program's marker,
    // so a folder that holds nothing but the marker counts as empty.
    QStringList held = QDir(value).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    held.removeAll(CStagingFolder::markerName());
    // The permissions must be read before prepare() makes the folder owner-only, or there would be
    // nothing left to restore. If lstat() fails, givesBack is false and the folder is not restored
    // after a failed move.
    const bool givesBack = !made && held.isEmpty() && ::lstat(QFile::encodeName(value).constData(), &adopted) == 0;
    const bool wasMarked = givesBack && CStagingFolder::hasMarker(value);
    const CStagingFolder::Outcome outcome = CStagingFolder::prepare(value);
    if (outcome != CStagingFolder::Outcome::Ready) {
        if (outcome == CStagingFolder::Outcome::NotEmpty)
            text += QStringLiteral("Failed to set StagingDirectory: Target directory is not empty\n");
        else if (outcome == CStagingFolder::Outcome::Failed)
            text += QStringLiteral("Failed to set StagingDirectory: Target directory could not be created\n");
        else
            text += QStringLiteral("Failed to set StagingDirectory: Target directory refused: %1\n")
                        .arg(CStagingFolder::outcomeText(outcome));
        return false;
    }
    // A refused previous folder names nothing to move.
    if (!previous.isEmpty() &&
        isAnyOf(state, {RequestState::Staged, RequestState::Scheduled, RequestState::InstalledPendingReboot})) {
        // Staged files are moved only out of a folder no one else could have changed.
        CWalkStop stop;
        // Reached in the three states in which staged files are still needed. In other states the
        // new folder simply starts out empty or as it was found.
        const CStagingFolder::Outcome moved = CStagingFolder::move(previous, value, &stop);
        if (moved == CStagingFolder::Outcome::Ready) {
            text += QStringLiteral("Staged components moved to %1\n").arg(value);
        } else {
            // What this item made or adopted for the copy goes back as it
            // was; the folder in use is left as it was.
            if (made && !CStagingFolder::remove(value))
                OXU_LOG(LOG_ERROR, QStringLiteral("Staging directory %1 made for the copy is left").arg(value));
            // This and the removal above exclude each other, since givesBack is false for a folder
            // made here. The folder gets back its old permissions, and wasMarked tells whether it
            // bore the marker before this item.
            if (givesBack && !CStagingFolder::restoreAdopted(value, adopted.st_mode, wasMarked))
                OXU_LOG(LOG_ERROR, QStringLiteral("Staging directory %1 adopted for the copy is left").arg(value));
            // The text names a reason only when the walk reported one through stop; otherwise the
            // general sentence has to do.
            text += stop.isSet() ? QStringLiteral("Failed to set StagingDirectory: Copy operation Failed: %1\n")
                                       .arg(CStagingFolder::reasonText(moved, stop))
                                 : QStringLiteral("Failed to set StagingDirectory: Copy operation Failed\n");
            return false;
        }
    }
    if (!root.amm(QStringLiteral("StagingDirectory"), value)) {
        text += QStringLiteral("Failed to set StagingDirectory\n");
        return false;
    }
    text += QStringLiteral("Set StagingDirectory: %1\n").arg(value);
    // Raised also when no files were copied, as in the Idle state: the previous folder is out of
    // use either way, and execute() decides whether it can go.
    stagingMoved = true;
    return true;
}

// Finds the child record a key is about to change. A readable one is returned as it is, a missing
// one whose read was not refused gives null and the key fails, and a refused one is rebuilt. The
// rebuilt record is not part of settings yet; storeFlags() and setRebootOptions() put it there
// after their changes.
QSharedPointer<CHIntent> CSetCommandExecutor::settingsChild(const CHIntent& settings, const QString& name,
                                                            const QStringList& flags)
{
    bool ok = false;
    QSharedPointer<CHIntent> child = settings.gh(name, ok);
    if (ok && child)
        return child;
    if (!risInterface.isReadRefused(ZQTOOLS_SETTINGS_NS, name))
        return QSharedPointer<CHIntent>();
    // A refused record is mended: each member valid as stored stays, a
    // missing or refused one takes its installed default (a flag without
    // one is false); the key then sets its members.
    const QSharedPointer<CHIntent> defaults = risInterface.defaultSettingsChild(name);
    const QSharedPointer<CHIntent> stored = risInterface.setAsideSettings().gh(name, ok);
    if (ok && stored) {
        // The mend works on a detached copy, so the record set aside keeps what was read.
        child = QSharedPointer<CHIntent>(stored->clone());
        child->setParent(nullptr);
    } else {
        child = QSharedPointer<CHIntent>::create(name);
    }
    // Suppose the stored InstallationOptions has a valid Downgrade of true and a refused Rewrite.
    // Downgrade stays true, Rewrite is removed and taken from the defaults, and if they have no
    // Rewrite the loop below adds it as false.
    for (const QString& member : CZQToolsSettingsNS::refusedChildMembers(name, *child)) {
        child->removeMember(member);
        if (defaults)
            child->takeMemberFrom(*defaults, member);
    }
    // Fills gaps only; a flag already present keeps its value. setRebootOptions() names no flags,
    // as its members are not all booleans.
    for (const QString& flag : flags)
        if (!child->hasMember(flag))
            child->amm(flag, false);
    return child;
}

// Sets flags from a value that may hold several words. Each word is searched for anywhere in the
// value, in any letter case, and the order of words decides, not the order in the value:
// REWRITE,None sets Rewrite first and then clears all members. A flag that is not named keeps its
// state, so REWRITE alone leaves a stored Downgrade of true in place.
bool CSetCommandExecutor::storeFlags(const QString& value, const QString& childName, const QStringList& words,
                                     const QStringList& members, CHIntent& settings)
{
    QSharedPointer<CHIntent> child = settingsChild(settings, childName, members);
    // No record to change and none to mend: the key fails and settings is left alone.
    if (!child)
        return false;
    bool stored = true;
    for (int i = 0; i < words.size() && stored; ++i) {
        if (!value.contains(words.at(i), Qt::CaseInsensitive))
            continue;
        if (words.at(i) == QLatin1String("ALL")) {
            for (const QString& m : members)
                stored = stored && child->amm(m, true);
        } else if (words.at(i) == QLatin1String("None")) {
            for (const QString& m : members)
                stored = stored && child->amm(m, false);
        } else {
            // The index is shared, so the words for single members must come first and in the
            // order of members. ALL and None stand behind them, where the index would run past the
            // end of members, and are handled by the branches above.
            stored = child->amm(members.at(i), true);
        }
    }
    return stored && settings.amm(childName, child, true);
}

bool CSetCommandExecutor::setInstallationOptions(QString value, CHIntent& settings, QString& text)
{
    const QString failed = QStringLiteral("Failed to set ForceOptions\n");
    // An empty text would match no word, and storeFlags() would report success with nothing
    // changed, so it is refused here.
    if (value.isEmpty()) {
        text += failed;
        return false;
    }
    const RequestState state = risInterface.requestState();
    if (!storeFlags(value, QStringLiteral("InstallationOptions"),
                    {QStringLiteral("DOWNGRADE"), QStringLiteral("REWRITE"), QStringLiteral("FIRMWARE"),
                     QStringLiteral("SOFTWARE"), QStringLiteral("ALL"), QStringLiteral("None")},
                    {QStringLiteral("Downgrade"), QStringLiteral("Rewrite"), QStringLiteral("FirmwareOnly"),
                     QStringLiteral("SoftwareOnly")},
                    settings)) {
        text += failed;
        return false;
    }
    // The state chooses only the advice given to the user; the flags are stored alike in each
    // case. Already staged components need a new stage, whereas a Pending request has yet to run
    // and needs no hint.
    if (state == RequestState::Staged)
        text += QStringLiteral("Set ForceOptions: %1\nCurrent deploy status is staged. For force options to take effect "
                               "reissue the stage command\n")
                    .arg(value);
    else if (state == RequestState::Pending)
        text += QStringLiteral("Set ForceOptions: %1\n").arg(value);
    else
        text += QStringLiteral("Set ForceOptions: %1\nForce options will take effect during next stage/deploy operation\n")
                    .arg(value);
    return true;
}

// Works as setInstallationOptions() does, but has no ALL word: three words go with three members
// of the same names, and None clears them. An empty value is refused for the same reason.
bool CSetCommandExecutor::setOptionalComponents(QString value, CHIntent& settings, QString& text)
{
    const QString failed = QStringLiteral("Failed to set OptionalComponents\n");
    if (value.isEmpty()) {
        text += failed;
        return false;
    }
    const RequestState state = risInterface.requestState();
    if (!storeFlags(value, QStringLiteral("OptionalComponents"),
                    {QStringLiteral("JVR"), QStringLiteral("SNMP"), QStringLiteral("WBEM"), QStringLiteral("None")},
                    {QStringLiteral("JVR"), QStringLiteral("SNMP"), QStringLiteral("WBEM")}, settings)) {
        text += failed;
        return false;
    }
    if (state == RequestState::Staged)
        text += QStringLiteral("Set OptionalComponents: %1\nCurrent deploy status is staged. For OptionalComponents to "
                               "take effect reissue the stage command\n")
                    .arg(value);
    else if (state == RequestState::Pending)
        text += QStringLiteral("Set OptionalComponents: %1\n").arg(value);
    else
        text += QStringLiteral("Set OptionalComponents: %1\nOptionalComponents settings will take effect during next "
                               "stage/deploy operation\n")
                    .arg(value);
    return true;
}

// Serves three keys that share one record. An empty action, an empty message and a negative delay
// each mean that the member stays as it is. execute() passes one of them per item, so ACTION and
// REBOOTDELAY in one list change the same record one after the other.
bool CSetCommandExecutor::setRebootOptions(QString action, QString message, int delay, CHIntent& settings,
                                           QString& text)
{
    QSharedPointer<CHIntent> child = settingsChild(settings, QStringLiteral("RebootOptions"));
    QString local;
    // A null record makes stored false from the start; the steps below are then skipped and only
    // the failure text is added.
    bool stored = !child.isNull();
    if (stored && !action.isEmpty()) {
        stored = child->amm(QStringLiteral("Action"), action);
        local += QStringLiteral("Set RebootAction: %1\n").arg(action);
    }
    if (stored && !message.isEmpty()) {
        stored = child->amm(QStringLiteral("RebootMessage"), message);
        local += QStringLiteral("Set RebootMessage: %1\n").arg(message);
    }
    // Zero is a real delay and is stored; the callers that set another member pass -1.
    if (stored && delay >= 0) {
        stored = child->amm(QStringLiteral("DelaySeconds"), delay);
        local += QStringLiteral("Set RebootDelay: %1\n").arg(delay);
    }
    if (stored) {
        stored = settings.amm(QStringLiteral("RebootOptions"), child, true);
        local += QStringLiteral("RebootOptions settings will take effect during the next activation operation\n");
    }
    // The single messages are held back in local until the record is in settings, so the user is
    // not told of a member that did not get there.
    text += stored ? local : QStringLiteral("Failed to set RebootOptions\n");
    return stored;
}

// Stores the URI in the settings copy. For a user's SET it also raises pendingRequest, on which
// execute() sets the Pending state and the requestor after the write. An import, an internal call
// and a state that is already Pending raise no request.
bool CSetCommandExecutor::setUriBaseline(QString value, CHIntent& settings, QString& text, bool& pendingRequest,
                                         bool internal)
{
    pendingRequest = false;
    if (!settings.amm(QStringLiteral("UriBaseline"), value)) {
        text += QStringLiteral("Failed to set Baseline URI\n");
        return false;
    }
    // Only the message is masked; the store gets the value with its user name and password, if it
    // has them.
    QString masked = value;
    CGlobal::maskUsernameAndPassword(masked);
    text += QStringLiteral("Set Baseline URI: %1\n").arg(masked);
    const RequestState state = risInterface.requestState();
    const QString mode = currentRootText(QStringLiteral("Mode"));
    bool result = true;
    if (!internal && state != RequestState::Pending && !m_fromImport) {
        pendingRequest = true;
        // The stored version describes the baseline being replaced, so it must not stay beside the
        // new URI.
        result = settings.amm(QStringLiteral("UriBaselineVersion"), QString());
        OXU_LOG(LOG_INFO, result ? QStringLiteral("Cleared Baseline version") : QStringLiteral("Failed to clear Baseline version"));
        if (mode.startsWith(QLatin1String("Auto"), Qt::CaseInsensitive))
            text += QStringLiteral("The Mode is already set to Auto. Service will pick up the new baseline setting "
                                   "automatically\n");
        else
            text += QStringLiteral("Issue stage/deploy/deployreboot command for the new baseline setting to take effect\n");
    }
    const bool queued = risInterface.getBool(ZQTOOLS_SETTINGS_NS, QStringLiteral("EnableKelQueuedUpdates"));
    // A baseline and the Kel queue exclude each other, so a URI turns a stored queue flag off.
    // None leaves the flag alone; without that exception, the call that execute() makes after
    // ENABLEKELQUEUEDUPDATES could undo the very flag it follows.
    if (!sameText(value, "None") && queued) {
        result = settings.amm(QStringLiteral("EnableKelQueuedUpdates"), false);
        OXU_LOG(LOG_INFO, result ? QStringLiteral("Succesfully disabled enablekelqueuedupdates flag")
                                 : QStringLiteral("Failed to disable enablekelqueuedupdates flag"));
    }
    return result;
}

namespace {

// The common end of the three flags below. valid is the result of strictBool(), so a wrong word
// and a failed store give the same message, and a wrong word leaves the record as it was. label is
// the name shown to the user, member the one stored.
bool strictStore(bool valid, bool value, CHIntent& record, const QString& member, const QString& label, QString& text)
{
    if (!valid || !record.amm(member, value)) {
        text += QStringLiteral("Failed to set %1\n").arg(label);
        return false;
    }
    text += QStringLiteral("Set %1: %2\n").arg(label, value ? QStringLiteral("True") : QStringLiteral("False"));
    return true;
}

}  // namespace

bool CSetCommandExecutor::setIgnoreWarnings(QString value, CHIntent& settings, QString& text)
{
    bool b = false;
    const bool valid = strictBool(value, b);
    return strictStore(valid, b, settings, QStringLiteral("IgnoreWarnings"), QStringLiteral("IgnoreWarnings"), text);
}

bool CSetCommandExecutor::setSaveLogs(QString value, CHIntent& settings, QString& text)
{
    bool b = false;
    const bool valid = strictBool(value, b);
    return strictStore(valid, b, settings, QStringLiteral("SaveLogs"), QStringLiteral("SaveLogs"), text);
}

bool CSetCommandExecutor::setTpmByPassFlag(QString value, CHIntent& settings, QString& text)
{
    bool b = false;
    const bool valid = strictBool(value, b);
    return strictStore(valid, b, settings, QStringLiteral("TpmByPassFlag"), QStringLiteral("TpmByPassFlag"), text);
}

// Both ends are included: 0 and 10 are stored, -1 and 11 are refused with the range in the
// message.
bool CSetCommandExecutor::setStageRetryCount(int value, CHIntent& settings, QString& text)
{
    if (value < 0 || value > 10) {
        text += QStringLiteral("Failed to set StageRetryCount: Value given is out of range (%1-%2)\n").arg(0).arg(10);
        return false;
    }
    if (!settings.amm(QStringLiteral("StageRetryCount"), value))
        return false;
    text += QStringLiteral("Set StageRetryCount: %1\n").arg(value);
    return true;
}

// Takes the text as given and is reached only for an admitted self-update list. A user's new
// baseline sets the requestor elsewhere, at the end of execute().
bool CSetCommandExecutor::setOperationRequestor(QString value, CHIntent& root)
{
    return root.amm(kRequestor, value);
}

// The order in the expression matters: a word that is neither true nor false stops it before root
// is touched, so the initial false of b is not stored by mistake.
bool CSetCommandExecutor::setIsSelfUpdate(QString value, CHIntent& root)
{
    bool b = false;
    return strictBool(value, b) && root.amm(QStringLiteral("IsSelfUpdate"), b);
}

bool CSetCommandExecutor::setSelfUpdateStatus(QString value, CHIntent& root)
{
    return root.amm(QStringLiteral("SelfUpdateStatus"), value);
}

bool CSetCommandExecutor::setOXUCompName(QString value, CHIntent& root)
{
    return root.amm(QStringLiteral("OXUCompName"), value);
}

bool CSetCommandExecutor::setZQPUXPID(QString value, CHIntent& root)
{
    return root.amm(QStringLiteral("ZQPUXPID"), value.toInt());
}

bool CSetCommandExecutor::setRequestStatus(QString value, CHIntent& settings)
{
    // A restore puts back the text its backup exported, word for word.
    return settings.amm(kRequestStatus, value);
}

bool CSetCommandExecutor::setBaselineVersion(QString value, CHIntent& settings)
{
    return settings.amm(QStringLiteral("UriBaselineVersion"), value);
}

bool CSetCommandExecutor::setInstallStageOccuredMode(QString value, CHIntent& settings)
{
    const bool stored = settings.amm(QStringLiteral("InstallOrStageOccurredViaMode"), value);
    OXU_LOG(LOG_INFO, QStringLiteral("Setting occuredmode=%1").arg(value));
    return stored;
}

// Verify is kept as text in the root namespace, unlike the flags of the settings namespace, which
// are stored as booleans.
bool CSetCommandExecutor::setAutoVerify(QString value, CHIntent& root)
{
    const bool stored = root.amm(QStringLiteral("Verify"), value);
    OXU_LOG(LOG_INFO, QStringLiteral("Setting autoVerify=%1").arg(value));
    return stored;
}

bool CSetCommandExecutor::setRebootAllowed(QString value, CHIntent& settings, QString& text)
{
    // An import hands over the value as read: the rule's own rewrite gives it
    // its meaning ("yes" is true), as it does on the command line.
    CSetParameterRules::validateValuesSetCommandParam(SETPARAM_REBOOTALLOWED, value, true);
    // Once the rule has rewritten the value, anything but TRUE stores false. There is no error for
    // an odd word, as there is with strictBool().
    const bool b = sameText(value, "TRUE");
    const bool stored = settings.amm(QStringLiteral("RebootAllowed"), b);
    text += (stored ? QStringLiteral("Successfully set reboot allowed flag to : %1")
                    : QStringLiteral("Failed to set reboot allowed flag to : %1"))
                .arg(boolText(b));
    return stored;
}

// Needs a system of Mk10 or higher and fails on others before it stores anything. This setter
// changes the flag alone; execute() clears the baseline after it when the flag was turned on.
bool CSetCommandExecutor::setEnableKelQueuedUpdates(QString value, CHIntent& settings, QString& text)
{
    if (!CGlobal::g_isMk10orHigher) {
        text += QStringLiteral("Set enable Kel queued flag is valid only on systems Mk10 and above");
        return false;
    }
    const bool b = sameText(value, "TRUE");
    const bool stored = settings.amm(QStringLiteral("EnableKelQueuedUpdates"), b);
    text += (stored ? QStringLiteral("Successfully set Enable Kel queued update to : %1")
                    : QStringLiteral("Failed to set Enable Kel queued update to : %1"))
                .arg(boolText(b));
    return stored;
}

bool CSetCommandExecutor::setDirectDeploy(QString value, CHIntent& settings)
{
    // Any text but true counts as false. The outcome goes to the log and not to the user, as the
    // key is an internal one.
    const bool b = sameText(value, "true");
    const bool stored = settings.amm(QStringLiteral("DirectDeploy"), b);
    OXU_LOG(LOG_INFO, QStringLiteral("Setting DIRECT_DEPLOY=%1").arg(b ? 1 : 0));
    return stored;
}

// ---- the run ----

int CSetCommandExecutor::execute()
{
    // The items change these two working copies, and each namespace is then written at most once,
    // settings first. After the writes come the removal of the previous staging folder, the
    // service change, the requestor and the backup, each of which relies on what was stored before
    // it. One refused item does not stop the others.
    CZQToolsNS root = risInterface.getZQToolsNS();
    CZQToolsSettingsNS settings = risInterface.getZQToolsSettingsNS();
    // Taken by a STAGINGDIRECTORY item before its first change of a folder.
    CQueueWalkLock stagingHold;
    // The state before the items ran. The difference between this and root is all that is written
    // at the end.
    const CZQToolsNS rootRead = root;
    // What the processor holds: a change is measured against a member set
    // aside at the read too, so a mend sends only what it replaced.
    CHIntent settingsRead = settings;
    const CHIntent& setAside = risInterface.setAsideSettings();
    for (const QString& member : setAside.getMemberList())
        settingsRead.takeMemberFrom(setAside, member);
    QString settingsText, rootText, previousStaging;
    bool rootChanged = false, settingsChanged = false, pendingRequest = false, stagingMoved = false;
    bool registerService = false, deregisterService = false;
    bool storeFailed = false;
    int result = 0;
    // A store that changed nothing failed, but for a mode already set.
    auto stored = [&storeFailed](bool changed, bool& namespaceChanged) {
        // Both marks only ever go from false to true: one good item is enough to have its
        // namespace written, and one failed item is remembered whatever follows. storeFailed
        // affects the result only when nothing was written.
        namespaceChanged |= changed;
        storeFailed |= !changed;
    };

    // The items run in the order of the list and each starts from the copies the last one left, so
    // a value can build on an earlier one. A null item, or one without a code or a value, is
    // passed over and does not affect the result.
    for (const QSharedPointer<CHIntent>& item : m_parameters) {
        if (!item)
            continue;
        bool ok = false;
        const int code = item->gi(QStringLiteral("parameter_index"), ok);
        if (!ok)
            continue;
        bool hasValue = false;
        const QString value = item->gs(QStringLiteral("parameter_value"), hasValue);
        // Has to come before isCommandAllowed(), which asks for this mark, or the item could not
        // admit itself. A later ISSELFUPDATE of false does not lower it again.
        if (code == SETPARAM_ISSELFUPDATE && sameText(value, "true") && m_internalAdmitted)
            m_selfUpdateListed = true;
        if (!hasValue)
            continue;
        if (!isCommandAllowed(code, value)) {
            reportImportRefusal(*item, code, QString());
            // The loop goes on, so the other items are still stored. A write of either namespace
            // replaces this code with its own result; it lasts to the end only when nothing was
            // written.
            result = RC_COMMAND_NOT_ALLOWED;
            continue;
        }
        if (!isArgumentsValueValid(code, value)) {
            error(QStringLiteral("Argument value provided is invalid %1").arg(code));
            reportImportRefusal(*item, code, QStringLiteral("the value is invalid"));
            result = RC_INVALID_ARGUMENT_VALUE;
            continue;
        }
        switch (code) {
        case SETPARAM_POLLINGINTERVALINMINUTES:
            stored(setPollingInterval(value.toInt(), root, rootText), rootChanged);
            break;
        case SETPARAM_MODE:
            // For a mode that is already set, setMode() returns false after its note to the user.
            // Calling it outside stored() keeps that from counting as a failed key.
            if (sameText(currentRootText(QStringLiteral("Mode")), value))
                setMode(value, root, rootText, registerService, deregisterService);
            else
                stored(setMode(value, root, rootText, registerService, deregisterService), rootChanged);
            break;
        case SETPARAM_STAGINGDIRECTORY: {
            bool has = false;
            // Read from the working copy, so a second STAGINGDIRECTORY item starts from the folder
            // the first one chose.
            const QString previous = root.gs(QStringLiteral("StagingDirectory"), has);
            // A refused folder is replaced as if none were set.
            if (!has && !risInterface.isReadRefused(ZQTOOLS_NS, QStringLiteral("StagingDirectory")))
                break;
            // Marks the end of the text so far; what the call adds beyond it is the reason for a
            // refusal and is cut out below for the import report.
            const int mark = rootText.size();
            bool moved = false;
            if (setStagingDirectory(previous, value, root, rootText, moved, stagingHold)) {
                rootChanged = true;
                // The folder to remove is the one the last move left; an
                // item that moved nothing (the same folder) keeps it.
                if (moved) {
                    stagingMoved = true;
                    previousStaging = previous;
                }
            } else {
                // A refused folder fails the command as a refused key does.
                QString why = rootText.mid(mark).trimmed();
                // The label is dropped because reportImportRefusal() puts the name of the key in
                // front itself.
                why.remove(QStringLiteral("Failed to set StagingDirectory: "));
                reportImportRefusal(*item, code, why);
                result = RC_COMMAND_NOT_ALLOWED;
            }
            break;
        }
        case SETPARAM_KELUSERNAME:
        case SETPARAM_KELPASSWORD:
            // The command line's credentials log in; a file's are never used.
            if (m_fromImport)
                printUserMessage(QStringLiteral("Configuration key %1 ignored: credentials are not taken from a "
                                                "configuration file")
                                     .arg(code == SETPARAM_KELUSERNAME ? QStringLiteral("KELUSERNAME")
                                                                       : QStringLiteral("KELPASSWORD")),
                                 true, true, MSG_WARNING, 0);
            break;
        case SETPARAM_FORCE:
            stored(setInstallationOptions(value, settings, settingsText), settingsChanged);
            break;
        case SETPARAM_IGNOREWARNINGS:
            stored(setIgnoreWarnings(value, settings, settingsText), settingsChanged);
            break;
        case SETPARAM_OPTIONALCOMPONENTS:
            stored(setOptionalComponents(value, settings, settingsText), settingsChanged);
            break;
        case SETPARAM_ACTION:
            stored(setRebootOptions(value, QString(), -1, settings, settingsText), settingsChanged);
            break;
        case SETPARAM_REBOOTMESSAGE:
            stored(setRebootOptions(QString(), value, -1, settings, settingsText), settingsChanged);
            break;
        case SETPARAM_REBOOTDELAY:
            stored(setRebootOptions(QString(), QString(), value.toInt(), settings, settingsText), settingsChanged);
            break;
        case SETPARAM_BASELINEURI:
            stored(setUriBaseline(value, settings, settingsText, pendingRequest, false), settingsChanged);
            break;
        case SETPARAM_SAVELOGS:
            stored(setSaveLogs(value, settings, settingsText), settingsChanged);
            break;
        case SETPARAM_STAGERETRYCOUNT:
            stored(setStageRetryCount(value.toInt(), settings, rootText), settingsChanged);
            break;
        case SETPARAM_TPMBYPASSFLAG:
            stored(setTpmByPassFlag(value, settings, settingsText), settingsChanged);
            break;
        case SETPARAM_OPERATIONREQUESTOR:
            stored(setOperationRequestor(value, root), rootChanged);
            break;
        case SETPARAM_ISSELFUPDATE:
            stored(setIsSelfUpdate(value, root), rootChanged);
            break;
        case SETPARAM_SELFUPDATESTATUS:
            stored(setSelfUpdateStatus(value, root), rootChanged);
            break;
        case SETPARAM_OXUCOMPNAME:
            stored(setOXUCompName(value, root), rootChanged);
            break;
        case SETPARAM_ZQPUXPID:
            stored(setZQPUXPID(value, root), rootChanged);
            break;
        case SETPARAM_REQUESTSTATUS:
            stored(setRequestStatus(value, settings), settingsChanged);
            break;
        case SETPARAM_BASELINEVERSION:
            stored(setBaselineVersion(value, settings), settingsChanged);
            break;
        case SETPARAM_INSTALLSTAGEOCCURREDMODE:
            stored(setInstallStageOccuredMode(value, settings), settingsChanged);
            break;
        case SETPARAM_VERIFY:
            stored(setAutoVerify(value, root), rootChanged);
            break;
        case SETPARAM_REBOOTALLOWED:
            stored(setRebootAllowed(value, settings, settingsText), settingsChanged);
            break;
        case SETPARAM_ENABLEKELQUEUEDUPDATES:
            stored(setEnableKelQueuedUpdates(value, settings, settingsText), settingsChanged);
            // Turning the queue on clears the baseline, as the two exclude each other, and
            // withdraws a request raised by an earlier BASELINEURI item. The last argument marks
            // the call as internal, so that None does not raise a new request. An import keeps the
            // baseline it brings along.
            if (settingsChanged && !m_fromImport && sameText(value, "true")) {
                pendingRequest = false;
                settingsText += QLatin1Char('\n');
                setUriBaseline(QStringLiteral("None"), settings, settingsText, pendingRequest, true);
            }
            break;
        case SETPARAM_DIRECTDEPLOY:
            stored(setDirectDeploy(value, settings), settingsChanged);
            break;
        // Codes without a case were already refused by isCommandAllowed(), so nothing is stored or
        // reported here.
        default:
            break;
        }
    }

    // Printed ahead of the writes: the text tells what the items did to the working copies, and a
    // write that fails adds its own error after it.
    if (!settingsText.isEmpty())
        printUserMessage(settingsText, false, true, MSG_INFO, 0);
    if (!rootText.isEmpty())
        printUserMessage(rootText, false, true, MSG_INFO, 0);

    bool baselineWritten = false;
    bool settingsFailed = false;
    if (settingsChanged) {
        // The settings go first, so that a failure here keeps root from being written, and with it
        // the folder removal and the service change from happening.
        result = risInterface.setMembers(ZQTOOLS_SETTINGS_NS, settings, changedMembers(settingsRead, settings));
        if (result != 0) {
            error(QStringLiteral("Failed to write into OXU settings namespace"));
            settingsFailed = true;
        } else {
            baselineWritten = pendingRequest;
            if (pendingRequest) {
                // The state moves to Pending only once the new URI is stored, so whoever acts on
                // that state finds the new baseline. A failure is logged and does not fail the
                // command, since the URI itself was written.
                if (risInterface.setRequestState(RequestState::Pending) == 0) {
                    if (CGlobal::gp_logger)
                        CGlobal::gp_logger->postLog(CGlobal::g_gLogFilepath, CLogger::LOG_INFO, QByteArray(__FILE__),
                                                    __LINE__, QStringLiteral("Install state set to pending"), 7, 3);
                } else {
                    OXU_LOG(LOG_ERROR, QStringLiteral("Failed to set deploy state to pending"));
                }
            }
        }
    }
    // When the settings write failed, root is left unwritten and result keeps the code of that
    // failure.
    if (rootChanged && !settingsFailed) {
        result = risInterface.setMembers(ZQTOOLS_NS, root, changedMembers(rootRead, root));
        if (result != 0) {
            error(QStringLiteral("Failed to write into OXU namespace"));
        } else {
            // Never the folder stored now, under whichever name, nor one
            // that holds it.
            bool has = false;
            // The removal waits for the successful write of root. Had that failed, the previous
            // folder would still be the stored one and must not be touched.
            const QString storedStaging = root.gs(QStringLiteral("StagingDirectory"), has);
            if (stagingMoved && !previousStaging.isEmpty() && QFileInfo(previousStaging).isDir() &&
                !folderidentity::same(previousStaging, storedStaging) &&
                !folderidentity::within(storedStaging, previousStaging)) {
                // Only a folder the program marked as its own is ever
                // removed, and nothing a mount inside it shows.
                CWalkStop stop;
                if (CStagingFolder::remove(previousStaging, &stop))
                    info(QStringLiteral("Previous staging directory %1 deleted").arg(previousStaging));
                else if (stop.isSet())
                    error(QStringLiteral("Failed to remove previous staging directory %1: %2")
                              .arg(previousStaging, CStagingFolder::stopText(stop)));
                else
                    error(QStringLiteral("Failed to remove previous staging directory %1").arg(previousStaging));
            }
            // The service changes after the new mode is stored, and its code becomes the result of
            // the command. The two flags are not both raised in one run, because setMode()
            // measures each item against the same stored mode.
            if (registerService && m_registerExecutor)
                result = m_registerExecutor->execute();
            else if (deregisterService && m_deregisterExecutor)
                result = m_deregisterExecutor->execute();
        }
    }
    // The requestor moves only with a baseline that was really written.
    if (baselineWritten) {
        if (risInterface.setString(ZQTOOLS_NS, kRequestor, QStringLiteral("OS Administrator")) == 0) {
            OXU_LOG(LOG_INFO, QStringLiteral("Set operation requestor to OS Administrator"));
            // DirectDeploy is cleared only after the requestor was stored. Neither step changes
            // result, so a failure here does not undo or fail the new baseline.
            risInterface.setBool(ZQTOOLS_SETTINGS_NS, QStringLiteral("DirectDeploy"), false);
        } else {
            OXU_LOG(LOG_ERROR, QStringLiteral("Unable to set operation requestor to OS Administrator"));
        }
    }
    // Nothing written and a key failed: the command failed, as a list whose
    // only key was refused does.
    const bool written = settingsChanged || (rootChanged && !settingsFailed);
    // POLLINGINTERVALINMINUTES with 1 as the only item shows the case: its setter returns false,
    // no namespace is written, result is still 0 and becomes RC_COMMAND_NOT_ALLOWED. With a valid
    // SAVELOGS beside it, the result of the settings write stands.
    if (!written && result == 0 && storeFailed)
        result = RC_COMMAND_NOT_ALLOWED;
    // The backup follows what was written.
    if (result == 0 && m_backupExportExecutor) {
        // Runs after each result of 0, even when no member changed. The code returned by the
        // export is not looked at, and an exception is caught, so a missing backup does not fail
        // settings that are already stored.
        try {
            m_backupExportExecutor->execute();
        } catch (const std::exception& e) {
            // A member still refused cannot be backed up; the last backup stays.
            const QString why = QString::fromUtf8(e.what());
            OXU_LOG(LOG_ERROR, QStringLiteral("Settings backup not written: %1").arg(why));
            printUserMessage(QStringLiteral("Settings backup not written: %1").arg(why), true, true, MSG_WARNING, 0);
        }
    }
    return result;
}

// Tells which key of an imported file was refused, since the user did not type the list and could
// not match a bare message to a line. On the command line it returns at once. An empty why is
// replaced by a general reason that depends on the kind of key.
void CSetCommandExecutor::reportImportRefusal(const CHIntent& item, int code, QString why)
{
    if (!m_fromImport)
        return;
    QHash<QString, int> open, internal;
    CSetParameterRules::initSetCommandParamHash(open, internal);
    bool ok = false;
    // The name from the item is preferred. Without one the code is looked up among the open keys,
    // then among the internal ones, and if neither table has it the number stands in for the name.
    QString name = item.gs(QStringLiteral("parameter_name"), ok);
    if (name.isEmpty())
        name = open.key(code, internal.key(code, QString::number(code)));
    // A code found in both tables counts as open, so its refusal is shown to the user and does not
    // end in the log alone.
    const bool internalKey = internal.values().contains(code) && !open.values().contains(code);
    if (why.isEmpty()) {
        why = internalKey ? QStringLiteral("only the program's own settings restore sets it")
                          : QStringLiteral("not allowed in the current state");
    }
    const QString text = QStringLiteral("Configuration key %1 refused: %2").arg(name.toUpper(), why);
    // An internal key is refused without a word on the terminal, as SET
    // refuses it; the log still names it.
    if (internalKey) {
        OXU_LOG(LOG_WARN, text);
        return;
    }
    printUserMessage(text, true, true, MSG_ERROR, 0);
}
