#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Reproduces the tables of docs/performance.md: moovex-bench, with --verify,
# on movies from moovex-genmovie. Each shape is "NAME|genmovie flags"; the
# default list holds the sample table's movies (1M frames in the default
# shape, with B-frames, sdtp, sound and an edit, fragmented at 25 and 250
# frames per fragment; 1M and 5M frames at 1 and at 1000 frames per chunk)
# and the frame list's (1M and 5M frames at 1 and 1000 frames per chunk, each
# with B-frames, sdtp, sound and an edit: the second movie is the first of
# them; the 5M movies' sound at 16 kHz, as stsz cannot count 5M video
# frames' worth of 48 kHz sound frames), the four of the first table of
# performance figures first.
# The sample table's tables put libavformat ÷ 10 (the target) beside the
# floor of the same table: the moov read plus the fill of every track's
# table of its own bytes, rows or columns, into fresh memory obtained as the
# library obtains it. Where the floor is above it, 10× lies below what any
# parser must pay.
# Every fresh figure is the median (min–max) of RUNS processes per figure,
# interleaved with libavformat's and GStreamer's; warm figures are medians of
# REPEAT runs in one process. With MOOVEX_BENCH_BASELINE (and
# MOOVEX_BENCH_BASELINE2) set to the build directory of another moovex (the
# previous commit, an earlier one), every moovex figure also runs that
# library in the same rounds, as "before" (and "earlier"), and their results
# are compared. FLOOR_VARIANTS=1 adds the floor's ways of obtaining memory.
#   bench/run-table.sh [BUILD_DIR]        (RUNS=11 REPEAT=5 by default)
#   SHAPES=$'1M|--frames 1000000\n5M|--frames 5000000' bench/run-table.sh build
#   SHAPES=1M bench/run-table.sh build    (the default shapes whose name starts so)
# Pin it to quiet CPUs with taskset: the children inherit the affinity.
# A full run of the default list with both baselines and 11 rounds takes
# about 30 minutes on 3 CPUs of this project's development machine.
set -euo pipefail
build=${1:-build}
runs=${RUNS:-11}
repeat=${REPEAT:-5}
default_shapes='1M default|--frames 1000000
1M --bframes --sdtp --audio --edit|--frames 1000000 --bframes --sdtp --audio --edit
1M --fragment 25|--frames 1000000 --fragment 25
5M default|--frames 5000000
1M --fragment 250|--frames 1000000 --fragment 250
1M --per-chunk 1000|--frames 1000000 --per-chunk 1000
5M --per-chunk 1000|--frames 5000000 --per-chunk 1000
1M full, 1000 per chunk|--frames 1000000 --per-chunk 1000 --bframes --sdtp --audio --edit
5M full, 1 per chunk|--frames 5000000 --per-chunk 1 --bframes --sdtp --audio --audio-rate 16000 --edit
5M full, 1000 per chunk|--frames 5000000 --per-chunk 1000 --bframes --sdtp --audio --audio-rate 16000 --edit'
shapes=${SHAPES:-$default_shapes}
if [[ "$shapes" != *'|'* ]]; then
  # A prefix: the default shapes whose name starts with it.
  shapes=$(awk -F'|' -v p="$shapes" 'index($1, p) == 1' <<<"$default_shapes")
  [ -n "$shapes" ] || { echo "run-table: no default shape starts with ${SHAPES}" >&2; exit 2; }
fi
dir=$(mktemp -d /tmp/moovex-table-XXXXXX)
trap 'rm -rf "$dir"' EXIT

load() { cut -d' ' -f1-3 /proc/loadavg; }
start=$(date +%s)
echo "started $(date -u '+%Y-%m-%d %H:%M UTC'); kernel $(uname -r), $(nproc --all) CPUs, this run on CPUs $(grep Cpus_allowed_list /proc/self/status | cut -f2) ($(nproc) usable), $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | sed 's/^ //')"
echo "memory: $(awk '/MemTotal|MemAvailable/ {printf "%s %.1f GiB ", $1, $2 / 1048576}' /proc/meminfo); transparent huge pages: $(cat /sys/kernel/mm/transparent_hugepage/enabled 2>/dev/null || echo absent), defrag: $(cat /sys/kernel/mm/transparent_hugepage/defrag 2>/dev/null || echo absent)"
echo "build: $build ($(grep -m1 '^CMAKE_BUILD_TYPE:' "$build/CMakeCache.txt" 2>/dev/null | cut -d= -f2), $(grep -m1 '^CMAKE_CXX_COMPILER:' "$build/CMakeCache.txt" 2>/dev/null | cut -d= -f2)); rounds: $runs fresh processes per figure; warm: $repeat runs"
for var in MOOVEX_BENCH_BASELINE MOOVEX_BENCH_BASELINE2; do
  if [ -n "${!var:-}" ]; then
    echo "$var=${!var} ($(git -C "$(grep -m1 '^CMAKE_HOME_DIRECTORY:' "${!var}/CMakeCache.txt" | cut -d= -f2)" log -1 --format='%h %s' 2>/dev/null || echo '?'), $(grep -m1 '^CMAKE_BUILD_TYPE:' "${!var}/CMakeCache.txt" | cut -d= -f2))"
  fi
