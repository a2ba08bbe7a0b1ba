// CKELUpdateTask: access to the management processor's update task queue for
// the queued-update executor. It reads one queue item into a flat item record
// (with the repository component it names), reads one repository member into
// a component record, PATCHes an item and downloads a component file. Every
// call goes through the process's CRISAdapter; the object keeps no state.
// The queue's words (activation kinds, criticality) convert in both
// directions here; the item states in the queue record.
#pragma once

#include "common/src/retcode.h"
#include "intent/hintent.h"
#include "intent/records/taskqueuerecord.h"

#include <QSharedPointer>
#include <QString>

class CRISAdapter;

// When a repository component takes effect.
enum eActivates : int {
    ACTIVATES_UNKNOWN = 0,
    ACTIVATES_IMMEDIATELY = 1,
    ACTIVATES_AFTER_REBOOT = 2,
    ACTIVATES_AFTER_DEVICE_RESET = 3,
    ACTIVATES_AFTER_HARD_POWER_CYCLE = 4,
};

// How urgent a repository component is.
enum eCriticality : int {
    CRITICALITY_UNKNOWN = 0,
    CRITICALITY_OPTIONAL = 1,
    CRITICALITY_RECOMMENDED = 2,
    CRITICALITY_CRITICAL = 3,
};

class CKELUpdateTask {
public:
    // The caller keeps the adapter; it must outlive this object.
    explicit CKELUpdateTask(CRISAdapter* adapter);
    // No adapter: the operations that need one fail. Nothing builds it so.
    CKELUpdateTask();
    ~CKELUpdateTask();
    CKELUpdateTask(const CKELUpdateTask&) = delete;
    CKELUpdateTask& operator=(const CKELUpdateTask&) = delete;

    void initialize() {}

    // Replaces item by a fresh record and fills it from the item at uri,
    // with its "component" when "Component" names one (up to five reads).
    RetCode getUpdateTaskQueueItem(QString uri, QSharedPointer<CHIntent>& item);
    // Fills component in place from the repository member at uri.
    RetCode getComponentData(QString uri, QSharedPointer<CHIntent> component);
    // PATCHes the item at uri with body as its JSON object.
    RetCode updateUpdateTaskQUeueItem(QString uri, QSharedPointer<CHIntent> body);
    // Copies the repository file fileName into destinationPath: 0 or 1.
    RetCode downloadComponent(QString fileName, QString destinationPath);
    // Kept for callers; the queue is the console's to clear.
    RetCode deleteUpdateTaskQueue() { return RC_FAILURE; }
    RetCode deleteUpdateTaskQueueItem() { return RC_FAILURE; }

    static eTaskState getaTaskStateFromString(QString word) { return parseTaskState(word); }
    static QString getStringFromTaskState(eTaskState state) { return taskStateText(state); }
    static eActivates geteActivateFromString(QString word);
    static QString getStringFromeActivates(eActivates value);
    static eCriticality getCriticalityFromString(QString word);
    static QString getStringFromeCriticality(eCriticality value);

    // A repository file name that is safe to join to a local folder: one
    // plain name, no separators, not "." or "..", and when it holds ".zip"
    // a name before it that is neither empty nor "." or "..".
    static bool isPlainFileName(const QString& name);
    // An item or component record as compact JSON for a log line: every
    // "configuration" member (any case) redacted, addresses with credentials masked.
    static QString loggableJson(const CHIntent& record);

private:
    void fillItem(const CHIntent& reply, CHIntent& item) const;
    void fillComponent(const CHIntent& reply, CHIntent& component) const;

    CRISAdapter* m_adapter = nullptr;
    bool m_ownsAdapter = false;
};
