#!/usr/bin/env bash
# Builds the fuzz targets of the metadata readers (EXIF, IPTC, XMP) with clang and the address
# and undefined-behaviour sanitizers into build-fuzz/, and runs each for a bounded time
# (KALVO_FUZZ_SECONDS each, default 30) from its seeds in seeds/<target>/, with <target>.dict. A finding fails the run
# and leaves its input in build-fuzz/findings/. Further arguments go to every target, e.g.
# KALVO_FUZZ_SECONDS=600 run_fuzz.sh -workers=4 -jobs=4; KALVO_FUZZ_TARGETS=iptc runs one.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
build="$root/build-fuzz"
seconds=${KALVO_FUZZ_SECONDS:-30}
targets=${KALVO_FUZZ_TARGETS:-exif iptc xmp}
CC=clang CXX=clang++ cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKALVO_SANITIZE=ON -DKALVO_FUZZ=ON -DKALVO_BENCH=OFF \
  -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >/dev/null
# shellcheck disable=SC2086
cmake --build "$build" -j 4 --target $(for t in $targets; do echo "${t}_fuzz"; done) >/dev/null

findings="$build/findings"
mkdir -p "$findings"
corpus=$(mktemp -d)
trap 'rm -rf "$corpus"' EXIT
status=0
for target in $targets; do
  rm -rf "${corpus:?}"/*
  cp "$here/seeds/$target/"* "$corpus/"
  dict=()
  [ -f "$here/$target.dict" ] && dict=("-dict=$here/$target.dict")
  log="$build/$target-fuzz.log"
  rm -f "$build"/fuzz-*.log
  echo "$target fuzzing for $seconds s (log: $log)"
  if (cd "$build" && ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
      "$build/tests/metadata/fuzz/${target}_fuzz" -max_total_time="$seconds" -max_len=65536 \
      -timeout=10 -print_final_stats=1 -artifact_prefix="$findings/$target-" "${dict[@]}" "$@" "$corpus") \
      >"$log" 2>&1; then
    # one line per job (fuzz-N.log with -jobs, else the run's own log), and their total
    logs=("$log")
    compgen -G "$build/fuzz-*.log" >/dev/null && logs=("$build"/fuzz-*.log)
    grep -hE "^Done [0-9]+ runs" "${logs[@]}" | awk '{ n += $2; print } END { print "inputs run: " n }' || true
  else
    tail -n 40 "$log"
    echo "The $target fuzz target found a fault; its input is kept in $findings/ (${target}-*)"
    status=1
  fi
done
exit $status
