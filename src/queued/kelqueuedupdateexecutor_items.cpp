// CKELQueuedUpdateExecutor: one handler per item kind and state, called by the
// queue walk (_walk.cpp). A handler does the item's work, leaves its result in
// the item patch record and returns how the walk goes on; settle() writes it.
#include "src/queued/kelqueuedupdateexecutor.h"

#include "common/src/constants.h"
#include "common/src/global.h"
#include "common/src/logger.h"
#include "intent/hintent.h"
#include "src/namespaces/risinterface.h"
#include "src/queued/kelqueuedupdateexecutor_p.h"
#include "src/queued/kelupdatetask.h"
#include "src/queued/walkrecords.h"
#include "common/src/stopquery.h"

using namespace queuedwalk;

// Carries out the step that fits an item's owner, state and command, and tells the walk whether to
// go on, end or stop. A pending agent item is first marked InProgress, then run, then settled with
// its result; one found InProgress is finished from a kept result, a repeated wait, or the reset,
// self-update or recovery path. The handlers share m_patch, the record that settle() writes, so it
// is cleared before a new item's result goes in. m_failed and m_rebootRequired gather over the
// items and decide whether a reset may still happen, while Walk holds the last result and the
// times and flags of one pass.
CKELQueuedUpdateExecutor::Next CKELQueuedUpdateExecutor::waitForOther(const Item& item, Walk& walk)
{
    printUserMessage(QStringLiteral("Wait for the component %1 to be updated").arg(item.fileName), true, true,
                     MSG_INFO, 0);
    walk.result = waitForTaskQueueCompletion(item.uri);
    // Tested before the result, since a wait broken off by a stop says nothing about the
    // component.
    if (CStopQuery::requested())
        return Next::Stopped;
    // Only the value 1 ends the walk; after any other result the next item is taken.
    return walk.result == 1 ? Next::End : Next::Continue;
}

// Handles a pending item that another party has to carry out. Nothing is written to the item here:
// the walk passes it, waits for it or ends at it.
CKELQueuedUpdateExecutor::Next CKELQueuedUpdateExecutor::onPendingOther(const Item& item, Walk& walk)
{
    const int window = withinSchedule(item.record);
    // An expired item of another owner is passed over, unlike the agent's own, which onExpiredMine
    // marks Expired and ends the walk on.
    if (window == RC_QUEUE_ITEM_EXPIRED)
        return Next::Continue;
    // Items behind one whose time hasn't come must not overtake it, so the walk ends. The reboot
    // flag is cleared so that no restart is asked for meanwhile.
    if (window == RC_QUEUE_ITEM_NOT_STARTED) {
        m_rebootRequired = false;
        return Next::End;
    }
    if (item.cmd == RESET_SERVER) {
        QDateTime boot;
        // A boot at 14:07:09 on 5 March 2024 is stored as "20240305140709"; if the boot time can't
        // be read, an empty text is stored.
        const QString bootText =
            CGlobal::getLastBootTime(boot) ? boot.toString(QStringLiteral("yyyyMMddhhmmss")) : QString();
        risInterface.setString(ZQTOOLS_NS, QStringLiteral("LastBootUptime"), bootText);
        m_rebootRequired = false;
        printUserMessage(QStringLiteral("There is a Reboot action to be performed but not owned by OXU"), true, true,
                         MSG_INFO, 0);
        printUserMessage(QStringLiteral("OXU is not performing the reboot, user needs to wait till the system is "
                                        "rebooted"),
                         true, true, MSG_INFO, 0);
        return Next::End;
    }
    // Such a component can't be updated while the system runs, so waiting here would not help: the
    // reboot is requested and the walk ends with its own value, EndUefi.
    if (updatableByUefiOnly(item.record)) {
        printUserMessage(QStringLiteral("Updating the component %1 requires reboot").arg(item.fileName), true, true,
                         MSG_INFO, 0);
        m_rebootRequired = true;
        return Next::EndUefi;
    }
    return waitForOther(item, walk);
}

