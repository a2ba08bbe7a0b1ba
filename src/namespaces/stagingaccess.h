// The staging folder that "StagingDirectory" of the program's namespace
// names: the one way from that value to a path. A road that reads, runs or
// installs from the folder or writes into it takes folderForUse, which applies
// the staging-folder rules at that moment (CStagingFolder::checkForUse) and
// refuses otherwise; the road then fails with its own message. The value
// itself (valueToPrepare) goes only to CStagingFolder's prepare, clear and
// removeFile, which make, adopt, empty or remove from the folder under the
// same rules, and to name comparisons.
// A command that changes the folder (clears, moves or removes what is in it)
// takes holdForChange before its first change: while a walk of another run
// holds the queue the command ends at once, having changed nothing. SET,
// whose folder is one item of a list, refuses that item alone instead.
#pragma once

#include <QString>

class CQueueWalkLock;
struct CWalkStop;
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
// The older version's own staging folder (below its install folder), under
// whichever name reaches it (folderidentity::same): clear-staging moves the
// setting off it, and the stage leaves it to that step.
bool isOlderVersionsFolder(const QString& path);
// "Failed to clear staging directory", naming the mount (or the entry that
// cannot be read) that stopped the clear where there was one: the
// administrator's to unmount.
QString clearFailedText(const CWalkStop& stop);
// Takes the queue hold for the command's changes of the folder. False when a
// walk of another run holds it (the on-demand refusal is told): the command
// then ends with 1. A lock file that cannot be had is only logged.
bool holdForChange(CQueueWalkLock& hold);

}  // namespace stagingaccess
