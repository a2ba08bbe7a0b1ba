// Shared by the risinterface_*.cpp units only: the log macros under the
// interface's source tag, and small text helpers.
#pragma once

#include "common/src/global.h"
#include "common/src/logger.h"
#include "common/src/textcompare.h"

#include <QString>
#include <QStringList>

#define RILOG(level, message) OXU_LOG_TAG(level, "src/risinterface.cpp", message)

// A log entry that is also kept for the server health log under a category.
#define RILOG_VTL(level, category, message)                                                      \
    do {                                                                                         \
        if (CGlobal::gp_logger)                                                                  \
            CGlobal::gp_logger->postLog(CGlobal::g_gLogFilepath, CLogger::level,                 \
                                        QByteArray("src/risinterface.cpp"), __LINE__, (message), \
                                        (category), 3);                                          \
    } while (0)

namespace risinterface {

inline void flushHealthLog()
{
    if (CGlobal::gp_logger)
        CGlobal::gp_logger->postLogsToVTL();
}

}  // namespace risinterface
