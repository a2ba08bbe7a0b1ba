// CKELQueuedUpdateExecutor: the queue walk, one agent item, and the waits for
// items that the processor or UEFI carries out.
#include "src/queued/kelqueuedupdateexecutor.h"

#include "common/src/constants.h"
#include "common/src/global.h"
#include "common/src/hostsettings.h"
#include "common/src/logger.h"
#include "intent/hintent.h"
#include "src/namespaces/risinterface.h"
#include "src/queued/install.h"
#include "src/queued/kelupdatetask.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

namespace {

bool same(const QString& a, const char* b)
{
    return a.compare(QLatin1String(b), Qt::CaseInsensitive) == 0;
}

QString text(const QSharedPointer<CHIntent>& r, const char* name)
{
    bool ok = false;
    return r ? r->gs(QString::fromLatin1(name), ok) : QString();
}

QString messageIdOf(const QSharedPointer<CHIntent>& item)
{
    bool ok = false;
    const QSharedPointer<CHIntent> result = item ? item->gh(QStringLiteral("result"), ok) : QSharedPointer<CHIntent>();
    if (!ok || !result)
        return QString();
    return result->gs(QStringLiteral("MessageId"), ok);
}

bool hasResult(const QSharedPointer<CHIntent>& item)
{
    bool ok = false;
    const QSharedPointer<CHIntent> result = item ? item->gh(QStringLiteral("result"), ok) : QSharedPointer<CHIntent>();
    return ok && result;
}

const char* flag(bool b)
{
    return b ? "TRUE" : "FALSE";
}

}  // namespace

void CKELQueuedUpdateExecutor::clearPatch()
{
    m_patch = QSharedPointer<CHIntent>(new CHIntent());
}

