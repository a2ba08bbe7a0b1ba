// Shared by the stage executor's files only: the stage budget on the process
// stopwatch and the health-log tagged log line.
#pragma once

#include "common/src/global.h"
#include "common/src/logger.h"

#include <QtGlobal>

namespace stage {

// The whole stage run (copies and dry run) must end within this budget,
// measured on CGlobal::g_timer from the "Staging" report.
constexpr int kBudgetMs = 7200000;

inline qint64 elapsedMs()
{
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    return CGlobal::g_timer.elapsed();
    QT_WARNING_POP
}

}  // namespace stage

// A log line that also goes to the health log (category 7).
#define STAGE_LOG7(level, message)                                                                       \
    do {                                                                                                 \
        if (CGlobal::gp_logger)                                                                          \
            CGlobal::gp_logger->postLog(CGlobal::g_gLogFilepath, CLogger::level, QByteArray(__FILE__),   \
                                        __LINE__, (message), 7, 3);                                      \
    } while (0)

#include "src/engine/isomounter.h"
#include "src/engine/zqpuxadapter.h"
#include "src/update/stagecommandexecutor.h"

#include <memory>

struct CStageCommandExecutor::Run {
    QString baselineUri;  // as stored: handed only to the mounter
    QString maskedUri;    // the only form printed, logged or reported
    QStringList mountPoints;
    bool mounted = false;
    QString bundleFolder;
    QString stagingDir;
    QString engineFolder;
    bool debranded = false;
    bool selfDiscovery = false;
    QStringList selfDiscoveryList;
    QString sourcePath;
    QStringList requiredFiles;
    QStringList debrandedExtras;
    QStringList optionalFiles;
    QList<QSharedPointer<CHIntent> > components;
    bool isSelfUpdate = false;
    QString ownComponentName;
    bool ownComponentAvailable = true;
    bool directDeploy = false;
    bool engineReached = false;
    std::unique_ptr<CISOMounter> mounter;
    std::unique_ptr<CZQPUXAdapter> adapter;
};
