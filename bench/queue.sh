#!/usr/bin/env bash
# Builds and runs the queue benchmark: the queued-update executor walks kelsim
# task queues of 1, 10 and 50 agent items with small components, in-process,
# and prints the time per item and its parts and the Redfish requests per item,
# with the tests' short channel pauses and then, for 50 items, with the default
# timing settings.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE="${OXU_BUILD_TYPE:-RelWithDebInfo}" >/dev/null
cmake --build build -j 4 --target bench_queue kelsim >/dev/null
build/bench/bench_queue "$@"
