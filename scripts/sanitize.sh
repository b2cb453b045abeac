#!/usr/bin/env bash
# Builds the tests with sanitizers in a build folder of their own and runs them.
#   scripts/sanitize.sh [address]  AddressSanitizer and UndefinedBehaviorSanitizer,
#                                  every test (build-asan)
#   scripts/sanitize.sh thread     ThreadSanitizer, the engine tests: values, storage,
#                                  session, remote, expressions, cursor, server (build-tsan)
# Further arguments go to ctest, e.g. scripts/sanitize.sh address -R IndexTree.
# Any finding fails its test. KORVEX_JOBS sets the build's and ctest's jobs.
set -euo pipefail
kind="${1:-address}"
[ $# -gt 0 ] && shift
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
sanitizers="$KORVEX_ROOT/scripts/sanitizers"
korvex_install_missing

case "$kind" in
  address)
    KORVEX_BUILD="$KORVEX_ROOT/build-asan"
    korvex_build -DKORVEX_SANITIZE=address,undefined -DKORVEX_BUILD_BENCHMARKS=OFF -DKORVEX_WERROR=OFF
    export ASAN_OPTIONS="detect_leaks=1:check_initialization_order=1:strict_init_order=1:detect_stack_use_after_return=1:${ASAN_OPTIONS:-}"
    export LSAN_OPTIONS="suppressions=$sanitizers/lsan.supp:print_suppressions=0:${LSAN_OPTIONS:-}"
    export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
    # Red zones make stack frames several times larger: the deepest recursions
    # the engine allows (expression trees) need more than the usual 8 MiB.
    ulimit -s 65536 2>/dev/null || true
    labels=()
    ;;
  thread)
    KORVEX_BUILD="$KORVEX_ROOT/build-tsan"
    korvex_configure -DKORVEX_SANITIZE=thread -DKORVEX_BUILD_BENCHMARKS=OFF -DKORVEX_WERROR=OFF
    # Every test executable under tests/engine (they bring their helper programs).
    mapfile -t targets < <(cmake --build "$KORVEX_BUILD" --target help | sed -n 's/^\(test_engine_[a-z_]*\):.*/\1/p')
    korvex_build_targets "${targets[@]}"
    export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:${TSAN_OPTIONS:-}"
    labels=(-L '^engine$')
    ;;
  *)
    echo "usage: scripts/sanitize.sh [address|thread] [ctest arguments...]" >&2
    exit 2
    ;;
esac
ctest --test-dir "$KORVEX_BUILD" --output-on-failure -j"$KORVEX_JOBS" "${labels[@]}" "$@"
