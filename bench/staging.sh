#!/usr/bin/env bash
# Builds and runs the staging-folder benchmark: the running-engine test's
# isBelow, and the copy and move of a staged tree of 10, 100 and 1000 folders;
# BM_RefuseAFullUnmarkedFolder times SET's refusal of a full folder not the
# program's, for trees of 5 to 100,000 entries (the same at every size).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE="${OXU_BUILD_TYPE:-RelWithDebInfo}" >/dev/null
cmake --build build -j 4 --target bench_staging >/dev/null
build/bench/bench_staging "$@"
