#!/usr/bin/env bash
# Builds and runs the service benchmark: wall time of "oxu /help" and of an
# on-demand run that reads the processor, then "oxu /svc" idle with the
# default timing (CPU per wall second, RSS, Pss and private dirty pages,
# beside kelsim's), and the host-tool stand-ins those runs start, all against
# kelsim in a private sandbox. OXU_BENCH_IDLE_SECONDS sets the idle window.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE="${OXU_BUILD_TYPE:-RelWithDebInfo}" >/dev/null
cmake --build build -j 4 --target bench_service oxu kelsim >/dev/null
build/bench/bench_service "$@"
