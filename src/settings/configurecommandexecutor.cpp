// CConfigureCommandExecutor: admission, the task list and the run by Order.
#include "src/settings/configurecommandexecutor.h"

#include "common/src/constants.h"
#include "common/src/global.h"
#include "common/src/logger.h"
#include "common/src/queuewalklock.h"
#include "intent/hintent.h"
#include "src/namespaces/risinterface.h"
#include "src/namespaces/stagingaccess.h"

#include <QMap>
#include <QPair>

// Runs the configuration tasks found in the task settings, lowest Order first. execute() begins
// with isCommandAllowed(), which is more than a query: it sets the flags that later choose between
// the stage run and the task run and pick the task types. Leftovers of an interrupted run are
// settled before new work starts. Tasks are handed on as positions in m_taskList, so that list
// must not be reordered or reloaded while the run lasts.
const QString CConfigureCommandExecutor::BIOS_ACTUATOR_ZIP = QStringLiteral("biosActuatorZIP");
const QString CConfigureCommandExecutor::LOCALSTORAGE_ACTUATOR_ZIP = QStringLiteral("localStorageActuatorZIP");
const QString CConfigureCommandExecutor::BIOS_ACTUATOR_ZIP_SIG = QStringLiteral("biosActuatorZIP.sig");
const QString CConfigureCommandExecutor::LOCALSTORAGE_ACTUATOR_ZIP_SIG = QStringLiteral("localStorageActuatorZIP.sig");
// Matches the bare name and numbered chunks such as biosActuatorZIP12. It has no anchors of its
// own: chunkKeysOf() adds them, which keeps biosActuatorZIP.sig out, and reads the key from the
// capture group.
const QString CConfigureCommandExecutor::REGEX_BIOS = QStringLiteral("(biosActuatorZIP[0-9]*)");
const QString CConfigureCommandExecutor::REGEX_STORAGE = QStringLiteral("(localStorageActuatorZIP[0-9]*)");

CConfigureCommandExecutor::CConfigureCommandExecutor(bool autoMode, bool silent,
                                                     QList<QSharedPointer<CHIntent> > parameters,
                                                     CRISInterface& risInterface, CRISAdapter& risAdapter,
                                                     bool offlineEnvironment, bool serverSettings)
    : CCommandExecutor(autoMode, silent, risInterface),
      m_risInterface(risInterface),
      m_risAdapter(risAdapter),
      m_offlineEnvironment(offlineEnvironment),
      m_serverSettings(serverSettings),
      m_parameters(std::move(parameters))
{
}

CConfigureCommandExecutor::~CConfigureCommandExecutor() = default;

QString CConfigureCommandExecutor::taskNamespace() const
{
    return m_serverSettings ? OS_YKTASKSETTINGS_NS : ZQTOOLS_TASKSETTINGS_NS;
}

QString CConfigureCommandExecutor::getStagingDirectoryPath()
{
    return QDir(CGlobal::g_engineTmpDir.absoluteFilePath(STAGING_DIRECTORY_NAME)).absolutePath();
}

QString CConfigureCommandExecutor::getConfigureFolderPath()
{
    // The trailing slash matters: the fetch code builds file paths by appending the key directly
    // to this folder.
    return getStagingDirectoryPath() + QStringLiteral("/configure/");
}