// Runs one pending agent item in a fixed order: window, InProgress mark, work, result. settle() is
// reached twice, once through markInProgress and once with the outcome.
CKELQueuedUpdateExecutor::Next CKELQueuedUpdateExecutor::onPendingMine(const Item& item, Walk& walk)
{
    const int window = withinSchedule(item.record);
    if (window == RC_QUEUE_ITEM_EXPIRED)
        return onExpiredMine(item);
    if (window == RC_QUEUE_ITEM_NOT_STARTED) {
        m_rebootRequired = false;
        OXU_LOG(LOG_INFO, QStringLiteral("Component state is %1 : updatable by agent but component schedule is not "
                                         "reached, skip polling")
                              .arg(QStringLiteral("Pending")));
        return Next::End;
    }
    // Noted before the item is marked and the reset asked for, so the note is there if the host
    // goes down right after. It is dropped again below when the reset was cancelled.
    if (item.cmd == RESET_SERVER)
        noteResetTaken(item);
    // No work starts unless settle() let the mark through. Otherwise an item could be installed
    // while its queue record still says Pending.
    if (!markInProgress(item, walk))
        return Next::End;
    ItemOutcome outcome = runAgentCommand(item, walk);
    outcome.pendingAgentItem = true;
    // The result is handed over before the failure test, so a failed item also gets its final
    // state.
    const Next next = settle(item, outcome);
    // A reset item cancelled after a failure has ended: nothing of it is owed.
    if (item.cmd == RESET_SERVER && outcome.failed)
        walkrecords::forgetResetTaken();
    if (next != Next::Continue)
        return next;
    // Later items may build on this one, so a failure ends the walk even though settle() would let
    // it go on.
    if (outcome.failed) {
        OXU_LOG(LOG_ERROR, QStringLiteral("Component state is Exception, further processing of the Kel queue is "
                                          "skipped"));
        return Next::End;
    }
    // Set only after success; from then on markInProgress leaves the mode and message properties
    // alone.
    walk.agentItemRan = true;
    return Next::Continue;
}

// Gives the agent's own overdue item the state Expired and asks for the walk to end. The patch is
// cleared first, as markInProgress, which normally does that, is not run for this item.
CKELQueuedUpdateExecutor::Next CKELQueuedUpdateExecutor::onExpiredMine(const Item& item)
{
    m_rebootRequired = false;
    clearPatch();
    setPatchState(TASK_STATE_EXPIRED);
    m_patch->amm(QStringLiteral("ResultLog"), QStringLiteral("!OXU!"));
    printUserMessage(QStringLiteral("Component schedule expired for component %1, skip polling").arg(item.fileName),
                     true, true, MSG_ERROR, 0);
    OXU_LOG(LOG_ERROR, QStringLiteral("Component state to be set to %1").arg(QStringLiteral("Expired")));
    ItemOutcome outcome;
    outcome.write = true;
    outcome.next = Next::End;
    return settle(item, outcome);
}

// True only when settle() answers Continue; any other answer makes the caller leave the item's
// work undone.
bool CKELQueuedUpdateExecutor::markInProgress(const Item& item, Walk& walk)
{
    // Mode and progress message are stored only while no agent item of this walk has run yet.
    if (!walk.agentItemRan) {
        risInterface.setString(ZQTOOLS_SETTINGS_NS, QStringLiteral("InstallOrStageOccurredViaMode"),
                               convertRetCodeToMessageID(autoMode ? RC_DEPLOYED_IN_AUTO_KEL_QUEUED_MODE
                                                                  : RC_DEPLOYED_IN_ON_DEMAND_KEL_QUEUED_MODE));
        if (sameText(risInterface.getString(ZQTOOLS_NS, QStringLiteral("OperationRequestor")), "OS Administrator"))
            risInterface.setString(ZQTOOLS_SETTINGS_NS, QStringLiteral("MessageID"),
                                   convertRetCodeToMessageID(RC_KEL_QUEUED_UPDATE_IN_PROGRESS));
    }
    // A fresh record per item: one item's result never lands on another. A
    // kept result is either written by now or belongs to an item that has
    // ended since (its uri may come again for a new item).
    clearPatch();
    walkrecords::forgetOutcome();
    OXU_LOG(LOG_INFO, QStringLiteral("Component state set to %1").arg(QStringLiteral("InProgress")));
    setPatchState(TASK_STATE_INPROGRESS);
    // This marker is how a later run knows the item as the agent's own: carriesAgentMarker looks
    // for it at the start of the result log, and onInProgressMine then repeats a broken-off wait.
    m_patch->amm(QStringLiteral("ResultLog"), QStringLiteral("!OXU!"));
    OXU_LOG(LOG_INFO, QStringLiteral("Querying %1").arg(item.uri));
    OXU_LOG(LOG_INFO, QStringLiteral("Content : %1").arg(CKELUpdateTask::loggableJson(*m_patch)));
    ItemOutcome marking;
    marking.write = true;
    marking.pendingAgentItem = true;
    return settle(item, marking) == Next::Continue;
}

// Used for a new wait and for one taken up again. The full time from the record is passed each
// time, not the rest: a 300-second wait stopped after 200 starts again with 300.
CKELQueuedUpdateExecutor::ItemOutcome CKELQueuedUpdateExecutor::runWait(const Item& item, Walk& walk)
{
    const QString secs = text(item.record, "waittimeseconds");
    printUserMessage(QStringLiteral("Processing wait request, waiting for %1 number of seconds").arg(secs), true, true,
                     MSG_INFO, 7);
    ItemOutcome outcome;
    if (!sleepSeconds(secs)) {
        // Cut short, so not kept: the item stays InProgress with this
        // agent's marker and the next run keeps it again.
        OXU_LOG(LOG_INFO, QStringLiteral("The wait request was cut short by a stop; the next run keeps it again"));
        outcome.next = Next::Stopped;
        return outcome;
    }
    setPatch(TASK_STATE_COMPLETE, QStringLiteral("Success"));
    walk.result = RC_OK;
    outcome.write = true;
    return outcome;
}

