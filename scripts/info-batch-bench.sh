#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# moovex-info over a directory of many small movies: one run with a pool of
# jobs against one process per file, on the same files.
#
#   scripts/info-batch-bench.sh BUILD_DIR [COUNT [JOBS]]
#
# Makes COUNT copies (default 10000) of the bundled sample in a temporary
# directory, then times `moovex-info -r --jsonl --jobs JOBS DIR` (default 8)
# and `moovex-info --jsonl FILE` once per file (through xargs, in the same
# sorted order), interleaved, three times each. Checks that the batch wrote
# one valid JSON object per file, in sorted order, the same objects as the
# single runs, and a summary line. Prints the medians and the ratio; with
# MOOVEX_BATCH_MIN_RATIO set, fails when the ratio is below it.
set -euo pipefail

build=${1:?usage: info-batch-bench.sh BUILD_DIR [COUNT [JOBS]]}
count=${2:-10000}
jobs=${3:-8}
info=$(cd "$build" && pwd)/moovex-info
source_dir=$(cd "$(dirname "$0")/.." && pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/moovex-batch.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/movies"
# 100 directories of COUNT/100 files: a tree, as a media library is.
for ((i = 0; i < count; i++)); do
    d=$work/movies/d$((i % 100))
    [ -d "$d" ] || mkdir "$d"
    cp "$source_dir/samples/sample.mov" "$d/m$i.mov"
done
export LC_ALL=C

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.2f", b - a }'; }
batch_times=()
single_times=()
for round in 1 2 3; do
    start=$(now)
    "$info" -r --jsonl --jobs "$jobs" "$work/movies" > "$work/batch.jsonl" 2> "$work/batch.err"
    batch_times+=("$(elapsed "$start")")
    start=$(now)
    find "$work/movies" -name '*.mov' -print0 | sort -z | xargs -0 -n1 "$info" --jsonl > "$work/single.jsonl"
    single_times+=("$(elapsed "$start")")
done

python3 - "$work/batch.jsonl" "$work/single.jsonl" "$count" <<'PY'
import json, sys
batch = [json.loads(line) for line in open(sys.argv[1], encoding="utf-8")]
single = [json.loads(line) for line in open(sys.argv[2], encoding="utf-8")]
count = int(sys.argv[3])
assert len(batch) == count, f"{len(batch)} objects for {count} files"
files = [o["file"] for o in batch]
assert files == sorted(files), "batch output is not in sorted order"
assert all(o["result"] == "kSuccess" for o in batch), "a file failed"
assert batch == single, "the batch and the single runs differ"
PY
grep -q "^moovex-info: $count files, $count described, 0 failed$" "$work/batch.err" || {
    echo "no summary line" >&2
    cat "$work/batch.err" >&2
    exit 1
}

median() { printf '%s\n' "$@" | sort -g | sed -n 2p; }
b=$(median "${batch_times[@]}")
s=$(median "${single_times[@]}")
ratio=$(awk -v s="$s" -v b="$b" 'BEGIN { printf "%.1f", s / b }')
echo "moovex-info over $count small movies ($(nproc) processors):"
echo "  -r --jsonl --jobs $jobs:  median ${b} s  (runs: ${batch_times[*]})"
echo "  one process per file:     median ${s} s  (runs: ${single_times[*]})"
echo "  one process per file / batch = ${ratio} x"
if [ -n "${MOOVEX_BATCH_MIN_RATIO:-}" ]; then
    if awk -v r="$ratio" -v m="$MOOVEX_BATCH_MIN_RATIO" 'BEGIN { exit !(r < m) }'; then
        echo "ratio ${ratio} is below ${MOOVEX_BATCH_MIN_RATIO}" >&2
        exit 1
    fi
fi
