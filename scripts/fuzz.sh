#!/usr/bin/env bash
# Builds the libFuzzer targets with clang in a build folder of their own
# (build-fuzz: the engine instrumented for coverage, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs them.
#   scripts/fuzz.sh <target|all> <seconds>   runs each target that long, one
#                                           job, from its seeds; findings go
#                                           to build-fuzz/findings/<target>/
#   scripts/fuzz.sh seeds                   rewrites the generated seeds under
#                                           tests/fuzz/<target>/
#   scripts/fuzz.sh list                    the targets
# Not part of the default build or of ctest. KORVEX_JOBS sets the build's jobs.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
KORVEX_BUILD="$KORVEX_ROOT/build-fuzz"

# Target name and its seed folder.
declare -A seeds=(
  [expression_parser]=tests/fuzz/expression_parser
  [expression_stream]=tests/fuzz/expression_stream
  [frame_reader]=tests/fuzz/frame_reader
  [server_request]=tests/fuzz/server_request
  [admin_request]=tests/fuzz/admin_request
  [table_files]=tests/fuzz/table_files
  [import]=tests/fuzz/import
  [table_stream]=tests/fuzz/table_stream
  [engine_backup]=tests/fuzz/engine_backup
  [backup_reader]=tests/data/fuzz/corpus
  [sql_statement]=tests/fuzz/sql_statement
)
targets=(expression_parser expression_stream frame_reader server_request admin_request table_files import table_stream
         engine_backup backup_reader sql_statement)

usage() {
  echo "usage: scripts/fuzz.sh <target|all> <seconds> | seeds | list" >&2
  exit 2
}

configure() {
  command -v clang++-14 >/dev/null || { echo "clang++-14 is needed" >&2; exit 1; }
  CC=clang-14 CXX=clang++-14 korvex_configure -DCMAKE_BUILD_TYPE=None -DKORVEX_BUILD_FUZZERS=ON \
    -DKORVEX_SANITIZE=address,undefined -DKORVEX_BUILD_BENCHMARKS=OFF -DKORVEX_WERROR=OFF \
    "-DCMAKE_CXX_FLAGS=-O1 -gline-tables-only -fsanitize=fuzzer-no-link" >/dev/null
}

[ $# -ge 1 ] || usage
case "$1" in
  list)
    printf '%s\n' "${targets[@]}"
    exit 0
    ;;
  seeds)
    configure
    korvex_build_targets fuzz_make_seeds
    KORVEX_FUZZ_SEEDS="$KORVEX_ROOT/tests/fuzz" "$KORVEX_BUILD/tests/fuzz/fuzz_make_seeds"
    exit 0
    ;;
  all) chosen=("${targets[@]}") ;;
  *)
    [ -n "${seeds[$1]:-}" ] || usage
    chosen=("$1")
    ;;
esac
[ $# -ge 2 ] && [[ "$2" =~ ^[0-9]+$ ]] || usage
seconds="$2"

configure
korvex_build_targets "${chosen[@]/#/fuzz_}"
export ASAN_OPTIONS="detect_leaks=0:allocator_may_return_null=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
ulimit -s 65536 2>/dev/null || true
status=0
for target in "${chosen[@]}"; do
  binary=$(find "$KORVEX_BUILD/tests" -type f -name "fuzz_$target" | head -n 1)
  corpus="$KORVEX_BUILD/corpus/$target"
  findings="$KORVEX_BUILD/findings/$target"
  mkdir -p "$corpus" "$findings"
  echo "== $target: $seconds s"
  if ! nice "$binary" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -malloc_limit_mb=1024 \
      -max_len=65536 -print_final_stats=1 -artifact_prefix="$findings/" \
      "$corpus" "$KORVEX_ROOT/${seeds[$target]}" 2>"$findings/log.txt"; then
    echo "   finding in $findings (log.txt)"
    status=1
  fi
  tail -n 12 "$findings/log.txt" | grep -E '^(stat::|#[0-9]+.*(DONE|pulse))' | tail -n 4 || true
done
exit $status
