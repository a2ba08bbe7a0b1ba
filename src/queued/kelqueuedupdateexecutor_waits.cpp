// CKELQueuedUpdateExecutor: waiting for an item that another party carries
// out, the outcome tests of a finished item and the reboot detection. Called
// by the queue walk's handlers.
#include "src/queued/kelqueuedupdateexecutor.h"

#include "common/src/constants.h"
#include "common/src/global.h"
#include "common/src/hostsettings.h"
#include "common/src/logger.h"
#include "intent/hintent.h"
#include "src/namespaces/risinterface.h"
#include "src/queued/install.h"
#include "src/queued/kelqueuedupdateexecutor_p.h"
#include "src/queued/kelupdatetask.h"
#include "common/src/stopquery.h"

#include <QElapsedTimer>

using namespace queuedwalk;

// Polls a queue item until it has ended and folds its outcome into the walk's two running flags,
// m_failed and m_rebootRequired. waitForTaskQueueCompletion does the polling and hands the
// finished record to the two outcome tests, where a failure outweighs a reboot.
// requiredRebootDetected stands apart from the wait: it compares a completion time with the host's
// last boot, so the walk's ending does not ask for a reboot that has already happened.
bool CKELQueuedUpdateExecutor::isComponentUpdateFailed(QSharedPointer<CHIntent> record)
{
    OXU_LOG(LOG_INFO, QStringLiteral("Task Queue Item Contents : [%1]").arg(CKELUpdateTask::loggableJson(*record)));
    // An item the processor ended Exception or Expired failed, whatever its message id says.
    bool ok = false;
    const int state = record->gi(QStringLiteral("state"), ok);
    if (ok && (state == TASK_STATE_EXCEPTION || state == TASK_STATE_EXPIRED))
        return true;
    // No end state has proved a failure by now, so a record without a result is not counted as
    // failed.
    if (!hasResult(record))
        return false;
    static const char* const kSuccess[] = {"Success",       "SuccessFeedback", "SystemResetRequired",
                                           "DeviceResetRequired", "AlreadyUpToDate", "ResetRequired",
                                           "FWFlashTPMOverrideEnabled"};
    const QString id = messageIdOf(record);
    // One of these words anywhere in the id is enough, in upper or lower case, so an id with a
    // prefix such as "Base.1.0.Success" passes. An id with none of them, an empty one included,
    // means failure.
    for (const char* s : kSuccess) {
        if (id.contains(QLatin1String(s), Qt::CaseInsensitive))
            return false;
    }
    return true;
}

// Narrower than the success list above: DeviceResetRequired and a plain ResetRequired count as
// success there but ask for no server reboot here.
bool CKELQueuedUpdateExecutor::isComponentUpdateRequiresReboot(QSharedPointer<CHIntent> record)
{
    OXU_LOG(LOG_INFO, QStringLiteral("Task Queue Item Contents : [%1]").arg(CKELUpdateTask::loggableJson(*record)));
    return hasResult(record) && messageIdOf(record).contains(QLatin1String("SystemResetRequired"), Qt::CaseInsensitive);
}

bool CKELQueuedUpdateExecutor::requiredRebootDetected(QDateTime lastUpdate)
{
    QDateTime boot;
    CGlobal::getLastBootTime(boot);
    if (lastUpdate.isNull() || !lastUpdate.isValid()) {
        OXU_LOG(LOG_INFO, QStringLiteral("Last compoent update time is not set, reboot is not yet performed"));
        return false;
    }
    // The boot must lie at least one full second after the update: for an update at 10:00:00, a
    // boot at 10:00:01 counts and one at 10:00:00 does not. An invalid boot time proves nothing
    // and gives false, which finishWalk takes as a reboot still to be done.
    if (boot.isValid() && lastUpdate.secsTo(boot) >= 1) {
        OXU_LOG(LOG_INFO, QStringLiteral("Requested reboot is already performed"));
        OXU_LOG(LOG_INFO, QStringLiteral("Last Component Update Time : %1").arg(lastUpdate.toString(QStringLiteral("yyyyMMddhhmmss"))));
        OXU_LOG(LOG_INFO, QStringLiteral("Actual last boot time   : %1").arg(boot.toString(QStringLiteral("yyyyMMddhhmmss"))));
        return true;
    }
    return false;
}