done
echo "this build's tree: $(git -C "$(dirname "$0")" log -1 --format='%h %s' 2>/dev/null || echo '?')"
echo "load average at the start: $(load)"
# The kernel's free page reporting hands free 2 MiB blocks back to the
# hypervisor, which must back them again when a huge page is next made of
# one (see docs/performance.md): it is shown with the machine.
for d in /sys/bus/virtio/devices/*; do
  if [ "$(basename "$(readlink "$d/driver" 2>/dev/null)")" = virtio_balloon ]; then
    echo "virtio balloon: free page reporting $([ "$(cut -c6 "$d/features")" = 1 ] && echo "on, from order $(cat /sys/module/page_reporting/parameters/page_reporting_order 2>/dev/null || echo '?') blocks" || echo off)"
  fi
done
rows=()
samples=()
columns=()
before=()
n=0
while IFS='|' read -r name flags; do
  [ -n "$name" ] || continue
  n=$((n + 1))
  movie="$dir/movie-$n.mov"
  t0=$(date +%s)
  # shellcheck disable=SC2086
  "$build/bench/moovex-genmovie" "$movie" $flags >/dev/null
  echo
  echo "== $name ($flags); load average $(load)"
  out=$("$build/bench/moovex-bench" --verify ${FLOOR_VARIANTS:+--floor-variants} --runs "$runs" --repeat "$repeat" --label "$name" "$movie")
  # The rows too, so that a run stopped early leaves those of its movies.
  echo "$out" | grep -v '^SCALING'
  rows+=("$(grep '^TABLE|' <<<"$out" | sed 's/^TABLE//')")
  samples+=("$(grep '^SAMPLES|' <<<"$out" | sed 's/^SAMPLES//')")
  columns+=("$(grep '^COLUMNS|' <<<"$out" | sed 's/^COLUMNS//' || true)")
  while IFS= read -r line; do before+=("$line"); done < <(grep '^BEFORE|' <<<"$out" | sed 's/^BEFORE//')
  echo "   took $(($(date +%s) - t0)) s; load average $(load)"
  rm -f "$movie"
done <<<"$shapes"
echo
echo "load average at the end: $(load); the run took $((($(date +%s) - start) / 60)) min"
echo
echo "| movie | moov | sample table (video, C++) | frame list (video) | table ÷ list | every track: C++ | C | Python | libavformat | libavformat ÷ 10 | floor: moov + every track's rows | GStreamer qtdemux | libavformat ÷ C++ | libavformat ÷ C | libavformat ÷ Python | qtdemux ÷ C | page faults: C++ / C | peak RSS above a bare process / target (table + moov + 16 MiB), MiB: C++ | C | Python |"
echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"
printf '%s\n' "${samples[@]}"
echo
echo "| movie | moov | sample columns (video, C++) | frame list (video) | columns ÷ list | every track: C++ | C | Python | libavformat | libavformat ÷ 10 | floor: moov + every track's columns | GStreamer qtdemux | libavformat ÷ C++ | libavformat ÷ C | libavformat ÷ Python | qtdemux ÷ C | page faults: C++ / C | peak RSS above a bare process / target (columns + moov + 16 MiB), MiB: C++ | C | Python |"
echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"
printf '%s\n' "${columns[@]}"
echo
echo "| movie | moov | floor | Parse + frame list | ÷ floor | libavformat | libavformat ÷ moovex | GStreamer qtdemux | qtdemux ÷ moovex | before | ÷ before | huge pages off | page faults: moovex / huge pages off / before | in huge pages at the end, MiB: moovex / floor | warm: Parse + list | warm: libavformat | warm: libavformat ÷ moovex | peak RSS moovex / before | peak RSS libavformat |"
echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"
printf '%s\n' "${rows[@]}"
if [ "${#before[@]}" -gt 0 ]; then
  echo
  echo "Each moovex figure against a baseline library in the same rounds: this build's median ÷ the baseline's (this build's / the baseline's, ms), and the same for the medians of the user part of the CPU time."
  echo
  echo "| movie | against | Parse | Parse + frame list | frame map | dependencies | audio chunk map | sample table (video, C++) | every track: C++ | C | Python | sample columns (video, C++) | every track, columns: C++ | C | Python |"
  echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"
  printf '%s\n' "${before[@]}"
fi
