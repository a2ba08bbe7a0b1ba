// CSetCommandExecutor: the one place that changes the agent's settings key by
// key. The SET command runs it with fromImport off; the configuration imports
// hand it the entries of their file. Every key passes a permission test, a
// value re-check and then its store into a working copy of "ZQOXU" or
// "Settings"; each changed namespace is written back once, whole.
#pragma once

#include "src/executor/commandexecutor.h"

#include <QList>
#include <QSharedPointer>
#include <QString>

class CHIntent;
class CQueueWalkLock;

class CSetCommandExecutor : public CCommandExecutor {
public:
    CSetCommandExecutor(bool autoMode, bool silent, CRISInterface& risInterface,
                        QList<QSharedPointer<CHIntent> > parameters, QSharedPointer<CCommandExecutor> registerExecutor,
                        QSharedPointer<CCommandExecutor> deregisterExecutor,
                        QSharedPointer<CCommandExecutor> backupExportExecutor, QString programPath, bool fromImport);

    int execute() override;
    void setParameterList(QList<QSharedPointer<CHIntent> > parameters) override;

    // Internal keys (requestor, request state, pid, ...) are taken only when
    // the builder admits them: the program's own restore callers do.
    void setInternalKeysAdmitted(bool admitted) { m_internalAdmitted = admitted; }

    // Per-key tests.
    using CCommandExecutor::isCommandAllowed;
    bool isCommandAllowed(int code, QString value);
    bool isModeChangeAllowed(QString newMode);
    bool isArgumentsValueValid(int code, QString value);

    // Store operations on the working copies; true when the copy changed.
    bool setPollingInterval(int value, CHIntent& root, QString& text);
    bool setMode(QString value, CHIntent& root, QString& text, bool& registerService, bool& deregisterService);
    bool setStagingDirectory(QString previous, QString value, CHIntent& root, QString& text, bool& stagingMoved,
                             CQueueWalkLock& hold);
    bool setInstallationOptions(QString value, CHIntent& settings, QString& text);
    bool setIgnoreWarnings(QString value, CHIntent& settings, QString& text);
    bool setOptionalComponents(QString value, CHIntent& settings, QString& text);
    bool setRebootOptions(QString action, QString message, int delay, CHIntent& settings, QString& text);
    bool setUriBaseline(QString value, CHIntent& settings, QString& text, bool& pendingRequest, bool internal);
    bool setSaveLogs(QString value, CHIntent& settings, QString& text);
    bool setStageRetryCount(int value, CHIntent& settings, QString& text);
    bool setTpmByPassFlag(QString value, CHIntent& settings, QString& text);
    bool setOperationRequestor(QString value, CHIntent& root);
    bool setIsSelfUpdate(QString value, CHIntent& root);
    bool setSelfUpdateStatus(QString value, CHIntent& root);
    bool setOXUCompName(QString value, CHIntent& root);
    bool setZQPUXPID(QString value, CHIntent& root);
    bool setRequestStatus(QString value, CHIntent& settings);
    bool setBaselineVersion(QString value, CHIntent& settings);
    bool setInstallStageOccuredMode(QString value, CHIntent& settings);
    bool setAutoVerify(QString value, CHIntent& root);
    bool setRebootAllowed(QString value, CHIntent& settings, QString& text);
    bool setEnableKelQueuedUpdates(QString value, CHIntent& settings, QString& text);
    bool setDirectDeploy(QString value, CHIntent& settings);

    // Whether a staging folder may be used at all (system folders, the current
    // folder's inside or outside are refused); the reason goes into `why`.
    static bool isStagingDirectoryAcceptable(const QString& path, const QString& current, QString& why);

private:
    // An import names each key it refused and why (nothing for SET itself,
    // whose refusals speak for themselves); an internal key only in the log.
    void reportImportRefusal(const CHIntent& item, int code, QString why);

    // A root member's current text; empty for one the read refused, so that
    // SET can replace a bad value instead of failing on it.
    QString currentRootText(const QString& member);
    bool strictBool(const QString& value, bool& out) const;
    // A child record of the "Settings" copy to change; for a refused record
    // its installed default (`flags` false where it lacks them), which the
    // key then mends; null when the record is missing.
    QSharedPointer<CHIntent> settingsChild(const CHIntent& settings, const QString& name,
                                           const QStringList& flags = QStringList());
    bool storeFlags(const QString& value, const QString& child, const QStringList& words, const QStringList& members,
                    CHIntent& settings);
    void error(const QString& text) { printUserMessage(text, true, true, MSG_ERROR, 0); }
    void info(const QString& text) { printUserMessage(text, true, true, MSG_INFO, 0); }

    QList<QSharedPointer<CHIntent> > m_parameters;
    QSharedPointer<CCommandExecutor> m_registerExecutor;
    QSharedPointer<CCommandExecutor> m_deregisterExecutor;
    QSharedPointer<CCommandExecutor> m_backupExportExecutor;
    QString m_programPath;
    bool m_fromImport;
    bool m_selfUpdateListed = false;
    bool m_internalAdmitted = false;
};
