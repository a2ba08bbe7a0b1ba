// CRISInterface: the namespace interface. It caches one record per data
// namespace of the management processor, serves typed reads and writes of
// their members, exchanges requests and states with the management console,
// keeps the schedule state and the update mode, writes the progress message
// ids and uploads gathered logs to the BLOB store. The application object owns
// one per process; executors, reports and the engine adapter get it by
// reference. All processor traffic goes through the CRISAdapter it is given.
//
// Split by concern: risinterface.cpp (cache and typed reads),
// risinterface_writes.cpp, risinterface_updatemode.cpp,
// risinterface_intake.cpp (console request intake), risinterface_writeback.cpp,
// risinterface_progressids.cpp, risinterface_tasksettings.cpp,
// risinterface_schedule.cpp, risinterface_gatherlogs.cpp.
#pragma once

#include "common/src/retcode.h"
#include "intent/hintent.h"
#include "intent/records/namespacerecords.h"
#include "intent/records/taskqueuerecord.h"
#include "intent/records/requeststate.h"

#include <QList>
#include <QMap>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>

class CRISAdapter;

// How updates go this pass; numbered as the RetCodes of the same meaning.
enum UpdateMode : int {
    UPDATE_MODE_UNDECIDED = RC_FAILURE,  // the queue lists entries but cannot be read expanded
    UPDATE_MODE_NOTHING_TO_DO = RC_UPDATE_MODE_NOTHING_TO_DO,  // queued updates on, the queue is empty
    UPDATE_MODE_NOT_IN_USE = RC_UPDATE_MODE_QUEUED_UPDATES_NOT_IN_USE,  // before Mk10, or queued updates off
    UPDATE_MODE_QUEUED_PENDING = RC_KEL_QUEUED_UPDATE_PENDING,
    UPDATE_MODE_QUEUED_REBOOT_REQUIRED = RC_KEL_QUEUED_UPDATE_REBOOT_REQUIRED,
    UPDATE_MODE_QUEUED_IN_PROGRESS = RC_KEL_QUEUED_UPDATE_IN_PROGRESS,
    UPDATE_MODE_QUEUED_COMPLETED = RC_KEL_QUEUED_UPDATE_COMPLETED,
};

// The state of a scheduled request; see getScheduleStateString/getScheduleStatus.
enum ScheduleState : int {
    SCHEDULE_IDLE = 1,
    SCHEDULE_PENDING = 2,
    SCHEDULE_COULD_NOT_HONOR = 3,
    SCHEDULE_WAITING_FOR_STAGE_AND_DEPLOY = 4,
    SCHEDULE_WAITING_FOR_RETRY_STAGE_AND_DEPLOY = 5,
    SCHEDULE_WAITING_FOR_DEPLOY = 6,
    SCHEDULE_DEPLOY_IN_PROGRESS = 7,
    SCHEDULE_COMPLETED = 8,
};

class CRISInterface {
public:
    CRISInterface(CRISAdapter& adapter, bool offlineEnvironment);
    ~CRISInterface();
    // A copy is an independent cache over the same adapter.
    CRISInterface(const CRISInterface& other) = default;
    CRISInterface& operator=(const CRISInterface& other) = default;

    // ---- cache and typed reads
    RetCode initialize(QString ns);
    // A member of the root namespace that fails its check is set aside at
    // each read of the namespace. Kept (the service): it is replaced by its
    // last good value, else the installed default (none for the requestor).
    // Not kept (the default), or without a value: a typed read of it throws,
    // naming it.
    void setKeepLastGoodValues(bool keep) { m_keepLastGoodValues = keep; }
    // "Settings" likewise: a member that fails its check or holds another
    // kind is set aside, never replaced; a typed read of it throws.
    // Whether a typed read of the member would throw because it was set
    // aside without a value; loads the namespace first.
    bool isReadRefused(QString ns, QString member);
    // The "Settings" members set aside at its last read, as the processor
    // holds them: what a write that mends one of them is compared with.
    const CHIntent& setAsideSettings() const { return m_setAsideSettings; }
    // The child record "Settings" starts with (its installed default), or
    // null; what mends a refused record starts from it.
    QSharedPointer<CHIntent> defaultSettingsChild(const QString& member);
    void unInitialize(QString ns);
    CHIntent selectNSObject(QString ns);
    void verifyType(CHIntent& record, QString member, QVariant::Type expected);
    int getInteger(QString ns, QString member);
    QString getString(QString ns, QString member);
    double getNumber(QString ns, QString member);
    bool getBool(QString ns, QString member);
    bool hasMember(QString ns, QString member);
    QSharedPointer<CHIntent> getHIntent(QString ns, QString member);
    QList<QSharedPointer<CHIntent> > getHIntentList(QString ns, QString member);
    QStringList getStringList(QString ns, QString member);
    // "RequestStatus" of "Settings", read as getString reads it; asRead
    // gets the text as stored, for messages that show it.
    RequestState requestState();
    RequestState requestState(QString& asRead);
    RetCode getZQToolsSystemInventoryNS(CZQToolsSystemInventoryNS& out);
    COperatingSystemSettingsNS getOperatingSystemSettingsNS();
    CZQToolsSettingsNS getZQToolsSettingsNS();
    CZQToolsNS getZQToolsNS();
    CYKTaskSettingsNS getYKTaskSettingsNS();
    CTaskSettingsNS getTaskSettingsNS();
    QString getZQOXUProviderType();
    RetCode clearZQToolsSystemInventoryNS();

