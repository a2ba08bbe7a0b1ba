// CCommandExecutor: the status report in "Settings" ("MessageID" before
// "RequestStatus"), the ten additional-message records and granular progress,
// each mirrored into the console's install state while the console asks.
#include "src/executor/commandexecutor.h"

#include "common/src/constants.h"
#include "common/src/global.h"
#include "common/src/logger.h"
#include "common/src/textcompare.h"
#include "intent/hintent.h"
#include "src/namespaces/risinterface.h"

namespace {

// InstallFailed, InstalledPendingReboot and ActivateFailed are checked whatever the caller asks.
// skipDependencyCheck matters for Activated alone, and other states are not checked.
bool needsDependencyCheck(RequestState state, bool skipDependencyCheck)
{
    if (isAnyOf(state, {RequestState::InstallFailed, RequestState::InstalledPendingReboot, RequestState::ActivateFailed}))
        return true;
    return !skipDependencyCheck && state == RequestState::Activated;
}

}  // namespace

void CCommandExecutor::setGranularMessage(RetCode code, QString args, bool splitArgs)
{
    OXU_LOG(LOG_INFO, QStringLiteral("Clearing previous Additional Message ID's from OXU Settings \n"));
    // Clearing has to come before the write below, or it would take away the new message as well.
    risInterface.clearAdditionalMessageIDNS(false);
    QString id;
    CGlobal::getRedfishMessageID(code, id);
    const int result = risInterface.SetAdditionalMessageID(id, args, splitArgs);
    if (CGlobal::gp_logger) {
        CGlobal::gp_logger->postLog(CGlobal::g_gLogFilepath, CLogger::LOG_INFO, QByteArray(__FILE__), __LINE__,
                                    QStringLiteral("Granular status update  is : %1").arg(id), 7, 3);
        if (!args.isEmpty())
            CGlobal::gp_logger->postLog(CGlobal::g_gLogFilepath, CLogger::LOG_INFO, QByteArray(__FILE__), __LINE__,
                                        QStringLiteral("Granular status Args are : %1").arg(args), 7, 3);
    }
    // A failure is only logged; the caller is not told, so granular progress cannot stop a
    // command.
    if (result != 0)
        OXU_LOG(LOG_INFO, QStringLiteral("Unable to set granular message \n"));
}

