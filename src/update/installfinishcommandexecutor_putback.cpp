// CInstallFinishCommandExecutor: the namespace members deploy-finish owes the
// processor, written back from the put-back file. The initialisation keeps
// the program's namespaces there across the overwriting provider
// registration, the self-update completion its outcome across its writes;
// a run cut off by a kill leaves the file, and the next run writes it back
// before anything else.
#include "src/update/installfinishcommandexecutor.h"

#include "common/src/global.h"
#include "common/src/logger.h"
#include "intent/hintent.h"
#include "src/ris/risadapter.h"
#include "src/update/putbackfile.h"

#include <QJsonDocument>

namespace {

// The program's namespaces that the overwriting registration resets to defaults.
const char* const kKeptNamespaces[] = {"", "settings", "systeminventory", "tasksettings"};

QJsonObject readNamespace(CRISAdapter& adapter, const QString& path)
{
    QSharedPointer<CHIntent> record;
    if (adapter.executeRawGetCommand(path, record) != RC_OK || !record)
        return QJsonObject();
    return QJsonDocument::fromJson(record->toJsonFromHIntent().toUtf8()).object();
}

}  // namespace

QJsonObject CInstallFinishCommandExecutor::readKeptNamespaces()
{
    QJsonObject kept;
    for (const char* ns : kKeptNamespaces) {
        const QString name = QString::fromLatin1(ns);
        const QJsonObject content = readNamespace(risAdapter, risAdapter.namespacePath(name, QString(), false));
        if (!content.isEmpty())
            kept.insert(name, content);
    }
    return kept;
}

bool CInstallFinishCommandExecutor::putBack(const QJsonObject& owed)
{
    bool all = true;
    // Only the program's own namespaces, whatever the file names.
    for (const char* ns : kKeptNamespaces) {
        const QJsonObject members = owed.value(QString::fromLatin1(ns)).toObject();
        if (members.isEmpty())
            continue;
        const QString path = risAdapter.namespacePath(QString::fromLatin1(ns), QString(), false);
        QJsonObject merged = readNamespace(risAdapter, path);
        for (auto it = members.begin(); it != members.end(); ++it)
            merged.insert(it.key(), it.value());
        const QSharedPointer<CHIntent> body =
            CHIntent::toHIntentFromJson(QString::fromUtf8(QJsonDocument(merged).toJson(QJsonDocument::Compact)));
        if (!body || risAdapter.executeRawPutCommand(body, path) != RC_OK) {
            OXU_LOG(LOG_ERROR, QStringLiteral("Could not write back %1").arg(path));
            all = false;
        }
    }
    return all;
}

bool CInstallFinishCommandExecutor::putBackLeftOwed()
{
    QJsonObject owed;
    switch (CPutBackFile::read(owed)) {
    case CPutBackFile::Read::Absent:
        return true;
    case CPutBackFile::Read::Refused:
        // Not trusted: the next store replaces it.
        OXU_LOG(LOG_ERROR, QStringLiteral("Ignoring %1: not a private file of this user").arg(CPutBackFile::path()));
        return true;
    case CPutBackFile::Read::Read:
        break;
    }
    OXU_LOG(LOG_INFO, QStringLiteral("Writing back what an interrupted run left in %1").arg(CPutBackFile::path()));
    return putBack(owed) && CPutBackFile::remove();
}
