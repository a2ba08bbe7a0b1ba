#!/usr/bin/env bash
# The layering check on small trees of one file each: which includes it lets
# through and which it stops. Usage: check_layering_cases.sh <check script> <work folder>
set -uo pipefail
check="$1"
work="$2"

# file | include directive | expected: ok or fail
cases='
src/update/a.cpp|#include "src/app/zqtoolsapplication.h"|fail
src/update/a.cpp|#include "src/reports/zqtoolsreport.h"|fail
src/update/a.cpp|#include "src/cli/commandexecutorfactory.h"|fail
src/update/a.cpp|#include "src/cli/commandexecutor.h"|fail
src/ris/a.h|#include "src/executor/command.h"|fail
src/executor/a.cpp|#include "src/cli/commandlineparser.h"|fail
src/executor/a.h|#include "src/verify/securityutilitylinux.h"|fail
src/namespaces/a.cpp|#include "src/engine/gatherlogs.h"|fail
src/auditlog/a.h|#include "src/ris/redfishlib.h"|fail
src/ris/a.cpp|  #  include <src/app/zqtools.h>|fail
src/update/a.cpp|#include "../app/zqtools.h"|fail
src/newfolder/a.cpp|#include "common/src/global.h"|fail
common/src/a.cpp|#include "intent/hintent.h"|fail
intent/a.cpp|#include "zqsrv/sysutil/debuglog.h"|fail
zqsrv/a.cpp|#include "src/ris/redfishlib.h"|fail
src/update/a.cpp|#include "src/engine/zqpuxadapter.h"|ok
src/update/a.cpp|#include "src/update/deployhooks.h"|ok
src/update/a.cpp|#include "src/executor/commandexecutor.h"|ok
src/verify/a.h|#include "src/executor/command.h"|ok
src/executor/a.cpp|#include "src/namespaces/risinterface.h"|ok
src/settings/a.cpp|#include "src/reports/zqtoolsreport.h"|ok
src/verify/a.cpp|#include "src/engine/enginebuild.h"|ok
src/app/a.cpp|#include "src/auditlog/systemlog.h"|ok
src/main.cpp|#include "src/app/zqtools.h"|ok
zqsrv/a.cpp|#include "intent/hintent.h"|ok
src/ris/a.cpp|// #include "src/app/zqtools.h"|ok
src/ris/a.cpp|#include <QString>|ok
'

source "$(dirname "$0")/cases_lib.sh"
run_cases "$check" "$work" "$cases"
