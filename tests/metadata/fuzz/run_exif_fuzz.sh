#!/usr/bin/env bash
# Builds the EXIF fuzz target with clang (address and undefined sanitizers) into build-fuzz/ and
# runs it for a bounded time (KALVO_FUZZ_SECONDS, default 60) over the camera files' heads.
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
build="$root/build-fuzz"
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKALVO_SANITIZE=ON -DKALVO_FUZZ=ON -DKALVO_BENCH=OFF \
  -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >/dev/null
cmake --build "$build" -j 4 --target exif_fuzz >/dev/null

corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
for shared in "$root/../shared" "$root/../../shared"; do
  if [ -d "$shared/fixtures/camera" ]; then
    for f in "$shared"/fixtures/camera/*.jpg; do head -c 16384 "$f" > "$corpus/$(basename "$f")"; done
    break
  fi
done
echo "EXIF fuzzing for ${KALVO_FUZZ_SECONDS:-60} s"
ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  "$build/tests/metadata/fuzz/exif_fuzz" -max_total_time="${KALVO_FUZZ_SECONDS:-60}" \
  -max_len=65536 -timeout=10 -print_final_stats=1 "$corpus" 2>&1 | tail -n 15
