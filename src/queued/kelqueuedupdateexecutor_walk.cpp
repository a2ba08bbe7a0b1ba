// CKELQueuedUpdateExecutor: the queue walk itself. It prepares the staging
// folder, reads the items in the queue's order, hands each to its handler
// (_items.cpp), puts every item result on the processor through one writer
// (settle) and decides the walk's ending in one place (finishWalk).
#include "src/queued/kelqueuedupdateexecutor.h"

#include "common/src/constants.h"
#include "common/src/global.h"
#include "common/src/logger.h"
#include "common/src/queuewalklock.h"
#include "common/src/stagingfolder.h"
#include "intent/hintent.h"
#include "src/engine/enginechecks.h"
#include "src/namespaces/risinterface.h"
#include "src/namespaces/stagingaccess.h"
#include "src/queued/installerrun.h"
#include "src/queued/kelqueuedupdateexecutor_p.h"
#include "src/queued/kelupdatetask.h"
#include "src/queued/walkrecords.h"
#include "common/src/stopquery.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>

#include <optional>

using namespace queuedwalk;

void CKELQueuedUpdateExecutor::clearPatch()
{
    m_patch = QSharedPointer<CHIntent>(new CHIntent());
}

void CKELQueuedUpdateExecutor::setPatchState(eTaskState state)
{
    m_patch->amm(QStringLiteral("State"), CKELUpdateTask::getStringFromTaskState(state));
}

void CKELQueuedUpdateExecutor::setPatch(eTaskState state, const QString& messageId, const QString& resultLog)
{
    setPatchState(state);
    m_patch->amm(QStringLiteral("ResultLog"), resultLog);
    QSharedPointer<CHIntent> result(new CHIntent());
    result->amm(QStringLiteral("MessageId"), messageId);
    m_patch->amm(QStringLiteral("Result"), result, false);
}

void CKELQueuedUpdateExecutor::fail()
{
    m_failed = true;
    m_rebootRequired = false;
}

void CKELQueuedUpdateExecutor::logCumulative()
{
    OXU_LOG(LOG_INFO, QStringLiteral("Cumulative Reboot  : %1").arg(QLatin1String(flag(m_rebootRequired))));
    OXU_LOG(LOG_INFO, QStringLiteral("Cumulative Failure : %1").arg(QLatin1String(flag(m_failed))));
}

QString CKELQueuedUpdateExecutor::stagingPath(const QString& fileName) const
{
    return QDir(m_stagingDir).absoluteFilePath(fileName);
}

bool CKELQueuedUpdateExecutor::sleepSeconds(const QString& seconds)
{
    bool ok = false;
    // 64-bit milliseconds: a large wait cannot overflow.
    qint64 total = seconds.trimmed().toLongLong(&ok) * 1000;
    if (!ok || total < 0)
        total = 0;
    QElapsedTimer timer;
    timer.start();
    // Short slices on the clock: a stop ends the wait at once, another signal
    // only shortens one slice.
    for (qint64 left = total; left > 0; left = total - timer.elapsed()) {
        if (CStopQuery::requested())
            return false;
        CGlobal::sleep(static_cast<int>(qMin<qint64>(left, 1000)));
    }
    return !CStopQuery::requested();
}

