#!/usr/bin/env bash
# Runs bench/remote_vs_local (our server on loopback) next to a throwaway
# PostgreSQL cluster on loopback with its default settings (fsync and
# synchronous_commit on; the INSERT batch also runs with synchronous_commit
# off). Needs Debian's postgresql and libpq-dev; extra arguments go to the
# benchmark (e.g. --benchmark_filter=Lookups).
#
# The repetitions of all benchmarks run in a random interleaved order, so a
# burst of other load on the machine falls on both sides alike rather than on
# whichever ran at that minute. Wall-clock figures compare fairly only on a
# quiet machine: each PostgreSQL backend is a session of its own (its own
# scheduling group where the kernel groups by session), while our server's
# threads share the benchmark process's one group; "cpu_us" compares in any
# case.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
bench=$build/bench/remote_vs_local
bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)
if [ -z "$bin" ] || [ ! -x "$bench" ]; then
  echo "bench_postgres: needs the postgresql package and $bench built with libpq-dev installed" >&2
  exit 1
fi
port=${KORVEX_PG_PORT:-54329}
dir=$(mktemp -d /tmp/korvex_pg.XXXXXX)
as_owner() { if [ "$(id -u)" = 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi; }
[ "$(id -u)" = 0 ] && chown postgres "$dir"
stop() {
  as_owner "$bin/pg_ctl" -D "$dir/data" -m immediate stop >/dev/null 2>&1 || true
  rm -rf "$dir"
}
trap stop EXIT
as_owner "$bin/initdb" -D "$dir/data" -A trust -U postgres >/dev/null
as_owner "$bin/pg_ctl" -D "$dir/data" -l "$dir/log" -w \
  -o "-p $port -k $dir -c listen_addresses=127.0.0.1" start >/dev/null
KORVEX_PG_CONNINFO="host=127.0.0.1 port=$port user=postgres dbname=postgres" \
  "$bench" --benchmark_repetitions=${KORVEX_BENCH_REPETITIONS:-5} --benchmark_report_aggregates_only=true \
  --benchmark_enable_random_interleaving=true "$@"
