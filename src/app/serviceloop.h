// CServiceLoop: the service role's body. Installs the SIGUSR1 stop, marks the
// service running, writes the pid file, and repeats one tick (the automatic
// mode when due, the self-update watch) and one wait until the stop arrives.
// Its waits, intervals and pauses are the "timing" host settings, read once
// when the loop is made, so tests run the loop in seconds.
#pragma once

#include <QElapsedTimer>
#include <QString>

class CZQTOOLSApplication;

class CServiceLoop {
public:
    explicit CServiceLoop(CZQTOOLSApplication& app);

    // The whole service; 0 after a clean stop, 1 when it could not start or
    // ended on an error (the pid file is removed and "Stopped" written then too).
    int run();

    void doPolling();
    void waitForPollingInterval();
    void waitForTimeElapsedOrKillSignal(qint64 limit);
    bool isSelfUpdateInProgress();

    static bool registerSignalhandler();
    static bool serviceTerminated();
    // For tests: clear a stop seen by an earlier loop of the same process.
    static void resetKillSignal();

private:
    void stopSequence();

    CZQTOOLSApplication& m_app;
    qint64 m_fallbackMinutes;
    qint64 m_intervalUnit;
    qint64 m_scheduleDue;
    qint64 m_selfUpdateReread;
    qint64 m_selfUpdateLimit;
    qint64 m_waitEvents;
    qint64 m_waitSleep;
    qint64 m_waitUnit;
    qint64 m_waitFallbackMinutes;

    QElapsedTimer m_time;
    qint64 m_timeElapsed = 0;
    QElapsedTimer m_selfUpdateTimer;
    bool m_selfUpdateWatch = false;
    bool m_firstRun = true;
    bool m_pidFileWritten = false;
};

// The service body called by main in the service role; its exit status.
int startOnLinuxAsService();
