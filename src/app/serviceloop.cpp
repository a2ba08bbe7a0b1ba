// CServiceLoop: the tick, the wait and the stop. The signal handler only sets
// a lock-free flag; the loop reads it after every tick and every wait cycle,
// and a sleep cut short by the signal ends its cycle early.
#include "src/app/serviceloop.h"

#include "common/src/constants.h"
#include "common/src/global.h"
#include "common/src/hostsettings.h"
#include "common/src/logger.h"
#include "src/app/zqtoolsapplication.h"

#include <QCoreApplication>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <exception>
#include <stdexcept>

namespace {

std::atomic<bool> g_killSignalReceived{false};
static_assert(std::atomic<bool>::is_always_lock_free, "the stop flag is written by a signal handler");

void killSignalHandler(int)
{
    g_killSignalReceived.store(true);
}

// Before the logger exists the line is dropped without an error.
void logWithCategory(const QString& text, int category)
{
    if (CGlobal::gp_logger)
        CGlobal::gp_logger->postLog(CGlobal::g_gLogFilepath, CLogger::LOG_INFO, QByteArray(__FILE__), __LINE__, text,
                                    category, 3);
}

// Runs one guarded block: the tick goes on after any exception.
template <class F>
void guarded(F&& block)
{
    try {
        block();
    } catch (const std::exception& e) {
        OXU_LOG(LOG_ERROR, QStringLiteral("Application error: %1\n").arg(QString::fromUtf8(e.what())));
    } catch (...) {
        OXU_LOG(LOG_INFO, QStringLiteral("Unknown application error\n"));
    }
}

// Sleeps ms, returning early when the stop signal arrives.
void sleepUnlessStopped(qint64 ms)
{
    if (ms <= 0)
        return;
    // Split for timespec, whose nanoseconds must stay below one second: 2500 ms becomes 2 s and
    // 500000000 ns.
    timespec left{static_cast<time_t>(ms / 1000), static_cast<long>((ms % 1000) * 1000000)};
    // nanosleep writes the unslept rest back into left, so an unrelated signal resumes the sleep
    // for what remains instead of starting it over.
    while (nanosleep(&left, &left) == -1 && errno == EINTR) {
        if (g_killSignalReceived.load())
            return;
    }
}

}  // namespace

// The host settings are read once here, so a change to them reaches only a loop constructed later.
CServiceLoop::CServiceLoop(CZQTOOLSApplication& app)
    : m_app(app),
      m_fallbackMinutes(CHostSettings::number(HostKey::ServiceFallbackInterval)),
      m_intervalUnit(CHostSettings::number(HostKey::ServiceIntervalUnit)),
      m_scheduleDue(CHostSettings::number(HostKey::ServiceScheduleDueTime)),
      m_selfUpdateReread(CHostSettings::number(HostKey::ServiceSelfUpdateReread)),
      m_selfUpdateLimit(CHostSettings::number(HostKey::ServiceSelfUpdateLimit)),
      m_waitEvents(CHostSettings::number(HostKey::ServiceWaitEvents)),
      m_waitSleep(CHostSettings::number(HostKey::ServiceWaitSleep)),
      m_waitUnit(CHostSettings::number(HostKey::ServiceWaitUnit)),
      m_waitFallbackMinutes(CHostSettings::number(HostKey::ServiceWaitFallbackInterval))
{
}

bool CServiceLoop::registerSignalhandler()
{
    struct sigaction action {};
    action.sa_handler = killSignalHandler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no restart: a sleep ends when the stop arrives
    return sigaction(SIGUSR1, &action, nullptr) == 0;
}

bool CServiceLoop::serviceTerminated()
{
    return g_killSignalReceived.load();
}

// run does not clear the flag itself: a stop still set from before makes it go through its start
// and stop steps without a single tick.
void CServiceLoop::resetKillSignal()
{
    g_killSignalReceived.store(false);
}

