// CIsSelfUpdateCommandExecutor.
#include "src/service/isselfupdatecommandexecutor.h"

#include "common/src/constants.h"
#include "src/namespaces/risinterface.h"

// Reads one flag of the root namespace and prints it as a word for the caller to pick up; the exit
// code does not distinguish yes from no.
CIsSelfUpdateCommandExecutor::CIsSelfUpdateCommandExecutor(bool autoMode, bool silent, CRISInterface& risInterface)
    : CCommandExecutor(autoMode, silent, risInterface)
{
}

int CIsSelfUpdateCommandExecutor::execute()
{
    if (!isCommandAllowed())
        return 1;
    const bool selfUpdate = risInterface.getBool(ZQTOOLS_NS, QStringLiteral("IsSelfUpdate"));
    printUserMessage(selfUpdate ? QStringLiteral("yes") : QStringLiteral("no"), true, true, MSG_INFO, 0);
    return 1;
}
