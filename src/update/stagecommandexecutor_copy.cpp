// CStageCommandExecutor: copies into the staging folder.
#include "src/update/stagecommandexecutor.h"

#include "common/src/global.h"
#include "common/src/logger.h"

#include <QDir>

bool CStageCommandExecutor::copyCompsigFiles(QString sourceFolder, QString stagingFolder,
                                             QStringList componentFileNames)
{
    // a-1.0.x86_64.rpm is signed by a-1.0.x86_64*.compsig; other packages
    // (a .jbexe) carry no signature file of their own.
    QStringList patterns;
    for (const QString& name : componentFileNames) {
        if (name.contains(QLatin1String(".rpm")))
            patterns.append(QString(name).replace(QLatin1String(".rpm"), QLatin1String("*.compsig")));
    }
    // An empty filter list would list every file.
    if (patterns.isEmpty()
        || QDir(sourceFolder).entryList(patterns, QDir::Files | QDir::NoDotAndDotDot).isEmpty()) {
        OXU_LOG(LOG_INFO, QStringLiteral("No components have compsig files"));
        return true;
    }
    return CGlobal::copyFolder(sourceFolder, stagingFolder, patterns, false, false, false, QStringList(), 0);
}
