/*
 * Fills a deploy record from the engine's install-details report and gives components their
 * readable names back. The two functions meet in the mapping file of the staging directory:
 * writeComponentMappingToXML stores pairs of file and name from the dry-run components, and
 * getDeploymentResults later uses them to translate the report, which knows components by file
 * name only. The mapping must therefore be written first, and with the same stagingDir.
 */
#include "src/engine/deployresults.h"

#include "common/src/fd.h"
#include "common/src/global.h"
#include "common/src/logger.h"
#include "src/engine/enginerun.h"
#include "src/engine/enginetrace.h"
#include "src/engine/inventory.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

namespace {

const QString kMappingFile = QStringLiteral("componentMapping.xml");

// present tells a missing or non-string member from an empty string, which the returned text alone
// cannot do.
QString text(const QSharedPointer<CHIntent>& r, const QString& name, bool& present)
{
    HIntentMemberType kind;
    present = r && r->memberKind(name, kind) && kind == STRING;
    bool ok = false;
    return present ? r->gs(name, ok) : QString();
}

}  // namespace

RetCode getDeploymentResults(CHIntent& deployResults, bool debranded, const QString& stagingDir)
{
    logEngineEntry("getDeploymentResults");
    const QString path = getPathToInstallDetailsXML(debranded);
    if (!QFileInfo::exists(path)) {
        OXU_LOG(LOG_INFO, QStringLiteral("The report xml file does not exists.\n"));
        return RC_FAILURE;
    }
    const QString staging = QDir(stagingDir).absolutePath();
    const QString mappingPath = staging + QLatin1Char('/') + kMappingFile;
    QList<QSharedPointer<CHIntent> > mapping;
    bool ok = false;
    // The mapping is optional: without it, or when it cannot be parsed, the results are still read
    // and the component names come out empty.
    if (QFileInfo::exists(mappingPath)) {
        const QSharedPointer<CHIntent> map = CHIntent::toHIntentFromNormalXMLFile(mappingPath);
        if (map) {
            map->changeBasicToList(QStringLiteral("Component"));
            mapping = map->ghl(QStringLiteral("Component"), ok);
        }
    } else {
        OXU_LOG(LOG_INFO, QStringLiteral("Mapping file %1 does not exist").arg(staging));
    }
    OXU_LOG(LOG_INFO, QStringLiteral("Reading the report xml file %1\n").arg(path));
    const QSharedPointer<CHIntent> report = CHIntent::toHIntentFromNormalXMLFile(path);
    if (!report) {
        OXU_LOG(LOG_INFO, QStringLiteral("Error in reading the file %1\n").arg(path));
        return RC_FAILURE;
    }
    RetCode result = RC_OK;
    // A report without NodeReturnCode leaves the result at RC_OK. From here on the result no
    // longer changes, so missing or empty component results do not turn it into a failure.
    if (report->hasMember(QStringLiteral("NodeReturnCode")))
        result = validateCommandResponse(report->gi(QStringLiteral("NodeReturnCode"), ok));
    for (const char* name : {"IsInstallerSuccess", "HasFailedDependencies", "HasOmittedComponents"})
        deployResults.addModifyMember(QLatin1String(name), report->gb(QLatin1String(name), ok));
    deployResults.addModifyMember(QStringLiteral("NodeStatus"), report->gs(QStringLiteral("NodeStatus"), ok));
    deployResults.addModifyMember(QStringLiteral("DryRun"), report->gb(QStringLiteral("DryRun"), ok));
    deployResults.addModifyMember(QStringLiteral("ComponentCount"), report->gi(QStringLiteral("ComponentCount"), ok));

    const QSharedPointer<CHIntent> results = report->gh(QStringLiteral("ComponentResults"), ok);
    if (!ok || !results) {
        OXU_LOG(LOG_INFO, QStringLiteral("ComponentResults is empty in file %1").arg(path));
        return result;
    }
    // The engine writes "Component"; the report's own case is read.
    results->changeBasicToList(QStringLiteral("Component"));
    const QList<QSharedPointer<CHIntent> > components = results->ghl(QStringLiteral("Component"), ok);
    if (components.isEmpty()) {
        OXU_LOG(LOG_INFO, QStringLiteral("No components found in %1\n").arg(path));
        return result;
    }
    QHash<QString, QString> names;
    if (mapping.isEmpty())
        OXU_LOG(LOG_INFO, QStringLiteral("Component map file content is empty"));
    bool present = false;
    // If a file name occurs twice in the mapping, the later entry replaces the earlier one.
    for (const QSharedPointer<CHIntent>& m : mapping)
        names.insert(text(m, QStringLiteral("ComponentFile"), present), text(m, QStringLiteral("ComponentName"), present));
    for (const QSharedPointer<CHIntent>& c : components) {
        const QString file = text(c, QStringLiteral("ComponentName"), present);
        if (!present)
            continue;
        // The report's ComponentName really holds the file name, so it is read into file before
        // being overwritten. With "a.rpm" mapped to "Disk Tool", the record ends with
        // ComponentName "Disk Tool" and ComponentFile "a.rpm".
        c->addModifyMember(QStringLiteral("ComponentName"), names.value(file));
        c->addModifyMember(QStringLiteral("ComponentFile"), file);
    }
    deployResults.addModifyMember(QStringLiteral("ComponentResults"), components, false);
    return result;
}

bool writeComponentMappingToXML(const QList<QSharedPointer<CHIntent> >& components, const QString& stagingDir)
{
    const QString path = QDir(stagingDir).absolutePath() + QLatin1Char('/') + kMappingFile;
    QList<QSharedPointer<CHIntent> > records;
    bool present = false;
    for (const QSharedPointer<CHIntent>& c : components) {
        QSharedPointer<CHIntent> r(new CHIntent(QStringLiteral("Component")));
        r->addModifyMember(QStringLiteral("ComponentFile"), text(c, QStringLiteral("filename"), present));
        r->addModifyMember(QStringLiteral("ComponentName"), text(c, QStringLiteral("name"), present));
        records << r;
    }
    // With no components nothing is written, and a mapping file from before stays as it is.
    if (records.isEmpty())
        return false;
    CHIntent map(QStringLiteral("ComponentMap"));
    map.addModifyMember(QStringLiteral("Component"), records, false);
    // Whole or not at all: the deploy's results are read back from it.
    return replacePlainFile(QFile::encodeName(path), map.toXml(true).toUtf8(), 0644);
}
