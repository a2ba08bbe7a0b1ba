// What the deploy needs of the layers above it: the settings backup written
// before the engine runs and read back after it, the deploy report file, and
// whether a component installer runs (the reboot step asks).
// The program's start installs the real ones (src/app/programhooks.h); until
// one is installed each operation logs an error and fails.
#pragma once

#include <QSharedPointer>
#include <QString>

class CCommandExecutor;
class CRISAdapter;
class CRISInterface;

class CDeployHooks {
public:
    virtual ~CDeployHooks() = default;

    // Reads "../config/backup_cfg_installing.dat" back when the engine's
    // install removed the program's namespace; 0 when it was read back.
    virtual int restoreProvider(bool serviceMode, CRISInterface& risInterface, CRISAdapter& risAdapter,
                                bool offlineEnvironment) = 0;
    // Writes the deploy report into the file at path.
    virtual void writeDeployReport(CRISInterface& risInterface, CRISAdapter& risAdapter, const QString& path) = 0;
    // A silent settings export into fileName of the work folder; null when
    // none can be made.
    virtual QSharedPointer<CCommandExecutor> formSettingsBackup(bool autoMode, bool skipSelfUpdateData,
                                                                const QString& fileName, CRISInterface& risInterface,
                                                                bool backupMode) = 0;
    // A component installer of ours still runs (its recorded process group
    // has members), whichever run of the program started it.
    virtual bool installerRuns() = 0;

    // The installed hooks, or the ones that only fail.
    static CDeployHooks* current();
    // Installs hooks (null takes them out) and gives the previous.
    static CDeployHooks* install(CDeployHooks* hooks);
};
