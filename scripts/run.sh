#!/usr/bin/env bash
# Installs what is missing, builds everything and starts TareasNRV on its
# default local data folder.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
korvex_install_missing
korvex_build
program="$KORVEX_BUILD/app/TareasNRV"
if [ ! -x "$program" ]; then
  echo "TareasNRV is not built yet: everything that exists was built, the program itself is still to come."
  exit 0
fi
exec "$program" "$@"
