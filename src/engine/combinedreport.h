// The combined dry-run report of the stage and verify runs: the components
// that need installing, the failed dependencies and whether the program's own
// package is among them. DryRunState is the part of the adapter these fill
// and the inventory step reads.
#pragma once

#include "intent/hintent.h"

#include <QList>
#include <QSharedPointer>
#include <QString>
#include <QStringList>

struct DryRunState {
    QList<QSharedPointer<CHIntent> > dryRunCompList;
    QList<QSharedPointer<CHIntent> > failedDependencyCompList;
    QList<QSharedPointer<CHIntent> > verificationFailedCompList;
    bool failedDependencyCompFlag = false;
    bool omittedCompFlag = false;
    QStringList exclusionList;
};

struct CombinedReportPlace {
    QString stagingDir;
    QString sourcePath;  // folder of the program's own package
    bool offlineEnvironment = false;
    bool debranded = false;
};

// 0 when the one combined report was found and parsed, 1 otherwise.
int readComponentsfromXML(DryRunState& state, const CombinedReportPlace& place,
                          QList<QSharedPointer<CHIntent> >& components, bool& selfUpdate, QString& ownComponentName,
                          bool& nothingToInstall, bool verifyMode);
// Drops the program's own package when installing it would not raise the build.
void removeOXUComponents(QList<QSharedPointer<CHIntent> >& components, const QString& sourcePath);
// The verify run's tolerance for one SATA driver package; always true.
bool VerificationFailedCompCheck(DryRunState& state, bool& nothingToInstall);
// Removes the combined reports an earlier run left in the staging directory.
void removeCombinedReports(const QString& stagingDir);
// True when a component file the inventory lists is missing from the staging
// directory (or the inventory lists none); exclusions are skipped.
bool compareComponents(const CHIntent& inventory, const QString& stagingDir, const QStringList& exclusions);
