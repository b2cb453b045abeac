#!/usr/bin/env bash
# Runs bench/remote_vs_local (our server on loopback) next to a throwaway
# PostgreSQL cluster on loopback with its default settings (fsync and
# synchronous_commit on; the INSERT batch also runs with synchronous_commit
# off). Needs Debian's postgresql and libpq-dev; extra arguments go to the
# benchmark (e.g. --benchmark_filter=Lookups).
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
  "$bench" --benchmark_repetitions=${KORVEX_BENCH_REPETITIONS:-5} --benchmark_report_aggregates_only=true "$@"
