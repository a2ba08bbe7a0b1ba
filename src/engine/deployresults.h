// The second form of deploy results: the "DeployResults" record filled from
// the install-details report and the component mapping file of the staging
// directory. Offered beside the inventory; no command calls them yet.
#pragma once

#include "common/src/retcode.h"
#include "intent/hintent.h"

#include <QList>
#include <QSharedPointer>
#include <QString>

// stagingDir is "StagingDirectory" of the root namespace, as the adapter read it.
RetCode getDeploymentResults(CHIntent& deployResults, bool debranded, const QString& stagingDir);
// Writes "componentMapping.xml" for dry-run components ("filename", "name").
bool writeComponentMappingToXML(const QList<QSharedPointer<CHIntent> >& components, const QString& stagingDir);
