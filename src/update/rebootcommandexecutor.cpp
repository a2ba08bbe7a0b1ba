// CRebootCommandExecutor: admission (never while an install of ours runs),
// the reboot request and, when the host refuses it, the maintenance-mode hint
// for the console.
#include "src/update/rebootcommandexecutor.h"

#include "common/src/constants.h"
#include "common/src/fd.h"
#include "common/src/global.h"
#include "common/src/hostsettings.h"
#include "common/src/logger.h"
#include "intent/hintent.h"
#include "src/engine/enginerecord.h"
#include "src/namespaces/risinterface.h"
#include "src/namespaces/stagingaccess.h"
#include "src/update/deployhooks.h"
#include "src/update/staleruns.h"

#include <QDateTime>
#include <QDir>
#include <QFile>

#include <cerrno>
#include <cstdio>
#include <exception>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr unsigned int kRebootDelaySeconds = 10;
const QString kBootTimeFormat = QStringLiteral("yyyyMMddhhmmss");

// The host may reboot on a command whose output file was a planted link;
// the file is made afresh and never through a link.
bool writeLog(const QString& path, const QByteArray& content)
{
    if (path.isEmpty())
        return false;
    const QByteArray name = QFile::encodeName(path);
    if (::unlink(name.constData()) != 0 && errno != ENOENT)
        return false;
    Fd fd(::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (fd.get() < 0)
        return false;
    if (!writeAll(fd.get(), content.constData(), content.size()))
        return false;
    return fd.close();
}

// A tool's output file in the staging folder; empty (none written) without one.
QString logPath(const QString& stagingDir, HostKey name)
{
    return stagingDir.isEmpty() ? QString() : QDir(stagingDir).absoluteFilePath(CHostSettings::text(name));
}

// The words joined by blanks, the reason in double quotes, then the output file.
QString shown(const QString& program, const QStringList& args, int quotedIndex, const QString& logFile)
{
    QStringList words{program};
    for (int i = 0; i < args.size(); ++i)
        words << (i == quotedIndex ? QLatin1Char('"') + args.at(i) + QLatin1Char('"') : args.at(i));
    words << QStringLiteral(">&") << logFile;
    return words.join(QLatin1Char(' '));
}

// The activation's record: the host's boot time as it began (0 unknown)
// and whether the reboot has been asked since.
struct ActivationRecord {
    qint64 bootSecs = 0;
    bool asked = false;
};

QString activationRecordPath()
{
    return enginerecord::workFolderFile(CHostSettings::text(HostKey::ActivateRecord));
}

qint64 currentBootSecs()
{
    QDateTime boot;
    return CGlobal::getLastBootTime(boot) && boot.isValid() ? boot.toSecsSinceEpoch() : 0;
}

bool writeActivationRecord(const ActivationRecord& record)
{
    const QString path = activationRecordPath();
    const QByteArray text = QStringLiteral("boot=%1\nasked=%2\n").arg(record.bootSecs).arg(record.asked ? 1 : 0).toUtf8();
    if (!path.isEmpty() && replaceFile(QFile::encodeName(path), text, 0600))
        return true;
    OXU_LOG(LOG_ERROR, QStringLiteral("The activation could not be recorded in the program's work folder"));
    return false;
}

bool readActivationRecord(ActivationRecord& record)
{
    const QString path = activationRecordPath();
    if (path.isEmpty())
        return false;
    QByteArray text;
    if (!readPlainFile(QFile::encodeName(path), 4096, text))
        return false;
    bool boot = false, asked = false;
    for (const QByteArray& line : text.split('\n')) {
        if (line.startsWith("boot="))
            record.bootSecs = line.mid(5).toLongLong(&boot);
        else if (line.startsWith("asked=")) {
            record.asked = line.mid(6) != "0";
            asked = true;
        }
    }
    return boot && asked;
}

void clearActivationRecord()
{
    const QString path = activationRecordPath();
    if (!path.isEmpty())
        ::unlink(QFile::encodeName(path).constData());
}

// The engine that deploy-finish waits for ("ZQPUXPID"), while it runs our
// program from the staging folder; 0 otherwise.
qint64 awaitedEngine(CRISInterface& risInterface)
{
    const QString member = QStringLiteral("ZQPUXPID");
    try {
        if (!risInterface.hasMember(ZQTOOLS_NS, member) || !stagingaccess::isConfigured(risInterface))
            return 0;
        const qint64 pid = risInterface.getInteger(ZQTOOLS_NS, member);
        return enginerecord::isOurEngineProcess(pid, stagingaccess::valueToPrepare(risInterface)) ? pid : 0;
    } catch (const std::exception&) {
        return 0;
    }
}

// What of ours still installs, in words for the refusal; empty when nothing
// does: the recorded engine run while its processes or its owner run (the
// owner another run of the program that holds the run lock), the engine a
// deploy-finish waits for, or a component installer.
QString liveInstall(CRISInterface& risInterface)
{
    const staleruns::LeftEngine left = staleruns::findLeftEngine();
    if (!left.live.isEmpty())
        return QStringLiteral("the update engine's %1 run (pid %2)")
            .arg(left.record.mode, enginerecord::pidText(left.live));
    if (left.recorded && left.ownerRuns && left.record.owner != ::getpid() && CRunLock::heldByOthers())
        return QStringLiteral("the %1 run of process %2").arg(left.record.mode).arg(left.record.owner);
    const qint64 awaited = awaitedEngine(risInterface);
    if (awaited > 0)
        return QStringLiteral("the update engine's deploy run (pid %1)").arg(awaited);
    if (CDeployHooks::current()->installerRuns())
        return QStringLiteral("a component installer");
    return QString();
}

}  // namespace

