#!/usr/bin/env bash
# Fails when a file of an engine layer includes a header of a layer above it,
# when one class name is defined twice in the engine (two inline
# definitions in one namespace link silently as one), or when a file outside
# engine/cursor not listed below includes the whole cursor.
# Layers, lowest first; a folder may include its own layer and those below.
set -euo pipefail
root=$(cd "${1:-$(dirname "${BASH_SOURCE[0]}")/..}" && pwd)
layers=(values storage session remote expressions cursor maintenance sql server components)
rank() {
  local i
  for i in "${!layers[@]}"; do [ "${layers[$i]}" = "$1" ] && { echo "$i"; return; }; done
  echo -1
}
status=0
for layer in "${layers[@]}"; do
  dir="$root/engine/$layer"
  [ -d "$dir" ] || continue
  own=$(rank "$layer")
  while IFS=: read -r file line target; do
    other=$(rank "$target")
    # expressions sit beside remote: neither includes the other.
    if [ "$other" -gt "$own" ] || { [ "$layer" = expressions ] && [ "$target" = remote ]; }; then
      echo "${file#"$root"/}:$line: $layer includes engine/$target"
      status=1
    fi
  done < <(grep -rnoE '#include "engine/[a-z_]+/' "$dir" --include='*.h' --include='*.cpp' |
           sed -E 's#^([^:]+):([0-9]+):\#include "engine/([a-z_]+)/#\1:\2:\3#')
done

# Namespace-level class and struct definitions (a body follows the name;
# nested types, written Outer::Inner, and declarations are not counted).
while read -r name files; do
  echo "class $name is defined more than once:$files"
  status=1
done < <(grep -rnoE '^(class|struct) +[A-Za-z_][A-Za-z0-9_]*( +final)?( *\{| *:([^:]|$)| *$)' "$root/engine" \
           --include='*.h' --include='*.cpp' |
         sed -E 's#^([^:]+):[0-9]+:(class|struct) +([A-Za-z0-9_]+).*#\3 \1#' |
         awk -v root="$root/" '{ sub(root, "", $2); n[$1]++; f[$1] = f[$1] " " $2 }
                               END { for (k in n) if (n[k] > 1) print k, f[k] }' | sort)
# Outside engine/cursor only these files include the whole cursor
# (data_cursor.h): they make, open, own or hand out cursors, or use more of
# one than a single part. Code that only reads fields, moves, edits records
# or reports takes the part it uses (cursor_field_front.h,
# cursor_position_front.h, cursor_record_front.h, cursor_events.h,
# cursor_table_info.h, ...). A file that no longer includes it leaves the
# list.
whole_cursor_callers=(
  engine/components/dataset_cursor.cpp
  engine/components/korvex_dataset_transfer.cpp
  engine/components/korvex_engine.cpp
  engine/components/korvex_query.cpp
  engine/components/korvex_record.cpp
  engine/components/korvex_table.cpp
  engine/components/korvex_table_maintenance.cpp
  engine/maintenance/table_alter.cpp
  engine/maintenance/table_copy.cpp
  engine/maintenance/table_repair.cpp
  engine/maintenance/table_stream.cpp
  engine/maintenance/table_transfer.cpp
  engine/maintenance/table_upgrade.cpp
  engine/server/cursor_requests.cpp
  engine/server/server_session.cpp
  engine/server/statement_requests.cpp
  engine/server/table_requests.cpp
  engine/sql/data_query.cpp
  engine/sql/remote_statement.cpp
  engine/sql/sql_data_change.cpp
  engine/sql/sql_definition_exec.cpp
  engine/sql/sql_execution.cpp
  engine/sql/sql_items.cpp
  engine/sql/sql_join.cpp
  engine/sql/sql_select_exec.cpp
  engine/sql/sql_set_operations.cpp
  engine/sql/sql_subquery.cpp
  engine/sql/sql_validation.cpp
  engine/sql/sql_where_exec.cpp
)
declare -A allowed=()
for file in "${whole_cursor_callers[@]}"; do allowed[$file]=1; done
declare -A including=()
while read -r file; do
  file=${file#"$root"/}
  including[$file]=1
  if [ -z "${allowed[$file]:-}" ]; then
    echo "$file includes engine/cursor/data_cursor.h: take the cursor part it uses (or list it in $(basename "$0"))"
    status=1
  fi
done < <(grep -rlE '^#include "engine/cursor/data_cursor.h"' "$root/engine" --include='*.h' --include='*.cpp' |
         grep -v "^$root/engine/cursor/" | sort)
for file in "${whole_cursor_callers[@]}"; do
  if [ -z "${including[$file]:-}" ]; then
    echo "$file no longer includes engine/cursor/data_cursor.h: take it off the list in $(basename "$0")"
    status=1
  fi
done
exit $status
