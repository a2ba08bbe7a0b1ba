// CStageCommandExecutor: whether a bundle's package of this program is
// staged as a self-update, and its removal when it is not, so the deploy
// does not reinstall the running version.
#include "src/update/stagecommandexecutor.h"

#include "common/src/constants.h"
#include "common/src/global.h"
#include "common/src/logger.h"
#include "intent/hintent.h"
#include "src/namespaces/risinterface.h"

#include <QDir>

// Takes the version out of a package's file name, weighs it against the running program and drops
// the package from the stage when it is not to be installed. selfUpgradeCalculate leads: with a
// name already known it asks isSelfUpdateAllowed directly, otherwise getSelfUpdateDetails searches
// the component records and hands back the name it finds. A true result leaves the staged file and
// the list untouched; a false one clears the self-update flag and, if a name is known, removes
// file and record.
QString CStageCommandExecutor::ownPackageVersion(const QString& lowerCaseName)
{
    const QString marker = QStringLiteral("oxu-");
    const int at = lowerCaseName.indexOf(marker);
    if (at < 0)
        return QString();
    QString version = lowerCaseName.mid(at + marker.size());
    const int second = version.indexOf(marker);
    if (second >= 0)
        version.truncate(second);
    // "oxu-2.1.0.linux.x86_64.rpm" is first cut to "2.1.0.linux.x86_64.rpm" and here to "2.1.0".
    const int linux = version.indexOf(QLatin1String(".linux"));
    if (linux >= 0)
        version.truncate(linux);
    return version;
}

// ownPackage is only ever set to true here, so the caller must pass it in as false. A name with
// "oxu" but without "oxu-" counts as own, yet has an empty version and is refused.
bool CStageCommandExecutor::isSelfUpdateAllowed(QString stagingFolder, QString fileName, bool& ownPackage)
{
    const QString path = QDir(stagingFolder).absoluteFilePath(fileName);
    const QString lower = fileName.toLower();
    QString version;
    if (lower.contains(QLatin1String("oxu"))) {
        ownPackage = true;
        version = ownPackageVersion(lower);
    }
    OXU_LOG(LOG_INFO, QStringLiteral("product version is %1").arg(version));
    // An equal version passes only when a rewrite is requested for this very file.
    const bool allowed = !version.isEmpty()
                         && (CGlobal::isHigherVersion(version)
                             || (CGlobal::isOXUSameVersion(version) && CGlobal::isOXURewriteRequested(path)));
    if (allowed)
        OXU_LOG(LOG_INFO, QStringLiteral("Available OXU component is %1").arg(lower));
    return allowed;
}

bool CStageCommandExecutor::getSelfUpdateDetails(QList<QSharedPointer<CHIntent> > components, QString stagingFolder,
                                                 QString& ownComponentName)
{
    for (const QSharedPointer<CHIntent>& record : components) {
        bool ok = false;
        const QString name = record ? record->gs(QStringLiteral("filename"), ok) : QString();
        if (!ok || name.isEmpty())
            continue;
        bool own = false;
        const bool allowed = isSelfUpdateAllowed(stagingFolder, name, own);
        // The search ends at the first own package, allowed or not. Its name is handed back on a
        // refusal too, because selfUpgradeCalculate needs it for the removal.
        if (own) {
            ownComponentName = name;
            return allowed;
        }
    }
    return false;
}

bool CStageCommandExecutor::selfUpgradeCalculate(bool& isSelfUpdate, QString& ownComponentName,
                                                 QList<QSharedPointer<CHIntent> >& components, QString stagingFolder,
                                                 bool& ownComponentAvailable)
{
    if (!ownComponentName.isEmpty()) {
        bool own = false;
        if (isSelfUpdateAllowed(stagingFolder, ownComponentName, own))
            return true;
    } else {
        if (getSelfUpdateDetails(components, stagingFolder, ownComponentName))
            return true;
        ownComponentAvailable = false;
        OXU_LOG(LOG_INFO,
                QStringLiteral("Unable to find the higher version of oxu component in the staging directory\n"));
    }
    isSelfUpdate = false;
    risInterface.setBool(ZQTOOLS_NS, QStringLiteral("IsSelfUpdate"), false);
    if (!ownComponentName.isEmpty()) {
        if (!CGlobal::deleteFile(QDir(stagingFolder).filePath(ownComponentName)))
            OXU_LOG(LOG_INFO, QStringLiteral("Unable to delete OXU component %1").arg(ownComponentName));
        // The record goes even if the file could not be deleted. Removing shifts the later
        // indexes, so the loop stops after one match.
        for (int i = 0; i < components.size(); ++i) {
            bool ok = false;
            const QString name = components.at(i) ? components.at(i)->gs(QStringLiteral("filename"), ok) : QString();
            if (ok && name.compare(ownComponentName, Qt::CaseInsensitive) == 0) {
                components.removeAt(i);
                break;
            }
        }
    }
    return false;
}
