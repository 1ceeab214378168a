#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Reproduces the tables of docs/performance.md: moovex-bench, with --verify,
# on movies from moovex-genmovie. Each shape is "NAME|genmovie flags"; the
# default list is the sample table's movies (1M frames in the default shape,
# with B-frames, sdtp, sound and an edit, fragmented at 25 and 250 frames per
# fragment; 5M frames in the default shape; 5M at 1000 frames per chunk)
# followed by the frame list's (1M and 5M frames at 1 and 1000 frames per
# chunk, each with B-frames, sdtp, sound and an edit).
# Every fresh figure is the median (min–max) of RUNS processes per figure,
# interleaved with libavformat's and GStreamer's; warm figures are medians of
# REPEAT runs in one process. With MOOVEX_BENCH_BASELINE set to the build
# directory of another moovex (an earlier commit, say), its figures join the
# same rounds as "before" and its results must be identical.
#   bench/run-table.sh [BUILD_DIR]        (RUNS=11 REPEAT=5 by default)
#   SHAPES=$'1M|--frames 1000000\n5M|--frames 5000000' bench/run-table.sh build
set -euo pipefail
build=${1:-build}
runs=${RUNS:-11}
repeat=${REPEAT:-5}
default_shapes='1M default|--frames 1000000
1M --bframes --sdtp --audio --edit|--frames 1000000 --bframes --sdtp --audio --edit
1M --fragment 25|--frames 1000000 --fragment 25
1M --fragment 250|--frames 1000000 --fragment 250
5M default|--frames 5000000
5M --per-chunk 1000|--frames 5000000 --per-chunk 1000
1M full, 1 per chunk|--frames 1000000 --per-chunk 1 --bframes --sdtp --audio --edit
1M full, 1000 per chunk|--frames 1000000 --per-chunk 1000 --bframes --sdtp --audio --edit
5M full, 1 per chunk|--frames 5000000 --per-chunk 1 --bframes --sdtp --audio --edit
5M full, 1000 per chunk|--frames 5000000 --per-chunk 1000 --bframes --sdtp --audio --edit'
shapes=${SHAPES:-$default_shapes}
dir=$(mktemp -d /tmp/moovex-table-XXXXXX)
trap 'rm -rf "$dir"' EXIT

echo "kernel $(uname -r), $(nproc) CPUs visible, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //'), transparent huge pages: $(cat /sys/kernel/mm/transparent_hugepage/enabled 2>/dev/null || echo absent)"
echo "load average at the start: $(cut -d' ' -f1-3 /proc/loadavg)"
rows=()
samples=()
n=0
while IFS='|' read -r name flags; do
  [ -n "$name" ] || continue
  n=$((n + 1))
  movie="$dir/movie-$n.mov"
  # shellcheck disable=SC2086
  "$build/bench/moovex-genmovie" "$movie" $flags >/dev/null
  out=$("$build/bench/moovex-bench" --verify --runs "$runs" --repeat "$repeat" --label "$name" "$movie")
  echo "$out" | grep -v '^TABLE|\|^SCALING\|^SAMPLES|'
  rows+=("$(grep '^TABLE|' <<<"$out" | sed 's/^TABLE//')")
  samples+=("$(grep '^SAMPLES|' <<<"$out" | sed 's/^SAMPLES//')")
  rm -f "$movie"
done <<<"$shapes"
echo "load average at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "| movie | sample table (video, C++) | frame list (video) | table ÷ list | sample table, every track: C++ | C | Python | libavformat | GStreamer qtdemux | libavformat ÷ C++ | libavformat ÷ C | libavformat ÷ Python | qtdemux ÷ C | peak RSS above a bare process: C / Python / libavformat |"
echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"
printf '%s\n' "${samples[@]}"
echo
echo "| movie | moov | floor | Parse + frame list | ÷ floor | libavformat | libavformat ÷ moovex | Parse + list, huge pages off | Parse + list, before | page faults: moovex / huge pages off / before | warm: Parse + list | warm: libavformat | warm: libavformat ÷ moovex | peak RSS moovex / before | peak RSS libavformat |"
echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
