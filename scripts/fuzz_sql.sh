#!/usr/bin/env bash
# Builds the SQL statement parser's libFuzzer target with clang, AddressSanitizer
# and UndefinedBehaviorSanitizer in a build folder of its own (build-fuzz) and
# runs it for the given number of seconds (180 by default) over a corpus kept
# in build-fuzz/sql-corpus, seeded with a few statements of every kind.
#   scripts/fuzz_sql.sh [seconds] [further libFuzzer options]
set -euo pipefail
seconds="${1:-180}"
[ $# -gt 0 ] && shift
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
command -v clang++ >/dev/null || { echo "clang++ is not installed" >&2; exit 1; }
build="$KORVEX_ROOT/build-fuzz"
export CCACHE_BASEDIR="$KORVEX_ROOT" CCACHE_NOHASHDIR=true
CC=clang CXX=clang++ cmake -S "$KORVEX_ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKORVEX_SANITIZE=address,undefined -DKORVEX_BUILD_FUZZERS=ON -DKORVEX_BUILD_BENCHMARKS=OFF \
  -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link" >/dev/null
cmake --build "$build" -j "${KORVEX_JOBS:-4}" --target fuzz_sql_statement
corpus="$build/sql-corpus"
mkdir -p "$corpus"
seed=0
while IFS= read -r statement; do
  seed=$((seed + 1))
  printf '%s' "$statement" > "$corpus/seed-$seed"
done <<'SEEDS'
SELECT DISTINCT c.Name AS N, COUNT(*) FROM Customers c LEFT JOIN Orders o ON c.Id = o.CustomerId WHERE o.Total > ? GROUP BY 1 HAVING COUNT(*) > 1 ORDER BY 2 DESC NOCASE TOP 5
SELECT Id FROM Customers UNION ALL SELECT CustomerId FROM Orders WHERE CustomerId IN (SELECT Id FROM Customers) ORDER BY 1
SELECT SUM(Total) * 2, MAX(Placed) INTO Archive FROM Orders LOCALE CODE 0 ENCRYPTED WITH 'k' NOJOINOPTIMIZE JOINOPTIMIZECOSTS
INSERT INTO Customers (Id, Name) VALUES (1, 'Ana') COMMIT INTERVAL 10 FLUSH
INSERT INTO Orders SELECT * FROM Orders
UPDATE Customers c SET Name = UPPER(Name) FROM Customers c, Orders o WHERE c.Id = o.CustomerId
DELETE FROM Orders WHERE Placed < '2024-01-01' COMMIT FLUSH
CREATE TABLE t (a INTEGER NOT NULL DEFAULT 1, b VARCHAR(20) UNIQUE, c MEMO, PRIMARY KEY (a DESC) COMPRESS FULL TEXT INDEX (c) STOP WORDS 'de la' DESCRIPTION 'x' USER MAJOR VERSION 2)
CREATE UNIQUE NOCASE INDEX IF NOT EXISTS ByName ON Customers (Name DESC) COMPRESS DUPBYTE
ALTER TABLE Customers ADD Phone VARCHAR(15) AT 2, REDEFINE Name Fullname VARCHAR(40), DROP Notes, DROP PRIMARY KEY, ADD PRIMARY KEY (Id) NOBACKUP
EXPORT TABLE Customers EXCLUSIVE TO "out.txt" DELIMITER ';' WITH HEADERS COLUMNS (Id, Name) DATE 'dd/mm/yyyy' DECIMAL ','
OPTIMIZE TABLE IF EXISTS Orders ON ByCustomer NOBACKUP
START TRANSACTION WITH Customers, Orders
SEEDS
export ASAN_OPTIONS="detect_leaks=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1:${UBSAN_OPTIONS:-}"
ulimit -s 65536 2>/dev/null || true
"$build/tests/engine/sql/fuzz/fuzz_sql_statement" "$corpus" -max_total_time="$seconds" -max_len=4096 -timeout=20 "$@"
