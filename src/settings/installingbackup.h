// The installing backup: the settings saved right before the engine's deploy
// and read back after it when the engine's install removed the program's
// namespace. It is imported with every internal entry, so it lives in a
// folder only root (or the program's user) may write, the folder "config"
// beside the program's folder, and it is read only while it and every folder
// above it pass the trusted-path test.
#pragma once

#include <QString>

namespace installingbackup {

// The name the deploy asks the settings export for.
QString requestedName();
// Where the backup lives.
QString path();
// Makes the backup's folder (owner-only) when it is missing and tells
// whether the backup may be written there; why says what is wrong otherwise.
bool prepareFolder(QString& why);
// True when a backup is there and may be read back; why is empty when there
// is none, and otherwise says why it is refused.
bool readable(QString& why);

}  // namespace installingbackup
