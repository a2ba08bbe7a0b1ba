// CDeleteCertificateCommandExecutor: refused while a request is being worked on.
#include "src/settings/deletecertificatecommandexecutor.h"

#include "common/src/constants.h"
#include "common/src/global.h"
#include "common/src/textcompare.h"
#include "src/namespaces/risinterface.h"
#include "src/ris/risadapter.h"

namespace {


}  // namespace

CDeleteCertificateCommandExecutor::CDeleteCertificateCommandExecutor(bool autoMode, bool silent,
                                                                     CRISInterface& risInterface,
                                                                     CRISAdapter& risAdapter)
    : CCommandExecutor(autoMode, silent, risInterface), m_risAdapter(risAdapter)
{
}

CDeleteCertificateCommandExecutor::~CDeleteCertificateCommandExecutor() = default;

bool CDeleteCertificateCommandExecutor::isCommandAllowed()
{
    const QString state = risInterface.getString(ZQTOOLS_SETTINGS_NS, QStringLiteral("RequestStatus"));
    if (sameTextAny(state, {"Staging", "Installing", "Activating"})) {
        printUserMessage(
            QStringLiteral("Current deploy status is %1. Kel certificates cannot be cleared in this state")
                .arg(state),
            true, true, MSG_INFO, 0);
        return false;
    }
    return true;
}

int CDeleteCertificateCommandExecutor::execute()
{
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
