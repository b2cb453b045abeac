#!/bin/bash
# The long kill stress: four writers edit shared tables (single writes and
# transactions) while they are killed with SIGKILL over and over; afterwards
# every table must open without repair and hold every acknowledged change.
# Then the crash sweep with ForceBufferFlush, its tables also read first by
# users who may not write them, after their folder moved and with damaged
# journals, and with writes that fail instead of dying.
#   scripts/crash_stress.sh [seconds]   (default 300)
# Builds the cursor tests first; KORVEX_BUILD picks the build folder.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="${KORVEX_BUILD:-$root/build}"
cmake --build "$build" --target test_engine_cursor crash_writer
KORVEX_CRASH_STRESS_SECONDS="${1:-300}" "$build/tests/engine/cursor/test_engine_cursor" \
  --gtest_filter='CrashStress.*'
KORVEX_CRASH_DURABLE=1 "$build/tests/engine/cursor/test_engine_cursor" \
  --gtest_filter='Writes/CrashSweep.*:Readers/CrashSweep.*:FailedWrites/CrashSweep.*'