// Refuses online use, then derives the flags from the parameters; at least one must be set. Flags
// are only ever raised here, never cleared.
bool CConfigureCommandExecutor::isCommandAllowed()
{
    if (!m_offlineEnvironment) {
        printUserMessage(QStringLiteral("Configure Command, Mode is recognised as Online. Will not continue"), true,
                         true, MSG_INFO, 0);
        return false;
    }
    for (const QSharedPointer<CHIntent>& p : m_parameters) {
        if (!p)
            continue;
        bool ok = false;
        const QString value = p->gs(QStringLiteral("parameter_value"), ok);
        const QString name = p->gs(QStringLiteral("parameter_name"), ok);
        // Tested by containment, so one value naming both BIOS and LOCALSTORAGE raises both flags.
        // STAGE is looked for in the parameter's name instead of its value.
        if (value.contains(QLatin1String("LOCALSTORAGE"), Qt::CaseInsensitive))
            m_localStorageFlag = true;
        if (value.contains(QLatin1String("BIOS"), Qt::CaseInsensitive))
            m_biosFlag = true;
        if (name.contains(QLatin1String("STAGE"), Qt::CaseInsensitive))
            m_stageFlag = true;
    }
    if (m_biosFlag || m_localStorageFlag || m_stageFlag)
        return true;
    OXU_LOG(LOG_INFO, QStringLiteral("None of the flags are set. Configure operation will not do anything."));
    return false;
}

int CConfigureCommandExecutor::execute()
{
    if (!isCommandAllowed())
        return 1;
    // What an interrupted run left comes first: its floppy, its program, its outcome.
    ejectLeftFloppy();
    // The stage run takes precedence: with BIOS or LOCALSTORAGE also given, no task is run.
    if (m_stageFlag)
        return stageRun();
    // The programs are fetched into and run from the staging folder: under
    // the queue hold for the whole run, so a walk neither clears them nor
    // has its own files removed, and beside a walk nothing is written.
    CQueueWalkLock stagingHold;
    // The hold is tested first, so a left program is waited for only once the staging folder is
    // ours.
    if (!stagingaccess::holdForChange(stagingHold) || !settleLeftProgram())
        return 1;

    m_taskList = m_risInterface.getHIntentList(taskNamespace(), QStringLiteral("TaskSettings"));
    // Needs the list just loaded, and must come before the new runs, which keep outcomes of their
    // own.
    settleKeptOutcome();

    // Order -> (Type, index); a later task of the same Order replaces an earlier one.
    QMap<int, QPair<QString, int> > tasksToProcess;
    for (int index = 0; index < m_taskList.size(); ++index) {
        const QSharedPointer<CHIntent>& task = m_taskList.at(index);
        if (!task)
            continue;
        bool ok = false;
        const QSharedPointer<CHIntent> properties = task->gh(QStringLiteral("Properties"), ok);
        // A task lacking any of the needed parts is skipped and does not stop the others.
        if (!ok || !properties)
            continue;
        const QSharedPointer<CHIntent> baseline = properties->gh(QStringLiteral("BaselineSettings"), ok);
        if (!ok || !baseline)
            continue;
        const QString type = baseline->gs(QStringLiteral("Type"), ok);
        if (!ok)
            continue;
        const int order = baseline->gi(QStringLiteral("Order"), ok);
        if (!ok)
            continue;
        // The map sorts by key, so tasks listed with Orders 3, 1, 2 run as 1, 2, 3.
        tasksToProcess.insert(order, qMakePair(type, index));
        OXU_LOG(LOG_INFO, QStringLiteral("Inserted into tasksToProcess %1, %2").arg(type).arg(index));
    }
    // No usable task at all is a failure, whereas usable tasks whose types were not asked for are
    // passed over below and give 0.
    if (tasksToProcess.isEmpty())
        return 1;

    for (auto it = tasksToProcess.constBegin(); it != tasksToProcess.constEnd(); ++it) {
        const QString& type = it.value().first;
        int result = 0;
        // The task type STORAGE belongs to the parameter LOCALSTORAGE. Types are compared whole
        // here, unlike the parameters.
        if ((type.compare(QLatin1String("BIOS"), Qt::CaseInsensitive) == 0 && m_biosFlag)
            || (type.compare(QLatin1String("STORAGE"), Qt::CaseInsensitive) == 0 && m_localStorageFlag))
            result = configureAndUpdateTask(it.value().second);
        // The first failure ends the run with its code: if Order 2 of 1, 2, 3 fails, 3 is not
        // started.
        if (result != 0)
            return result;
    }
    return 0;
}
