#!/usr/bin/env bash
# Installs what is missing, builds TareasNRV (only the program, not the tests
# and benchmarks) and starts it on its default local data folder.
set -euo pipefail
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  echo "No display to show TareasNRV on (DISPLAY and WAYLAND_DISPLAY are unset); run it under a virtual one: xvfb-run -a scripts/run.sh" >&2
  exit 1
fi
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
korvex_install_missing
korvex_configure
korvex_build_targets TareasNRV
exec "$KORVEX_BUILD/app/TareasNRV" "$@"
