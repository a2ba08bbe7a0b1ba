/*
 * Chooses the numbered log file for a program start, creates and destroys the global logger, and
 * logs byte buffers as hex text. Initializing sets up the logger first and then picks and
 * registers its file, so g_engineTmpDir must be set before. File sizes are looked at only while
 * the name is being chosen.
 */
#include "common/src/global.h"

#include "common/src/logger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>

namespace {

// A log file grows to this size before the next number is started.
constexpr qint64 kLogRollOverBytes = 9999999;

}  // namespace

QString CGlobal::getLogFileNameAndDoCleanup(QString folder, QString appName)
{
    QString name = appName + QStringLiteral("_1.log");
    const QDir dir(folder);
    if (dir.exists()) {
        const QFileInfoList files =
            dir.entryInfoList(QStringList{appName + QStringLiteral("_*.log")}, QDir::Files, QDir::NoSort);
        static const QRegularExpression numbered(QStringLiteral("oxu[service]*_(\\d+).log"));
        // Keyed by the number and not by the name, so that 10 counts as newer than 9. Files
        // without a matching number are neither counted nor deleted.
        QMap<qulonglong, QFileInfo> byNumber;
        for (const QFileInfo& file : files) {
            const QRegularExpressionMatch match = numbered.match(file.fileName());
            if (match.hasMatch())
                byNumber.insert(match.captured(1).toULongLong(), file);
        }
        if (!byNumber.isEmpty()) {
            const qulonglong highest = byNumber.lastKey();
            const QFileInfo newest = byNumber.last();
            // With files 1, 2 and 3, and 3 at 10000000 bytes, the new name gets number 4, files 1
            // and 2 are deleted and 3 stays. At 9999999 bytes file 3 would be continued.
            if (newest.size() > kLogRollOverBytes) {
                name = QStringLiteral("%1_%2.log").arg(appName, QString::number(highest + 1));
                // Of the numbered files only the previous newest stays.
                for (auto it = byNumber.constBegin(); it != byNumber.constEnd() && it.key() != highest; ++it)
                    QFile::remove(it.value().filePath());
            } else {
                name = newest.fileName();
            }
        }
    }
    return dir.absoluteFilePath(name);
}

void CGlobal::initializeOXULogger(QString appName)
{
    if (gp_logger)
        return;
    gp_logger = new CLogger(QStringLiteral("Global"), CLogger::LOG_MODE_PROCESS, true, false, CLogger::LOG_FORMAT_LINE);
    if (!gp_logger->initialize()) {
        printOnConsole(QStringLiteral("ERROR :: Failed to initialize the global logger"), true);
        return;
    }
    g_gLogFilepath = getLogFileNameAndDoCleanup(g_engineTmpDir.absolutePath(), appName);
    gp_logger->registerLogFile(g_gLogFilepath, QStringLiteral("OXU Log"));
}

void CGlobal::unInitializeOXULogger()
{
    // Resetting the pointer lets initializeOXULogger() build a new logger; without one the delete
    // does nothing.
    delete gp_logger;
    gp_logger = nullptr;
}

void CGlobal::cleanUp()
{
    unInitializeOXULogger();
}

void CGlobal::hexDump(const unsigned char* buffer, int length)
{
    QString text;
    // Digits are not padded: the bytes 0x0f 0xa0 give "f a0 ". A null buffer logs an empty text.
    for (int i = 0; buffer && i < length; ++i)
        text += QStringLiteral("%1 ").arg(static_cast<uint>(buffer[i]), 0, 16);
    OXU_LOG_TAG(LOG_INFO, kToolboxLogTag, text);
}
