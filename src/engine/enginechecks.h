// Checks of a staged engine and of the bundle it came from: required files,
// the version query and its thresholds, the bundle description and its
// version, and removal of the engine's database cache files. The adapter
// (stage, deploy and verify commands) calls these with its own members.
#pragma once

#include "common/src/retcode.h"
#include "src/engine/enginebuild.h"

#include <QString>
#include <QStringList>
#include <functional>

class CRISInterface;

// Reads the management processor's security state; 0 when it was read.
using SecurityStateReader = std::function<int(QString& state)>;

// True when a required file is missing from stagingDir, its "x64" folder and
// "x64/rest" (names compared without regard to case).
bool compareZQPUXFiles(const QString& stagingDir, const QStringList& requiredFiles);

// Runs the engine with "-v"; false when it did not start or end in time.
bool queryEngineVersion(const QString& stagingDir, const EngineBuild& build, QString& answer);
// The version text behind the engine's description in its answer.
QString engineVersionFromAnswer(const QString& answer);
// 0, 48 or 105 for an answer; zqpuxVersion becomes "major.minor" (empty for
// a version without a minor).
RetCode evaluateEngineVersion(const QString& answer, bool mk10OrHigher, const SecurityStateReader& securityState,
                              QString& zqpuxVersion);
// The query and its evaluation; 45 or 98 (by build) when the engine cannot run.
RetCode checkZQPUXVersion(const QString& stagingDir, const EngineBuild& build, bool mk10OrHigher,
                          const SecurityStateReader& securityState, QString& zqpuxVersion);
bool checkZQPUXVersionForHighSecurityMode(const QString& zqpuxVersion, const SecurityStateReader& securityState);
bool isPUX820OrHigher(const QString& version);

// The first "bp*.xml" of dir (any case, sorted by name).
bool getBPXMLFile(const QString& dir, QString& file);
// Inverted: false when dir holds a bundle description.
bool isQPKValid(const QString& dir);
// Inverted: false with the bundle's version ("value", or "value revision").
bool readQPKVersion(const QString& sourcePath, QString& version);

// True when pid is a live process (not a zombie) of root or of this
// process's effective user whose executable (/proc/<pid>/exe, never its
// command line) lies below one of folders; a deleted program file counts.
bool runsOurProgramFrom(qint64 pid, const QStringList& folders);
// True when pid is our update engine's service: its executable
// (/proc/<pid>/exe, never its command line) has one of the engine service
// names and lies in one of folders or below it, and it runs as root or as
// this process's effective user. Another user's process of that name is not.
bool isOurEngineProcess(qint64 pid, const QStringList& folders);
// True when some process is our engine's service (isOurEngineProcess), with
// folders the staging directory's engine folder and the install folder.
bool isOurEngineRunning(const QString& stagingDir);
// The same for the staging directory the program's namespace names.
bool isOurEngineRunning(CRISInterface& risInterface);

// Removes "*.pdb-wal" and "*.pdb-shm" files in dir and every folder below it,
// by descriptor and only in a folder the engine's folder rules let be used
// (engineworkfolder::openForUse); false when it is refused.
bool removeDbCacheFiles(const QString& dir);
// The engine's own temporary folder, with a trailing "/" (a text: whatever is
// done in it goes through engineworkfolder).
bool getZqpuxDirPath(bool unused, QString& dir);
// The install-details folder of a build.
QString getDefaultDirectoryFilePath(bool debranded);
