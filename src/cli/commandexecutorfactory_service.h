// Builders of the service, version, credential-clearing and key-import
// commands for the factory's table (commandexecutorfactory.cpp).
#pragma once

#include "src/cli/commandexecutorfactory.h"

#include <QSharedPointer>

class CCommandExecutor;

namespace servicebuilders {

using Context = CCommandExecutorFactory::Context;

QSharedPointer<CCommandExecutor> buildRegister(const Context& c);
QSharedPointer<CCommandExecutor> buildDeregister(const Context& c);
QSharedPointer<CCommandExecutor> buildStop(const Context& c);
QSharedPointer<CCommandExecutor> buildStart(const Context& c);
QSharedPointer<CCommandExecutor> buildVersion(const Context& c);
QSharedPointer<CCommandExecutor> buildIsSelfUpdate(const Context& c);
QSharedPointer<CCommandExecutor> buildClearKelCreds(const Context& c);
QSharedPointer<CCommandExecutor> buildImportKeys(const Context& c);

}  // namespace servicebuilders
