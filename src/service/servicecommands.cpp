// Shared pieces of the service commands; see servicecommands.h.
#include "src/service/servicecommands.h"

#include "common/src/global.h"
#include "common/src/logger.h"
#include "src/service/servicemanager.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>

#include <stdexcept>

namespace servicecommands {

// Holds the helpers the service executors lean on: judging whether a request is in progress,
// pausing without starving the event loop, writing outcomes to the logger, and asking the manager
// for its status with a local fallback. They keep no state of their own; the two logging helpers
// do nothing while the global logger is null.
bool isBusyState(RequestState state, const QString& text, bool activatingIsBusy)
{
    if (state == RequestState::Unknown)
        return text.endsWith(QLatin1String("ing"), Qt::CaseInsensitive);
    return isAnyOf(state, {RequestState::Staging, RequestState::Installing}) ||
           (activatingIsBusy && state == RequestState::Activating);
}

void waitFor(int ms)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        const qint64 left = ms - timer.elapsed();
        // Serving events can finish early when none are waiting, so the sleep below fills the gap
        // and keeps the loop from spinning.
        QCoreApplication::processEvents(QEventLoop::AllEvents, static_cast<int>(qMin<qint64>(left, 50)));
        const qint64 rest = ms - timer.elapsed();
        // Time is measured again because event handlers may have used it up; a negative rest cast
        // to unsigned would become a huge sleep.
        if (rest > 0)
            QThread::msleep(static_cast<unsigned long>(qMin<qint64>(rest, 50)));
    }
}

void postAudit(const QString& text)
{
    if (CGlobal::gp_logger)
        CGlobal::gp_logger->postEventLog(text, 0, QString(), false, 3, 1);
}

void logOutcome(const QString& text)
{
    if (CGlobal::gp_logger)
        CGlobal::gp_logger->postLog(CGlobal::g_gLogFilepath, CLogger::LOG_INFO, QByteArray(__FILE__), __LINE__, text,
                                    7, 3);
}

QSharedPointer<CZQToolsServiceManager> required(QSharedPointer<CZQToolsServiceManager> manager)
{
    // Executors call this while initializing their members, so a null manager stops construction
    // instead of failing at first use.
    if (!manager)
        throw std::runtime_error("Uninitialized pointer of type CZQToolsServiceManagerSharedPtr");
    return manager;
}

int tolerantStatus(CZQToolsServiceManager& manager)
{
    try {
        return manager.getServiceStatus();
    } catch (const std::runtime_error& e) {
        // The local service is judged by its files; the processor is not needed for that.
        OXU_LOG(LOG_WARN, QStringLiteral("Unable to read ServiceState (%1); the service state is taken from the host")
                              .arg(QString::fromUtf8(e.what())));
        return manager.getLocalServiceStatus();
    }
}

}  // namespace servicecommands
