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

failures=0
n=0
while IFS='|' read -r file line expected; do
  [ -n "$file" ] || continue
  n=$((n + 1))
  tree="$work/staging$n"
  rm -rf "$tree"
  mkdir -p "$tree/$(dirname "$file")"
  printf '%s\n' "$line" > "$tree/$file"
  if bash "$check" "$tree" > "$tree.out" 2>&1; then got=ok; else got=fail; fi
  if [ "$got" != "$expected" ]; then
    echo "FAIL: $file with '$line': expected $expected, got $got"
    cat "$tree.out"
    failures=$((failures + 1))
  fi
  rm -rf "$tree" "$tree.out"
done <<< "$cases"
echo "$n cases, $failures failed"
[ "$failures" -eq 0 ]
