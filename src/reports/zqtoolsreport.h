// CZQToolsReport: the text report of the agent's state: the status fields of
// the current request and of the settings, the advice that goes with them, and
// the inventory of the last staging or deployment. The status commands print
// it on the console; the deploy command writes it into its deploy report file.
// One object serves one report run: construct, printResults once, destroy.
//
// Split by concern: zqtoolsreport.cpp (construction and the line writer),
// zqtoolsreport_status.cpp (status fields and printResults),
// zqtoolsreport_useraction.cpp (user actions and registry resolutions),
// zqtoolsreport_inventory.cpp (the inventory report).
#pragma once

#include "intent/hintent.h"
#include "intent/records/requeststate.h"

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

class CRISAdapter;
class CRISInterface;

// The inventory view: staging shows what was staged, deployment adds the
// installer's results.
enum FormatType : int {
    FORMAT_STAGING = 0,
    FORMAT_DEPLOYMENT = 1,
};

class CZQToolsReport {
public:
    CZQToolsReport(CRISInterface& risInterface, CRISAdapter& risAdapter, QString fileName, bool toFile);
    ~CZQToolsReport();
    CZQToolsReport(const CZQToolsReport&) = delete;
    CZQToolsReport& operator=(const CZQToolsReport&) = delete;

    // ---- the line writer
    // "%1: %2": the label padded with "." and the value with blanks to 40
    // characters; longer texts stay whole. The status commands print their
    // own lines in this form too.
    static QString formatOneLine(const QString& label, const QString& value);
    void printReportMessage(QString text);
    void displayOneLine(QString label, QString value, bool separatorBefore);
    void displayOneLineComponentReport(QString label);
    void initializeReportContent();

    // ---- status fields
    void printResults(bool offlineEnvironment);
    void readStatusFields(bool offlineEnvironment);
    void displayStatusFields();

    // ---- user actions and resolutions
    QString getResolutionForMessageID(QString messageName, bool withMessage, bool engineRegistry);
    int getUserActionNeededFromModeAndState(bool offlineEnvironment, QString& text);

    // ---- inventory
    bool readInventoryReport(FormatType format);
    void displayInventoryReport(FormatType format);
    void createTypeList(QList<QSharedPointer<CHIntent> > components, QList<QSharedPointer<CHIntent> >& softwareAndDrivers,
                        QList<QSharedPointer<CHIntent> >& firmware);
    void displayComponentList(QString title, QList<QSharedPointer<CHIntent> >& components, FormatType format);

    // The BIOS and storage task states of a task-settings list ("TaskSettings"
    // of "tasksettings" or of the console's "yktasksettings"); a later task of
    // a type overrides an earlier one, incomplete tasks are skipped.
    static void readTaskStates(const QList<QSharedPointer<CHIntent> >& tasks, QString& biosState,
                               QString& storageState);
    // Each argument in turn fills the lowest-numbered placeholder ("%1", "%2",
    // ...) left in the text, at every place it occurs; surplus arguments
    // change nothing and argument text is never taken for a placeholder.
    static QString fillMessageArgs(QString text, const QStringList& args);

    // What the last run read; for the callers' tests.
    QSharedPointer<CHIntent> statusRecord() const { return m_statusRecord; }
    QSharedPointer<CHIntent> inventoryRecord() const { return m_inventoryRecord; }
    QString requestStatus() const { return m_requestStatus; }

private:
    // Status-field steps, in reading order.
    QString taskStatusText(bool offlineEnvironment, bool managedMode);
    void readRequestorFields(const QString& requestor);
    void readSettingsFields();
    void readScheduleFields();
    void readUserActionField(bool offlineEnvironment);
    void readCurrentOperationField(bool offlineEnvironment, bool queuedUpdatesEnabled);
    void readSecurityFields();
    // The user action of one request state; false when the failure advice
    // found no resolution text.
    bool userActionForState(const QString& mode, const QString& requestor, bool engineRunning, QString& text);
    // The advice while a request is pending or scheduled.
    QString openRequestAdvice(bool onDemand, bool autoDeploy, const QString& requestor, bool engineRunning) const;
    bool failureAdvice(const QList<QSharedPointer<CHIntent> >& messageRecords, int count, QString& text);
    // The advice and current-operation rows follow a state only as the
    // program writes its word: in another case it is taken as Unknown.
    RequestState stateInOwnCase() const;
    QString statusField(const QString& label) const;
    void setStatusField(const QString& label, const QString& value);

    CRISInterface& m_risInterface;
    CRISAdapter& m_risAdapter;
    QSharedPointer<CHIntent> m_statusRecord;
    QSharedPointer<CHIntent> m_inventoryRecord;
    // "RequestStatus" as read, for the lines that show it, and its value.
    QString m_requestStatus;
    RequestState m_requestState = RequestState::Absent;
    QString m_fileName;
    bool m_toFile = false;
    QByteArray m_reportText;  // the report file's lines, written whole at the end
};