// RC_OK says only that the item reached an end state; whether it failed is left in m_failed.
// RC_FAILURE stands for a stop, a timeout or an item that is gone, and leaves both flags as they
// were.
RetCode CKELQueuedUpdateExecutor::waitForTaskQueueCompletion(QString uri)
{
    const qint64 pause = CHostSettings::number(HostKey::QueuedWaitPollPause);
    const qint64 fullLimit = CHostSettings::number(HostKey::QueuedWaitLimit);
    QElapsedTimer timer;
    timer.start();
    qint64 limit = fullLimit;
    int polls = 1;
    int lastState = 0;
    bool goneSeen = false;
    RetCode lastRc = RC_OK;
    QString fileName;
    for (;;) {
        QSharedPointer<CHIntent> item;
        lastRc = m_task->getUpdateTaskQueueItem(uri, item);
        if (lastRc == RC_OK && item) {
            bool ok = false;
            lastState = item->gi(QStringLiteral("state"), ok);
            if (!ok)
                lastState = 0;
            fileName = text(item, "Filename");
            limit = fullLimit;
        } else if (static_cast<int>(lastRc) == 71 && !goneSeen) {
            // Code 71 is the answer reported below as 404. The first one replaces the limit with a
            // period counted from this moment, and goneSeen keeps later ones from moving that
            // limit on at each poll, which would let the wait run without end.
            goneSeen = true;
            limit = timer.elapsed() + CHostSettings::number(HostKey::QueuedWaitGoneLimit);
        }
        // A failed read keeps the state of the last good one, which was not an end state or the
        // loop would have returned then. So an end state here comes from this very poll, and item
        // is set.
        if (lastState == TASK_STATE_COMPLETE || lastState == TASK_STATE_EXPIRED || lastState == TASK_STATE_EXCEPTION) {
            printUserMessage(QStringLiteral("Component [%1] deployment completed").arg(fileName), true, true, MSG_ERROR,
                             0);
            // A failure from an earlier item is final and skips both tests. Otherwise a reboot
            // owed by an earlier item stays owed unless this one failed.
            if (!m_failed) {
                m_failed = isComponentUpdateFailed(item);
                if (m_failed)
                    m_rebootRequired = false;
                else if (!m_rebootRequired)
                    m_rebootRequired = isComponentUpdateRequiresReboot(item);
            }
            return RC_OK;
        }
        CGlobal::sleep(static_cast<int>(qMin<qint64>(pause, 0x7fffffff)));
        // A stop ends the wait; the walk then ends without deciding anything.
        if (CStopQuery::requested()) {
            OXU_LOG(LOG_INFO, QStringLiteral("The wait for %1 ends at a stop request").arg(uri));
            return RC_FAILURE;
        }
        ++polls;
        // The minutes are counted at two polls each, not measured: poll 20 reports 10 minutes.
        if (polls % 20 == 0)
            printUserMessage(QStringLiteral("Waited for the Kel task queue for %1 minutes").arg(polls / 2), true, true,
                             MSG_INFO, 0);
        // Tested after the pause, so the item is read at least once however small the limit, and
        // the wait can overrun it by about one pause and one read.
        if (timer.elapsed() > limit)
            break;
    }
    if (static_cast<int>(lastRc) == 71)
        printUserMessage(QStringLiteral("GET command for %1 failed with return code 404, Task queue URI might have "
                                        "deleted. Please retry the operation to update other pending task queue "
                                        "items.")
                             .arg(uri),
                         true, true, MSG_ERROR, 0);
    else
        printUserMessage(QStringLiteral("Component %1 not completed within one hour timeout period").arg(fileName),
                         true, true, MSG_ERROR, 0);
    return RC_FAILURE;
}