void CKELQueuedUpdateExecutor::setPatch(const QString& state, const QString& messageId, const QString& resultLog)
{
    m_patch->amm(QStringLiteral("State"), state);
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

RetCode CKELQueuedUpdateExecutor::sleepSeconds(const QString& seconds)
{
    bool ok = false;
    // 64-bit milliseconds: a large wait cannot overflow.
    qint64 remaining = seconds.trimmed().toLongLong(&ok) * 1000;
    if (!ok || remaining < 0)
        remaining = 0;
    while (remaining > 0) {
        const int chunk = static_cast<int>(qMin<qint64>(remaining, 60000));
        if (CGlobal::sleep(chunk) != 0)
            break;
        remaining -= chunk;
    }
    return RC_OK;
}

int CKELQueuedUpdateExecutor::execute()
{
    if (!isCommandAllowed()) {
        if (CGlobal::checkForRunningZQPUXInstance())
            return setAdditionalMessageID({static_cast<RetCode>(49)}) == 0 ? 49 : 1;
        return 14;
    }
    return walkQueue();
}

RetCode CKELQueuedUpdateExecutor::walkQueue()
{
    const int mode = risInterface.getUpdateMode();
    m_stagingDir = risInterface.getString(ZQTOOLS_NS, QStringLiteral("StagingDirectory"));
    if (mode == 83 || mode == 85) {
        if (m_stagingDir.contains(QLatin1String("Windows\\System32\\config\\systemprofile\\AppData\\Local\\oxu"))) {
            OXU_LOG(LOG_INFO, QStringLiteral("Current Staging directory is %1, installation might fail for some "
                                             "components.")
                                  .arg(m_stagingDir));
            QString work;
            CGlobal::getTempDir(work);
            m_stagingDir = work;
            OXU_LOG(LOG_INFO, QStringLiteral("Changing the Staging directory to %1.").arg(m_stagingDir));
        }
        if (!QFileInfo::exists(m_stagingDir)) {
            QDir().mkpath(m_stagingDir);
        } else if (m_clearStaging) {
            const int rc = m_clearStaging->execute();
            if (rc != 0) {
                OXU_LOG(LOG_INFO, QStringLiteral("Clearing Staging directory failed"));
                return static_cast<RetCode>(rc);
            }
        }
    }

    const QList<QSharedPointer<CHIntent> > members = risInterface.getHIntentList(KEL_TASK_QUEUE, MEMBERS_TAG);
    if (members.isEmpty())
        return RC_OK;
    OXU_LOG(LOG_INFO, QStringLiteral("Number of entries in the task queue is %1").arg(members.size()));

    QDateTime latestCompletion;
    bool offsetKnown = false;
    qint64 offsetSecs = 0;
    int result = 0;
    bool agentItemRan = false;
    bool uefiMark = false;

    for (const QSharedPointer<CHIntent>& member : members) {
        const QString uri = text(member, "@odata.id");
        QSharedPointer<CHIntent> item;
        const RetCode readRc = m_task->getUpdateTaskQueueItem(uri, item);
        if (!item)
            item = QSharedPointer<CHIntent>(new CHIntent());
        if (readRc != RC_OK)
            OXU_LOG(LOG_ERROR, QStringLiteral("Querying %1 Failed with %2").arg(uri).arg(static_cast<int>(readRc)));
        OXU_LOG(LOG_INFO, QStringLiteral("Querying %1").arg(uri));
        OXU_LOG(LOG_DEBUG, QStringLiteral("Content : %1").arg(CKELUpdateTask::loggableJson(*item)));

        const bool mine = updatableByAgent(item);
        bool ok = false;
        const int state = item->gi(QStringLiteral("state"), ok);
        const int stateValue = ok ? state : -1;
        const long long minutes = item->gll(QStringLiteral("executiontimeoutminutes"), ok);
        const qint64 timeoutMs64 = ok && minutes >= 1 ? qMin<qint64>(minutes * 60000LL, 0x7fffffff) : 3600000;
        const int timeoutMs = static_cast<int>(timeoutMs64);
        OXU_LOG(LOG_INFO, QStringLiteral("Component Execution Timeout is %1 seconds.").arg(timeoutMs / 1000));
        const QString fileName = text(item, "Filename");
        const QString commandWord = text(item, "command");
        const command cmd = getCommandEnumFromString(commandWord);

        bool endWalk = false;
        if (stateValue == TASK_STATE_PENDING && !mine) {
            const int window = withinSchedule(item);
            if (window == 91) {
                if (cmd == RESET_SERVER) {
                    QDateTime boot;
                    const QString bootText =
                        CGlobal::getLastBootTime(boot) ? boot.toString(QStringLiteral("yyyyMMddhhmmss")) : QString();
                    risInterface.setString(ZQTOOLS_NS, QStringLiteral("LastBootUptime"), bootText);
                    m_rebootRequired = false;
                    printUserMessage(QStringLiteral("There is a Reboot action to be performed but not owned by OXU"),
                                     true, true, MSG_INFO, 0);
                    printUserMessage(QStringLiteral("OXU is not performing the reboot, user needs to wait till the "
                                                    "system is rebooted"),
                                     true, true, MSG_INFO, 0);
                    endWalk = true;
                } else if (updatableByUefiOnly(item)) {
                    printUserMessage(QStringLiteral("Updating the component %1 requires reboot").arg(fileName), true,
                                     true, MSG_INFO, 0);
                    m_rebootRequired = true;
                    uefiMark = true;
                    endWalk = true;
                } else {
                    printUserMessage(QStringLiteral("Wait for the component %1 to be updated").arg(fileName), true,
                                     true, MSG_INFO, 0);
                    result = waitForTaskQueueCompletion(uri);
                    endWalk = result == 1;
                }
            } else if (window == 92) {
                m_rebootRequired = false;
                endWalk = true;
            }
        } else if (stateValue == TASK_STATE_PENDING && mine) {
            const int window = withinSchedule(item);
            if (window == 91) {
                if (!agentItemRan) {
                    risInterface.setString(ZQTOOLS_SETTINGS_NS, QStringLiteral("InstallOrStageOccurredViaMode"),
                                           convertRetCodeToMessageID(static_cast<RetCode>(autoMode ? 104 : 103)));
                    if (same(risInterface.getString(ZQTOOLS_NS, QStringLiteral("OperationRequestor")),
                             "OS Administrator"))
                        risInterface.setString(ZQTOOLS_SETTINGS_NS, QStringLiteral("MessageID"),
                                               convertRetCodeToMessageID(static_cast<RetCode>(85)));
                }
                // A fresh record per item: one item's result never lands on another.
                clearPatch();
                OXU_LOG(LOG_INFO, QStringLiteral("Component state set to %1").arg(QStringLiteral("InProgress")));
                m_patch->amm(QStringLiteral("State"), QStringLiteral("InProgress"));
                m_patch->amm(QStringLiteral("ResultLog"), QStringLiteral("!OXU!"));
                OXU_LOG(LOG_INFO, QStringLiteral("Querying %1").arg(uri));
                OXU_LOG(LOG_INFO, QStringLiteral("Content : %1").arg(CKELUpdateTask::loggableJson(*m_patch)));
                RetCode rc = m_task->updateUpdateTaskQUeueItem(uri, m_patch);
                if (rc != RC_OK) {
                    OXU_LOG(LOG_ERROR, QStringLiteral("Updating task queue item failed with return code %1")
                                           .arg(static_cast<int>(rc)));
                    break;
                }
                OXU_LOG(LOG_INFO, QStringLiteral("Executing command %1").arg(commandWord));
                if (cmd == RESET_SERVER && !m_failed) {
                    // The item stays InProgress; the next run completes it once the host has booted.
                    resetServer();
                } else if (cmd == RESET_SERVER) {
                    printUserMessage(QStringLiteral("Skipping Reset server request as there are component failures"),
                                     true, true, MSG_ERROR, 0);
                    setPatch(QStringLiteral("Canceled"), QStringLiteral("UpdateCancelled"));
                    result = 93;
                } else if (cmd == WAIT) {
                    const QString secs = text(item, "waittimeseconds");
                    printUserMessage(
                        QStringLiteral("Processing wait request, waiting for %1 number of seconds").arg(secs), true,
                        true, MSG_INFO, 7);
                    sleepSeconds(secs);
                    setPatch(QStringLiteral("Complete"), QStringLiteral("Success"));
                    result = 0;
                } else if (cmd == APPLY_UPDATE) {
                    bool selfUpdate = false;
                    result = applyUpdateQueueItem(item, selfUpdate, timeoutMs);
                } else {
                    setPatch(QStringLiteral("Exception"), QStringLiteral("UpdateNotApplicable"));
                    printUserMessage(
                        QStringLiteral("Command is %1 : command execution is not implemented").arg(commandWord), true,
                        true, MSG_ERROR, 0);
                    result = 93;
                }
                rc = m_task->updateUpdateTaskQUeueItem(uri, m_patch);
                if (rc != RC_OK) {
                    OXU_LOG(LOG_ERROR, QStringLiteral("Updating task queue item failed with return code %1")
                                           .arg(static_cast<int>(rc)));
                    OXU_LOG(LOG_INFO, QStringLiteral("Task URI : %1").arg(uri));
                    OXU_LOG(LOG_INFO, QStringLiteral("Pay Load : %1").arg(CKELUpdateTask::loggableJson(*m_patch)));
                    break;
                }
                if (result == 93) {
                    OXU_LOG(LOG_ERROR, QStringLiteral("Component state is Exception, further processing of the Kel "
                                                      "queue is skipped"));
                    fail();
                    break;
                }
                agentItemRan = true;
            } else if (window == 90) {
                m_rebootRequired = false;
                clearPatch();
                m_patch->amm(QStringLiteral("State"), QStringLiteral("Expired"));
                m_patch->amm(QStringLiteral("ResultLog"), QStringLiteral("!OXU!"));
                printUserMessage(
                    QStringLiteral("Component schedule expired for component %1, skip polling").arg(fileName), true,
                    true, MSG_ERROR, 0);
                OXU_LOG(LOG_ERROR, QStringLiteral("Component state to be set to %1").arg(QStringLiteral("Expired")));
                const RetCode rc = m_task->updateUpdateTaskQUeueItem(uri, m_patch);
                if (rc != RC_OK)
                    OXU_LOG(LOG_ERROR, QStringLiteral("Updating task queue item failed with return code %1")
                                           .arg(static_cast<int>(rc)));
                endWalk = true;
            } else {
                m_rebootRequired = false;
                OXU_LOG(LOG_INFO, QStringLiteral("Component state is %1 : updatable by agent but component schedule "
                                                 "is not reached, skip polling")
                                      .arg(QStringLiteral("Pending")));
                endWalk = true;
            }
        } else if (stateValue == TASK_STATE_INPROGRESS && !mine) {
            printUserMessage(QStringLiteral("Wait for the component %1 to be updated").arg(fileName), true, true,
                             MSG_INFO, 0);
            result = waitForTaskQueueCompletion(uri);
            endWalk = result == 1;
        } else if (stateValue == TASK_STATE_INPROGRESS && mine) {
            OXU_LOG(LOG_INFO, QStringLiteral("Command is %1").arg(commandWord));
            // Nothing of an earlier item may be written onto this one.
            clearPatch();
            bool write = true;
            if (cmd == RESET_SERVER) {
                const QDateTime before = QDateTime::fromString(
                    risInterface.getString(ZQTOOLS_NS, QStringLiteral("LastBootUptime")),
                    QStringLiteral("yyyyMMddhhmmss"));
                QDateTime boot;
                // An unreadable time on either side proves no reset.
                if (before.isValid() && CGlobal::getLastBootTime(boot) && before.addSecs(5) < boot)
                    setPatch(QStringLiteral("Complete"), QStringLiteral("Success"));
                else
                    write = false;
            } else if (cmd == WAIT) {
                printUserMessage(QStringLiteral("Wait for the Wait task to be completed"), true, true, MSG_INFO, 0);
                result = waitForTaskQueueCompletion(uri);
                write = false;
            } else if (cmd == APPLY_UPDATE) {
                // Only the item of the program's own package is the self-update item.
                bool hasComponent = false;
                const QSharedPointer<CHIntent> comp = item->gh(QStringLiteral("component"), hasComponent);
                const bool own = hasComponent && comp &&
                                 text(comp, "name").simplified().contains(QLatin1String("Oxuwares"), Qt::CaseInsensitive);
                if (!(isSelfUpdateSet(item) && own)) {
                    OXU_LOG(LOG_INFO, QStringLiteral("Component state is %1 : updatable by agent, needs recovery")
                                          .arg(QStringLiteral("InProgress")));
                    result = recoverComponentState(item);
                    // An item this agent left behind failed: no reset after it.
                    if (result == 93)
                        fail();
                    write = result == 93;
                } else {
                    OXU_LOG(LOG_INFO, QStringLiteral("Component state is %1 : updatable by agent, self update mode")
                                          .arg(QStringLiteral("InProgress")));
                    result = completeSelfUpdate(item);
                }
            } else {
                setPatch(QStringLiteral("Exception"), QStringLiteral("UpdateNotApplicable"));
                OXU_LOG(LOG_INFO,
                        QStringLiteral("Command is %1 : command execution is not implemented").arg(commandWord));
                result = 93;
            }
            if (write) {
                const RetCode rc = m_task->updateUpdateTaskQUeueItem(uri, m_patch);
                if (rc != RC_OK)
                    OXU_LOG(LOG_ERROR, QStringLiteral("Updating task queue item failed with return code %1")
                                           .arg(static_cast<int>(rc)));
            }
        } else if (stateValue == TASK_STATE_COMPLETE) {
            const QDateTime modified = QDateTime::fromString(text(item, "modified"), Qt::ISODate);
            if (!offsetKnown) {
                offsetKnown = true;
                const QDateTime kel = QDateTime::fromString(risInterface.getKelCurrentTime(), Qt::ISODate);
                offsetSecs = kel.isValid() ? kel.secsTo(QDateTime::currentDateTime()) : 0;
            }
            const QDateTime completion = modified.isValid() ? modified.addSecs(offsetSecs) : QDateTime();
            if (!(latestCompletion.isValid() && completion.isValid() && completion.secsTo(latestCompletion) >= 1))
                latestCompletion = completion;
            if (!m_failed) {
                m_failed = isComponentUpdateFailed(item);
                if (m_failed)
                    m_rebootRequired = false;
                else if (!m_rebootRequired)
                    m_rebootRequired = isComponentUpdateRequiresReboot(item);
            } else {
                m_rebootRequired = false;
            }
            continue;
        } else if (stateValue == TASK_STATE_EXPIRED || stateValue == TASK_STATE_EXCEPTION) {
            fail();
            OXU_LOG(LOG_INFO, QStringLiteral("Component state is %1 : further processing of the Kel queue is skipped")
                                  .arg(CKELUpdateTask::getStringFromTaskState(static_cast<eTaskState>(stateValue))));
            endWalk = true;
        } else {
            fail();
            if (static_cast<int>(readRc) == 71 && !uri.isEmpty()) {
                printUserMessage(QStringLiteral("Wait for the component %1 to be updated").arg(fileName), true, true,
                                 MSG_INFO, 0);
                result = waitForTaskQueueCompletion(uri);
                endWalk = result == 1;
            } else {
                OXU_LOG(LOG_INFO, QStringLiteral("Component state %1 is unknown : further processing of the Kel queue "
                                                 "is skipped")
                                      .arg(QStringLiteral("Unknown")));
                endWalk = true;
            }
        }
        if (endWalk)
            break;
        logCumulative();
    }

    risInterface.syncFromRIS(true, true, true, true);
    risInterface.syncOStoZQTools(true);

    bool reset = false;
    if (uefiMark) {
        m_finalStatus = 84;
        m_failed = false;
        m_rebootRequired = true;
        reset = true;
        if (m_rebootAllowed)
            printUserMessage(QStringLiteral("There is a Component exists in the Kel Repository which will be deployed "
                                            "by UEFI after a reboot."),
                             true, true, MSG_INFO, 0);
    } else if (m_failed) {
        m_finalStatus = 86;
        m_rebootRequired = false;
    } else if (m_rebootRequired) {
        reset = !requiredRebootDetected(latestCompletion);
        m_finalStatus = reset ? 84 : 86;
        m_rebootRequired = reset;
    } else {
        QString action;
        if (risInterface.hasMember(ZQTOOLS_SETTINGS_NS, QStringLiteral("RebootOptions")))
            action = text(risInterface.getHIntent(ZQTOOLS_SETTINGS_NS, QStringLiteral("RebootOptions")), "Action");
        if (same(risInterface.getString(ZQTOOLS_NS, QStringLiteral("OperationRequestor")), "OS Administrator") &&
            action == QLatin1String("Always") && !requiredRebootDetected(latestCompletion)) {
            m_finalStatus = 84;
            m_rebootRequired = true;
            reset = true;
        } else {
            m_finalStatus = 86;
        }
    }
    if (reset)
        resetServer();
    risInterface.setString(ZQTOOLS_SETTINGS_NS, QStringLiteral("MessageID"),
                           convertRetCodeToMessageID(static_cast<RetCode>(m_finalStatus)));
    return static_cast<RetCode>(result);
}

void CKELQueuedUpdateExecutor::resetServer()
{
    QDateTime boot;
    const bool known = CGlobal::getLastBootTime(boot);
    const QString format = QStringLiteral("yyyyMMddhhmmss");
    risInterface.setString(ZQTOOLS_NS, QStringLiteral("LastBootUptime"), known ? boot.toString(format) : QString());
    if (!known) {
        printUserMessage(QStringLiteral("Reset server request is not processed by OXU as server uptime is empty or "
                                        "cannot be read"),
                         true, true, MSG_INFO, 0);
        return;
    }
    // Without the activate executor in this graph nobody can reset the host:
    // the reboot stays pending as when it is not allowed.
    if (!m_rebootAllowed || !m_reboot) {
        m_finalStatus = 84;
        risInterface.setString(ZQTOOLS_SETTINGS_NS, QStringLiteral("MessageID"),
                               convertRetCodeToMessageID(static_cast<RetCode>(84)));
        const bool again = CGlobal::getLastBootTime(boot);
        risInterface.setString(ZQTOOLS_NS, QStringLiteral("LastBootUptime"), again ? boot.toString(format) : QString());
        printUserMessage(QStringLiteral("Reset server request is not processed by OXU"), true, true, MSG_INFO, 0);
        printUserMessage(QStringLiteral("Set the oxu service mode to autodeployreboot using command oxu -set "
                                        "mode=autodeployreboot or issue oxu -deployreboot ondemand command"),
                         true, true, MSG_INFO, 0);
        return;
    }
    const QString requestor = risInterface.getString(ZQTOOLS_NS, QStringLiteral("OperationRequestor"));
    const bool console = same(requestor, "ZQX Skyloom") || same(requestor, "ZQSkyloom") || same(requestor, "Kel Tessera");
    if (!console) {
        printUserMessage(QStringLiteral("Processing reset server request"), true, true, MSG_INFO, 0);
        m_finalStatus = 84;
        risInterface.setString(ZQTOOLS_SETTINGS_NS, QStringLiteral("MessageID"),
                               convertRetCodeToMessageID(static_cast<RetCode>(84)));
        m_reboot->execute();
        return;
    }
    QString state = risInterface.getString(ZQTOOLS_SETTINGS_NS, QStringLiteral("RequestStatus"));
    if (!same(state, "InstalledPendingReboot")) {
        printUserMessage(QStringLiteral("Current state is %1, OXU will Wait for 30 seconds for the state to be moved "
                                        "to InstalledPendingReboot by Skyloom.")
                             .arg(state),
                         true, true, MSG_ERROR, 0);
        CGlobal::sleep(static_cast<int>(CHostSettings::number(HostKey::QueuedConsoleRebootWait)));
        risInterface.syncFromRIS(true, true, true, true);
        risInterface.syncOStoZQTools(true);
        state = risInterface.getString(ZQTOOLS_SETTINGS_NS, QStringLiteral("RequestStatus"));
    }
    if (same(state, "InstalledPendingReboot")) {
        printUserMessage(QStringLiteral("Operation requestor is %1 and state is %2 continue processing reset server "
                                        "request")
                             .arg(requestor, state),
                         true, true, MSG_INFO, 0);
        m_reboot->execute();
        return;
    }
    printUserMessage(QStringLiteral("Operation requestor is %1 and state is %2, could not honor the reset server "
                                    "request")
                         .arg(requestor, state),
                     true, true, MSG_INFO, 0);
    printUserMessage(QStringLiteral("Manually reboot the server or set the oxu service mode to autodeployreboot using "
                                    "command oxu -set mode=autodeployreboot or issue oxu -deployreboot ondemand "
                                    "command once the state is changed to InstalledPendingReboot by Skyloom"),
                     true, true, MSG_INFO, 0);
    setStatusAndMessageID(state, static_cast<RetCode>(110));
}

RetCode CKELQueuedUpdateExecutor::recoverComponentState(QSharedPointer<CHIntent> item)
{
    clearPatch();
    if (text(item, "resultlog").trimmed().startsWith(QLatin1String("!OXU!"), Qt::CaseInsensitive)) {
        m_patch->amm(QStringLiteral("State"), QStringLiteral("Exception"));
        QSharedPointer<CHIntent> result(new CHIntent());
        result->amm(QStringLiteral("MessageId"), QStringLiteral("UpdateFailed"));
        m_patch->amm(QStringLiteral("Result"), result, false);
        return static_cast<RetCode>(93);
    }
    return RC_FAILURE;
}

RetCode CKELQueuedUpdateExecutor::completeSelfUpdate(QSharedPointer<CHIntent> item)
{
    clearPatch();
    bool ok = false;
    int code = m_selfUpdateReturnCode.trimmed().toInt(&ok);
    if (!ok)
        code = 0;
    QString state;
    convertRetCodeState(static_cast<RetCode>(code), state);
    const QString logText = CInstall::getCompUpdateLog();
    // The outcome follows the real state: a failed self-update is no success.
    setPatch(state, state == QLatin1String("Exception") ? QStringLiteral("UpdateFailed") : QStringLiteral("Success"),
             getCompLogFor2048Bits(logText));
    risInterface.setBool(ZQTOOLS_NS, QStringLiteral("IsSelfUpdate"), false);
    risInterface.setInteger(ZQTOOLS_NS, QStringLiteral("ZQPUXPID"), 0);
    const QString fileName = text(item, "Filename");
    if (CInstall::generateComponentLogFile(fileName, logText) == 1)
        OXU_LOG(LOG_WARN, QStringLiteral("Writing compont log failed for component %1").arg(fileName));
    m_rebootAllowed = risInterface.getBool(ZQTOOLS_SETTINGS_NS, QStringLiteral("RebootAllowed"));
    if (state == QLatin1String("Exception"))
        fail();
    return RC_OK;
}

QString CKELQueuedUpdateExecutor::getCompLogFor2048Bits(const QString& text)
{
    QByteArray bytes = text.toLatin1();
    if (bytes.size() > 2048)
        bytes = bytes.right(2048);
    const int zero = bytes.indexOf('\0');
    if (zero >= 0)
        bytes.truncate(zero);
    return QString::fromLatin1(bytes);
}

RetCode CKELQueuedUpdateExecutor::applyUpdateQueueItem(QSharedPointer<CHIntent> item, bool& selfUpdate, int timeoutMs)
{
    bool ok = false;
    const QSharedPointer<CHIntent> component = item ? item->gh(QStringLiteral("component"), ok) : QSharedPointer<CHIntent>();
    if (!ok || !component) {
        OXU_LOG(LOG_ERROR, QStringLiteral("%1 entry is NULL").arg(QStringLiteral("component")));
        setPatch(QStringLiteral("Exception"), QStringLiteral("UpdateBadParameter"));
        m_failed = true;
        return static_cast<RetCode>(93);
    }
    OXU_LOG(LOG_INFO, QStringLiteral("Component Content  : %1").arg(CKELUpdateTask::loggableJson(*component)));
    if (!updatableByAgent(component)) {
        OXU_LOG(LOG_INFO, QStringLiteral("Component state is set to %1, Component not to be updated by Agent")
                              .arg(QStringLiteral("Exception")));
        setPatch(QStringLiteral("Exception"), QStringLiteral("UpdateBadParameter"));
        m_failed = true;
        return static_cast<RetCode>(93);
    }
    const QString fileName = text(component, "filename");
    const QString parametersText = text(component, "executionparameters");
    const QString uri = text(component, "componenturi");
    // The name is joined to the staging folder: only a plain name may be.
    if (!CKELUpdateTask::isPlainFileName(fileName)) {
        OXU_LOG(LOG_ERROR, QStringLiteral("Component file name is not a plain file name, refused"));
        setPatch(QStringLiteral("Exception"), QStringLiteral("UpdateBadParameter"));
        m_failed = true;
        return static_cast<RetCode>(93);
    }
    printUserMessage(QStringLiteral("Downloading component %1 to staging directory").arg(fileName), true, true,
                     MSG_INFO, 7);
    const QString target = stagingPath(fileName);
    if (m_task->downloadComponent(fileName, target) != RC_OK) {
        printUserMessage(QStringLiteral("Downloading component %1 to staging directory failed").arg(fileName), true,
                         true, MSG_ERROR, 0);
        OXU_LOG(LOG_INFO, QStringLiteral("Component state is set to %1, Component download failed")
                              .arg(QStringLiteral("Exception")));
        if (QFileInfo::exists(target) && !QFile::remove(target))
            OXU_LOG(LOG_INFO, QStringLiteral("Failed to delete partially downloaded file %1").arg(target));
        setPatch(QStringLiteral("Exception"), QStringLiteral("UpdateRepositoryUnavailable"));
        m_failed = true;
        return static_cast<RetCode>(93);
    }
    printUserMessage(QStringLiteral("Downloading component %1 to staging directory successful").arg(fileName), true,
                     true, MSG_INFO, 0);
    if (!fileName.contains(QLatin1String(".zip"))) {
        printUserMessage(QStringLiteral("The component is not a VMWARE component : %1").arg(fileName), true, true,
                         MSG_ERROR, 0);
        m_failed = true;
        if (CGlobal::gp_logger)
            CGlobal::gp_logger->postEventLog(QStringLiteral("%1 does not apply to VMWARE").arg(fileName), 0, QString(),
                                             false, 3, 1);
        setPatch(QStringLiteral("Exception"), QStringLiteral("UpdateInvalidOS"));
        return static_cast<RetCode>(93);
    }
    const bool ownPackage = text(component, "name").simplified().contains(QLatin1String("Oxuwares"), Qt::CaseInsensitive);
    if (ownPackage) {
        OXU_LOG(LOG_INFO, QStringLiteral("Self Update is detected"));
        const QString available = text(component, "version").simplified();
        const QString installed = QStringLiteral("2019.12.01");
        OXU_LOG(LOG_INFO, QStringLiteral("Available version is %1 and Installed version is %2.").arg(available, installed));
        const UpgradeTest test = checkForUpgrade(available, installed, m_stagingDir, fileName);
        selfUpdate = false;
        if (test == UPGRADE_NEWER) {
            risInterface.setBool(ZQTOOLS_NS, QStringLiteral("IsSelfUpdate"), true);
        } else if (test == UPGRADE_TEST_FAILED) {
            // An unreadable bundle build proves nothing: the item failed, it is not up to date.
            OXU_LOG(LOG_ERROR, QStringLiteral("Component state to be set to %1").arg(QStringLiteral("Exception")));
            setPatch(QStringLiteral("Exception"), QStringLiteral("UpdateFailed"));
            return static_cast<RetCode>(93);
        } else {
            const QString upToDate =
                QStringLiteral("Component (%1) is already up to date. skipping the update").arg(fileName);
            setPatch(QStringLiteral("Complete"), QStringLiteral("AlreadyUpToDate"), upToDate);
            OXU_LOG(LOG_INFO, QStringLiteral("Component state to be set to %1").arg(QStringLiteral("Complete")));
            OXU_LOG(LOG_INFO, QStringLiteral("Component results set to %1").arg(QStringLiteral("AlreadyUpToDate")));
            printUserMessage(upToDate, true, true, MSG_INFO, 0);
            if (CGlobal::gp_logger)
                CGlobal::gp_logger->postEventLog(upToDate, 101, QStringLiteral("Application Log"), true, 3, 1);
            return RC_OK;
        }
    }
    QStringList parameters;
    if (parametersText.isEmpty()) {
        OXU_LOG(LOG_INFO, QStringLiteral("Execution Parameters is empty"));
    } else {
        OXU_LOG(LOG_INFO, QStringLiteral("Execution Parameters is [%1]").arg(parametersText));
        parameters = parametersText.split(QLatin1Char(' '));
    }
    const QString configuration = text(component, "configuration");
    if (configuration.isEmpty()) {
        OXU_LOG(LOG_INFO, QStringLiteral("Component configuration is empty"));
    } else {
        QByteArray decoded = QByteArray::fromBase64(configuration.toUtf8());
        const int zero = decoded.indexOf('\0');
        if (zero >= 0)
            decoded.truncate(zero);
        const QSharedPointer<CHIntent> config = CHIntent::toHIntentFromJson(QString::fromLatin1(decoded));
        if (!config) {
            OXU_LOG(LOG_ERROR, QStringLiteral("Component configuration data can not be converted to JSON data"));
        } else if (!same(text(config, "Type"), "File")) {
            OXU_LOG(LOG_ERROR, QStringLiteral("Only file variable type is supported for component configuration"));
        } else if (!generateComponentConfigFile(config)) {
            OXU_LOG(LOG_ERROR, QStringLiteral("Component Configuration file generation failed."));
        }
    }
    printUserMessage(QStringLiteral("Deploying component (%1) with parameters (%2)")
                         .arg(fileName, parameters.join(QLatin1Char(' '))),
                     true, true, MSG_INFO, 7);
    QString logText;
    QString messageId;
    long long processId = 0;
    const int rc = m_install->deployVMwareComponent(m_stagingDir, fileName, parameters, selfUpdate, logText, messageId,
                                                    processId, timeoutMs);
    QString state;
    convertRetCodeState(static_cast<RetCode>(rc), state);
    setPatch(state, messageId, getCompLogFor2048Bits(logText));
    OXU_LOG(LOG_INFO, QStringLiteral("Component state to be set to %1").arg(state));
    OXU_LOG(LOG_INFO, QStringLiteral("Component results set to %1").arg(messageId));
    if (CInstall::generateComponentLogFile(fileName, logText) == 1)
        OXU_LOG(LOG_WARN, QStringLiteral("Writing component log failed for component %1").arg(fileName));
    if (!m_rebootRequired && messageId.contains(QLatin1String("SystemResetRequired"), Qt::CaseInsensitive))
        m_rebootRequired = true;
    printUserMessage(QStringLiteral("Component (%1) deployment completed with (%2)").arg(fileName, messageId), true,
                     true, MSG_INFO, 7);
    if (rc == 93 && ownPackage) {
        OXU_LOG(LOG_INFO, QStringLiteral("Setting isselfupdate flag to false as OXU component went into exception state"));
        risInterface.setBool(ZQTOOLS_NS, QStringLiteral("IsSelfUpdate"), false);
    }
    selfUpdate = false;
    return static_cast<RetCode>(rc);
}

bool CKELQueuedUpdateExecutor::generateComponentConfigFile(QSharedPointer<CHIntent> config)
{
    if (!config)
        return false;
    const QString path = text(config, "FileName");
    const QString content = text(config, "Content");
    if (path.isEmpty())
        return false;
    QFile::remove(path);
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir(folder).exists() && !QDir().mkpath(folder)) {
        OXU_LOG(LOG_ERROR,
                QStringLiteral("Unable to create directory for generating component configuration files %1").arg(path));
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
        OXU_LOG(LOG_ERROR, QStringLiteral("Unable to open component configuration file for edit %1.").arg(path));
        return false;
    }
    file.write(content.toUtf8());
    file.close();
    return true;
}

