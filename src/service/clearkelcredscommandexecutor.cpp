// CClearKELCredsCommandExecutor.
#include "src/service/clearkelcredscommandexecutor.h"

#include "common/src/constants.h"
#include "src/namespaces/risinterface.h"
#include "src/ris/risadapter.h"

// Has the adapter remove the stored Kel credentials and reports the outcome as a message and an
// exit code. The check of the deploy state stands apart in isCommandAllowed, which prints its own
// refusal.
CClearKELCredsCommandExecutor::CClearKELCredsCommandExecutor(bool autoMode, bool silent, CRISInterface& risInterface,
                                                             CRISAdapter& risAdapter)
    : CCommandExecutor(autoMode, silent, risInterface), m_risAdapter(risAdapter)
{
}

bool CClearKELCredsCommandExecutor::isCommandAllowed()
{
    // The text as read goes into the message; the decision takes its value.
    QString stateText;
    const RequestState state = risInterface.requestState(stateText);
    // Only these three states refuse; any other value of state falls through to true.
    if (isAnyOf(state, {RequestState::Staging, RequestState::Installing, RequestState::Activating})) {
        printUserMessage(
            QStringLiteral("Current deploy status is %1. Kel credentials cannot be cleared in this state")
                .arg(stateText),
            true, true, MSG_INFO, 0);
        return false;
    }
    return true;
}

int CClearKELCredsCommandExecutor::execute()
{
    // Only 0 counts as removed. Any other value becomes 1, so the adapter's own code does not
    // reach the caller.
    if (m_risAdapter.removeKelCredentials() == 0) {
        printUserMessage(QStringLiteral("Removed Kel credentials from database."), true, true, MSG_INFO, 0);
        return 0;
    }
    printUserMessage(QStringLiteral("Unable to remove Kel credentials from database."), true, true, MSG_INFO, 0);
    return 1;
}
