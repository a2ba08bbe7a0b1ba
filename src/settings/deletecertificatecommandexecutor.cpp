// CDeleteCertificateCommandExecutor: refused while a request is being worked on.
#include "src/settings/deletecertificatecommandexecutor.h"

#include "common/src/constants.h"
#include "common/src/global.h"
#include "src/namespaces/risinterface.h"
#include "src/ris/risadapter.h"

namespace {


}  // namespace

// Clears the stored Kel certificate details through the adapter, unless a request is being staged,
// installed or activated. execute asks isCommandAllowed itself before it touches the adapter, so a
// refused command changes nothing. The adapter is held by reference and must outlive the executor.
CDeleteCertificateCommandExecutor::CDeleteCertificateCommandExecutor(bool autoMode, bool silent,
                                                                     CRISInterface& risInterface,
                                                                     CRISAdapter& risAdapter)
    : CCommandExecutor(autoMode, silent, risInterface), m_risAdapter(risAdapter)
{
}

CDeleteCertificateCommandExecutor::~CDeleteCertificateCommandExecutor() = default;

// Prints the reason for a refusal itself, so execute only has to return the code.
bool CDeleteCertificateCommandExecutor::isCommandAllowed()
{
    // The text as read goes into the message; the decision takes its value.
    QString stateText;
    const RequestState state = risInterface.requestState(stateText);
    if (isAnyOf(state, {RequestState::Staging, RequestState::Installing, RequestState::Activating})) {
        printUserMessage(
            QStringLiteral("Current deploy status is %1. Kel certificates cannot be cleared in this state")
                .arg(stateText),
            true, true, MSG_INFO, 0);
        return false;
    }
    return true;
}

int CDeleteCertificateCommandExecutor::execute()
{
    // A refusal has its own return code, which keeps it apart from the 1 of a removal that was
    // tried and failed.
    if (!isCommandAllowed())
        return RC_COMMAND_NOT_ALLOWED;
    if (m_risAdapter.removeKelCertificate() == 0) {
        printUserMessage(QStringLiteral("Removed Kel certificate details from database."), true, true, MSG_INFO, 0);
        return 0;
    }
    printUserMessage(QStringLiteral("Unable to remove Kel certificate details from database."), true, true, MSG_INFO,
                     0);
    return 1;
}
