#!/usr/bin/env bash
# Shared by ./run and ./test: installs the Debian packages that are missing, then configures and
# builds into build/. Source it; call kalvo_setup [test].
set -euo pipefail

KALVO_PACKAGES=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev libqt6sql6-sqlite qt6-image-formats-plugins libsqlite3-dev
  libcurl4-openssl-dev libssl-dev libjpeg62-turbo-dev libtiff-dev zlib1g-dev libraw-dev
  mdbtools-dev qtkeychain-qt6-dev libicu-dev
  libimage-exiftool-perl dcraw wamerican fonts-dejavu-core
)
KALVO_TEST_PACKAGES=(
  libgtest-dev libgmock-dev libbenchmark-dev sqlite3 python3 python3-pyftpdlib xvfb xauth libvips-tools
  exiv2 imagemagick curl clang libclang-rt-dev
)

kalvo_root() { cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd; }

kalvo_install() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# kalvo_configure DIR [cmake options]: configures DIR for this source tree. A cache that another
# source or build folder made (a moved or copied checkout) is removed and DIR configured afresh.
kalvo_configure() {
  local root; root=$(kalvo_root)
  local dir="$1"; shift
  local cache="$dir/CMakeCache.txt"
  if [ -f "$cache" ]; then
    local home cachedir
    home=$(sed -n 's/^CMAKE_HOME_DIRECTORY:INTERNAL=//p' "$cache")
    cachedir=$(sed -n 's/^CMAKE_CACHEFILE_DIR:INTERNAL=//p' "$cache")
    if [ "$(realpath -m "${home:-/nonexistent}")" != "$(realpath -m "$root")" ] ||
      [ "$(realpath -m "${cachedir:-/nonexistent}")" != "$(realpath -m "$dir")" ]; then
      echo "Configuring $dir afresh: its CMake cache was made in ${cachedir:-another folder} for ${home:-another source}"
      rm -rf "$cache" "$dir/CMakeFiles"
    fi
  fi
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
}

# kalvo_build [cmake --build options, e.g. --target KalvoStock]
kalvo_build() {
  local root; root=$(kalvo_root)
  local dir="$root/${KALVO_BUILD_DIR:-build}"
  kalvo_configure "$dir" -DKALVO_TESTS=ON -DKALVO_BENCH=ON
  cmake --build "$dir" -j "$(nproc)" "$@"
}

kalvo_setup() {
  kalvo_install "${KALVO_PACKAGES[@]}"
  if [ "${1:-}" = test ]; then kalvo_install "${KALVO_TEST_PACKAGES[@]}"; fi
}