    // ---- typed and whole-record writes
    RetCode setString(QString ns, QString member, QString value);
    // Writes the state's word as "RequestStatus" of "Settings"; Absent and
    // Unknown have no word and are refused with RC_FAILURE.
    RetCode setRequestState(RequestState state);
    RetCode setInteger(QString ns, QString member, int value);
    RetCode setNumber(QString ns, QString member, double value);
    RetCode setBool(QString ns, QString member, bool value);
    RetCode setHIntent(QString ns, QString member, QSharedPointer<CHIntent> record);
    RetCode setHIntentList(QString ns, QString member, QList<QSharedPointer<CHIntent> > list);
    RetCode setZQToolsNS(CZQToolsNS record);
    // Writes what changed to "ZQOXU" or "Settings" as one PATCH whose body
    // is `changes`: the changed members, and of a child record only its
    // changed members, so what others wrote to the rest meanwhile stays. The
    // cache takes each changed top member whole from `record`. Nothing is
    // sent when a changed member fails its check.
    RetCode setMembers(QString ns, const CHIntent& record, const CHIntent& changes);
    RetCode setZQToolsSettingsNS(CZQToolsSettingsNS record);
    RetCode setZQToolsSystemInventoryNS(CZQToolsSystemInventoryNS record);
    RetCode setTaskSettingsNS(CTaskSettingsNS record);
    RetCode setYKTaskSettingsNS(CYKTaskSettingsNS record);

    // ---- gathered logs in the BLOB store (offline environment)
    // Refused (RC_FAILURE, nothing written) unless stagingDir passes
    // CStagingFolder::checkForUse.
    RetCode gatherOfflineLogs(QString stagingDir, QString prefix);
    int writeGatherlogsToBlob(int chunks, QString stagingDir, QString archivePath, QStringList& existingKeys);
    void revertBlobWrite(QString stagingDir);

    // ---- console request intake and requestor
    RetCode syncFromRIS(bool reloadOwn, bool reloadConsole, bool reloadQueue, bool setRequestor);
    RetCode setOperationRequestor();
    RetCode syncOStoZQTools(bool kelQueuedMode);
    RetCode setInstallForceType(COperatingSystemSettingsNS& console, QSharedPointer<CHIntent>& options);
    RetCode validateYKNameSpace();
    bool checkOSSettingsExists();

    // ---- console state write-back
    RetCode syncZQToolstoOS(bool messageIdsOnly, bool putWholeResource);
    RetCode setYKState(COperatingSystemSettingsNS& latest, bool force, bool putWholeResource);
    RetCode syncMessageIDtoYK(COperatingSystemSettingsNS& latest);
    bool isOverWriteOSSettingsNSState(COperatingSystemSettingsNS& latest, COperatingSystemSettingsNS& known);
    int compareOSSettingsNSState(COperatingSystemSettingsNS& latest, COperatingSystemSettingsNS& known);

    // ---- task settings and request reset
    RetCode syncTaskSettingsFromYK();
    RetCode syncTaskSettingsToYK(int index);
    RetCode clearNonKestrelMode();

