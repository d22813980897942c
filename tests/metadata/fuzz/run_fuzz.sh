#!/usr/bin/env bash
# Builds the fuzz targets of the metadata readers (EXIF, IPTC, XMP) with clang and the address
# and undefined-behaviour sanitizers into build-fuzz/, and runs each from its seeds in
# seeds/<target>/, with <target>.dict. By default each target runs a fixed number of inputs from a
# fixed seed, so a run gives the same result every time (10 to 20 seconds per target);
# KALVO_FUZZ_SEED picks another seed (0: a random one, which the log names), KALVO_FUZZ_SECONDS
# runs each target for that long instead. A finding fails the run and leaves its input in
# build-fuzz/findings/. Further arguments go to every target, e.g.
# KALVO_FUZZ_SEED=0 KALVO_FUZZ_SECONDS=600 run_fuzz.sh -workers=4 -jobs=4; KALVO_FUZZ_TARGETS=iptc
# runs one.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../.." && pwd)
build="$root/build-fuzz"
seconds=${KALVO_FUZZ_SECONDS:-}
seed=${KALVO_FUZZ_SEED:-1}
# inputs per target, 10 to 20 seconds each
declare -A runs=([exif]=20000 [iptc]=8000 [xmp]=60000)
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
  if [ -n "$seconds" ]; then
    bound=(-max_total_time="$seconds")
    echo "$target fuzzing for $seconds s, seed $seed (log: $log)"
  else
    # no rereading of the corpus folder, which happens on a clock
    bound=(-runs="${runs[$target]}" -reload=0)
    echo "$target fuzzing ${runs[$target]} inputs, seed $seed (log: $log)"
  fi
  # QT_HASH_SEED: Qt's hash tables in the same order in every run
  if (cd "$build" && QT_HASH_SEED=0 ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
      "$build/tests/metadata/fuzz/${target}_fuzz" "${bound[@]}" -seed="$seed" -max_len=65536 \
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
