#!/usr/bin/env bash
# Time per frame of the frame list walk (into a list whose memory is already
# faulted in) across movie sizes and chunk shapes; the figures the README
# quotes for linear time.
#   bench/run-scaling.sh [BUILD_DIR]
set -euo pipefail
build=${1:-build}
printf '%10s %10s %14s %14s\n' frames per-chunk 'list ns/frame' 'fresh ns/frame'
for frames in 10000 100000 1000000 5000000; do
  for perChunk in 1 1000 10000; do
    # Small movies take microseconds: more runs keep the median steady.
    repeat=$(( 2000000 / frames )); (( repeat < 5 )) && repeat=5; (( repeat > 201 )) && repeat=201
    out=$("$build/bench/moovex-bench" --repeat "$repeat" --generate --frames "$frames" --per-chunk "$perChunk")
    warm=$(awk '/list, memory reused/ {print $(NF-1)}' <<<"$out")
    fresh=$(awk '/list, presented/ {print $(NF-1)}' <<<"$out")
    printf '%10s %10s %14s %14s\n' "$frames" "$perChunk" "$warm" "$fresh"
  done
done
