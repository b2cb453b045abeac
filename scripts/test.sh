#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/setup.sh"
korvex_install_missing
korvex_build -DKORVEX_WERROR=ON
ctest --test-dir "$KORVEX_BUILD" --output-on-failure -j"$(nproc)"
