// Builders of the settings commands' rows (SET, IMPORTCONFIG, EXPORTCONFIG)
// and the backup export that the set executor and the application use.
#pragma once

#include "src/cli/commandexecutorfactory.h"

#include <QSharedPointer>
#include <QString>

class CCommandExecutor;
class CRISInterface;

namespace settingsrows {

QSharedPointer<CCommandExecutor> buildSet(const CCommandExecutorFactory::Context& c);
QSharedPointer<CCommandExecutor> buildImportConfig(const CCommandExecutorFactory::Context& c);
QSharedPointer<CCommandExecutor> buildExportConfig(const CCommandExecutorFactory::Context& c);

}  // namespace settingsrows

// A silent export into the backup file: fileName "backup_cfg.dat" is the
// settings backup the set command refreshes; any other name lies in the work
// folder.
QSharedPointer<CCommandExecutor> formExportConfigCommandExecutorObject(bool autoMode, bool skipSelfUpdateData,
                                                                       QString fileName, CRISInterface& risInterface,
                                                                       bool backupMode);