int CKELQueuedUpdateExecutor::execute()
{
    // Held for the whole walk: another walk would settle this one's
    // installer, clear its staging folder and take its items for cut off.
    CQueueWalkLock queue;
    QString why;
    switch (queue.take(why)) {
    case CQueueWalkLock::Result::Taken:
        break;
    case CQueueWalkLock::Result::HeldByAnother:
        if (autoMode) {
            // As for a running on-demand instance: the next pass tries again.
            OXU_LOG(LOG_INFO, QStringLiteral("Another run of the program works through the Kel queue; this pass "
                                             "leaves it to that run"));
            return RC_OK;
        }
        CGlobal::printOnConsole(ANOTHER_ONDEMAND_INSTANCE_TEXT, true);
        OXU_LOG(LOG_INFO, ANOTHER_ONDEMAND_INSTANCE_TEXT);
        return RC_FAILURE;
    case CQueueWalkLock::Result::Failed: {
        // Also said on the console: without a work folder there is no log.
        const QString text = QStringLiteral("The Kel queue cannot be locked for the walk: %1").arg(why);
        if (!autoMode)
            CGlobal::printOnConsole(text, true);
        OXU_LOG(LOG_ERROR, text);
        return RC_FAILURE;
    }
    }
    if (!isCommandAllowed()) {
        if (isOurEngineRunning(risInterface))
            return setAdditionalMessageID({RC_PUX_RUNNING_INSTANCE_FOUND}) == 0 ? RC_PUX_RUNNING_INSTANCE_FOUND
                                                                                 : RC_FAILURE;
        return RC_COMMAND_NOT_ALLOWED;
    }
    return walkQueue();
}

RetCode CKELQueuedUpdateExecutor::prepareStagingFolder(int mode)
{
    // Made or adopted below by the staging-folder rules; every install checks it again.
    m_stagingDir = stagingaccess::valueToPrepare(risInterface);
    if (mode != UPDATE_MODE_QUEUED_PENDING && mode != UPDATE_MODE_QUEUED_IN_PROGRESS)
        return RC_OK;
    bool workFolder = false;
    if (m_stagingDir.contains(QLatin1String("Windows\\System32\\config\\systemprofile\\AppData\\Local\\oxu"))) {
        OXU_LOG(LOG_INFO, QStringLiteral("Current Staging directory is %1, installation might fail for some "
                                         "components.")
                              .arg(m_stagingDir));
        CGlobal::getTempDir(m_stagingDir);
        workFolder = true;
        OXU_LOG(LOG_INFO, QStringLiteral("Changing the Staging directory to %1.").arg(m_stagingDir));
    }
    const bool existed = QFileInfo::exists(m_stagingDir);
    // The work folder is the program's own already; any other folder is made
    // or adopted by the one set of staging-folder rules, or refused.
    if (!workFolder) {
        const CStagingFolder::Outcome outcome = CStagingFolder::prepare(m_stagingDir);
        if (outcome != CStagingFolder::Outcome::Ready) {
            OXU_LOG(LOG_ERROR, QStringLiteral("Staging directory %1 cannot be used: %2")
                                   .arg(m_stagingDir, CStagingFolder::outcomeText(outcome)));
            OXU_LOG(LOG_INFO, QStringLiteral("Clearing Staging directory failed"));
            return RC_FAILURE;
        }
    }
    if (existed && m_clearStaging) {
        const int rc = m_clearStaging->execute();
        if (rc != 0) {
            OXU_LOG(LOG_INFO, QStringLiteral("Clearing Staging directory failed"));
            return static_cast<RetCode>(rc);
        }
    }
    return RC_OK;
}

RetCode CKELQueuedUpdateExecutor::walkQueue()
{
    // Nothing is cleared or installed beside an installer an earlier run left running.
    if (CInstallerRun::settleEarlier() == CInstallerRun::Settled::Interrupted)
        return RC_FAILURE;
    const RetCode prepared = prepareStagingFolder(risInterface.getUpdateMode());
    if (prepared != RC_OK)
        return prepared;

    const QList<QSharedPointer<CHIntent> > members = risInterface.getHIntentList(KEL_TASK_QUEUE, MEMBERS_TAG);
    if (members.isEmpty())
        return RC_OK;
    OXU_LOG(LOG_INFO, QStringLiteral("Number of entries in the task queue is %1").arg(members.size()));

    Walk walk;
    Next ending = Next::End;
    for (const QSharedPointer<CHIntent>& member : members) {
        // A stop ends the walk between items, never inside one.
        if (CStopQuery::requested()) {
            ending = Next::Stopped;
            break;
        }
        const Item item = readItem(member);
        // A read that a stop cut short says nothing of the item: not acted on.
        if (CStopQuery::requested()) {
            ending = Next::Stopped;
            break;
        }
        const Next next = handleItem(item, walk);
        if (next == Next::ContinueQuiet)
            continue;
        if (next != Next::Continue) {
            ending = next;
            break;
        }
        logCumulative();
    }
    return finishWalk(walk, ending);
}

