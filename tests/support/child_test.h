// A disabled test of this test binary run in a process of its own, for a
// check that needs a fresh process (what is set up once per process, a
// filter or a key that must come from another process).
#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>

namespace oxutest {

struct ChildTestRun {
    bool finished = false;
    int exitCode = -1;
    QByteArray output;  // standard output and error
};

// test: "Suite.DISABLED_Name"; environment: added to this process's own.
inline ChildTestRun runChildTest(const QString& test, const QMap<QString, QString>& environment,
                                 int timeoutMs = 60000)
{
    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (auto it = environment.cbegin(); it != environment.cend(); ++it)
        env.insert(it.key(), it.value());
    child.setProcessEnvironment(env);
    child.setProcessChannelMode(QProcess::MergedChannels);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_also_run_disabled_tests"), QStringLiteral("--gtest_filter=") + test});
    ChildTestRun run;
    run.finished = child.waitForFinished(timeoutMs);
    if (!run.finished) {
        child.kill();
        child.waitForFinished(10000);
    }
    run.exitCode = child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1;
    run.output = child.readAll();
    return run;
}

}  // namespace oxutest
