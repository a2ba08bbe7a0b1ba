// CKELQueuedUpdateExecutor: the service's main job in the queued-update mode.
// It walks the processor's update task queue in order, installs the
// components meant for this agent, waits for the items of the processor and
// UEFI, writes every item's end state back and ends with the request's final
// message id and, when one is owed and allowed, a server reset. Built by the
// executor factory for the queued deploy commands and the service's pass.
//
// The walk (_walk.cpp) reads each item and hands it to one handler per item
// kind and state (_items.cpp); a handler fills an ItemOutcome, which one
// writer puts on the processor, and says how the walk goes on. One function
// decides the walk's ending (finishWalk).
#pragma once

#include "src/executor/commandexecutor.h"
#include "src/queued/kelupdatetask.h"

#include <QDateTime>
#include <QSharedPointer>
#include <QString>

class CHIntent;
class CInstall;
class CKELUpdateTask;
class CRISAdapter;
class CSecurityUtility;

class CKELQueuedUpdateExecutor : public CCommandExecutor {
public:
    enum command : int { APPLY_UPDATE = 0, RESET_SERVER = 1, RESET_BMC = 2, HARD_POWER_CYCLE = 3, WAIT = 4, UNKNOWN = 5 };

    CKELQueuedUpdateExecutor(bool autoMode, bool silent, CRISInterface& risInterface, CRISAdapter& risAdapter,
                             QSharedPointer<CCommandExecutor> clearStaging, QSharedPointer<CCommandExecutor> reboot,
                             QSharedPointer<CSecurityUtility> security, bool rebootAllowed, bool offlineEnvironment,
                             QString selfUpdateReturnCode);
    ~CKELQueuedUpdateExecutor() override;

    int execute() override;
    bool isCommandAllowed() override;

    // Item predicates and conversions.
    bool updatableByAgent(QSharedPointer<CHIntent> record);
    bool updatableByUefiOnly(QSharedPointer<CHIntent> record);
    bool updatableByKELOnly(QSharedPointer<CHIntent> record);
    RetCode withinSchedule(QSharedPointer<CHIntent> record);
    static command getCommandEnumFromString(QString word);
    static QString getCommandStringFromEnum(command value);
    RetCode skipThisEntry(QSharedPointer<CHIntent> record, bool flag);
    static eTaskState convertRetCodeState(RetCode code);
    bool isSelfUpdateSet(QSharedPointer<CHIntent> record);

    // Outcome tests of a finished item and the reboot detection.
    bool isComponentUpdateFailed(QSharedPointer<CHIntent> record);
    bool isComponentUpdateRequiresReboot(QSharedPointer<CHIntent> record);
    bool requiredRebootDetected(QDateTime lastUpdate);
    RetCode waitForTaskQueueCompletion(QString uri);
    // Records the boot time and resets the server when allowed, else leaves the reboot pending.
    void resetServer();

    // One agent item; fills the item patch record.
    RetCode applyUpdateQueueItem(QSharedPointer<CHIntent> item, bool& selfUpdate, int timeoutMs);
    static QString getCompLogFor2048Bits(const QString& text);
    // Writes the file a component's configuration names ("FileName", "Content").
    bool generateComponentConfigFile(QSharedPointer<CHIntent> config);
    // An agent item an earlier run left InProgress: RC_QUEUE_ITEM_FAILED when it was ours.
    RetCode recoverComponentState(QSharedPointer<CHIntent> item);
    // The item of the program's own package after the program replaced itself.
    RetCode completeSelfUpdate(QSharedPointer<CHIntent> item);

    // The own-package test: newer, not newer, or the bundle's build could not be read.
    enum UpgradeTest { UPGRADE_NOT_NEWER = 0, UPGRADE_NEWER = 1, UPGRADE_TEST_FAILED = 2 };
    UpgradeTest checkForUpgrade(const QString& available, const QString& installed, QString folder, QString fileName);
    UpgradeTest checkForESXiUpgrade(QString folder, QString fileName);

