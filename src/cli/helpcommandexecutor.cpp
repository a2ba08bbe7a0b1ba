// CHelpCommandExecutor: the help file is read afresh on each run, from the
// executable's folder so the working directory does not matter.
#include "src/cli/helpcommandexecutor.h"

#include "common/src/constants.h"
#include "common/src/global.h"

#include <QCoreApplication>

CHelpCommandExecutor::CHelpCommandExecutor(bool autoMode, bool silent, CRISInterface& risInterface)
    : CCommandExecutor(autoMode, silent, risInterface)
{
}

int CHelpCommandExecutor::execute()
{
    if (!isCommandAllowed())
        return 0;
    const QString path = QCoreApplication::applicationDirPath() + QLatin1Char('/') + HELP_FILE_NAME;
    QString text;
    if (!CGlobal::readFromFile(text, path)) {
        printUserMessage(QStringLiteral("Failed to read the %1 content").arg(HELP_FILE_NAME), true, true, MSG_INFO, 0);
        return 1;
    }
    printUserMessage(text, false, true, MSG_CONSOLE_ONLY, 0);
    return 0;
}