// Does the command's work and leaves the result in the patch and in walk.result; the caller does
// the writing. It expects markInProgress to have prepared a fresh patch.
CKELQueuedUpdateExecutor::ItemOutcome CKELQueuedUpdateExecutor::runAgentCommand(const Item& item, Walk& walk)
{
    OXU_LOG(LOG_INFO, QStringLiteral("Executing command %1").arg(item.commandWord));
    ItemOutcome outcome;
    outcome.write = true;
    switch (item.cmd) {
    case RESET_SERVER:
        // m_failed may come from a completed item seen by onComplete or from an update in this
        // run. Either way the reset is cancelled, so the host isn't restarted on top of a failed
        // component.
        if (m_failed) {
            printUserMessage(QStringLiteral("Skipping Reset server request as there are component failures"), true,
                             true, MSG_ERROR, 0);
            setPatch(TASK_STATE_CANCELED, QStringLiteral("UpdateCancelled"));
            walk.result = RC_QUEUE_ITEM_FAILED;
            outcome.failed = true;
            return outcome;
        }
        // The item stays InProgress; a later run completes it once the host
        // has booted. Owed until then, also when the reset could not be asked.
        askReset(item, walk);
        return outcome;
    case WAIT:
        return runWait(item, walk);
    case APPLY_UPDATE: {
        bool selfUpdate = false;
        walk.result = applyUpdateQueueItem(item.record, selfUpdate, item.timeoutMs);
        // Only this one code counts as failure; other results, such as RC_OK for an up-to-date own
        // package, let the walk go on.
        outcome.failed = walk.result == RC_QUEUE_ITEM_FAILED;
        return outcome;
    }
    default:
        setPatch(TASK_STATE_EXCEPTION, QStringLiteral("UpdateNotApplicable"));
        printUserMessage(QStringLiteral("Command is %1 : command execution is not implemented").arg(item.commandWord),
                         true, true, MSG_ERROR, 0);
        walk.result = RC_QUEUE_ITEM_FAILED;
        outcome.failed = true;
        return outcome;
    }
}

// Writes a result kept by an earlier run without doing the work again; an install must not be
// repeated just because its result couldn't be written.
CKELQueuedUpdateExecutor::Next CKELQueuedUpdateExecutor::onKeptOutcome(const Item& item,
                                                                       const QSharedPointer<CHIntent>& kept,
                                                                       Walk& walk)
{
    OXU_LOG(LOG_INFO, QStringLiteral("The result of %1 that an earlier run could not write is written now")
                          .arg(item.uri));
    // The kept record takes the place of the current patch as a whole, so no state or message has
    // to be set here.
    m_patch = kept;
    ItemOutcome outcome;
    outcome.write = true;
    outcome.pendingAgentItem = true;
    // Anything but Complete counts as failed: a kept Exception or Canceled gives
    // RC_QUEUE_ITEM_FAILED.
    outcome.failed = text(kept, "State") != CKELUpdateTask::getStringFromTaskState(TASK_STATE_COMPLETE);
    walk.result = outcome.failed ? RC_QUEUE_ITEM_FAILED : RC_OK;
    // The reboot request from the earlier run is raised again, but only if neither this item nor
    // an earlier one has failed.
    if (!outcome.failed && !m_failed &&
        text(child(kept, "Result"), "MessageId").contains(QLatin1String("SystemResetRequired"), Qt::CaseInsensitive))
        m_rebootRequired = true;
    const Next next = settle(item, outcome);
    // A failed item turns Continue into End; other answers from settle() are passed on unchanged.
    return next == Next::Continue && outcome.failed ? Next::End : next;
}