CRebootCommandExecutor::CRebootCommandExecutor(bool autoMode, bool silent, CRISInterface& risInterface,
                                               bool askConfirmation, bool kestrelMode)
    : CCommandExecutor(autoMode, silent, risInterface), askConfirmation(askConfirmation), kestrelMode(kestrelMode)
{
}

bool CRebootCommandExecutor::isCommandAllowed()
{
    // A reboot in the middle of an install can leave the server unusable:
    // no mode, requestor or answer lets one through.
    const QString running = liveInstall(risInterface);
    if (!running.isEmpty()) {
        printUserMessage(QStringLiteral("An install is still running (%1). Activation cannot be performed until it "
                                        "has ended.")
                             .arg(running),
                         true, true, MSG_ERROR, 0);
        return false;
    }
    const QString requestor = risInterface.getString(ZQTOOLS_NS, QStringLiteral("OperationRequestor"));
    if (kestrelMode && requestor.compare(QLatin1String("OS Administrator"), Qt::CaseInsensitive) == 0) {
        updateRequestState = false;
        return true;
    }
    if (!updateRequestState)
        return true;

    // The raw word for the refusal message, the value for the decision.
    const QString stateText = risInterface.getString(ZQTOOLS_SETTINGS_NS, QStringLiteral("RequestStatus"));
    // Absent before the first deploy that needed a reboot: an unknown time.
    const QString member = QStringLiteral("LastBootUptime");
    const QString saved = risInterface.hasMember(ZQTOOLS_NS, member) ? risInterface.getString(ZQTOOLS_NS, member)
                                                                      : QString();
    const QDateTime savedBoot = QDateTime::fromString(saved, kBootTimeFormat);
    QDateTime currentBoot;
    const bool known = CGlobal::getLastBootTime(currentBoot);

    if (parseRequestState(stateText) != RequestState::InstalledPendingReboot) {
        printUserMessage(QStringLiteral("Current deploy status is %1. Activation cannot be performed.").arg(stateText),
                         true, true, MSG_INFO, 0);
        return false;
    }
    // A boot time that is unknown on either side proves no reboot.
    if (known && savedBoot.isValid() && currentBoot.isValid() && savedBoot.addSecs(5) < currentBoot) {
        printUserMessage(QStringLiteral("Reboot detected. Use -verify command to move the state to activated"), true,
                         true, MSG_INFO, 7);
        return false;
    }
    return true;
}

