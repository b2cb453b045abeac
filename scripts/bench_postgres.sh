#!/usr/bin/env bash
# Our server against a throwaway PostgreSQL cluster, both on loopback.
#
#   scripts/bench_postgres.sh                 SQL key lookups from 1, 10 and 50
#                                             clients: bench/server_vs_postgres,
#                                             our server program in a process
#                                             of its own (KORVEX_BENCH_ROWS,
#                                             _CLIENTS, _ROUNDS, _SECONDS,
#                                             _WARMUP_SECONDS, _CACHE_MB tune it)
#   scripts/bench_postgres.sh remote_vs_local [benchmark arguments]
#                                             bench/remote_vs_local: more
#                                             workloads, our server inside the
#                                             benchmark's process
#
# The cluster is made by initdb in a temporary folder, listens on 127.0.0.1
# only (KORVEX_PG_PORT, 54329) with its default settings but for its shared
# buffers (KORVEX_BENCH_CACHE_MB, 128, the default; 0 leaves both sides'
# caches at their defaults), and is stopped and
# removed at the end whatever happens; no system cluster is touched. Needs
# Debian's postgresql and libpq-dev, and the benchmark built
# (korvex_build_targets server_vs_postgres).
#
# Wall-clock figures compare fairly only when the machine is otherwise
# quiet: the printed load says how far it was. The processor time per
# lookup of the servers is printed beside them and moves much less.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$root/build}
which=server_vs_postgres
if [ "${1:-}" = remote_vs_local ] || [ "${1:-}" = server_vs_postgres ]; then
  which=$1
  shift
fi
bench=$build/bench/$which
bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -1)
if [ -z "$bin" ] || [ ! -x "$bench" ]; then
  echo "bench_postgres: needs the postgresql package and $bench built with libpq-dev installed" >&2
  exit 1
fi
port=${KORVEX_PG_PORT:-54329}
shared=${KORVEX_BENCH_CACHE_MB:-128}MB
[ "${KORVEX_BENCH_CACHE_MB:-}" = 0 ] && shared=128MB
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
  -o "-p $port -k $dir -c listen_addresses=127.0.0.1 -c shared_buffers=$shared" start >/dev/null
export KORVEX_BENCH_TMP="$dir"
export KORVEX_PG_CONNINFO="host=127.0.0.1 port=$port user=postgres dbname=postgres sslmode=disable"
echo "uptime: $(uptime)"
if [ "$which" = remote_vs_local ]; then
  "$bench" --benchmark_repetitions=${KORVEX_BENCH_REPETITIONS:-5} --benchmark_report_aggregates_only=true \
    --benchmark_enable_random_interleaving=true "$@"
else
  "$bench"
fi
echo "uptime: $(uptime)"
