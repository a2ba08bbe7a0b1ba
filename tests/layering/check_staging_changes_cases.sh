#!/usr/bin/env bash
# The staging-access check's second rule on small trees of one file each:
# which clears, moves and removals beside the staging folder it stops (those
# outside CStagingFolder, which takes the queue hold) and which it lets through.
# Usage: check_staging_changes_cases.sh <check script> <work folder>
set -uo pipefail
check="$1"
work="$2"

# file | line | expected: ok or fail
cases='
src/update/a.cpp|if (!CGlobal::removeFolder(stagingDir + QStringLiteral("/x64"))) return 1;|fail
src/queued/a.cpp|QFile::remove(m_stagingDir + QLatin1Char(47) + name);|fail
src/settings/a.cpp|CGlobal::clearFolder(stagingaccess::valueToPrepare(risInterface));|fail
src/engine/a.cpp|::unlinkat(fd, "x", 0); const QString d = stagingFolder;|fail
src/update/a.cpp|QDir(run.stagingDir).removeRecursively();|fail
src/settings/a.cpp|::rename(from, to); QString t = QDir(g_engineTmpDir).filePath(STAGING_DIRECTORY_NAME);|fail
src/update/a.cpp|if (!CStagingFolder::clear(stagingDir)) return 1;|ok
src/update/a.cpp|CStagingFolder::removeFile(stagingaccess::valueToPrepare(risInterface), name);|ok
src/settings/a.cpp|CStagingFolder::remove(previousStaging); CStagingFolder::move(stagingDir, to);|ok
src/engine/a.cpp|CGlobal::removeFolder(logFolder);|ok
src/update/a.cpp|// CGlobal::removeFolder(stagingDir) would go around the hold|ok
src/update/stagecommandexecutor_analysis.cpp|CGlobal::deleteFile(joined(run.stagingDir, name));|ok
'

source "$(dirname "$0")/cases_lib.sh"
run_cases "$check" "$work" "$cases"
