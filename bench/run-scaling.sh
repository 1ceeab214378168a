#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Time per frame of the frame list across movie sizes and chunk shapes: the
# walk alone into a list whose memory is already faulted in (warm), and
# Parse + frame list in a fresh process (median of 5 processes).
#   bench/run-scaling.sh [BUILD_DIR]   (FRAMES="..." and PER_CHUNK="..." pick other shapes)
set -euo pipefail
build=${1:-build}
printf '%10s %10s %18s %22s\n' frames per-chunk 'walk ns/frame' 'fresh Parse+list ns/frame'
for frames in ${FRAMES:-10000 100000 1000000 5000000}; do
  for perChunk in ${PER_CHUNK:-1 1000 10000}; do
    # Small movies take microseconds: more warm runs keep the median steady.
    repeat=$(( 2000000 / frames )); (( repeat < 5 )) && repeat=5; (( repeat > 201 )) && repeat=201
    out=$("$build/bench/moovex-bench" --runs 5 --repeat "$repeat" --generate --frames "$frames" --per-chunk "$perChunk")
    read -r _ listed walk fresh <<<"$(grep '^SCALING' <<<"$out")"
    awk -v f="$frames" -v k="$perChunk" -v n="$listed" -v w="$walk" -v r="$fresh" \
      'BEGIN { printf "%10s %10s %18.1f %22.1f\n", f, k, w * 1e6 / n, r * 1e6 / n }'
  done
done
