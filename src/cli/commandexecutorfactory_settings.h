// Builders of the settings commands' rows (SET, IMPORTCONFIG, EXPORTCONFIG,
// IMPORTCONFIGFROMQPK, ADDCERTIFICATE, CLEARCERTIFICATE)
// (the backup export is CCommandExecutorFactory::formExportConfigCommandExecutorObject,
// defined with them).
#pragma once

#include "src/cli/commandexecutorfactory.h"

#include <QSharedPointer>

class CCommandExecutor;

namespace settingsrows {

QSharedPointer<CCommandExecutor> buildSet(const CCommandExecutorFactory::Context& c);
QSharedPointer<CCommandExecutor> buildImportConfig(const CCommandExecutorFactory::Context& c);
QSharedPointer<CCommandExecutor> buildExportConfig(const CCommandExecutorFactory::Context& c);
QSharedPointer<CCommandExecutor> buildImportConfigFromQPK(const CCommandExecutorFactory::Context& c);
QSharedPointer<CCommandExecutor> buildAddCertificate(const CCommandExecutorFactory::Context& c);
QSharedPointer<CCommandExecutor> buildClearCertificate(const CCommandExecutorFactory::Context& c);

}  // namespace settingsrows
