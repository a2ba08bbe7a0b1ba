// The program's hooks: thin forwards to the application object, the command
// factory, the report writer, the installer record and the engine's log gathering, for the layers
// below that need them (deploy, deploy-finish, the namespace interface).
#include "src/app/programhooks.h"

#include "common/src/stopquery.h"
#include "src/app/serviceloop.h"
#include "src/app/zqtoolsapplication.h"
#include "src/cli/commandexecutorfactory.h"
#include "src/engine/enginebuild.h"
#include "src/engine/gatherlogs.h"
#include "src/namespaces/loggatherer.h"
#include "src/queued/installerrun.h"
#include "src/reports/zqtoolsreport.h"
#include "src/update/deployhooks.h"
#include "src/update/installfinishcommandexecutor.h"

#include <memory>

namespace {

class CProgramDeployHooks : public CDeployHooks {
public:
    int restoreProvider(bool serviceMode, CRISInterface& risInterface, CRISAdapter& risAdapter,
                        bool offlineEnvironment) override
    {
        return CZQTOOLSApplication::restoreProvider(serviceMode, risInterface, risAdapter, offlineEnvironment);
    }
    void writeDeployReport(CRISInterface& risInterface, CRISAdapter& risAdapter, const QString& path) override
    {
        // The writer closes the file when it goes.
        auto report = std::make_unique<CZQToolsReport>(risInterface, risAdapter, path, true);
        report->printResults(false);
    }
    QSharedPointer<CCommandExecutor> formSettingsBackup(bool autoMode, bool skipSelfUpdateData,
                                                        const QString& fileName, CRISInterface& risInterface,
                                                        bool backupMode) override
    {
        return CCommandExecutorFactory::formExportConfigCommandExecutorObject(autoMode, skipSelfUpdateData, fileName,
                                                                              risInterface, backupMode);
    }
    bool installerRuns() override { return CInstallerRun::runs(); }
};

class CProgramLogGatherer : public CLogGatherer {
public:
    bool gatherEngineLogs(const QString& stagingDir, const QString& prefix, QString& archivePath) override
    {
        const QString engineDir = engineFolder(stagingDir);
        // Only the script installed beside the program: the staged engine's
        // copies are not verified on this road.
        return gatherLogs(prefix, false, false, engineDir, archivePath, true, EngineBuild::isPUXDebranded(engineDir));
    }
};

// Deploy-finish's way to the application's import and queued hand-over.
class CProgramInstallFinish : public CInstallFinishApplication {
public:
    int importSettingsFromBackup(bool autoMode, CRISInterface& risInterface, CRISAdapter& risAdapter,
                                 bool offlineEnvironment, QString file, bool importEverything) override
    {
        return CZQTOOLSApplication::importSettingsFromBackup(autoMode, risInterface, risAdapter, offlineEnvironment,
                                                             file, importEverything);
    }
    int deployFinishForKestrel(bool kestrelMode, CRISInterface& risInterface, CRISAdapter& risAdapter,
                               bool offlineEnvironment, QString returnCode) override
    {
        return CZQTOOLSApplication::deployFinishForKestrel(kestrelMode, risInterface, risAdapter, offlineEnvironment,
                                                           returnCode);
    }
};

// The service's SIGUSR1 flag, for the waits of the layers below.
class CServiceStopQuery : public CStopQuery {
public:
    bool stopRequested() const override { return CServiceLoop::serviceTerminated(); }
};

}  // namespace

void installProgramHooks()
{
    static CServiceStopQuery stopQuery;
    CStopQuery::install(&stopQuery);
    static CProgramDeployHooks deployHooks;
    static CProgramLogGatherer logGatherer;
    static CProgramInstallFinish installFinish;
    CDeployHooks::install(&deployHooks);
    CLogGatherer::install(&logGatherer);
    CInstallFinishApplication::install(&installFinish);
}
