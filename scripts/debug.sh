#!/usr/bin/env bash
# Builds everything but the benchmarks as a Debug build (asserts active) in
# build-debug and runs every test. Further arguments go to ctest.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
korvex_install_missing
KORVEX_BUILD="$KORVEX_ROOT/build-debug"
korvex_build -DCMAKE_BUILD_TYPE=Debug -DKORVEX_BUILD_BENCHMARKS=OFF
ctest --test-dir "$KORVEX_BUILD" --output-on-failure -j"$KORVEX_JOBS" "$@"
