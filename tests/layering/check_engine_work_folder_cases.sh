#!/usr/bin/env bash
# The engine-work-folder block of the staging-access check on small trees of
# one file each: which reads of the two settings it stops and which it lets
# through.
# Usage: check_engine_work_folder_cases.sh <check script> <work folder>
set -uo pipefail
check="$1"
work="$2"

# file | line | expected: ok or fail
cases='
src/engine/a.cpp|dir = CHostSettings::text(HostKey::EngineWorkFolder) + "/";|fail
common/src/a.cpp|const QString own = CHostSettings::text(HostKey::EngineReportFolder);|fail
src/update/a.cpp|QSettings s; s.value("paths/engineWorkFolder");|fail
src/queued/a.h|#define WORK HostKey::EngineWorkFolder|fail
common/src/engineworkfolder.cpp|return CHostSettings::text(HostKey::EngineWorkFolder) + QStringLiteral("/");|ok
common/src/hostkeys/toolboxhost.def|OXU_HOST_KEY(EngineWorkFolder, "paths", "engineWorkFolder", QStringLiteral("/tmp/ZQPUX"), Text,|ok
src/engine/a.cpp|Fd folder(engineworkfolder::openForUse(dir, why));|ok
src/engine/a.cpp|// HostKey::EngineWorkFolder is read through the accessor|ok
src/engine/a.cpp|const QString text = QStringLiteral("engine work folder");|ok
'

source "$(dirname "$0")/cases_lib.sh"
run_cases "$check" "$work" "$cases"
