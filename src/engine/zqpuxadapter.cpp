// CZQPUXAdapter: construction, the checks of the staged engine and the bundle,
// and the class operations over the engine units.
#include "src/engine/zqpuxadapter.h"

#include "common/src/global.h"
#include "src/engine/enginebuild.h"
#include "src/engine/enginechecks.h"
#include "src/engine/enginerun.h"
#include "src/engine/enginetrace.h"
#include "src/engine/executiondetails.h"
#include "src/engine/gatherlogs.h"
#include "src/engine/inventory.h"
#include "src/ris/risadapter.h"

// The required files are chosen once from debranded, and the same flag goes into m_context for the
// version check, so both always describe the same build. The interface and the adapter are held by
// reference and must outlive this object.
CZQPUXAdapter::CZQPUXAdapter(QString stagingDir, QString sourcePath, CRISInterface& risInterface,
                             CRISAdapter& risAdapter, bool offlineEnvironment, bool debranded)
    : m_risInterface(risInterface), m_risAdapter(risAdapter),
      m_requiredFiles(EngineBuild(debranded).requiredFiles())
{
    m_context.stagingDir = std::move(stagingDir);
    m_context.sourcePath = std::move(sourcePath);
    m_context.offlineEnvironment = offlineEnvironment;
    m_context.debranded = debranded;
}

CZQPUXAdapter::~CZQPUXAdapter() = default;

// Static because its answer is needed before an adapter exists: the constructor takes it as
// debranded.
bool CZQPUXAdapter::isPUXDebranded(QString engineDir)
{
    return EngineBuild::isPUXDebranded(engineDir);
}

bool CZQPUXAdapter::compareZQPUXFiles()
{
    // The leading "::" selects the free function of the engine units. Without it the name would
    // find the method itself, and where the arguments are alike, as in isQPKValid, the method
    // would call itself without end.
    return ::compareZQPUXFiles(m_context.stagingDir, m_requiredFiles);
}

RetCode CZQPUXAdapter::checkZQPUXVersion()
{
    // The security state is handed over as a callback, so the processor is asked only if the check
    // calls it. m_context.zqpuxVersion is passed along to take the version found.
    return ::checkZQPUXVersion(m_context.stagingDir, EngineBuild(m_context.debranded), CGlobal::g_isMk10orHigher,
                               [this](QString& state) { return m_risAdapter.getSecurityStatus(state); },
                               m_context.zqpuxVersion);
}

bool CZQPUXAdapter::checkZQPUXVersionForHighSecurityMode()
{
    // Works on the version held in m_context, so checkZQPUXVersion has to run first on the same
    // adapter.
    return ::checkZQPUXVersionForHighSecurityMode(
        m_context.zqpuxVersion, [this](QString& state) { return m_risAdapter.getSecurityStatus(state); });
}

bool CZQPUXAdapter::isPUX820OrHigher(QString version)
{
    return ::isPUX820OrHigher(version);
}

bool CZQPUXAdapter::isZQPUXRunning()
{
    logEngineEntry("isZQPUXRunning", m_traceTime);
    return false;
}

bool CZQPUXAdapter::getBPXMLFile(QString dir, QString& file)
{
    return ::getBPXMLFile(dir, file);
}

bool CZQPUXAdapter::isQPKValid(QString dir)
{
    return ::isQPKValid(dir);
}

bool CZQPUXAdapter::readQPKVersion(QString& version)
{
    // The bundle is looked up in sourcePath, whereas the engine checks above use stagingDir.
    return ::readQPKVersion(m_context.sourcePath, version);
}

bool CZQPUXAdapter::removeDbCacheFiles(QString dir)
{
    // The folder is the caller's choice; m_context plays no part.
    return ::removeDbCacheFiles(dir);
}

bool CZQPUXAdapter::getZqpuxDirPath(bool unused, QString& dir)
{
    return ::getZqpuxDirPath(unused, dir);
}

QString CZQPUXAdapter::getDefaultDirectoryFilePath(bool debranded)
{
    // A static method has no m_context to read, so the caller passes the build flag, as with the
    // install details below.
    return ::getDefaultDirectoryFilePath(debranded);
}

RetCode CZQPUXAdapter::validateCommandResponse(int exitStatus)
{
    return ::validateCommandResponse(exitStatus);
}

QString CZQPUXAdapter::getPathToInstallDetailsXML(bool debranded)
{
    return ::getPathToInstallDetailsXML(debranded);
}

bool CZQPUXAdapter::removeInstallDetailsXML(bool debranded)
{
    return ::removeInstallDetailsXML(debranded);
}

QString CZQPUXAdapter::getMessageIDFromPUXExecutionDetailsXML()
{
    return ::getMessageIDFromPUXExecutionDetailsXML();
}

bool CZQPUXAdapter::removeExecutionDetailsXMLs()
{
    return ::removeExecutionDetailsXMLs();
}

bool CZQPUXAdapter::gatherLogs(QString prefix, bool preferEngineScript, bool keepCopy, QString engineDir,
                               QString& archivePath, bool oxuLogs, bool debranded)
{
    // Needs no adapter, so logs can be gathered even when none was built.
    return ::gatherLogs(prefix, preferEngineScript, keepCopy, engineDir, archivePath, oxuLogs, debranded);
}