int CServiceLoop::run()
{
    OXU_LOG(LOG_INFO, QStringLiteral("OXU: startOnLinuxAsService\n"));
    CGlobal::closeStandardFds();
    // Until the handler is in place, SIGUSR1 has its default action and ends the process without
    // stopSequence.
    if (!registerSignalhandler()) {
        OXU_LOG(LOG_ERROR, QStringLiteral("startOnLinuxAsService: unable to install the SIGUSR1 handler\n"));
        return 1;
    }
    // A refused namespace member must not stop the agent: it runs on with
    // the member's last good value and reads it again on the next pass.
    m_app.risInterface().setKeepLastGoodValues(true);
    int status = 0;
    try {
        logWithCategory(QStringLiteral("Service started\n"), 7);
        // A processor that cannot be read yet (busy, an unreadable namespace)
        // is tried again by every pass, which also marks the service running.
        guarded([this] { m_app.setServiceState(QStringLiteral("Running")); });
        // Without a pid file the loop is skipped, but stopSequence below still runs and takes back
        // the "Running" state.
        if (!CGlobal::writeLinuxServicePidToFile()) {
            OXU_LOG(LOG_ERROR, QStringLiteral("writeLinuxServicePidToFile:not able to create a pid file\n"));
            status = 1;
        } else {
            m_pidFileWritten = true;
            OXU_LOG(LOG_INFO, QStringLiteral("Starting polling loop\n"));
            // A stop that arrives during a tick lets the tick finish; the wait after it then ends
            // within one cycle.
            while (!serviceTerminated()) {
                doPolling();
                waitForPollingInterval();
            }
            OXU_LOG(LOG_INFO, QStringLiteral("In killSignalHandler(); received kill signal\n"));
        }
    } catch (const std::exception& e) {
        OXU_LOG(LOG_ERROR, QStringLiteral("Application error: %1\n").arg(QString::fromUtf8(e.what())));
        status = 1;
    } catch (...) {
        OXU_LOG(LOG_INFO, QStringLiteral("Unknown application error\n"));
        status = 1;
    }
    stopSequence();
    return status;
}

// The pid file is deleted only if this loop wrote it, so a failed start leaves any existing one
// alone. The logs are posted last, after the state change has had its chance to add an error.
void CServiceLoop::stopSequence()
{
    logWithCategory(QStringLiteral("Service stopped\n"), 7);
    if (m_pidFileWritten)
        CGlobal::deleteLinuxServicePidFile();
    // Never leave "Running" behind, also when the service ends on an error.
    guarded([this] { m_app.setServiceState(QStringLiteral("Stopped")); });
    if (CGlobal::gp_logger)
        CGlobal::gp_logger->postLogsToVTL();
}

// A SelfUpdateStatus other than "None" settles the answer alone: "InProgress" is true, any other
// text, even an empty one, is false. With "None" the answer needs IsSelfUpdate, a sign of pending
// work and a live process together.
bool CServiceLoop::isSelfUpdateInProgress()
{
    CRISInterface& iface = m_app.risInterface();
    const QString status = iface.getString(ZQTOOLS_NS, QStringLiteral("SelfUpdateStatus"));
    if (status.compare(QLatin1String("None"), Qt::CaseInsensitive) != 0)
        return status.compare(QLatin1String("InProgress"), Qt::CaseInsensitive) == 0;
    if (!iface.getBool(ZQTOOLS_NS, QStringLiteral("IsSelfUpdate")))
        return false;
    const QString requestor = iface.getString(ZQTOOLS_NS, QStringLiteral("OperationRequestor"));
    bool processTest = false;
    // On these processors a non-empty task queue is enough for an "OS Administrator" request.
    // Another requestor, an empty queue or an older processor falls back to the request state.
    if (m_app.risAdapter().isMk10OrHigher() &&
        requestor.compare(QLatin1String("OS Administrator"), Qt::CaseInsensitive) == 0 &&
        iface.getInteger(KEL_TASK_QUEUE, QStringLiteral("Members@odata.count")) >= 1)
        processTest = true;
    else
        processTest = iface.requestState() == RequestState::Installing;
    if (!processTest)
        return false;
    // A stored pid of 0 or below counts as no process and is never looked up.
    const int pid = iface.getInteger(ZQTOOLS_NS, QStringLiteral("ZQPUXPID"));
    return pid >= 1 && CGlobal::isProcessRunning(pid);
}

