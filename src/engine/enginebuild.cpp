/*
 * Derives the names, folders, required files and failure code of an engine build from the single
 * flag debranded. The flag is fixed by whoever constructs the object; isPUXDebranded can work it
 * out from an engine folder, and engineFolder gives that folder for a staging directory.
 */
#include "src/engine/enginebuild.h"

#include "common/src/constants.h"
#include "common/src/global.h"
#include "common/src/hostsettings.h"

#include <QDir>

QString EngineBuild::programFile() const
{
    return debranded ? ZQPUXBINARY_DEBRANDED : ZQPUXBINARY;
}

QString EngineBuild::serviceFile() const
{
    return debranded ? QStringLiteral("pux_service_x64") : QStringLiteral("zqpux_service_x64");
}

QStringList EngineBuild::requiredFiles() const
{
    QStringList files{ZQONCFGNAME, programFile(), ZQONCFGDLLNAME, serviceFile(), GATHERLOGS_SCRIPT};
    if (debranded)
        files << QStringLiteral("kelrest") << QStringLiteral("kelrest_chif.so") << QStringLiteral("redfish.conf");
    return files;
}

RetCode EngineBuild::versionFailureCode() const
{
    return debranded ? RC_PUX_EXECUTION_ERROR : RC_ZQPUX_EXECUTION_ERROR;
}

// The pattern without "ZQ" does not match a standard report, because a wildcard must fit the whole
// name.
QString EngineBuild::combinedReportPattern() const
{
    return debranded ? QStringLiteral("PUX_Combined_Report*.xml") : QStringLiteral("ZQPUX_Combined_Report*.xml");
}

QString EngineBuild::installDetailsFolder() const
{
    return CHostSettings::text(debranded ? HostKey::EngineInstallDetailsFolderDebranded
                                         : HostKey::EngineInstallDetailsFolder);
}

QString EngineBuild::installDetailsFileName() const
{
    return debranded ? QStringLiteral("PUX_InstallDetails.xml") : QStringLiteral("ZQPUX_InstallDetails.xml");
}

bool EngineBuild::isPUXDebranded(const QString& engineDir)
{
    // No folder (one that may not be used) is never the working folder.
    if (engineDir.isEmpty())
        return false;
    QStringList versions;
    // Only the return code counts. Any other code, a failed read included, is taken as the
    // standard build.
    return CGlobal::readPUXVersion(engineDir, versions) == RC_PUX_DEBRANDED_VERSION;
}

QString engineFolder(const QString& stagingDir)
{
    return stagingDir + QStringLiteral("/x64");
}
