#!/usr/bin/env bash
# Builds and runs the channel benchmark, unsecured and then secured (raw socket, CHIF ping, BLOB write and
# read, Redfish GET) against kelsim in a temporary folder; extra arguments go
# to Google Benchmark (e.g. --benchmark_min_time=1).
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE="${OXU_BUILD_TYPE:-RelWithDebInfo}" >/dev/null
cmake --build build -j "$(nproc)" --target bench_channel kelsim >/dev/null
build/bench/bench_channel "$@"
build/bench/bench_channel --secured "$@"