// One tick: it updates the self-update watch, runs auto mode on the first pass, then runs it again
// when the interval is due. The steps in guarded blocks may fail without ending the service; an
// exception from a call outside them, such as readKelCredentials, would reach run and end the
// loop.
void CServiceLoop::doPolling()
{
    m_app.risAdapter().readKelCredentials();
    qint64 interval = m_fallbackMinutes;
    guarded([&] {
        try {
            interval = m_app.risInterface().getInteger(ZQTOOLS_NS, QStringLiteral("PollingIntervalInMinutes"));
        } catch (...) {
            interval = m_fallbackMinutes;
        }
        const bool inProgress = isSelfUpdateInProgress();
        if (m_selfUpdateWatch) {
            // The watch ends when the update does or when it outlasts m_selfUpdateLimit. An update
            // still in progress on the next pass then begins a new watch with a fresh limit.
            if (!inProgress || m_selfUpdateTimer.elapsed() > m_selfUpdateLimit) {
                m_selfUpdateWatch = false;
            } else if (m_timeElapsed >= m_selfUpdateReread) {
                // Only the program's own namespaces; the requestor is not decided here.
                m_app.risInterface().syncFromRIS(true, false, false, false);
                if (!isSelfUpdateInProgress()) {
                    OXU_LOG(LOG_INFO, QStringLiteral("Self update process is completed and OXU Service is going to "
                                                     "resume the normal mode of operation"));
                    m_selfUpdateWatch = false;
                    // A zero interval makes due zero below, so auto mode resumes in this same pass
                    // instead of waiting out the interval.
                    interval = 0;
                } else {
                    OXU_LOG(LOG_INFO, QStringLiteral("Self update is in progress; waiting for completion before "
                                                     "resuming normal auto mode execution.\n"));
                    // The next reread is a full m_selfUpdateReread away. The polling interval is
                    // measured by the same timer, so it is put off too.
                    m_time.restart();
                }
            }
        } else if (inProgress) {
            // The timer is started once and restarted for later watches, so the limit counts from
            // the beginning of the current watch.
            if (m_firstRun) {
                m_selfUpdateTimer.start();
                m_firstRun = false;
            } else {
                m_selfUpdateTimer.restart();
            }
            m_selfUpdateWatch = true;
        }
    });

    // Zero marks the pass on which m_time has not been started. Starting it outside the guarded
    // block keeps a failed or skipped run from being repeated as a first run on the next tick.
    if (m_timeElapsed == 0) {
        guarded([&] {
            if (m_selfUpdateWatch) {
                OXU_LOG(LOG_INFO, QStringLiteral("Self update is in progress; skipping automode execution\n"));
            } else {
                OXU_LOG(LOG_INFO, QStringLiteral("Running automode on service start\n"));
                m_app.logOSDetailsAndKelDetails();
                m_app.executeAutoMode();
            }
        });
        OXU_LOG(LOG_INFO, QStringLiteral("PollingIntervalInMinutes=%1 minutes\n").arg(interval));
        m_time.start();
    }

    qint64 due = interval * m_intervalUnit;
    // With a schedule pending, an interval of 15 or more is replaced by m_scheduleDue, while 14 or
    // less keeps its own due time.
    if (m_app.risInterface().isScheduleRequest() && interval > 14) {
        OXU_LOG(LOG_INFO, QStringLiteral("Polling interval is %1 and there is a schedule deploy pending, sync will "
                                         "happen in every 10 minutes.")
                              .arg(interval));
        due = m_scheduleDue;
    }
    if (m_timeElapsed >= due) {
        guarded([&] {
            OXU_LOG(LOG_INFO, QStringLiteral("Polling interval reached\n"));
            if (!m_selfUpdateWatch) {
                OXU_LOG(LOG_INFO, QStringLiteral("Running automode\n"));
                m_app.executeAutoMode();
            }
        });
        // Restarted also after a failed run or one held back by the watch, so the next attempt
        // waits a whole interval rather than one tick.
        m_time.restart();
    }
    // The added 1 keeps the value from returning to zero, which would look like the first pass. It
    // is taken before the wait, so the next tick does not see that wait: with waits of 1000 ms,
    // negligible work and a due time of 3000, the fifth tick is the first to find enough, 3001.
    m_timeElapsed = m_time.elapsed() + 1;
}

// The interval is read again for each wait, so a changed value sets the pace at once. m_waitUnit
// scales it separately from the m_intervalUnit used for the due time.
void CServiceLoop::waitForPollingInterval()
{
    qint64 minutes = 0;
    try {
        minutes = m_app.risInterface().getInteger(ZQTOOLS_NS, QStringLiteral("PollingIntervalInMinutes"));
    } catch (const std::exception& e) {
        OXU_LOG(LOG_ERROR, QStringLiteral("Application error: %1\n").arg(QString::fromUtf8(e.what())));
        minutes = m_waitFallbackMinutes;
    } catch (...) {
        OXU_LOG(LOG_INFO, QStringLiteral("Unknown application error\n"));
        minutes = 0;
    }
    waitForTimeElapsedOrKillSignal(minutes * m_waitUnit);
}

void CServiceLoop::waitForTimeElapsedOrKillSignal(qint64 limit)
{
    QElapsedTimer timer;
    timer.start();
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, static_cast<int>(m_waitEvents));
        sleepUnlessStopped(m_waitSleep);
        // Tested at the end, so even a limit of 0 handles events and sleeps once, which keeps the
        // loop from spinning when the interval is zero. A wait can overrun its limit by up to one
        // cycle.
        if (timer.elapsed() >= limit || serviceTerminated())
            return;
    }
}

// The application object must already exist and be a CZQTOOLSApplication; otherwise nothing is
// started and the result is 1.
int startOnLinuxAsService()
{
    auto* app = qobject_cast<CZQTOOLSApplication*>(QCoreApplication::instance());
    if (!app) {
        OXU_LOG(LOG_ERROR, QStringLiteral("startOnLinuxAsService:pZQToolsApplication is NULL\n"));
        return 1;
    }
    CServiceLoop loop(*app);
    return loop.run();
}
