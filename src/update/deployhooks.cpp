// CDeployHooks: the process's installed hooks, and the stand-in that answers
// while none is: a deploy that silently skipped its backup or its report
// would look like one that had made them.
#include "src/update/deployhooks.h"

#include "common/src/global.h"
#include "common/src/logger.h"
#include "src/executor/commandexecutor.h"

#define HOOKS_LOG(level, message) OXU_LOG_TAG(level, "src/deployhooks", message)

namespace {

class CMissingDeployHooks : public CDeployHooks {
public:
    int restoreProvider(bool, CRISInterface&, CRISAdapter&, bool) override
    {
        HOOKS_LOG(LOG_ERROR, QStringLiteral("No settings restore is installed: the settings backup was not read back"));
        return 1;
    }
    void writeDeployReport(CRISInterface&, CRISAdapter&, const QString& path) override
    {
        HOOKS_LOG(LOG_ERROR, QStringLiteral("No report writer is installed: %1 was not written").arg(path));
    }
    QSharedPointer<CCommandExecutor> formSettingsBackup(bool, bool, const QString& fileName, CRISInterface&,
                                                        bool) override
    {
        HOOKS_LOG(LOG_ERROR, QStringLiteral("No settings export is installed: %1 was not written").arg(fileName));
        return QSharedPointer<CCommandExecutor>();
    }
    bool installerRuns() override
    {
        // Unknown counts as running: no reboot is asked under an install.
        HOOKS_LOG(LOG_ERROR, QStringLiteral("No installer query is installed: a component installer may be running"));
        return true;
    }
};

CMissingDeployHooks& missingHooks()
{
    static CMissingDeployHooks hooks;
    return hooks;
}

CDeployHooks* s_installed = nullptr;

}  // namespace

CDeployHooks* CDeployHooks::current()
{
    return s_installed ? s_installed : &missingHooks();
}

CDeployHooks* CDeployHooks::install(CDeployHooks* hooks)
{
    CDeployHooks* previous = s_installed;
    s_installed = hooks;
    return previous;
}
