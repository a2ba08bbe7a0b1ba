// CErrorCommandExecutor: the failed state by the request state, or only the
// message name when the request is not the console's.
#include "src/cli/errorcommandexecutor.h"

#include "common/src/constants.h"
#include "common/src/textcompare.h"
#include "src/namespaces/risinterface.h"

// Ends a request with the failure code it was built with. execute reads the requestor and the
// request state, then takes one of two ways. A requestor outside the accepted set gets only a
// MessageID in the settings namespace. An accepted one gets a message for two particular codes,
// then the failed state that matches the state read.
CErrorCommandExecutor::CErrorCommandExecutor(bool autoMode, bool silent, CRISInterface& risInterface,
                                             CRISAdapter& risAdapter, RetCode code)
    : CCommandExecutor(autoMode, silent, risInterface), m_risAdapter(risAdapter), m_code(code)
{
}

int CErrorCommandExecutor::execute()
{
    if (!isCommandAllowed())
        return 0;
    const QString requestor = risInterface.getString(ZQTOOLS_NS, QStringLiteral("OperationRequestor"));
    const RequestState status = risInterface.requestState();
    // OS Administrator counts only together with this one code; with another code that requestor
    // gets the message name alone.
    const bool intoState = sameText(requestor, "ZQSkyloom") || sameText(requestor, "Kel Tessera") ||
                           (sameText(requestor, "OS Administrator") && m_code == RC_LEGACY_AND_KEL_QUEUED_UPDATES_REQUESTED);
    if (!intoState) {
        risInterface.setString(ZQTOOLS_SETTINGS_NS, QStringLiteral("MessageID"), convertRetCodeToMessageID(m_code));
        return 0;
    }
    if (m_code == RC_LEGACY_AND_KEL_QUEUED_UPDATES_REQUESTED)
        printUserMessage(QStringLiteral("Both legacy mode of update and Kel task update are requested at the same time"),
                         true, true, MSG_ERROR, 7);
    else if (m_code == RC_KEL_QUEUED_UPDATE_DISABLED)
        printUserMessage(
            QStringLiteral("There are components in the Kel task queue but enable Kel queue update flag is disabled"),
            true, true, MSG_INFO, 7);

    using S = RequestState;
    // Absent is just a starting value: a state outside the three pairs returns 0 below with
    // nothing written. Staged, for example, ends as InstallFailed because staging is already
    // behind it.
    S failed = S::Absent;
    if (isAnyOf(status, {S::Pending, S::Staging}))
        failed = S::StageFailed;
    else if (isAnyOf(status, {S::Staged, S::Installing}))
        failed = S::InstallFailed;
    else if (isAnyOf(status, {S::InstalledPendingReboot, S::Activating}))
        failed = S::ActivateFailed;
    else
        return 0;
    const int result = setStatusAndMessageID(failed, m_code, QList<RetCode>{m_code}, false, QStringList(),
                                             QList<QStringList>(), QString());
    printUserMessage(requestStateText(failed), true, true, MSG_ERROR, 0);
    return result;
}
