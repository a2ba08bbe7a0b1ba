// CErrorCommandExecutor: the failed state by the request state, or only the
// message name when the request is not the console's.
#include "src/cli/errorcommandexecutor.h"

#include "common/src/constants.h"
#include "src/namespaces/risinterface.h"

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
    const QString status = risInterface.getString(ZQTOOLS_SETTINGS_NS, QStringLiteral("RequestStatus"));
    auto is = [](const QString& text, const char* word) {
        return text.compare(QLatin1String(word), Qt::CaseInsensitive) == 0;
    };
    const bool intoState = is(requestor, "ZQSkyloom") || is(requestor, "Kel Tessera") ||
                           (is(requestor, "OS Administrator") && m_code == RC_LEGACY_AND_KEL_QUEUED_UPDATES_REQUESTED);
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

    QString failed;
    if (is(status, "Pending") || is(status, "Staging"))
        failed = QStringLiteral("StageFailed");
    else if (is(status, "Staged") || is(status, "Installing"))
        failed = QStringLiteral("InstallFailed");
    else if (is(status, "InstalledPendingReboot") || is(status, "Activating"))
        failed = QStringLiteral("ActivateFailed");
    else
        return 0;
    const int result = setStatusAndMessageID(failed, m_code, QList<RetCode>{m_code}, false, QStringList(),
                                             QList<QStringList>(), QString());
    printUserMessage(failed, true, true, MSG_ERROR, 0);
    return result;
}