// Clears the old additional messages, writes the message, the state, the new additional messages
// and the mode marker, then mirrors the report to the console. The result is code itself when it
// has no name or one of the first two writes fails; otherwise it is what syncToConsole returns,
// not code.
int CCommandExecutor::setStatusAndMessageID(RequestState state, RetCode code, QList<RetCode> extraCodes,
                                            bool skipDependencyCheck, QStringList, QList<QStringList> extraArgs,
                                            QString engineMessageId)
{
    const QString name = convertRetCodeToMessageID(code);
    OXU_LOG(LOG_INFO, QStringLiteral("retCode=%1").arg(static_cast<int>(code)));
    OXU_LOG(LOG_INFO, QStringLiteral("messageID=%1").arg(name));
    OXU_LOG(LOG_INFO, QStringLiteral("AdditionalMessageID count=%1").arg(extraCodes.size()));
    risInterface.clearAdditionalMessageIDNS(true);
    // By now the additional messages have been cleared, while "MessageID" and "RequestStatus" keep
    // their old values.
    if (name.isEmpty())
        return code;

    // A state without a word (re-reporting one read as Unknown) leaves the stored text as it stands.
    const QString word = requestStateText(state);
    RetCode written = risInterface.setString(ZQTOOLS_SETTINGS_NS, QStringLiteral("MessageID"), name);
    // The state is written only after its message, so a failed "MessageID" write leaves
    // "RequestStatus" as it was.
    if (written == 0 && !word.isEmpty())
        written = risInterface.setRequestState(state);
    if (written != 0) {
        OXU_LOG(LOG_INFO, QStringLiteral("Failed to set state & message\n"));
        return code;
    }
    if (CGlobal::gp_logger) {
        CGlobal::gp_logger->postLog(CGlobal::g_gLogFilepath, CLogger::LOG_INFO, QByteArray(__FILE__), __LINE__,
                                    QStringLiteral("State successfully set to %1").arg(word), 7, 3);
        CGlobal::gp_logger->postLog(CGlobal::g_gLogFilepath, CLogger::LOG_INFO, QByteArray(__FILE__), __LINE__,
                                    QStringLiteral("MessageID successfully set to %1").arg(name), 7, 3);
    }

    // The state test comes first, so the inventory is read only for states that need it.
    if (needsDependencyCheck(state, skipDependencyCheck) &&
        risInterface.getBool(ZQTOOLS_SYSTEM_INVENTORY_NS, QStringLiteral("HasFailedDependencies"))) {
        QStringList names;
        const auto components =
            risInterface.getHIntentList(ZQTOOLS_SYSTEM_INVENTORY_NS, QStringLiteral("FailedDependencyComponents"));
        for (const auto& component : components) {
            bool ok = false;
            // A null entry leaves ok false and is skipped.
            const QString file = component ? component->gs(QStringLiteral("ComponentFileName"), ok) : QString();
            if (ok)
                names.append(file);
        }
        // Added even when no component gave a file name.
        extraCodes.append(RC_FAILED_DEPENDENCY_COMPONENT);
        // The arguments must sit at the code's own position.
        if (!extraArgs.isEmpty() || !names.isEmpty()) {
            // With two codes from the caller, no arguments, and files A and B, extraCodes now has
            // three entries. Two empty lists are added here, then the single argument "A,B" lands
            // at index 2, where getAdditionalMessageIdsPtr pairs it with the dependency code.
            while (extraArgs.size() < extraCodes.size() - 1)
                extraArgs.append(QStringList());
            extraArgs.append(names.isEmpty() ? QStringList() : QStringList{names.join(QLatin1Char(','))});
        }
    }

    // With neither codes nor an engine id no list is written after the clearing above. A failure
    // here is only logged and the report goes on.
    if (!extraCodes.isEmpty() || !engineMessageId.isEmpty()) {
        const RetCode listed = risInterface.setHIntentList(
            ZQTOOLS_SETTINGS_NS, QStringLiteral("AdditionalMessageIDs"),
            getAdditionalMessageIdsPtr(extraCodes, extraArgs, engineMessageId));
        OXU_LOG(LOG_INFO, QStringLiteral("RetCode for messageArgs for additional message id is %1")
                              .arg(convertRetCodeToMessageID(listed)));
    }

    // Installing with autoMode set, for example, stores the text of RC_DEPLOYED_IN_AUTO_MODE.
    // States other than the three below leave the stored mode alone, so a later failure report
    // does not overwrite how the work was started.
    RetCode marker = RC_SUCCESS;
    bool markMode = true;
    if (state == RequestState::Staging)
        marker = autoMode ? RC_STAGED_IN_AUTO_MODE : RC_STAGED_IN_ON_DEMAND_MODE;
    else if (state == RequestState::Installing || state == RequestState::Activated)
        marker = autoMode ? RC_DEPLOYED_IN_AUTO_MODE : RC_DEPLOYED_IN_ON_DEMAND_MODE;
    else
        markMode = false;
    if (markMode)
        risInterface.setString(ZQTOOLS_SETTINGS_NS, QStringLiteral("InstallOrStageOccurredViaMode"),
                               convertRetCodeToMessageID(marker));

    // Comes last so that the mirrored report includes the additional messages and the mode.
    return syncToConsole();
}

// The result goes back to the caller unchanged. Only a changed request is put to the user; other
// failures go to the log alone.
int CCommandExecutor::syncToConsole()
{
    const int synced = risInterface.syncZQToolstoOS(false, false);
    if (synced == RC_STATE_CHANGED_IN_SERVER_SETTINGS)
        printUserMessage(QStringLiteral("Operation request was changed unexpectedly while processing previous request"),
                         true, true, MSG_ERROR, 0);
    else if (synced != 0)
        OXU_LOG(LOG_ERROR, QStringLiteral("Failed to sync data from OXU namespace to YK namespace\n"));
    return synced;
}

// Returns 1 for an empty list, with nothing written, and for a failed write; otherwise the result
// of the sync. "MessageID" and "RequestStatus" are not touched.
int CCommandExecutor::setAdditionalMessageID(QList<RetCode> codes)
{
    if (codes.isEmpty())
        return 1;
    const RetCode listed = risInterface.setHIntentList(ZQTOOLS_SETTINGS_NS, QStringLiteral("AdditionalMessageIDs"),
                                                       getAdditionalMessageIdsPtr(codes, QList<QStringList>(), QString()));
    if (listed != 0) {
        OXU_LOG(LOG_INFO, QStringLiteral("Failed to set additional message\n"));
        return 1;
    }
    return syncToConsole();
}
