// CConfigureCommandExecutor: one task from "Pending" to its outcome, and the
// results written back to the task settings.
#include "src/settings/configurecommandexecutor.h"

#include "common/src/constants.h"
#include "common/src/global.h"
#include "common/src/hostsettings.h"
#include "common/src/logger.h"
#include "common/src/textcompare.h"
#include "intent/hintent.h"
#include "src/namespaces/risinterface.h"

#include <QDir>
#include <QMap>

// Takes one entry of m_taskList from Pending through Running to Activated or Failed. Running is
// stored before any work starts, so that a later run can recognise a task that was cut off. The
// program is then fetched, checked against its signature and only then run, and its exit code
// becomes a message ID. Every state change goes through updateZQToolsNSTaskResults, which edits
// the entry in memory and then writes the whole list.
int CConfigureCommandExecutor::configureAndUpdateTask(int index)
{
    if (index < 0 || index >= m_taskList.size() || !m_taskList.at(index))
        return 1;
    bool ok = false;
    const QSharedPointer<CHIntent> properties = m_taskList.at(index)->gh(QStringLiteral("Properties"), ok);
    if (!ok || !properties) {
        OXU_LOG(LOG_INFO, QStringLiteral("Unable to read Properties from TaskSettings"));
        return 1;
    }
    // Each record gets its own flag, because a shared one would be overwritten by the second read
    // and hide a failure of the first.
    bool resultsOk = false;
    bool baselineOk = false;
    const QSharedPointer<CHIntent> results = properties->gh(QStringLiteral("TaskResults"), resultsOk);
    const QSharedPointer<CHIntent> baseline = properties->gh(QStringLiteral("BaselineSettings"), baselineOk);
    if (!resultsOk || !baselineOk || !results || !baseline) {
        OXU_LOG(LOG_INFO, QStringLiteral("Unable to read TaskResults and BaselineSettings from TaskSettings"));
        return 1;
    }
    const QString state = results->gs(QStringLiteral("TaskState"), ok);
    const QString type = baseline->gs(QStringLiteral("Type"), ok);
    if (sameText(state, "Running")) {
        // Left by a run that never finished: the console must not read it as done.
        OXU_LOG(LOG_INFO, QStringLiteral("The configuration of %1 was interrupted by an earlier run; reporting it failed")
                              .arg(type));
        updateZQToolsNSTaskResults(index, QStringLiteral("UnableToRunScript"), OFFLINE_FAILED);
        return 1;
    }
    // Any other state, such as Activated or Failed, counts as nothing requested and returns 0, so
    // a finished task is not run a second time.
    if (!sameText(state, "Pending")) {
        printUserMessage(QStringLiteral("No configuration requested for %1; skipping configuration for %1").arg(type),
                         true, true, MSG_INFO, 0);
        return 0;
    }
    OXU_LOG(LOG_INFO, QStringLiteral("Updating Task State to Running for %1").arg(type));
    updateZQToolsNSTaskResults(index, QString(), OFFLINE_RUNNING);
    return configureAndUpdateResults(properties, index);
}

// Returns 0 only when the task ends as Activated. The caller has already checked both records, so
// the first two returns are mere guards and write no result.
int CConfigureCommandExecutor::configureAndUpdateResults(QSharedPointer<CHIntent> properties, int index)
{
    if (!properties)
        return 1;
    bool ok = false;
    const QSharedPointer<CHIntent> baseline = properties->gh(QStringLiteral("BaselineSettings"), ok);
    if (!ok || !baseline)
        return 1;
    // Stores the Failed state with its message and hands back 1, so each step below can leave in
    // one statement. Steps that write their own log line pass false for print.
    auto fail = [&](const QString& messageId, bool print) {
        if (print)
            printUserMessage(messageId, true, true, MSG_INFO, 0);
        updateZQToolsNSTaskResults(index, messageId, OFFLINE_FAILED);
        return 1;
    };

    const QString programName = baseline->gs(QStringLiteral("ProgramName"), ok);
    const QString type = baseline->gs(QStringLiteral("Type"), ok);
    if (!programName.contains(QLatin1Char('/')))
        return fail(QStringLiteral("InvalidConfigureScript"), true);
    // Empty parts are kept so that positions stay true: "x/y/" gives an empty file name and not y.
    const QStringList parts = programName.split(QLatin1Char('/'), Qt::KeepEmptyParts);
    // The program is the joined file of its type, and the listed namespace a
    // plain name: nothing in the task may reach another file or another
    // BLOB command.
    const QString fileName = parts.last();
    if (fileName != targetNameOf(type))
        return fail(QStringLiteral("InvalidConfigureScript"), true);
    // From three parts on, the last but one is the namespace: in "a/b/c" that is b. With two parts
    // there is none to check.
    if (parts.size() >= 3 && !isValidProgramNamespace(parts.at(parts.size() - 2)))
        return fail(QStringLiteral("InvalidConfigureScript"), true);

    const QString folder = getConfigureFolderPath();
    // The order is fixed: the fetch comes first, and the signature check then reads the program
    // from this folder.
    if (fetchProgram(parts, type, folder) != 0)
        return fail(QStringLiteral("ScriptReadFromBlobFailed"), true);
    if (validateSignature(folder, fileName) != 0)
        return fail(QStringLiteral("SignatureValidationFailed"), true);

    const QString python = CHostSettings::text(HostKey::ConfigurePythonCommand);
    // Joined as in validateSignature, so the file that runs is the file that was checked. No
    // separator is added, so the folder text has to end with one.
    const QString program = folder + fileName;
    OXU_LOG(LOG_INFO, QStringLiteral("Running command %1 %2").arg(python, program));
    int exitCode = -1;
    if (!runNotedProgram(folder, program, exitCode)) {
        OXU_LOG(LOG_INFO, QStringLiteral("Unable to run configure script"));
        return fail(QStringLiteral("UnableToRunScript"), false);
    }
    OXU_LOG(LOG_INFO, QStringLiteral("The exitCode for the configure process is %1").arg(exitCode));
    // Exit code 16 is a success for STORAGE only; for BIOS it falls through to the mapping and
    // becomes IncorrectExitCodeForConfigure.
    if (exitCode == 0 || (exitCode == 16 && sameText(type, "STORAGE"))) {
        updateZQToolsNSTaskResults(index, QStringLiteral("Success"), OFFLINE_ACTIVATED);
        return 0;
    }
    return fail(mapExitCodeForConfigure(exitCode, type), false);
}

