// CVersionCommandExecutor.
#include "src/service/versioncommandexecutor.h"

// Prints the program's version through printUserMessage. Both forms take the number from
// versionText(), so they cannot disagree; the long form adds a line saying what the program is.
CVersionCommandExecutor::CVersionCommandExecutor(bool autoMode, bool silent, CRISInterface& risInterface,
                                                 bool shortForm)
    : CCommandExecutor(autoMode, silent, risInterface), m_shortForm(shortForm)
{
}

QString CVersionCommandExecutor::versionText()
{
    return QStringLiteral("2.5.0.0 \"83\"");
}

int CVersionCommandExecutor::execute()
{
    if (!isCommandAllowed())
        return 0;
    if (m_shortForm) {
        printUserMessage(versionText(), true, true, MSG_INFO, 0);
    } else {
        printUserMessage(QStringLiteral("Oxuline: on-server firmware, driver and software update agent"), true, true,
                         MSG_INFO, 0);
        printUserMessage(QStringLiteral("%1 version %2").arg(QStringLiteral("Oxuline"), versionText()), true, true,
                         MSG_INFO, 0);
    }
    return 0;
}
