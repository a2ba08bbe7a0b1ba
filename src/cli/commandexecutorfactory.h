// CCommandExecutorFactory: the one place that turns a command id into a
// ready-to-run executor with fresh collaborators. Each flow (on-demand,
// automatic mode, settings restore, legacy flow) builds one on its stack.
// The rows live in one table in commandexecutorfactory.cpp: a command whose
// executor exists gets one row there.
#pragma once

#include <QList>
#include <QSharedPointer>
#include <QString>

class CCommandExecutor;
class CHIntent;
class CRISAdapter;
class CRISInterface;

class CCommandExecutorFactory {
public:
    CCommandExecutorFactory(CRISAdapter& risAdapter, CRISInterface& risInterface, bool autoMode,
                            bool offlineEnvironment, bool silent, bool kestrelMode);
    ~CCommandExecutorFactory() = default;

    // Builds the executor of commandId into `executor` and returns true; false
    // (executor untouched) only for the queued update outside the managed
    // mode. An id without a row throws std::runtime_error.
    bool create(int commandId, QList<QSharedPointer<CHIntent> > parameters,
                QSharedPointer<CCommandExecutor>& executor, bool deleteLocks);

    // Whether the table has a row for the id (flows that must not start a
    // step they cannot finish ask first).
    static bool hasExecutor(int commandId);

    // What a row's builder receives.
    struct Context {
        CRISAdapter& risAdapter;
        CRISInterface& risInterface;
        bool autoMode;
        bool offlineEnvironment;
        bool silent;
        bool kestrelMode;
        const QList<QSharedPointer<CHIntent> >& parameters;
        bool serverSettings;
        bool deleteLocks;
        bool restoreCaller = false;
    };

    // A silent export into a backup file: "backup_cfg.dat" is the settings
    // backup the set command refreshes; any other name lies in the work folder.
    static QSharedPointer<CCommandExecutor> formExportConfigCommandExecutorObject(bool autoMode,
                                                                                  bool skipSelfUpdateData,
                                                                                  QString fileName,
                                                                                  CRISInterface& risInterface,
                                                                                  bool backupMode);

    // The program's own restores (settings backup, provider migration,
    // self-update recovery) set this: only their imports take internal keys.
    void setRestoreCaller(bool restoreCaller) { m_restoreCaller = restoreCaller; }

private:
    CRISAdapter& m_risAdapter;
    CRISInterface& m_risInterface;
    bool m_autoMode;
    bool m_offlineEnvironment;
    bool m_silent;
    bool m_kestrelMode;
    bool m_restoreCaller = false;
};
