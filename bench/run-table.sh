#!/usr/bin/env bash
# Reproduces the README's performance table: moovex-bench on generated movies
# of 1M and 5M frames, one frame per chunk and 1000 frames per chunk, each
# with B-frames (ctts), sdtp, a PCM sound track and one edit.
#   bench/run-table.sh [BUILD_DIR]
set -euo pipefail
build=${1:-build}
for frames in 1000000 5000000; do
  for perChunk in 1 1000; do
    "$build/bench/moovex-bench" --repeat 5 --generate --frames "$frames" --per-chunk "$perChunk"
  done
done
