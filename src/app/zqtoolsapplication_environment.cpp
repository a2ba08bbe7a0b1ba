// CZQTOOLSApplication::logOSDetailsAndKelDetails: one framed block naming
// the processor and the host system. Rows are padded to 100 characters so
// the log writer's 100-character breaks turn them into the lines of a box.
#include "src/app/zqtoolsapplication.h"

#include "common/src/global.h"
#include "common/src/logger.h"

namespace {

QString row(const QString& filled)
{
    return filled.leftJustified(99, QLatin1Char(' ')) + QLatin1Char('|');
}

}  // namespace

void CZQTOOLSApplication::logOSDetailsAndKelDetails()
{
    const QString rule(100, QLatin1Char('-'));
    QString text = QStringLiteral("OS and Kel details:\n") + rule + QLatin1Char('\n');
    bool any = false;
    int generation = 0;
    float version = 0;
    if (m_risAdapter.getKelFirmwareVersion(generation, version) == 0) {
        text += row(QStringLiteral("|          %1: Kel%2").arg(QStringLiteral("KEL Type")).arg(generation));
        text += row(QStringLiteral("|          %1: %2")
                        .arg(QStringLiteral("Firmware Version"), QString::number(static_cast<double>(version), 'f', 2)));
        any = true;
    }
    QString osName, osVersion;
    if (CGlobal::getOSDetails(osName, osVersion)) {
        text += row(QStringLiteral("|          %1: %2").arg(QStringLiteral("OS Name"), osName));
        text += row(QStringLiteral("|          %1: %2").arg(QStringLiteral("OS Version"), osVersion));
        any = true;
    }
    if (!any)
        return;
    text += rule;
    if (CGlobal::gp_logger)
        CGlobal::gp_logger->postLog(CGlobal::g_gLogFilepath, CLogger::LOG_INFO, QByteArray(__FILE__), __LINE__, text,
                                    7, 3);
}
