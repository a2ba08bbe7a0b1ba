// CConfigureCommandExecutor: CONFIGURE, the offline BIOS and local-storage
// configuration tasks the console leaves in the task settings. A task run
// fetches each pending task's program from the BLOB store, joins its chunks,
// checks its detached signature with the staged keys, runs it and writes the
// outcome into the task's results; the stage run copies the keys and
// signatures from the processor's virtual floppy into the signature folder.
// Built by the factory for command id 20; run once by the on-demand flow.
//
// Split by concern: configurecommandexecutor.cpp (admission and the run
// order), _task.cpp (one task and its results), _fetch.cpp (chunks from the
// BLOB store), _signature.cpp (the gpg check), _floppy.cpp (the stage run),
// _cutoff.cpp (what a run cut off by a kill leaves, and its settling).
#pragma once

#include "src/executor/commandexecutor.h"

#include <QList>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

class CHIntent;
class CRISAdapter;

class CConfigureCommandExecutor : public CCommandExecutor {
public:
    // What the results writer stores as the task state.
    enum OfflineStatus : int { OFFLINE_ACTIVATED = 0, OFFLINE_RUNNING = 1, OFFLINE_FAILED = 2 };

    static const QString BIOS_ACTUATOR_ZIP;
    static const QString LOCALSTORAGE_ACTUATOR_ZIP;
    static const QString BIOS_ACTUATOR_ZIP_SIG;
    static const QString LOCALSTORAGE_ACTUATOR_ZIP_SIG;
    static const QString REGEX_BIOS;
    static const QString REGEX_STORAGE;

    CConfigureCommandExecutor(bool autoMode, bool silent, QList<QSharedPointer<CHIntent> > parameters,
                              CRISInterface& risInterface, CRISAdapter& risAdapter, bool offlineEnvironment,
                              bool serverSettings);
    ~CConfigureCommandExecutor() override;

    int execute() override;
    bool isCommandAllowed() override;

    int configureAndUpdateTask(int index);
    int configureAndUpdateResults(QSharedPointer<CHIntent> properties, int index);
    // A finished outcome is kept in the work folder until both task settings
    // hold it; true when every write of the task list succeeded.
    bool updateZQToolsNSTaskResults(int index, QString messageId, OfflineStatus status);
    static QString mapExitCodeForConfigure(int exitCode, QString type);

    static QString getStagingDirectoryPath();
    // The configuration work folder: "configure" inside the staging directory.
    static QString getConfigureFolderPath();

    // Stage run and floppy.
    QString getFloppyUriPath();
    int mountVirtualMediaFloppy();
    QString mountAndFindMountedPath();
    int disMountVirtualMediaFloppy();
    bool copySignatureFiles(QString mountPath);

    // Program fetch and check.
    QString copyBinFileFromBlobToPath(QString key, QString folder);
    int aggregateZipFiles(QString type, QString folder, QStringList files);
    int validateSignature(QString folder, QString fileName);

    // The joined program's file name of a task type ("BIOS" or "STORAGE").
    static QString targetNameOf(const QString& type);
    // Whether a BLOB namespace named by a task may be listed.
    static bool isValidProgramNamespace(const QString& ns);
    // The chunk keys of a listing that belong to the type's program, in the
    // order they are joined: by their number, not as text.
    static QStringList chunkKeysOf(const QString& listing, const QString& type);

private:
    int stageRun();
    // Inserts the floppy image and waits for the host to mount it with the
    // signature files; ejects it again when it does not. 0, 28 busy, or 1.
    int insertAndConfirmFloppy(const QString& uri);
    // Lists, reads and joins the program's chunks into the work folder; 0 on success.
    int fetchProgram(const QStringList& parts, const QString& type, const QString& folder);
    // Empties (or makes) the work folder, private to the program; false when it
    // cannot be had safely.
    static bool prepareConfigureFolder(const QString& folder);
    QString taskNamespace() const;

    // What a cut-off run left (_cutoff.cpp). The task's identity in the kept outcome.
    QString taskKey(int index) const;
    void keepOutcome(int index, const QString& messageId, OfflineStatus status);
    static void forgetOutcome();
    // A task still "Running" whose outcome an interrupted run kept gets it written.
    void settleKeptOutcome();
    // Runs the configuration program, noted as a component installer is, after
    // any such run of an interrupted run has ended; false when it was not
    // started or did not end in time.
    bool runNotedProgram(const QString& folder, const QString& program, int& exitCode);
    // Waits for (or ends at its time limit) a program an interrupted run left;
    // false when a stop came first.
    static bool settleLeftProgram();
    static void noteFloppyInsert();
    static void forgetFloppyInsert();
    // Ejects the floppy an interrupted stage run inserted, unless it still runs.
    void ejectLeftFloppy();

    CRISInterface& m_risInterface;
    CRISAdapter& m_risAdapter;
    bool m_offlineEnvironment;
    bool m_serverSettings;
    bool m_biosFlag = false;
    bool m_localStorageFlag = false;
    bool m_stageFlag = false;
    QList<QSharedPointer<CHIntent> > m_parameters;
    QList<QSharedPointer<CHIntent> > m_taskList;
};
