// CImportKeysCommandExecutor: the folder from the parameters (the last
// non-empty value), the state test and the import through the security utility.
#include "src/verify/importkeyscommandexecutor.h"

#include "common/src/constants.h"
#include "intent/hintent.h"
#include "src/namespaces/risinterface.h"
#include "src/verify/securityutilitylinux.h"

// Runs one key import: the parameters are searched for a folder, the request state is tested, and
// the security utility does the import. execute calls isCommandAllowed itself, and that call is
// what fills m_keyFolder, so the folder must not be used before it has run.
CImportKeysCommandExecutor::CImportKeysCommandExecutor(bool autoMode, bool silent, CRISInterface& risInterface,
                                                       QSharedPointer<CSecurityUtilityLinux> securityUtility,
                                                       QList<QSharedPointer<CHIntent> > parameters)
    : CCommandExecutor(autoMode, silent, risInterface),
      m_parameters(parameters),
      m_securityUtility(securityUtility)
{
}

bool CImportKeysCommandExecutor::isCommandAllowed()
{
    bool wellFormed = false;
    for (const auto& parameter : m_parameters) {
        bool ok = false;
        const QString value = parameter ? parameter->gs(QStringLiteral("parameter_value"), ok) : QString();
        // Empty values are passed over and a later one replaces an earlier one: "/a", "", "/b"
        // leaves "/b".
        if (!value.isEmpty()) {
            m_keyFolder = value;
            wellFormed = true;
        }
    }
    if (risInterface.requestState() == RequestState::Installing) {
        printUserMessage(QStringLiteral("The Import of public keys has failed since the status is Installing."), true,
                         true, MSG_INFO, 0);
        return false;
    }
    // A null security utility is refused here, which is why execute can use the pointer without a
    // test of its own.
    return wellFormed && m_securityUtility;
}

int CImportKeysCommandExecutor::execute()
{
    // In the "Installing" state the user sees two messages, the one printed by the test and this
    // general one.
    if (!isCommandAllowed()) {
        printUserMessage(QStringLiteral("The Import of public keys has failed. The command was not structured correctly."),
                         true, true, MSG_INFO, 0);
        return 1;
    }
    const int result = m_securityUtility->importPublicKeys(m_keyFolder, true);
    printUserMessage(result == 0 ? QStringLiteral("The Import of the public keys has been successfully done.")
                                 : QStringLiteral("The Import of public keys has failed. Check Logs for more details."),
                     true, true, MSG_INFO, 0);
    return result;
}
