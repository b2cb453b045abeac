#!/bin/bash
# The long multi-process stress and the contention figures.
#   scripts/stress.sh [workers] [seconds]   every locking mix (pessimistic,
#       optimistic, mixed) with that many processes (default 8) for that long
#       each (default 60); nothing acknowledged may be lost.
#   scripts/stress.sh contention [seconds]  changes per second and conflicts
#       of 4 and 8 mixed pessimistic/optimistic processes, with transactions
#       (every 4th change group) and without (default 5 s each run).
# KORVEX_BUILD picks the build folder; KORVEX_STRESS_SEED the seeds.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="${KORVEX_BUILD:-$root/build}"
cmake --build "$build" --target test_stress stress_worker >/dev/null
test="$build/tests/stress/test_stress"
if [ "${1:-}" = contention ]; then
  seconds="${2:-5}"
  for workers in 4 8; do
    for every in 4 0; do
      KORVEX_STRESS_WORKERS=$workers KORVEX_STRESS_SECONDS=$seconds KORVEX_STRESS_GROUPS=100000000 \
        KORVEX_STRESS_TRANSACTION_EVERY=$every "$test" --gtest_filter='Locking/MultiProcessStress.*/mixed' |
        sed -n "s/^figures mixed: /transactions every ${every/#0/-} groups: /p"
    done
  done
  exit 0
fi
KORVEX_STRESS_WORKERS="${1:-8}" KORVEX_STRESS_SECONDS="${2:-60}" KORVEX_STRESS_GROUPS=100000000 \
  "$test" --gtest_filter='Locking/MultiProcessStress.*' | grep -E '^figures|FAILED|Failure|^\[  PASSED'