    // ---- schedule state
    ScheduleState getScheduleState() const { return static_cast<ScheduleState>(m_scheduleState); }
    void setScheduleState(int state);
    bool isScheduleRequest() const;
    static QString getScheduleStateString(int state);
    QString getScheduleStatus() const;
    QString getScheduleOption();
    QString getScheduleTime();
    // The console's state is the one its "InstallState" in console holds.
    void setScheduleInfo(ConsoleState consoleState, COperatingSystemSettingsNS& console,
                         QSharedPointer<CHIntent>& schedule);
    QString getKelCurrentTime();
    void setLastOperationTime();
    static QStringList getAddMsgIDStrList(QList<QSharedPointer<CHIntent> > records);

    // ---- update mode
    RetCode checkUpdateMode();
    RetCode processKelTaskQueue();
    int getUpdateMode() const { return m_updateMode; }
    bool isKestrelMode() const;
    bool isKelTaskQueueNonEmpty() const { return m_taskQueueSize > 0; }

    // ---- progress message ids
    int SetAdditionalMessageID(QString messageId, QString args, bool splitArgs);
    RetCode clearAdditionalMessageIDNS(bool alsoConsole);

private:
    // The root namespace with its refused members set aside; the read rules
    // of the adapter's getZQToolsNS otherwise (19 and 107 passed on).
    RetCode loadRootNamespace();
    // "Settings" with its refused members set aside.
    RetCode loadSettingsNamespace();
    // The refused members of a namespace that sets them aside, else null.
    const QMap<QString, QString>* refusedOf(const QString& ns) const;
    void setRefusedMemberAside(CZQToolsNS& record, const QString& member);
    // Throws for a member that was set aside without a replacement.
    void refuseRead(const QString& ns, const QString& member) const;
    // A member written since holds the written value.
    void acceptWritten(const QString& ns, const QString& member);
    // The members set aside at the read that a whole record leaves as the
    // cache holds them: the processor keeps its own value for those.
    QStringList rootMembersKeptAsStored(const CZQToolsNS& record) const;
    // The cached record of a name, or null for a name without a cache.
    CHIntent* cachedRecord(const QString& ns);
    // Sends the member (or the whole record) of a namespace after a write
    // changed the cache; 0 and nothing sent for a name that is not written.
    RetCode sendWrite(const QString& ns, const QString& member, int memberType);
    template <class T>
    RetCode scalarWrite(const QString& ns, const QString& member, const T& value, int memberType);
    RetCode recordWrite(const QString& ns, const QString& member, int memberType,
                        const std::function<void(CHIntent&)>& store);
    int decideScheduleState(ConsoleState consoleState, const QString& unknownText, const QString& option,
                            const QString& dateTime, const QStringList& messageIds, const QString& viaMode);
    static QString consoleResourcePath();
    RetCode blobCommand(const QString& commandLine, QByteArray* reply = nullptr);
    void copyConsoleRequest(const QString& state, const QString& installType,
                            const QSharedPointer<CHIntent>& installState, bool kelQueuedMode);

    bool m_offlineEnvironment = false;
    COperatingSystemSettingsNS m_osSettingsNS;
    CZQToolsSettingsNS m_zqToolsSettingsNS;
    CZQToolsSystemInventoryNS m_zqToolsSystemInventoryNS;
    CZQToolsNS m_zqToolsNS;
    CYKTaskSettingsNS m_ykTaskSettingsNS;
    CTaskSettingsNS m_taskSettingsNS;
    CKELTaskQueueNS m_kelTaskQueueNS;
    CRISAdapter* m_risAdapter = nullptr;
    int m_taskQueueSize = 0;
    bool m_zqToolsNSLoaded = false;
    bool m_settingsNSLoaded = false;
    bool m_systemInventoryNSLoaded = false;
    bool m_osSettingsNSLoaded = false;
    bool m_osSettingsNSValid = false;
    bool m_ykTaskSettingsNSLoaded = false;
    bool m_taskSettingsNSLoaded = false;
    int m_scheduleState = SCHEDULE_IDLE;
    int m_updateMode = UPDATE_MODE_NOT_IN_USE;
    bool m_keepLastGoodValues = false;
    // Root members set aside without a replacement: member, value shown.
    QMap<QString, QString> m_refusedMembers;
    // The same for "Settings", and those members as stored.
    QMap<QString, QString> m_refusedSettings;
    CHIntent m_setAsideSettings;
    // Every root member set aside at the last read, replaced or not.
    QStringList m_setAsideRoot;
    // The checked root members as last read valid.
    CHIntent m_lastGoodRoot;
};