bool CKELQueuedUpdateExecutor::isComponentUpdateFailed(QSharedPointer<CHIntent> record)
{
    OXU_LOG(LOG_INFO, QStringLiteral("Task Queue Item Contents : [%1]").arg(CKELUpdateTask::loggableJson(*record)));
    // An item the processor ended Exception or Expired failed, whatever its message id says.
    bool ok = false;
    const int state = record->gi(QStringLiteral("state"), ok);
    if (ok && (state == TASK_STATE_EXCEPTION || state == TASK_STATE_EXPIRED))
        return true;
    if (!hasResult(record))
        return false;
    static const char* const kSuccess[] = {"Success",       "SuccessFeedback", "SystemResetRequired",
                                           "DeviceResetRequired", "AlreadyUpToDate", "ResetRequired",
                                           "FWFlashTPMOverrideEnabled"};
    const QString id = messageIdOf(record);
    for (const char* s : kSuccess) {
        if (id.contains(QLatin1String(s), Qt::CaseInsensitive))
            return false;
    }
    return true;
}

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
    if (boot.isValid() && lastUpdate.secsTo(boot) >= 1) {
        OXU_LOG(LOG_INFO, QStringLiteral("Requested reboot is already performed"));
        OXU_LOG(LOG_INFO, QStringLiteral("Last Component Update Time : %1").arg(lastUpdate.toString(QStringLiteral("yyyyMMddhhmmss"))));
        OXU_LOG(LOG_INFO, QStringLiteral("Actual last boot time   : %1").arg(boot.toString(QStringLiteral("yyyyMMddhhmmss"))));
        return true;
    }
    return false;
}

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
            goneSeen = true;
            limit = timer.elapsed() + CHostSettings::number(HostKey::QueuedWaitGoneLimit);
        }
        if (lastState == TASK_STATE_COMPLETE || lastState == TASK_STATE_EXPIRED || lastState == TASK_STATE_EXCEPTION) {
            printUserMessage(QStringLiteral("Component [%1] deployment completed").arg(fileName), true, true, MSG_ERROR,
                             0);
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
        ++polls;
        if (polls % 20 == 0)
            printUserMessage(QStringLiteral("Waited for the Kel task queue for %1 minutes").arg(polls / 2), true, true,
                             MSG_INFO, 0);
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