// Finishes an item found already InProgress. A kept result comes first because it is certain; only
// without one does the command decide between settling, waiting again and recovering.
CKELQueuedUpdateExecutor::Next CKELQueuedUpdateExecutor::onInProgressMine(const Item& item, Walk& walk)
{
    OXU_LOG(LOG_INFO, QStringLiteral("Command is %1").arg(item.commandWord));
    // The work was done and its result kept: written, not guessed.
    if (const QSharedPointer<CHIntent> kept = walkrecords::keptOutcome(item.uri))
        return onKeptOutcome(item, kept, walk);
    // Nothing of an earlier item may be written onto this one.
    clearPatch();
    ItemOutcome outcome;
    outcome.write = true;
    switch (item.cmd) {
    case RESET_SERVER:
        // Replaces the whole outcome, including the write flag set above, so the reset path alone
        // decides what is written.
        outcome = settleInProgressReset(item, walk);
        break;
    case WAIT:
        // The marker parts the agent's own broken-off wait, which is repeated, from one that
        // another party is keeping, which is only waited for.
        if (carriesAgentMarker(item.record)) {
            // This agent's own wait, cut short by an earlier run's end: kept again.
            OXU_LOG(LOG_INFO, QStringLiteral("Component state is %1 : the wait of an earlier run was cut short")
                                  .arg(QStringLiteral("InProgress")));
            outcome = runWait(item, walk);
            break;
        }
        printUserMessage(QStringLiteral("Wait for the Wait task to be completed"), true, true, MSG_INFO, 0);
        walk.result = waitForTaskQueueCompletion(item.uri);
        // The other party records the end of its own wait; writing the empty patch here would
        // interfere with that.
        outcome.write = false;
        if (CStopQuery::requested())
            outcome.next = Next::Stopped;
        break;
    case APPLY_UPDATE:
        // Only the item of the program's own package is the self-update item.
        if (isSelfUpdateSet(item.record) && isOwnPackage(child(item.record, "component"))) {
            OXU_LOG(LOG_INFO, QStringLiteral("Component state is %1 : updatable by agent, self update mode")
                                  .arg(QStringLiteral("InProgress")));
            walk.result = completeSelfUpdate(item.record);
        } else {
            OXU_LOG(LOG_INFO, QStringLiteral("Component state is %1 : updatable by agent, needs recovery")
                                  .arg(QStringLiteral("InProgress")));
            walk.result = recoverComponentState(item.record);
            // An item this agent left behind failed: no reset after it.
            outcome.failed = walk.result == RC_QUEUE_ITEM_FAILED;
            // Only a failed recovery is written; in the other cases the item's record is left as
            // it is.
            outcome.write = outcome.failed;
        }
        break;
    default:
        setPatch(TASK_STATE_EXCEPTION, QStringLiteral("UpdateNotApplicable"));
        OXU_LOG(LOG_INFO, QStringLiteral("Command is %1 : command execution is not implemented").arg(item.commandWord));
        walk.result = RC_QUEUE_ITEM_FAILED;
        break;
    }
    return settle(item, outcome);
}

// Gathers what completed items mean for the rest of the walk: the latest completion time, whether
// one failed and whether one needs a reboot. It writes nothing to the item.
CKELQueuedUpdateExecutor::Next CKELQueuedUpdateExecutor::onComplete(const Item& item, Walk& walk)
{
    const QDateTime modified = QDateTime::fromString(text(item.record, "modified"), Qt::ISODate);
    // The difference between the Kel clock and the host clock is worked out once per walk and then
    // reused, so all items are shifted by the same amount.
    if (!walk.offsetKnown) {
        walk.offsetKnown = true;
        const QDateTime kel = QDateTime::fromString(risInterface.getKelCurrentTime(), Qt::ISODate);
        // With Kel at 10:00:00 and the host at 10:02:00 the offset is 120, and an item modified at
        // 09:50:00 counts as 09:52:00 host time. An unreadable Kel time gives no shift.
        walk.offsetSecs = kel.isValid() ? kel.secsTo(QDateTime::currentDateTime()) : 0;
    }
    const QDateTime completion = modified.isValid() ? modified.addSecs(walk.offsetSecs) : QDateTime();
    // The stored time is kept only when it is at least one second later: 10:00:05 stays when
    // 10:00:03 comes, and gives way to 10:00:08.
    if (!(walk.latestCompletion.isValid() && completion.isValid() && completion.secsTo(walk.latestCompletion) >= 1))
        walk.latestCompletion = completion;
    if (!m_failed) {
        // A failure outweighs a reboot: it clears the flag, and the else branch keeps it cleared
        // for each completed item after it.
        m_failed = isComponentUpdateFailed(item.record);
        if (m_failed)
            m_rebootRequired = false;
        else if (!m_rebootRequired)
            m_rebootRequired = isComponentUpdateRequiresReboot(item.record);
    } else {
        m_rebootRequired = false;
    }
    return Next::ContinueQuiet;
}

// Counts as a failure on both paths, even when the walk then waits for the item and may go on.
CKELQueuedUpdateExecutor::Next CKELQueuedUpdateExecutor::onUnknownState(const Item& item, Walk& walk)
{
    fail();
    // Waiting needs a uri to poll, so without one the walk ends even with this read code.
    if (static_cast<int>(item.readRc) == 71 && !item.uri.isEmpty())
        return waitForOther(item, walk);
    OXU_LOG(LOG_INFO, QStringLiteral("Component state %1 is unknown : further processing of the Kel queue is skipped")
                          .arg(QStringLiteral("Unknown")));
    return Next::End;
}
