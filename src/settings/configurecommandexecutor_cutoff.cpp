// CConfigureCommandExecutor: what a run cut off by a kill leaves, and how the
// next run settles it. Three things are noted in the program's work folder
// before they happen: the floppy insert of a stage run (ejected by the next
// run unless its owner still runs), the configuration program's process
// group (as a component installer's, waited for or ended before another
// program starts) and a task's finished outcome (written again over a
// "Running" that the console's copy still shows, until both task settings
// hold it). Called from execute(), the stage run and the task run.
#include "src/settings/configurecommandexecutor.h"

#include "common/src/childprocess.h"
#include "common/src/global.h"
#include "common/src/hostsettings.h"
#include "common/src/logger.h"
#include "common/src/textcompare.h"
#include "intent/hintent.h"
#include "src/engine/enginerecord.h"
#include "src/queued/installerrun.h"
#include "src/queued/walkrecords.h"
#include "src/ris/risadapter.h"

#include <QFile>

#include <unistd.h>

namespace {

const char* const kOutcomeRecord = "configure.outcome";
const char* const kFloppyRecord = "configure.floppy";
const QString kFloppy = QStringLiteral("Floppy");

}  // namespace

QString CConfigureCommandExecutor::taskKey(int index) const
{
    if (index < 0 || index >= m_taskList.size() || !m_taskList.at(index))
        return QString();
    bool ok = false;
    const QSharedPointer<CHIntent> properties = m_taskList.at(index)->gh(QStringLiteral("Properties"), ok);
    const QSharedPointer<CHIntent> baseline =
        ok && properties ? properties->gh(QStringLiteral("BaselineSettings"), ok) : QSharedPointer<CHIntent>();
    if (!ok || !baseline)
        return QString();
    bool typeOk = false, orderOk = false, nameOk = false;
    const QString type = baseline->gs(QStringLiteral("Type"), typeOk);
    const int order = baseline->gi(QStringLiteral("Order"), orderOk);
    const QString program = baseline->gs(QStringLiteral("ProgramName"), nameOk);
    return typeOk && orderOk ? QStringLiteral("%1 %2 %3").arg(type).arg(order).arg(nameOk ? program : QString())
                             : QString();
}

void CConfigureCommandExecutor::keepOutcome(int index, const QString& messageId, OfflineStatus status)
{
    const QString key = taskKey(index);
    if (key.isEmpty()
        || !walkrecords::keep(kOutcomeRecord, key, QByteArray::number(static_cast<int>(status)) + ' ' + messageId.toUtf8()))
        OXU_LOG(LOG_ERROR, QStringLiteral("The outcome of the configuration task could not be kept in the work folder"));
}

void CConfigureCommandExecutor::forgetOutcome()
{
    walkrecords::forget(kOutcomeRecord);
}

void CConfigureCommandExecutor::settleKeptOutcome()
{
    for (int index = 0; index < m_taskList.size(); ++index) {
        const QString key = taskKey(index);
        const QByteArray kept = key.isEmpty() ? QByteArray() : walkrecords::kept(kOutcomeRecord, key);
        if (kept.isEmpty())
            continue;
        bool ok = false;
        const QSharedPointer<CHIntent> properties = m_taskList.at(index)->gh(QStringLiteral("Properties"), ok);
        const QSharedPointer<CHIntent> results =
            ok && properties ? properties->gh(QStringLiteral("TaskResults"), ok) : QSharedPointer<CHIntent>();
        const QString state = ok && results ? results->gs(QStringLiteral("TaskState"), ok) : QString();
        if (!sameText(state, "Running")) {
            // Both copies moved on: written, or asked again by the console.
            forgetOutcome();
            return;
        }
        const int space = kept.indexOf(' ');
        const OfflineStatus status = kept.left(space).toInt() == OFFLINE_ACTIVATED ? OFFLINE_ACTIVATED : OFFLINE_FAILED;
        const QString messageId = space < 0 ? QString() : QString::fromUtf8(kept.mid(space + 1));
        OXU_LOG(LOG_INFO, QStringLiteral("The configuration task %1 had ended %2 (%3) in an interrupted run; its outcome "
                                         "is written again")
                              .arg(key, status == OFFLINE_ACTIVATED ? QStringLiteral("Activated") : QStringLiteral("Failed"),
                                   messageId));
        updateZQToolsNSTaskResults(index, messageId, status);
        return;
    }
}

bool CConfigureCommandExecutor::runNotedProgram(const QString& folder, const QString& program, int& exitCode)
{
    // A program that an interrupted run left running ends first: never two at once.
    if (CInstallerRun::settleEarlier() == CInstallerRun::Settled::Interrupted)
        return false;
    const qint64 limit = CHostSettings::number(HostKey::ConfigureScriptTimeout);
    CChildProcess::Options o;
    o.program = QFile::encodeName(CHostSettings::text(HostKey::ConfigurePythonCommand));
    o.args = {QFile::encodeName(program)};
    o.workDir = QFile::encodeName(folder);
    o.input = CChildProcess::Input::Null;
    o.output = CChildProcess::Output::Null;
    o.error = CChildProcess::Output::Null;
    o.startTimeoutMs = CHostSettings::number(HostKey::ProcessStartTimeout);
    o.timeoutMs = limit;
    // Noted as a component installer is, before the program runs.
    o.onStarted = [limit](qint64 pid) { CInstallerRun::record(static_cast<long>(pid), limit); };
    const CChildProcess::Result r = CChildProcess::run(o);
    CInstallerRun::forget();
    if (r.started && !r.finished)
        OXU_LOG(LOG_INFO, QStringLiteral("Timeout occurred = %1 \n").arg(limit));
    if (!r.started || !r.finished)
        return false;
    exitCode = r.exitCode();
    return true;
}

bool CConfigureCommandExecutor::settleLeftProgram()
{
    return CInstallerRun::settleEarlier() != CInstallerRun::Settled::Interrupted;
}

void CConfigureCommandExecutor::noteFloppyInsert()
{
    if (!walkrecords::keep(kFloppyRecord, kFloppy, QByteArray::number(static_cast<qlonglong>(::getpid()))))
        OXU_LOG(LOG_ERROR, QStringLiteral("The floppy insert could not be noted in the work folder"));
}

void CConfigureCommandExecutor::forgetFloppyInsert()
{
    walkrecords::forget(kFloppyRecord);
}

void CConfigureCommandExecutor::ejectLeftFloppy()
{
    const QByteArray owner = walkrecords::kept(kFloppyRecord, kFloppy);
    if (owner.isEmpty())
        return;
    EngineRunRecord run;
    run.owner = owner.toLongLong();
    if (run.ownerRuns())
        return;  // that run is alive and ejects its own floppy
    if (!m_risAdapter.isMediaMounted(kFloppy)) {
        forgetFloppyInsert();
        return;
    }
    OXU_LOG(LOG_INFO, QStringLiteral("Ejecting the floppy that an interrupted run inserted"));
    if (disMountVirtualMediaFloppy() != 0) {
        OXU_LOG(LOG_ERROR, QStringLiteral("The floppy that an interrupted run inserted could not be ejected"));
        return;
    }
    forgetFloppyInsert();
    // The host lets go of its mount as after any eject.
    CGlobal::sleep(static_cast<int>(CHostSettings::number(HostKey::ConfigureFloppyEjectWait)));
    OXU_LOG(LOG_INFO, QStringLiteral("Floppy dismounted successfully"));
}
