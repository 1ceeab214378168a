#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Reproduces the README's performance table: moovex-bench, with --verify, on
# generated movies of 1M and 5M frames at one frame per chunk and 1000 frames
# per chunk, each with B-frames (ctts), sdtp, a PCM sound track and one edit.
# Every fresh figure is the median (min–max) of RUNS processes per figure,
# interleaved with libavformat's; warm figures are medians of REPEAT runs in
# one process. With MOOVEX_BENCH_BASELINE set to the build directory of
# another moovex (an earlier commit, say), its figures join the same rounds
# as "before" and its results must be identical.
#   bench/run-table.sh [BUILD_DIR]        (RUNS=11 REPEAT=5 by default)
set -euo pipefail
build=${1:-build}
runs=${RUNS:-11}
repeat=${REPEAT:-5}
dir=$(mktemp -d /tmp/moovex-table-XXXXXX)
trap 'rm -rf "$dir"' EXIT

echo "kernel $(uname -r), $(nproc) CPUs visible, transparent huge pages: $(cat /sys/kernel/mm/transparent_hugepage/enabled 2>/dev/null || echo absent)"
rows=()
for shape in "1000000 1 1M" "1000000 1000 1M" "5000000 1 5M" "5000000 1000 5M"; do
  read -r frames perChunk name <<<"$shape"
  movie="$dir/$name-$perChunk.mov"
  "$build/bench/moovex-genmovie" "$movie" --frames "$frames" --per-chunk "$perChunk" --bframes --sdtp --audio --edit >/dev/null
  out=$("$build/bench/moovex-bench" --verify --runs "$runs" --repeat "$repeat" --label "$name | $perChunk" "$movie")
  echo "$out" | grep -v '^TABLE|\|^SCALING'
  rows+=("$(grep '^TABLE|' <<<"$out" | sed 's/^TABLE//')")
  rm -f "$movie"
done
echo
echo "| frames | frames per chunk | moov | floor | Parse + frame list | ÷ floor | libavformat | libavformat ÷ moovex | Parse + list, huge pages off | Parse + list, before | page faults: moovex / huge pages off / before | warm: Parse + list | warm: libavformat | warm: libavformat ÷ moovex | peak RSS moovex / before | peak RSS libavformat |"
echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