    bool rebootRequired() const { return m_rebootRequired; }
    bool failed() const { return m_failed; }
    RetCode finalStatusCode() const { return m_finalStatus; }

private:
    // How the walk goes on after one item.
    enum class Next {
        Continue,       // the next item, after the two cumulative lines
        ContinueQuiet,  // the next item without them (a completed item)
        End,            // to the end of the walk
        EndUefi,        // to the end of the walk with the UEFI mark
        Stopped         // a stop arrived: leave without the end-of-walk decisions
    };
    // The item as the walk read it.
    struct Item {
        QString uri;
        QSharedPointer<CHIntent> record;
        RetCode readRc = RC_OK;
        bool mine = false;
        int state = -1;
        int timeoutMs = 3600000;
        QString fileName;
        QString commandWord;
        command cmd = UNKNOWN;
    };
    // What a handler leaves for the item's one writer.
    struct ItemOutcome {
        bool write = false;     // PATCH the item patch record
        bool failed = false;    // the item failed: the failure flag is set
        Next next = Next::Continue;
        bool pendingAgentItem = false;  // a failed write ends the walk
    };
    // Lives for one walk.
    struct Walk {
        QDateTime latestCompletion;
        bool offsetKnown = false;
        qint64 offsetSecs = 0;
        RetCode result = RC_OK;
        bool agentItemRan = false;
        // A reset item of this agent stays InProgress until the host has
        // booted: the request says "reboot required" meanwhile.
        bool resetOwed = false;
    };

    RetCode walkQueue();
    RetCode prepareStagingFolder(int mode);
    Item readItem(const QSharedPointer<CHIntent>& member);
    Next handleItem(const Item& item, Walk& walk);
    Next settle(const Item& item, const ItemOutcome& outcome);
    RetCode finishWalk(Walk& walk, Next ending);

    Next onPendingOther(const Item& item, Walk& walk);
    Next onPendingMine(const Item& item, Walk& walk);
    Next onExpiredMine(const Item& item);
    bool markInProgress(const Item& item, Walk& walk);
    ItemOutcome runAgentCommand(const Item& item, Walk& walk);
    ItemOutcome runWait(const Item& item, Walk& walk);
    Next onInProgressMine(const Item& item, Walk& walk);
    // A finished item's result that an earlier walk kept but could not write.
    Next onKeptOutcome(const Item& item, const QSharedPointer<CHIntent>& kept, Walk& walk);
    Next onComplete(const Item& item, Walk& walk);
    Next onUnknownState(const Item& item, Walk& walk);
    Next waitForOther(const Item& item, Walk& walk);
    // The reset items of this agent (_reset.cpp).
    void noteResetTaken(const Item& item);
    void askReset(const Item& item, Walk& walk);
    ItemOutcome settleInProgressReset(const Item& item, Walk& walk);
    void forgetResetOfEndedItem(const Item& item);

    bool ownPackageDecided(const QSharedPointer<CHIntent>& component, const QString& fileName, bool& selfUpdate,
                           RetCode& result);
    void applyComponentConfiguration(const QSharedPointer<CHIntent>& component);
    RetCode installComponent(const QString& fileName, const QStringList& parameters, bool ownPackage,
                             bool& selfUpdate, int timeoutMs);

    void setPatch(eTaskState state, const QString& messageId, const QString& resultLog = QStringLiteral("!OXU!"));
    // Every item state written goes through the queue's one printer.
    void setPatchState(eTaskState state);
    void clearPatch();
    void fail();
    void logCumulative();
    // False when a stop cut the wait short.
    bool sleepSeconds(const QString& seconds);
    QString stagingPath(const QString& fileName) const;

    CRISAdapter& m_risAdapter;
    QSharedPointer<CCommandExecutor> m_clearStaging;
    QSharedPointer<CCommandExecutor> m_reboot;
    CKELUpdateTask* m_task = nullptr;
    QString m_stagingDir;
    bool m_rebootAllowed;
    bool m_rebootRequired = false;
    bool m_failed = false;
    bool m_offlineEnvironment;
    QString m_selfUpdateReturnCode;
    CInstall* m_install = nullptr;
    QSharedPointer<CHIntent> m_patch;
    QSharedPointer<CSecurityUtility> m_security;
    RetCode m_finalStatus = RC_FAILURE;
    // The last resetServer() had the reboot executor ask the host's reset.
    bool m_resetAsked = false;
};
