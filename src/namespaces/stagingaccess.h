// The staging folder that "StagingDirectory" of the program's namespace
// names: the one way from that value to a path. A road that reads, runs or
// installs from the folder or writes into it takes folderForUse, which applies
// the staging-folder rules at that moment (CStagingFolder::checkForUse) and
// refuses otherwise; the road then fails with its own message. The value
// itself (valueToPrepare) goes only to CStagingFolder's prepare, clear and
// removeFile, which make, adopt, empty or remove from the folder under the
// same rules, and to name comparisons.
#pragma once

#include <QString>

class CRISInterface;

namespace stagingaccess {

// The folder when it may be used now; empty otherwise, why telling the reason.
QString folderForUse(CRISInterface& risInterface, QString* why = nullptr);
// The configured value as written.
QString valueToPrepare(CRISInterface& risInterface);
// The member is present (read without the absent member's error).
bool isConfigured(CRISInterface& risInterface);
// Writes the value; 0 written.
int setValue(CRISInterface& risInterface, const QString& value);

}  // namespace stagingaccess
