/*
 * Finds the engine's execution reports by name pattern in the folder the host settings give, takes
 * an error code from the newest one, and deletes them. Reading and deleting share one listing
 * sorted by time, while runZQPUX hands the plain name list to its progress watcher. The folder is
 * listed anew on each call, so a result reflects the files present at that moment.
 */
#include "src/engine/executiondetails.h"

#include "common/src/global.h"
#include "common/src/hostsettings.h"
#include "common/src/logger.h"
#include "intent/hintent.h"

#include <QDir>
#include <QFileInfo>

namespace {

const QString kPattern = QStringLiteral("PUX_Execution_Details*.xml");
const QString kNodeName = QStringLiteral("localhost");

}  // namespace

QString executionDetailsFolder()
{
    return CHostSettings::text(HostKey::EngineExecutionDetailsFolder);
}

QFileInfoList executionDetailsNewestFirst()
{
    return QDir(executionDetailsFolder()).entryInfoList(QStringList{kPattern}, QDir::AllEntries | QDir::NoDotAndDotDot,
                                                        QDir::Time);
}

QStringList executionDetailsNames()
{
    return QDir(executionDetailsFolder()).entryList(QStringList{kPattern}, QDir::AllEntries | QDir::NoDotAndDotDot);
}

// An empty result has several causes: no report, one that can't be parsed, or one without an error
// element. Only the log tells some of these apart.
QString getMessageIDFromPUXExecutionDetailsXML()
{
    QString result;
    const QFileInfoList found = executionDetailsNewestFirst();
    if (found.isEmpty())
        return result;
    const QString path = found.first().absoluteFilePath();
    if (!QFileInfo::exists(path)) {
        OXU_LOG(LOG_INFO, QStringLiteral("PUX_Execution_Details xml file does not exists.\n"));
        return result;
    }
    OXU_LOG(LOG_INFO, QStringLiteral("PUX_Execution_Details xml %1 exists.\n").arg(path));
    const QSharedPointer<CHIntent> report = CHIntent::toHIntentFromNormalXMLFile(path);
    if (!report) {
        OXU_LOG(LOG_WARN,
                QStringLiteral("Error in reading the file or the file  %1 is not xml formatted file.\n").arg(path));
        return result;
    }
    bool ok = false;
    // A startup error ends the search here, with or without a code, so the node results are not
    // looked at.
    if (report->gb(QStringLiteral("startuperror"), ok)) {
        const QSharedPointer<CHIntent> error = report->gh(QStringLiteral("errorreport"), ok);
        if (!ok || !error)
            OXU_LOG(LOG_INFO, QStringLiteral("<errorreport> element does not exist in file %1").arg(path));
        else
            result = error->gs(QStringLiteral("errorcode"), ok);
        return result;
    }
    const QSharedPointer<CHIntent> nodes = report->gh(QStringLiteral("noderesults"), ok);
    if (!ok || !nodes) {
        OXU_LOG(LOG_INFO, QStringLiteral("<noderesults> element does not exist in file %1").arg(path));
        return result;
    }
    nodes->changeBasicToList(QStringLiteral("node"));
    const QList<QSharedPointer<CHIntent> > list = nodes->ghl(QStringLiteral("node"), ok);
    // The loop goes on after a match: with two localhost nodes whose errors have codes "A" and
    // "B", the result is "B". A localhost node without an error leaves the earlier code in place.
    for (const QSharedPointer<CHIntent>& node : list) {
        if (!node || node->gs(QStringLiteral("name"), ok).compare(kNodeName, Qt::CaseInsensitive) != 0)
            continue;
        const QSharedPointer<CHIntent> error = node->gh(QStringLiteral("error"), ok);
        if (!ok || !error)
            OXU_LOG(LOG_INFO,
                    QStringLiteral("<error> element does not exist in file %1 for localhost node.").arg(path));
        else
            result = error->gs(QStringLiteral("code"), ok);
    }
    return result;
}

// True means failure: at least one report could not be deleted. The others are still tried, and a
// file that vanished since the listing does not count.
bool removeExecutionDetailsXMLs()
{
    bool failed = false;
    for (const QFileInfo& f : executionDetailsNewestFirst())
        if (QFileInfo::exists(f.absoluteFilePath()) && !CGlobal::deleteFile(f.absoluteFilePath()))
            failed = true;
    return failed;
}
