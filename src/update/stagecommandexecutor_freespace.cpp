// CStageCommandExecutor: room in the staging folder's file system before
// the engine copy and the two component copies. They only measure; the
// callers report a failure.
#include "src/update/stagecommandexecutor.h"

#include "common/src/global.h"
#include "common/src/logger.h"
#include "intent/hintent.h"

#include <QDir>
#include <QFileInfo>

namespace {

// The engine copy keeps this much (decimal bytes) on top of twice its size.
constexpr quint64 kEngineReserve = 1000000000ULL;

// Adds up the sizes of the named files directly in the folder. A name that is missing or is a
// folder adds nothing, so configuration folders are not part of the sum.
quint64 namedFilesSize(const QString& sourceFolder, const QStringList& names)
{
    quint64 total = 0;
    for (const QString& name : names) {
        const QFileInfo info(QDir(sourceFolder).filePath(name));
        if (info.isFile())
            total += quint64(info.size());
    }
    return total;
}

// Asks for twice the size of the files: 300 MB and 200 MB need 1000 MB free, and exactly that much
// is enough. needed is written only when the answer is false.
bool componentsFit(const QString& sourceFolder, const QStringList& names, const QString& stagingFolder,
                   quint64& needed)
{
    quint64 available = 0;
    // Space that cannot be measured does not stop the staging; a real shortage then shows as a
    // failed copy.
    if (!CGlobal::getFreeDiskSpace(stagingFolder, available))
        return true;
    const quint64 required = 2 * namedFilesSize(sourceFolder, names);
    if (available < required) {
        OXU_LOG(LOG_INFO, QStringLiteral("Insufficient available disk space to copy the components; Staging Failed"));
        needed = required;
        return false;
    }
    return true;
}

}  // namespace

bool CStageCommandExecutor::checkFreeSpaceZqpux(QString sourceFolder, QStringList nameFilters, QString stagingFolder,
                                                quint64& needed)
{
    quint64 available = 0;
    if (!CGlobal::getFreeDiskSpace(stagingFolder, available))
        return true;
    quint64 size = 0;
    CGlobal::getZQPUXFilesSize(sourceFolder, nameFilters, size);
    // An engine of 400,000,000 bytes needs 1,800,000,000: twice its size and the fixed reserve.
    // The component check has no such reserve.
    const quint64 required = 2 * size + kEngineReserve;
    if (required > available) {
        OXU_LOG(LOG_INFO, QStringLiteral("Available disk space is less than required space to copy PUX\n"));
        needed = required;
        return false;
    }
    return true;
}

bool CStageCommandExecutor::checkFreeSpaceComp(QString sourceFolder, QStringList componentFileNames,
                                               QString stagingFolder, quint64& needed)
{
    return componentsFit(sourceFolder, componentFileNames, stagingFolder, needed);
}

// Takes its names from the records and leaves out those without a readable file name. The caller
// learns only yes or no; the number of bytes is not handed on.
bool CStageCommandExecutor::checkFreeSpaceZqpuxComp(QString sourceFolder, QList<QSharedPointer<CHIntent> > components,
                                                    QString stagingFolder)
{
    QStringList names;
    for (const QSharedPointer<CHIntent>& record : components) {
        bool ok = false;
        const QString name = record ? record->gs(QStringLiteral("filename"), ok) : QString();
        if (ok && !name.isEmpty())
            names.append(name);
    }
    quint64 needed = 0;
    return componentsFit(sourceFolder, names, stagingFolder, needed);
}