bool CRebootCommandExecutor::confirmed()
{
    printUserMessage(QStringLiteral("Ready to activate\nneed to reboot the server\nproceed with reboot?[yes/no]:"), true,
                     false, MSG_INFO, 0);
    std::fflush(stdout);
    QByteArray line;
    for (;;) {
        const int c = std::getchar();
        if (c == EOF || c == '\n' || c == '\0')
            break;
        line.append(static_cast<char>(c));
    }
    return QString::fromLatin1(line).contains(QLatin1String("yes"), Qt::CaseInsensitive);
}

int CRebootCommandExecutor::execute()
{
    recorded = false;
    if (!isCommandAllowed())
        return 1;
    risInterface.syncFromRIS(true, false, false, true);

    // Without the options there is no reboot action to honour.
    if (!risInterface.hasMember(ZQTOOLS_SETTINGS_NS, QStringLiteral("RebootOptions"))) {
        printUserMessage(QStringLiteral("RebootOptions is missing in the Settings; activation cannot be performed"),
                         true, true, MSG_ERROR, 0);
        return 1;
    }
    const QSharedPointer<CHIntent> options =
        risInterface.getHIntent(ZQTOOLS_SETTINGS_NS, QStringLiteral("RebootOptions"));
    updateRequestState = !kestrelMode;
    bool ok = false;
    const QString action = options ? options->gs(QStringLiteral("Action"), ok) : QString();
    const QStringList honoured{QStringLiteral("Always"), QStringLiteral("IfNeeded"), QStringLiteral("Yes"),
                               QStringLiteral("No")};
    if (!honoured.contains(action)) {
        printUserMessage(QStringLiteral("Manual reboot is required as Operation requestor requested a manual reboot"),
                         true, true, MSG_ERROR, 0);
        return 1;
    }

    if (askConfirmation && !autoMode && !confirmed()) {
        printUserMessage(QStringLiteral("Activate aborted"), true, true, MSG_ERROR, 0);
        return 1;
    }

    if (updateRequestState) {
        recorded = writeActivationRecord(ActivationRecord{currentBootSecs(), false});
        const int written = setStatusAndMessageID(RequestState::Activating, RC_SUCCESS);
        if (written != 0) {
            clearActivationRecord();
            return written;
        }
    }

    ok = false;
    const int delay = options ? static_cast<int>(options->gi(QStringLiteral("DelaySeconds"), ok)) : 0;
    if (CGlobal::gp_logger) {
        CGlobal::gp_logger->postEventLog(QStringLiteral("OXU is requesting system reboot"), 0, QString(), false, 3, 1);
        CGlobal::gp_logger->postLogsToVTL();
    }
    ok = false;
    const QString reason = options ? options->gs(QStringLiteral("RebootMessage"), ok) : QString();

    if (rebootServer(ok ? reason : QString(), static_cast<unsigned int>(delay < 0 ? 0 : delay))) {
        printUserMessage(QStringLiteral("System is going to be rebooted in 10 seconds"), true, true, MSG_INFO, 0);
        return RC_SUCCESS;
    }
    if (recorded)
        clearActivationRecord();
    if (updateRequestState) {
        const int written = setStatusAndMessageID(RequestState::ActivateFailed, RC_REBOOT_ERROR);
        if (written != 0)
            return written;
    }
    printUserMessage(QStringLiteral("Reboot Failed"), true, true, MSG_ERROR, 0);
    return RC_REBOOT_ERROR;
}

bool CRebootCommandExecutor::rebootServer(QString message, unsigned int)
{
    setGranularMessage(RC_REBOOTING_SYSTEM, QString(), true);
    // From here a reboot may have been asked: a later run never asks a second one.
    if (recorded) {
        ActivationRecord record;
        readActivationRecord(record);
        record.asked = true;
        // A record that cannot say so must not stand: without it nothing is set back.
        if (!writeActivationRecord(record))
            clearActivationRecord();
    }
    return rebootEsxiServer(message, kRebootDelaySeconds);
}

