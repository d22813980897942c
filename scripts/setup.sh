#!/usr/bin/env bash
# Shared by ./run and ./test: installs the Debian packages that are missing, then configures and
# builds into build/. Source it; call kalvo_setup [test].
set -euo pipefail

KALVO_PACKAGES=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev libqt6sql6-sqlite qt6-image-formats-plugins libsqlite3-dev
  libcurl4-openssl-dev libssl-dev libjpeg62-turbo-dev libtiff-dev zlib1g-dev libraw-dev
  mdbtools-dev qtkeychain-qt6-dev
  libimage-exiftool-perl dcraw wamerican fonts-dejavu-core
)
KALVO_TEST_PACKAGES=(
  libgtest-dev libgmock-dev libbenchmark-dev sqlite3 python3 python3-pyftpdlib xvfb xauth libvips-tools
  exiv2 curl clang libclang-rt-dev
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

# kalvo_build [cmake --build options, e.g. --target KalvoStock]
kalvo_build() {
  local root; root=$(kalvo_root)
  local dir="$root/${KALVO_BUILD_DIR:-build}"
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKALVO_TESTS=ON -DKALVO_BENCH=ON >/dev/null
  cmake --build "$dir" -j "$(nproc)" "$@"
}

kalvo_setup() {
  kalvo_install "${KALVO_PACKAGES[@]}"
  if [ "${1:-}" = test ]; then kalvo_install "${KALVO_TEST_PACKAGES[@]}"; fi
}
