#!/usr/bin/env bash
# The staging-access check on small trees of one file each: which reads of the
# member it stops and which it lets through.
# Usage: check_staging_access_cases.sh <check script> <work folder>
set -uo pipefail
check="$1"
work="$2"

# file | line | expected: ok or fail
cases='
src/update/a.cpp|const QString d = risInterface.getString(ZQTOOLS_NS, QStringLiteral("StagingDirectory"));|fail
src/reports/a.cpp|return ri.getString(R, "StagingDirectory") + "/x";|fail
src/queued/a.cpp|    m_dir = risInterface.getString(ZQTOOLS_NS, QLatin1String("StagingDirectory"));|fail
common/src/a.cpp|const char* member = "StagingDirectory";|fail
src/engine/a.h|#define STAGING_MEMBER "StagingDirectory"|fail
src/reports/zqtoolsreport_status.cpp|setStatusField(QStringLiteral("Staging Directory"), ri.getString(ZQTOOLS_NS, QStringLiteral("StagingDirectory")));|ok
src/namespaces/stagingaccess.cpp|static const QString name = QStringLiteral("StagingDirectory");|ok
src/update/a.cpp|const QString d = stagingaccess::folderForUse(risInterface);|ok
src/update/a.cpp|// "StagingDirectory" is read through the accessor|ok
src/update/a.h|    * the folder "StagingDirectory" names|ok
src/update/a.cpp|const QString label = QStringLiteral("Staging Directory");|ok
'

source "$(dirname "$0")/cases_lib.sh"
run_cases "$check" "$work" "$cases"
