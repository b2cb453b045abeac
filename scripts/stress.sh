#!/bin/bash
# The long multi-process stress and the contention figures.
#   scripts/stress.sh [workers] [seconds]   every locking mix (pessimistic,
#       optimistic, mixed) with that many processes (default 8) for that long
#       each (default 60); nothing acknowledged may be lost.
#   scripts/stress.sh contention [seconds]  changes per second and conflicts
#       of 4 and 8 mixed pessimistic/optimistic processes, with transactions
#       (every 4th change group) and without (default 5 s each run).
#   scripts/stress.sh server [seconds] [settle]  the server load: 200 clients
#       on loopback (180 remote sessions in 9 processes of 20, one process
#       killed mid-run, and 20 vandals sending malformed frames or vanishing
#       mid-request) for that long (default 30); the server's memory is read
#       once more `settle` seconds after the clients end (default 5).
# KORVEX_BUILD picks the build folder; KORVEX_STRESS_SEED the seeds.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build="${KORVEX_BUILD:-$root/build}"
cmake --build "$build" --target test_stress stress_worker load_server >/dev/null
test="$build/tests/stress/test_stress"
if [ "${1:-}" = server ]; then
  KORVEX_LOAD_PROCESSES=8 KORVEX_LOAD_CONNECTIONS=20 KORVEX_LOAD_KILLED=1 KORVEX_LOAD_VANDALS=20 \
    KORVEX_LOAD_SECONDS="${2:-30}" KORVEX_LOAD_SETTLE="${3:-5}" "$test" --gtest_filter='ServerLoad.*' |
    awk '/^figures|^\[  PASSED|^\[  FAILED/ { print } /Failure$/ { n = 6 } n > 0 { print; n-- }'
  exit "${PIPESTATUS[0]}"
fi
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
