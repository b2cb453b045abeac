# Shared set-up of run.sh and test.sh: install what is missing, configure, build.
# Sourced, not run.

KORVEX_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
KORVEX_BUILD="${KORVEX_BUILD:-$KORVEX_ROOT/build}"

# Debian packages the build, the tests and the programs need.
KORVEX_PACKAGES=(
  g++ cmake ninja-build ccache
  libgtest-dev libgmock-dev libbenchmark-dev
  zlib1g-dev libicu-dev
  qt6-base-dev qt6-tools-dev-tools qt6-translations-l10n libgl-dev
  libhunspell-dev hunspell-es pkg-config
  libssl-dev
  libsqlite3-dev
)

korvex_install_missing() {
  local missing=() pkg
  for pkg in "${KORVEX_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=()
  [ "$(id -u)" -ne 0 ] && sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

korvex_build() {
  if command -v ccache >/dev/null 2>&1; then
    export CCACHE_BASEDIR="$KORVEX_ROOT"
    export CCACHE_NOHASHDIR=true
  fi
  cmake -S "$KORVEX_ROOT" -B "$KORVEX_BUILD" -G Ninja "$@"
  cmake --build "$KORVEX_BUILD" -j"$(nproc)"
}
