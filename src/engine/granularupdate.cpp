/*
 * Follows the engine's progress by polling a report file and posting the status codes that are
 * new. run() first searches for a report that is not on the ignore list, then stays with that file
 * and compares its modification time on each pass. A newer time leads to StatusUpdate, which
 * parses the report and tries the node status before the baseline status. The last posted codes
 * and arguments are kept as members so that a rewrite with the same content posts nothing.
 */
#include "src/engine/granularupdate.h"

#include "common/src/global.h"
#include "common/src/hostsettings.h"
#include "common/src/logger.h"
#include "intent/hintent.h"
#include "src/engine/enginehealthlog.h"
#include "src/engine/executiondetails.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QMutexLocker>

namespace {

// A leaf text under two single child records; false when any step is missing.
bool sectionText(const QSharedPointer<CHIntent>& report, const QString& section, const QString& item,
                 const QString& leaf, QString& text, QSharedPointer<CHIntent>* itemRecord = nullptr)
{
    bool ok = false;
    const QSharedPointer<CHIntent> s = report->gh(section, ok);
    if (!ok || !s)
        return false;
    const QSharedPointer<CHIntent> i = s->gh(item, ok);
    if (!ok || !i)
        return false;
    // The kind is checked before gs, so a leaf that is missing or not a string counts as a missing
    // step.
    HIntentMemberType kind;
    if (!i->memberKind(leaf, kind) || kind != STRING)
        return false;
    text = i->gs(leaf, ok);
    if (itemRecord)
        *itemRecord = i;
    return ok;
}

}  // namespace

// The thread has no Qt parent, so its creator owns it, and nothing is watched until start() is
// called.
CPuxGranularUpdate::CPuxGranularUpdate(QStringList filesToIgnore, EngineProgressPost post)
    : QThread(nullptr), m_ignore(std::move(filesToIgnore)), m_post(std::move(post))
{
}

// Qt does not allow a QThread to be destroyed while it runs, and this destructor neither stops nor
// waits; the owner must do both first.
CPuxGranularUpdate::~CPuxGranularUpdate() = default;

void CPuxGranularUpdate::StopFileWatcher()
{
    m_stop.store(true);
    OXU_LOG(LOG_INFO, QStringLiteral("Stopped File Watcher"));
}

void CPuxGranularUpdate::run()
{
    // Starting from the current time means that a report last written before the watcher began
    // triggers nothing until it is rewritten.
    QDateTime lastSeen = QDateTime::currentDateTime();
    const int poll = static_cast<int>(CHostSettings::number(HostKey::EngineWatcherPoll));
    while (!m_stop.load()) {
        CGlobal::sleep(poll);
        if (!m_watchedFile.isEmpty()) {
            checkWatched(lastSeen);
            continue;
        }
        const QString path = getPUXExecutionDetailsPath();
        // The ignore list holds bare file names, so the path is cut to its last part. Once set,
        // the watched file is not exchanged for a newer report. The lock is for watchedFile(),
        // which another thread may call.
        if (!path.isEmpty() && !m_ignore.contains(path.section(QLatin1Char('/'), -1))) {
            QMutexLocker guard(&m_fileLock);
            m_watchedFile = path;
        }
    }
    // One last look after the stop, since the report may have been written during the final sleep.
    if (!m_watchedFile.isEmpty())
        checkWatched(lastSeen);
}

QString CPuxGranularUpdate::watchedFile() const
{
    QMutexLocker guard(&m_fileLock);
    return m_watchedFile;
}

void CPuxGranularUpdate::checkWatched(QDateTime& lastSeen)
{
    const QFileInfo info(m_watchedFile);
    if (!info.exists())
        return;
    const QDateTime modified = info.lastModified();
    // The time is noted before the parse, so one written state of the file is read once.
    if (modified > lastSeen) {
        lastSeen = modified;
        StatusUpdate();
    }
}

QString CPuxGranularUpdate::getPUXExecutionDetailsPath()
{
    const QFileInfoList found = executionDetailsNewestFirst();
    if (found.isEmpty())
        return QString();
    const QString path = found.first().absoluteFilePath();
    if (QFileInfo::exists(path))
        OXU_LOG(LOG_INFO, QStringLiteral("PUX_Execution_Details xml %1 exists.\n").arg(path));
    return path;
}

void CPuxGranularUpdate::StatusUpdate()
{
    QSharedPointer<CHIntent> report = CHIntent::toHIntentFromNormalXMLFile(m_watchedFile);
    if (!report) {
        OXU_LOG(LOG_INFO, QStringLiteral("Error in reading the file %1\n").arg(m_watchedFile));
        return;
    }
    // The baseline is looked at when the node gave nothing new.
    if (!setNodeStatus(report))
        setBaselineStatus(report);
    report->clearHIntent();
}

bool CPuxGranularUpdate::setNodeStatus(QSharedPointer<CHIntent> report)
{
    QString code;
    QSharedPointer<CHIntent> node;
    if (!sectionText(report, QStringLiteral("noderesults"), QStringLiteral("node"), QStringLiteral("status_code"),
                     code, &node))
        return false;
    bool hasArgs = false;
    HIntentMemberType kind;
    QString args;
    if (node->memberKind(QStringLiteral("status_args"), kind) && kind == STRING)
        args = node->gs(QStringLiteral("status_args"), hasArgs);
    // Without arguments the code alone decides; with them, a changed argument text is news even
    // under the same code.
    if (code == m_lastNodeCode && (!hasArgs || args == m_lastNodeArgs))
        return false;
    m_lastNodeCode = code;
    logEngineHealth(QStringLiteral("PUX Granular status update Node Status Code is  %1\n").arg(code));
    if (!hasArgs) {
        post(code, QString());
        return true;
    }
    // A completed code that carries new arguments is posted as progress: "A.B.DeploymentCompleted"
    // becomes "A.B.ComponentDeploymentInProgress". If the arguments were already posted, nothing
    // is sent, yet true is returned, which keeps the baseline from being read on this pass.
    if (code.contains(QLatin1String("DeploymentCompleted"))) {
        if (args == m_lastNodeArgs)
            return true;
        QStringList pieces = code.split(QLatin1Char('.'), Qt::KeepEmptyParts);
        pieces.last() = QStringLiteral("ComponentDeploymentInProgress");
        code = pieces.join(QLatin1Char('.'));
        m_lastNodeCode = code;
    }
    m_lastNodeArgs = args;
    post(code, args);
    logEngineHealth(QStringLiteral("PUX Granular status update Node Args are is  %1\n").arg(args));
    return true;
}

bool CPuxGranularUpdate::setBaselineStatus(QSharedPointer<CHIntent> report)
{
    QString code;
    if (!sectionText(report, QStringLiteral("baselineresults"), QStringLiteral("baseline"),
                     QStringLiteral("status_code"), code))
        return false;
    if (code == m_lastBaselineCode)
        return false;
    m_lastBaselineCode = code;
    post(code, QString());
    logEngineHealth(QStringLiteral("PUX Granular status update Baseline Status Code is  %1\n").arg(code));
    return true;
}

void CPuxGranularUpdate::post(const QString& code, const QString& args)
{
    // When run() leads here, the hook is executed on the watcher's thread, so it must be fit to be
    // called from there.
    if (m_post)
        m_post(code, args);
}