CKELQueuedUpdateExecutor::Item CKELQueuedUpdateExecutor::readItem(const QSharedPointer<CHIntent>& member)
{
    Item item;
    item.uri = text(member, "@odata.id");
    item.readRc = m_task->getUpdateTaskQueueItem(item.uri, item.record);
    if (!item.record)
        item.record = QSharedPointer<CHIntent>(new CHIntent());
    if (item.readRc != RC_OK)
        OXU_LOG(LOG_ERROR,
                QStringLiteral("Querying %1 Failed with %2").arg(item.uri).arg(static_cast<int>(item.readRc)));
    OXU_LOG(LOG_INFO, QStringLiteral("Querying %1").arg(item.uri));
    OXU_LOG(LOG_DEBUG, QStringLiteral("Content : %1").arg(CKELUpdateTask::loggableJson(*item.record)));

    item.mine = updatableByAgent(item.record);
    bool ok = false;
    const int state = item.record->gi(QStringLiteral("state"), ok);
    item.state = ok ? state : -1;
    const long long minutes = item.record->gll(QStringLiteral("executiontimeoutminutes"), ok);
    item.timeoutMs = static_cast<int>(ok && minutes >= 1 ? qMin<qint64>(minutes * 60000LL, 0x7fffffff) : 3600000);
    OXU_LOG(LOG_INFO, QStringLiteral("Component Execution Timeout is %1 seconds.").arg(item.timeoutMs / 1000));
    item.fileName = text(item.record, "Filename");
    item.commandWord = text(item.record, "command");
    item.cmd = getCommandEnumFromString(item.commandWord);
    return item;
}

CKELQueuedUpdateExecutor::Next CKELQueuedUpdateExecutor::handleItem(const Item& item, Walk& walk)
{
    // Read and in an end state: Complete, Expired, Exception, or a word
    // outside the table ("Canceled").
    const bool ended = item.readRc == RC_OK && item.state != TASK_STATE_PENDING &&
                       item.state != TASK_STATE_INPROGRESS && item.state >= 0;
    if (ended)
        forgetResetOfEndedItem(item);
    switch (item.state) {
    case TASK_STATE_PENDING:
        return item.mine ? onPendingMine(item, walk) : onPendingOther(item, walk);
    case TASK_STATE_INPROGRESS:
        return item.mine ? onInProgressMine(item, walk) : waitForOther(item, walk);
    case TASK_STATE_COMPLETE:
        return onComplete(item, walk);
    case TASK_STATE_EXPIRED:
    case TASK_STATE_EXCEPTION:
        fail();
        OXU_LOG(LOG_INFO, QStringLiteral("Component state is %1 : further processing of the Kel queue is skipped")
                              .arg(CKELUpdateTask::getStringFromTaskState(static_cast<eTaskState>(item.state))));
        return Next::End;
    default:
        return onUnknownState(item, walk);
    }
}

