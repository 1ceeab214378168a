#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each on its seed corpus for a short
# while, under the resource bounds a movie file must never break: 2 GiB of
# memory and 10 seconds per input. Any crash, over-read, leak, timeout or
# out-of-memory fails the script; the inputs are left under
# $MOOVEX_FUZZ_BUILD/fuzz-smoke/artifacts.
#
#   MOOVEX_FUZZ_BUILD    build directory (default: <tree>/build-fuzz)
#   MOOVEX_FUZZ_SECONDS  seconds per target (default: 75)
#   JOBS                 build parallelism (default: 2)
#   CXX                  clang++ to use (default: clang++-14)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=${MOOVEX_FUZZ_BUILD:-$root/build-fuzz}
seconds=${MOOVEX_FUZZ_SECONDS:-75}
jobs=${JOBS:-2}
cxx=${CXX:-clang++-14}
case "$cxx" in *clang*) ;; *) cxx=clang++-14 ;; esac
cc=$(echo "$cxx" | sed 's/clang++/clang/')

start=$(date +%s)
CC=$cc CXX=$cxx cmake -S "$root" -B "$build" -DMOOVEX_FUZZ=ON -DMOOVEX_SANITIZE=address,undefined \
  -DMOOVEX_BUILD_TESTS=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$jobs" --target fuzz_parse fuzz_async fuzz_summary fuzz_capi fuzz_incremental fuzz_segments fuzz_differential moovex-fuzz-seeds
echo "ci-fuzz-smoke: built in $(( $(date +%s) - start ))s"

work=$build/fuzz-smoke
rm -rf "$work"
mkdir -p "$work/seeds-movie" "$work/seeds-async" "$work/seeds-summary" "$work/artifacts"
"$build/fuzz/moovex-fuzz-seeds" "$work/seeds-movie" "$work/seeds-async" "$work/seeds-summary"
"$root/fuzz/make-ffmpeg-seeds.sh" "$work/seeds-real"
for f in "$work"/seeds-real/*; do
  [ -f "$f" ] || continue
  name=$(basename "$f")
  # The moov without the media data: small seeds keep the fuzzer fast.
  "$build/fuzz/moovex-fuzz-seeds" --strip "$f" "$work/seeds-movie/$name"
  # fuzz_async reads 8 control bytes first: all zero, every read inline.
  { printf '\000\000\000\000\000\000\000\000'; cat "$work/seeds-movie/$name"; } >"$work/seeds-async/$name"
done

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

failed=""
for target in fuzz_parse fuzz_async fuzz_summary fuzz_capi fuzz_incremental fuzz_segments fuzz_differential; do
  case $target in
    fuzz_summary) seeds=$work/seeds-summary ;;
    # Its inputs are recipes, not files: it starts from an empty corpus.
    fuzz_differential) seeds=$work/seeds-recipes; mkdir -p "$seeds" ;;
    # These read 8 control bytes before the file: the async seeds serve them
    # (all zero: every read inline; pieces on demand from seed 0; the
    # initialisation segment up to the moov's end).
    fuzz_async | fuzz_incremental | fuzz_segments) seeds=$work/seeds-async ;;
    *) seeds=$work/seeds-movie ;;
  esac
  corpus=$work/corpus-$target
  mkdir -p "$corpus"
  echo "ci-fuzz-smoke: $target for ${seconds}s"
  if ! "$build/fuzz/$target" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
        -dict="$root/fuzz/moov.dict" -artifact_prefix="$work/artifacts/$target-" \
        -print_final_stats=1 "$corpus" "$seeds" >"$work/$target.log" 2>&1; then
    failed="$failed $target"
    tail -n 60 "$work/$target.log"
  fi
  grep -E "^(stat::number_of_executed_units|stat::peak_rss_mb)|^#[0-9]+ +DONE" "$work/$target.log" || true
done

echo "ci-fuzz-smoke: finished in $(( $(date +%s) - start ))s"
if [ -n "$failed" ]; then
  echo "ci-fuzz-smoke: FAILED:$failed; inputs in $work/artifacts:" >&2
  ls -l "$work/artifacts" >&2
  exit 1
fi
echo "ci-fuzz-smoke: all targets clean"
