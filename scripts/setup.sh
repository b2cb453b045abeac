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
  libical-dev
  libsqlite3-dev
  libxlsxwriter-dev poppler-utils unzip
  libxcb1-dev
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

# Parallel jobs of the builds (KORVEX_JOBS=4 to leave cores to others).
KORVEX_JOBS="${KORVEX_JOBS:-$(nproc)}"

# Configures $KORVEX_BUILD; arguments go to cmake (e.g. -DCMAKE_BUILD_TYPE=Debug).
korvex_configure() {
  if command -v ccache >/dev/null 2>&1; then
    export CCACHE_BASEDIR="$KORVEX_ROOT"
    export CCACHE_NOHASHDIR=true
  fi
  cmake -S "$KORVEX_ROOT" -B "$KORVEX_BUILD" -G Ninja "$@"
}

# Configures with the given cmake arguments and builds everything.
korvex_build() {
  korvex_configure "$@"
  cmake --build "$KORVEX_BUILD" -j"$KORVEX_JOBS"
}

# Builds only the given targets of the configured $KORVEX_BUILD.
korvex_build_targets() {
  cmake --build "$KORVEX_BUILD" -j"$KORVEX_JOBS" --target "$@"
}
