// CStageCommandExecutor: the stage's request-status report, with the
// schedule rule (a waiting schedule turns the state into "Scheduled") and the
// failed-dependency message.
#include "src/update/stagecommandexecutor.h"

#include "common/src/logger.h"
#include "intent/hintent.h"
#include "src/namespaces/risinterface.h"

// Settles the final state and its detail codes, has setStatusAndMessageID store them and then
// prints the message. The schedule rule runs first, so a failed stage that it turns into
// "Scheduled" carries no failed-dependency detail. The caller gets the write's result if that is
// not 0, otherwise its own code.
int CStageCommandExecutor::updateRequestStatus(RequestState state, QString message, RetCode code,
                                               bool skipDependencyCheck, RetCode additionalCode,
                                               QStringList additionalArgs, QString engineMessageId)
{
    QList<RetCode> extraCodes;
    QList<QStringList> extraArgs;
    if (risInterface.isScheduleRequest() && state != RequestState::Activated) {
        if (risInterface.getScheduleStatus().compare(QLatin1String("Waiting"), Qt::CaseInsensitive) == 0) {
            if (risInterface.getScheduleOption().compare(QLatin1String("StageImmediatelyAndRetryAtDeployTime"),
                                                         Qt::CaseInsensitive) == 0
                && state == RequestState::StageFailed) {
                // Must be decided before the state is overwritten below, as the test needs the
                // original StageFailed.
                extraCodes.append(RC_RETRY_STAGE_AT_SCHEDULE_TIME);
                // Codes and argument lists stay paired.
                if (additionalCode != RC_NO_DETAIL)
                    extraArgs.append(QStringList());
            }
            state = RequestState::Scheduled;
        }
    }
    if (hasFailedDependencies && state == RequestState::StageFailed) {
        QStringList names;
        for (const QSharedPointer<CHIntent>& record : failedDependencyComponents) {
            bool ok = false;
            // A null record still adds an empty name, so "a", null, "b" is reported as the single
            // argument "a,,b".
            names.append(record ? record->gs(QStringLiteral("ComponentFileName"), ok) : QString());
        }
        extraCodes.append(RC_FAILED_DEPENDENCY_COMPONENT);
        extraArgs.append(QStringList{names.join(QLatin1Char(','))});
    }
    // After the retry code the lists read {retry, additional} and {empty, additionalArgs}, so each
    // index matches.
    if (additionalCode != RC_NO_DETAIL) {
        extraCodes.append(additionalCode);
        extraArgs.append(additionalArgs);
    }
    const int written = setStatusAndMessageID(state, code, extraCodes, skipDependencyCheck, QStringList(), extraArgs,
                                              engineMessageId);
    // A status that could not be stored is not announced to the user either.
    if (written != 0)
        return written;
    printUserMessage(message, true, true, MSG_INFO, 0);
    return code;
}
