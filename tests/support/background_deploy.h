// A fakepux deploy run in the background whose service pid names the engine;
// the service is ended and the run reaped when the test lets go. Deploy-finish
// tests wait on it as on an engine that outlived a restart of the program.
#pragma once

#include "common/src/global.h"
#include "tests/support/listing_turn.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>

#include <signal.h>

namespace oxutest {

class BackgroundDeploy {
public:
    BackgroundDeploy(const QString& engine, const QString& pidFile)
    {
        m_run.start(engine, {QStringLiteral("--background-deploy"), pidFile});
        if (!m_run.waitForStarted(10000))
            return;
        for (int i = 0; i < 500 && !QFile::exists(pidFile); ++i)
            CGlobal::sleep(20);
        QFile f(pidFile);
        if (f.open(QIODevice::ReadOnly))
            pid = f.readAll().trimmed().toLongLong();
    }
    ~BackgroundDeploy()
    {
        if (pid > 0 && CGlobal::isProcessRunning(pid))
            ::kill(static_cast<pid_t>(pid), SIGTERM);
        if (!m_run.waitForFinished(10000))
            m_run.kill();
        m_run.waitForFinished(10000);
    }
    BackgroundDeploy(const BackgroundDeploy&) = delete;
    BackgroundDeploy& operator=(const BackgroundDeploy&) = delete;

    qint64 pid = 0;

private:
    // Its service takes the listing turn itself; this covers the run's own start.
    ListingTurn m_turn{ListingTurn::Kind::RunsEngineLookAlikes};
    QProcess m_run;
};

}  // namespace oxutest
