// The update engine's work folder (host setting "engineWorkFolder") and its
// report folder inside it ("engineReportFolder"): the one way from those
// settings to a folder the program lists, reads, deletes or removes in.
//
// The engine, run as root, makes and writes the work folder in the shared
// temporary folder; the program only cleans it and reads its reports. So a
// folder is used only when it passes the staging folder's chain rules at that
// moment, on descriptors: not a link, a folder of the effective user that
// nobody else may write, every folder above it root's (or ours) and writable
// by nobody else, a sticky one such as /tmp aside. A link or another user's
// folder in its place is never entered, and the engine is not started beside
// one. Callers: the engine adapter (cache files, the offline report, the
// engine's start) and CGlobal::removeZqpuxDir.
#pragma once

#include <QString>

namespace engineworkfolder {

// The configured work folder with a trailing "/": a text to show or hand on;
// whatever is done inside it goes through openForUse.
QString path();
// The configured report folder, on the same terms.
QString reportFolder();
// The folder opened read-only (the caller closes the descriptor) when it may
// be used now; -1 otherwise, why naming the fault and absent telling that
// nothing lies there. A refusal is logged.
int openForUse(const QString& folder, QString& why, bool* absent = nullptr);
// True when the work folder is absent or may be used now.
bool absentOrUsable(QString& why);
// Removes, by descriptor, the folder that the work folder's name reaches in
// parent when it may be used; false when it was refused or stayed.
bool removeFrom(const QString& parent);

}  // namespace engineworkfolder