CKELQueuedUpdateExecutor::Next CKELQueuedUpdateExecutor::settle(const Item& item, const ItemOutcome& outcome)
{
    // Before anything can end the walk: a failed item never lets a reset through.
    if (outcome.failed)
        fail();
    if (!outcome.write)
        return outcome.next;
    // The result of an item whose work is done: kept until the processor
    // holds it, so the next walk writes it rather than taking the item for
    // cut off; its write is retried as usual even after a stop.
    const bool finished = outcome.pendingAgentItem && text(m_patch, "State") !=
                                                          CKELUpdateTask::getStringFromTaskState(TASK_STATE_INPROGRESS);
    if (finished)
        walkrecords::keepOutcome(item.uri, *m_patch);
    RetCode rc = RC_FAILURE;
    {
        std::optional<CStopQuery::RetriesThroughStop> throughStop;
        if (finished)
            throughStop.emplace();
        rc = m_task->updateUpdateTaskQUeueItem(item.uri, m_patch);
    }
    if (rc == RC_OK) {
        if (finished)
            walkrecords::forgetOutcome();
        return outcome.next;
    }
    OXU_LOG(LOG_ERROR, QStringLiteral("Updating task queue item failed with return code %1").arg(static_cast<int>(rc)));
    if (!outcome.pendingAgentItem)
        return outcome.next;
    // The kept result is the next walk's to write: this one decides nothing more.
    if (finished && CStopQuery::requested())
        return Next::Stopped;
    OXU_LOG(LOG_INFO, QStringLiteral("Task URI : %1").arg(item.uri));
    OXU_LOG(LOG_INFO, QStringLiteral("Pay Load : %1").arg(CKELUpdateTask::loggableJson(*m_patch)));
    // The processor does not hold this item's state: nothing after it may
    // build on it, a reset least of all.
    fail();
    return Next::End;
}

RetCode CKELQueuedUpdateExecutor::finishWalk(Walk& walk, Next ending)
{
    if (ending == Next::Stopped) {
        // Neither a final message id nor a reset: the next run goes on from here.
        OXU_LOG(LOG_INFO, QStringLiteral("The queue walk ends at a stop request"));
        return walk.result;
    }
    risInterface.syncFromRIS(true, true, true, true);
    risInterface.syncOStoZQTools(true);

    bool reset = false;
    if (ending == Next::EndUefi) {
        m_finalStatus = RC_KEL_QUEUED_UPDATE_REBOOT_REQUIRED;
        m_failed = false;
        m_rebootRequired = true;
        reset = true;
        if (m_rebootAllowed)
            printUserMessage(QStringLiteral("There is a Component exists in the Kel Repository which will be deployed "
                                            "by UEFI after a reboot."),
                             true, true, MSG_INFO, 0);
    } else if (m_failed) {
        m_finalStatus = RC_KEL_QUEUED_UPDATE_COMPLETED;
        m_rebootRequired = false;
    } else if (walk.resetOwed) {
        // A reset item asked for the reset in this walk and it is still owed:
        // its own outcome (84) stands and it is not asked for twice.
        m_finalStatus = RC_KEL_QUEUED_UPDATE_REBOOT_REQUIRED;
        m_rebootRequired = true;
    } else if (m_rebootRequired) {
        reset = !requiredRebootDetected(walk.latestCompletion);
        m_finalStatus = reset ? RC_KEL_QUEUED_UPDATE_REBOOT_REQUIRED : RC_KEL_QUEUED_UPDATE_COMPLETED;
        m_rebootRequired = reset;
    } else {
        QString action;
        if (risInterface.hasMember(ZQTOOLS_SETTINGS_NS, QStringLiteral("RebootOptions")))
            action = text(risInterface.getHIntent(ZQTOOLS_SETTINGS_NS, QStringLiteral("RebootOptions")), "Action");
        if (sameText(risInterface.getString(ZQTOOLS_NS, QStringLiteral("OperationRequestor")), "OS Administrator") &&
            action == QLatin1String("Always") && !requiredRebootDetected(walk.latestCompletion)) {
            m_finalStatus = RC_KEL_QUEUED_UPDATE_REBOOT_REQUIRED;
            m_rebootRequired = true;
            reset = true;
        } else {
            m_finalStatus = RC_KEL_QUEUED_UPDATE_COMPLETED;
        }
    }
    if (reset)
        resetServer();
    risInterface.setString(ZQTOOLS_SETTINGS_NS, QStringLiteral("MessageID"),
                           convertRetCodeToMessageID(m_finalStatus));
    return walk.result;
}
