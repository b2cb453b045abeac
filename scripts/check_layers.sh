#!/usr/bin/env bash
# Fails when a file of an engine layer includes a header of a layer above it,
# or when one class name is defined twice in the engine (two inline
# definitions in one namespace link silently as one).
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
exit $status