// Returns true only when every write needed for this kind of system worked. An index outside the
// list changes no entry, but the list is still written.
bool CConfigureCommandExecutor::updateZQToolsNSTaskResults(int index, QString messageId, OfflineStatus status)
{
    // A kill during the writes below must not cost the outcome of a program that ran.
    const bool finished = status != OFFLINE_RUNNING;
    if (finished)
        keepOutcome(index, messageId, status);
    if (index >= 0 && index < m_taskList.size() && m_taskList.at(index)) {
        bool ok = false;
        const QSharedPointer<CHIntent> properties = m_taskList.at(index)->gh(QStringLiteral("Properties"), ok);
        QSharedPointer<CHIntent> results;
        if (ok && properties)
            results = properties->gh(QStringLiteral("TaskResults"), ok);
        if (ok && results) {
            // Any status other than activated or running is stored as Failed.
            const QString state = status == OFFLINE_ACTIVATED ? QStringLiteral("Activated")
                                  : status == OFFLINE_RUNNING ? QStringLiteral("Running")
                                                              : QStringLiteral("Failed");
            // The changes reach the writes below because the record edited here is the one held
            // inside m_taskList.
            results->amm(QStringLiteral("MessageID"), messageId);
            results->amm(QStringLiteral("TaskState"), state);
        }
    }
    bool written = false;
    if (m_serverSettings) {
        written = m_risInterface.setHIntentList(OS_YKTASKSETTINGS_NS, QStringLiteral("TaskSettings"), m_taskList) == 0;
    } else {
        written = m_risInterface.setHIntentList(ZQTOOLS_TASKSETTINGS_NS, QStringLiteral("TaskSettings"), m_taskList) == 0;
        // The sync call stands to the left of the && so that it runs even if the first write
        // failed; both must succeed for true.
        written = m_risInterface.syncTaskSettingsToYK(index) == 0 && written;
    }
    // The kept outcome goes only after complete writes; otherwise it stays on record.
    if (finished && written)
        forgetOutcome();
    return written;
}

// A code that is not in the table, such as 12 for storage, gives IncorrectExitCodeForConfigure.
QString CConfigureCommandExecutor::mapExitCodeForConfigure(int exitCode, QString type)
{
    static const QMap<int, QString> bios{
        {1, QStringLiteral("BiosSettingFailLoadSettingsBlob")},
        {2, QStringLiteral("BiosSettingFailLoadCurrentSettings")},
        {3, QStringLiteral("BiosSettingFailApplySettings")},
        {4, QStringLiteral("BiosSettingFailValidateSettings")},
        {101, QStringLiteral("BiosSettingInternalError")},
        {201, QStringLiteral("BiosWriteResultToBlobFailed")},
    };
    static const QMap<int, QString> storage{
        {1, QStringLiteral("LssStorageSettingFailLoadSettingsBlob")},
        {2, QStringLiteral("LssFailEstablishInitialState")},
        {3, QStringLiteral("LssFailEstablishReadControllerNode")},
        {4, QStringLiteral("LssMismatchConfigurationsNotSupportedEncryption")},
        {5, QStringLiteral("LssReinitializeControllerFailed")},
        {6, QStringLiteral("LssInternalError")},
        {7, QStringLiteral("LssMultipleLogicalDrives")},
        {8, QStringLiteral("LssMismatchGuid")},
        {9, QStringLiteral("LssMismatchConfigurationsNotSupported")},
        {10, QStringLiteral("LssLogicalDriveAddFailed")},
        {11, QStringLiteral("LssSetPriorityNoneFailed")},
        {13, QStringLiteral("LssInternalErrorDuringExecution")},
        {14, QStringLiteral("LssWriteResultToBlobFailed")},
        {15, QStringLiteral("LssMismatchConfigurationsNotSupportedAcuDrivetype")},
        {111, QStringLiteral("LssSetPriorityPrimaryFailed")},
        {170, QStringLiteral("LssNoLogicalDriveResent")},
        {171, QStringLiteral("LssR260TMismatchGuid")},
        {173, QStringLiteral("LssUnableDeleteLogicalDrive")},
    };
    // The type has to choose the table because the codes overlap: 4 is
    // BiosSettingFailValidateSettings for BIOS but LssMismatchConfigurationsNotSupportedEncryption
    // otherwise. Every type other than BIOS uses the storage table.
    const QMap<int, QString>& table = sameText(type, "BIOS") ? bios : storage;
    return table.value(exitCode, QStringLiteral("IncorrectExitCodeForConfigure"));
}
