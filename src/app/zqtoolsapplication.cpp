// CZQTOOLSApplication: construction, the service-state write, the pause that
// keeps events served, and the small helpers of the on-demand flow.
#include "src/app/zqtoolsapplication.h"

#include "common/src/constants.h"
#include "common/src/global.h"
#include "common/src/logger.h"
#include "src/app/commandlinesecrets.h"

#include <QElapsedTimer>
#include <QThread>

// The base class is built first, since applicationDirPath() needs an application object.
// m_risInterface is built on m_risAdapter, so the adapter must stay declared before it in the
// class: members are constructed in declaration order, not in the order of this list.
CZQTOOLSApplication::CZQTOOLSApplication(int& argc, char** argv, bool offlineEnvironment, bool isMk10)
    : QCoreApplication(argc, argv),
      m_risAdapter(QCoreApplication::applicationDirPath(), offlineEnvironment, isMk10),
      m_risInterface(m_risAdapter, offlineEnvironment),
      m_offlineEnvironment(offlineEnvironment),
      m_isMk10(isMk10),
      m_argc(argc),
      m_argv(argv)
{
    CGlobal::g_oxuBinDir = QDir(QCoreApplication::applicationDirPath());
}

CZQTOOLSApplication::~CZQTOOLSApplication() = default;

// Reads the credentials before the state is fetched. The comparison ignores case, so a stored
// "running" already satisfies "Running": nothing is written and 0 is returned. Otherwise the
// result is that of the write.
int CZQTOOLSApplication::setServiceState(QString state)
{
    m_risAdapter.readKelCredentials();
    const QString current = m_risInterface.getString(ZQTOOLS_NS, QStringLiteral("ServiceState"));
    if (current.compare(state, Qt::CaseInsensitive) == 0)
        return 0;
    return m_risInterface.setString(ZQTOOLS_NS, QStringLiteral("ServiceState"), state);
}

// Each round serves events for up to ms, then sleeps the full ms, so a call with 100 can take
// about 200 when the queue is busy. Events that arrive during the sleep wait for the next round or
// call. Zero or a negative value still gives one round, with the sleep clamped to 0.
void CZQTOOLSApplication::timeToWait(int ms)
{
    QElapsedTimer timer;
    timer.start();
    do {
        QCoreApplication::processEvents(QEventLoop::AllEvents, ms);
        QThread::msleep(static_cast<unsigned long>(qMax(ms, 0)));
    } while (timer.elapsed() < ms);
}

void CZQTOOLSApplication::getArgumentsOnLinux(QStringList& arguments)
{
    arguments = CCommandLineSecrets::arguments(m_argc, m_argv);
}

int CZQTOOLSApplication::callDeleteSession()
{
    return m_risAdapter.deleteSession();
}

int CZQTOOLSApplication::executeLegacyOnDemandMode()
{
    return 1;
}

int CZQTOOLSApplication::executeKestrelOnDemandMode()
{
    OXU_LOG(LOG_INFO, QStringLiteral("On Demand command for Kestrel has not been implemented"));
    return 1;
}
