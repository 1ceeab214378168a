#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# moovex-info --jsonl --samples on 1M-frame movies, against its floor (the
# library's sample table of every track, plus the same rows formatted by
# RapidJSON's writer alone) and against ffprobe -show_packets -of json.
#
#   scripts/info-samples-bench.sh BUILD_DIR [ROUNDS [FFPROBE_ROUNDS]]
#
# BASELINE=<build dir of another commit> adds its moovex-info to the same
# rounds as "before". FRAMES (default 1000000) and SHAPES (default: the
# default shape and "--bframes --sdtp --audio --edit", separated by ':')
# choose the movies, written by moovex-genmovie with their media data a hole
# in a sparse file. ffprobe cannot probe the made-up H.264 configuration, so
# the video sample entry is relabelled 'raw ' (which ffprobe lists without
# parsing frames); every job reads that same file.
#
# Every job is a fresh process, and each round runs them in a shuffled
# order: moovex-info with stdout to /dev/null (wall time of the process,
# measured around it, and its own peak RSS from wait4), the floor's two
# parts (moovex-info-samples-floor table / format, each timed inside its
# process), and, in the first FFPROBE_ROUNDS rounds (default 3: it reads
# every packet's bytes, the whole sparse file; 0 leaves it out), ffprobe.
# ROUNDS defaults to 11. Prints medians and the range (min-max), and the load average before
# and after. The moov is in the page cache after the first round: warm
# figures.
set -euo pipefail

build=$(cd "${1:?usage: info-samples-bench.sh BUILD_DIR [ROUNDS [FFPROBE_ROUNDS]]}" && pwd)
rounds=${2:-11}
ffrounds=${3:-3}
frames=${FRAMES:-1000000}
shapes=${SHAPES:-":--bframes --sdtp --audio --edit"}
baseline=${BASELINE:-}
[ -n "$baseline" ] && baseline=$(cd "$baseline" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/moovex-info-samples.XXXXXX")
trap 'rm -rf "$work"' EXIT

echo "machine: $(nproc) cores, $(awk '/MemTotal/ {printf "%.0f GiB", $2 / 2^20}' /proc/meminfo); $(uname -sr)"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg)"

IFS=':' read -r -a shape_list <<<"$shapes"
n=0
for shape in "${shape_list[@]}"; do
    movie="$work/movie$n.mov"
    # shellcheck disable=SC2086
    "$build/bench/moovex-genmovie" "$movie" --frames "$frames" $shape
    python3 - "$movie" <<'PY'
import sys
# The first 'avc1' inside the moov becomes 'raw ' (the bytes of the sample
# entry's type), so that ffprobe lists the packets without a decoder.
with open(sys.argv[1], "r+b") as f:
    pos, size = 0, f.seek(0, 2)
    while pos < size:
        f.seek(pos)
        head = f.read(16)
        length, kind = int.from_bytes(head[:4], "big"), head[4:8]
        if length == 1:
            length = int.from_bytes(head[8:16], "big")
        if kind == b"moov":
            f.seek(pos)
            at = f.read(length).find(b"avc1")
            if at < 0:
                sys.exit("no avc1 entry in the moov")
            f.seek(pos + at)
            f.write(b"raw ")
            break
        pos += length
PY
    echo "movie $n: ${shape:-default shape}"
    n=$((n + 1))
done

python3 - "$build" "$work" "$rounds" "$ffrounds" "$n" "$baseline" "$shapes" <<'PY'
import os, random, statistics, subprocess, sys, time
build, work, rounds, ffrounds, count, baseline, shapes = sys.argv[1:]
rounds, ffrounds, count = int(rounds), int(ffrounds), int(count)
names = [s or "default shape" for s in shapes.split(":")]
floor = f"{build}/bench/moovex-info-samples-floor"

def outside(argv):
    """Wall ms of one process, stdout to /dev/null, and its peak RSS (MiB)."""
    with open(os.devnull, "wb") as sink:
        start = time.perf_counter()
        p = subprocess.Popen(argv, stdout=sink, stderr=subprocess.PIPE)
        _, status, usage = os.wait4(p.pid, 0)
        wall = (time.perf_counter() - start) * 1000
        err = p.stderr.read().decode()
        p.returncode = os.waitstatus_to_exitcode(status)
    if p.returncode != 0:
        sys.exit(f"{argv}: status {p.returncode}: {err}")
    return wall, usage.ru_maxrss / 1024

def inside(argv):
    """Milliseconds the process timed inside itself (its first number)."""
    out = subprocess.run(argv, capture_output=True, text=True, check=True).stdout
    ms, rows = out.split()[:2]
    return float(ms), int(rows)

for m in range(count):
    movie = os.path.join(work, f"movie{m}.mov")
    jobs = {
        "info": lambda: outside([f"{build}/moovex-info", "--jsonl", "--samples", movie]),
        "table": lambda: inside([floor, "table", movie]),
        "format": lambda: inside([floor, "format", movie]),
    }
    if baseline:
        jobs["before"] = lambda: outside([f"{baseline}/moovex-info", "--jsonl", "--samples", movie])
    results = {k: [] for k in list(jobs) + ["ffprobe"]}
    rows = 0
    for r in range(rounds):
        order = list(jobs)
        if r < ffrounds:
            order.append("ffprobe")
        random.shuffle(order)
        for k in order:
            if k == "ffprobe":
                results[k].append(outside(["ffprobe", "-v", "error", "-show_packets", "-of", "json", movie]))
            else:
                got = jobs[k]()
                results[k].append(got)
                if k == "table":
                    rows = got[1]
    med = {k: statistics.median(x[0] for x in v) for k, v in results.items() if v}
    span = {k: (min(x[0] for x in v), max(x[0] for x in v)) for k, v in results.items() if v}
    fl = med["table"] + med["format"]
    print(f"\n{names[m]}: {rows} rows")
    def line(label, k, extra=""):
        lo, hi = span[k]
        print(f"  {label:44s} {med[k]:9.1f} ms ({lo:.1f}-{hi:.1f}, n={len(results[k])}){extra}")
    line("moovex-info --jsonl --samples > /dev/null", "info",
         f"  peak RSS {statistics.median(x[1] for x in results['info']):.0f} MiB")
    if baseline:
        line("before (BASELINE's moovex-info)", "before",
             f"  peak RSS {statistics.median(x[1] for x in results['before']):.0f} MiB")
    line("floor: Parse + GetSampleTable, every track", "table")
    line("floor: the rows by RapidJSON's Writer alone", "format")
    print(f"  {'floor: table + rows':44s} {fl:9.1f} ms")
    if results["ffprobe"]:
        line("ffprobe -v error -show_packets -of json", "ffprobe",
             f"  peak RSS {statistics.median(x[1] for x in results['ffprobe']):.0f} MiB")
    print(f"  moovex-info / floor {med['info'] / fl:.2f}x (target at most 2x)"
          + (f"; ffprobe / moovex-info {med['ffprobe'] / med['info']:.1f}x (target at least 50x)"
             if results["ffprobe"] else "")
          + (f"; before / now {med['before'] / med['info']:.2f}x" if baseline else ""))
PY
echo "load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
