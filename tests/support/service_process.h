// A process that passes for the program's service in the tests of the
// service identity check: the configured service program becomes a copy of
// sleep in the sandbox whose service argument is its "60", run by root or by
// another user, and the service's pid file names it. Killed and reaped with
// the object; the pid file is left for the test to judge.
#pragma once

#include "common/src/hostsettings.h"
#include "tests/support/engine_process.h"
#include "tests/support/sandbox.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <memory>

namespace oxutest {

class ServiceLookAlike {
public:
    explicit ServiceLookAlike(Sandbox& sandbox, uid_t uid = 0)
    {
        const QString folder = sandbox.path(QStringLiteral("servicebin/"));
        sandbox.set(HostKey::ServiceProgramFolder, folder);
        sandbox.set(HostKey::ServiceArgument, QStringLiteral("60"));
        m_process = std::make_unique<EngineLookAlike>(folder, CHostSettings::text(HostKey::ServiceProgramName), uid,
                                                      EngineLookAlike::Kind::OwnProgram, false);
        const QString pidFile = CHostSettings::text(HostKey::ServicePidFile);
        QDir().mkpath(QFileInfo(pidFile).absolutePath());
        QFile file(pidFile);
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(QByteArray::number(static_cast<qint64>(pid())) + "\n");
    }

    pid_t pid() const { return m_process->pid(); }

private:
    std::unique_ptr<EngineLookAlike> m_process;
};

}  // namespace oxutest