QString CRebootCommandExecutor::settleInterruptedActivation()
{
    ActivationRecord record;
    if (!readActivationRecord(record))
        return QString();
    if (risInterface.requestState() != RequestState::Activating) {
        clearActivationRecord();  // the request has moved on
        return QString();
    }
    const qint64 boot = currentBootSecs();
    if (record.bootSecs > 0 && boot > record.bootSecs + 5) {
        clearActivationRecord();  // the host has booted: the verification goes on
        return QString();
    }
    if (record.asked)
        return QString();  // the host may still reboot on it: never a second one
    if (setStatusAndMessageID(RequestState::InstalledPendingReboot, RC_SUCCESS) != 0) {
        OXU_LOG(LOG_ERROR, QStringLiteral("The activation that an interrupted run left could not be set back"));
        return QString();
    }
    clearActivationRecord();
    const QString told = QStringLiteral("The interrupted activation asked no reboot; the request state is again "
                                        "InstalledPendingReboot");
    OXU_LOG(LOG_INFO, told);
    return told;
}

bool CRebootCommandExecutor::rebootEsxiServer(QString message, unsigned int delaySeconds)
{
    // The tool's output is kept only in a staging folder that may be used now.
    const QString stagingDir = stagingaccess::folderForUse(risInterface);
    const QString logFile = logPath(stagingDir, HostKey::RebootLogFile);
    const QString program = CHostSettings::text(HostKey::RebootProgram);
    // The reason is one argument, never split or interpreted by a shell.
    QStringList args = CHostSettings::list(HostKey::RebootArguments);
    args << CHostSettings::text(HostKey::RebootDelayOption) << QString::number(delaySeconds)
         << CHostSettings::text(HostKey::RebootReasonOption);
    const int reasonIndex = args.size();
    args << message;
    const QString command = shown(program, args, reasonIndex, logFile);

    OXU_LOG(LOG_INFO, QStringLiteral("Rebooting the system using command (%1)").arg(command));
    QByteArray output;
    const int status = CGlobal::executeProgram(command, program, args, true, &output, false, true);
    writeLog(logFile, output);
    if (status == 0)
        return true;

    OXU_LOG(LOG_ERROR, QStringLiteral("Rebooting the system using command (%1) failed").arg(command));
    OXU_LOG(LOG_ERROR,
            QStringLiteral("Console log content for the command is : [%1]").arg(QString::fromLocal8Bit(output)));
    reportMaintenanceMode(stagingDir);
    return false;
}

void CRebootCommandExecutor::reportMaintenanceMode(const QString& stagingDir)
{
    const QString logFile = logPath(stagingDir, HostKey::MaintenanceModeLogFile);
    const QString program = CHostSettings::text(HostKey::MaintenanceModeProgram);
    const QStringList args = CHostSettings::list(HostKey::MaintenanceModeArguments);
    const QString command = shown(program, args, -1, logFile);
    QByteArray output;
    CGlobal::executeProgram(command, program, args, false, &output, false, true);
    writeLog(logFile, output);

    const QString content = QString::fromLocal8Bit(output);
    OXU_LOG(LOG_INFO, QStringLiteral("Console log content for the command (%1) is : %2").arg(command, content));
    if (!content.contains(CHostSettings::text(HostKey::MaintenanceModeDisabledWord), Qt::CaseInsensitive))
        return;
    risInterface.setString(ZQTOOLS_SETTINGS_NS, QStringLiteral("MessageID"),
                           convertRetCodeToMessageID(RC_SYSTEM_NOT_IN_MAINTENANCE_MODE));
    if (risInterface.syncZQToolstoOS(true, false) != 0)
        OXU_LOG(LOG_ERROR, QStringLiteral("Failed to patch Maintenance mode information to YK"));
}
