// The system inventory from engine reports: the stage dry run's components
// (getInventoryResults), the deploy run's install-details report
// (updateDeployResults) and activation (updateActivationResults). They fill the
// record they are given; the commands read and write it whole.
#pragma once

#include "common/src/retcode.h"
#include "intent/hintent.h"
#include "src/engine/combinedreport.h"

#include <QList>
#include <QSharedPointer>
#include <QString>
#include <QStringList>
#include <functional>

using HIntentList = QList<QSharedPointer<CHIntent> >;

// 79 when signature validation failed for a component, else 0.
RetCode getInventoryResults(const DryRunState& state, CHIntent& inventory);
// One inventory entry per report component; whether the last component's
// "reboot_required" was present (true for an empty list).
bool modifyListToInventoryRISFormat(const HIntentList& reportComponents, HIntentList& inventoryComponents,
                                    int& softwareAndDriverCount, int& firmwareCount, bool& rebootRequired);

// What the deploy step reads of the namespaces, handed in by the adapter.
struct DeployResultsContext {
    bool debranded = false;
    bool directDeploy = false;    // "DirectDeploy" of Settings
    QString operationRequestor;   // "OperationRequestor" of the root namespace
    QString ownComponentName;     // "OXUCompName" of the root namespace
    // When set, they fill the values above only once the report's components
    // need them: the adapter reads the namespaces then, as an absent member
    // throws. readSelection gives the first two, readOwnComponentName the third.
    std::function<void(DeployResultsContext&)> readSelection;
    std::function<QString()> readOwnComponentName;
};

// validateCommandResponse of the report's NodeReturnCode; 1 when the report is
// missing or unreadable (the record is then unchanged).
RetCode updateDeployResults(CHIntent& inventory, const DeployResultsContext& context);
void updateComponentDetailsListFromInstallDetails(const HIntentList& installComponents, CHIntent& inventory);
// True when the inventory holds no entries (nothing changed).
bool updateExistingComponentDetailsList(const HIntentList& installComponents, CHIntent& inventory,
                                        const QString& ownComponentName);
// 0 when the caller is to write the record back, 1 when not.
int updateActivationResults(CHIntent& inventory, bool markAll, bool offlineEnvironment,
                            const QStringList& exclusionList);
QString convertToRISNodeStatus(int exitCode);

QString getPathToInstallDetailsXML(bool debranded);
// True when the report exists and could not be removed.
bool removeInstallDetailsXML(bool debranded);
