#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# moovex-info --json --frames on a movie of many frames, against the
# library's own calls for the same answers.
#
#   scripts/info-frames-bench.sh BUILD_DIR [FRAMES [ROUNDS]]
#
# Writes a sparse generated movie of FRAMES frames (default 4,000,000) with
# moovex-genmovie, then runs, interleaved, ROUNDS times (default 5) each:
# moovex-bench --quick --repeat 1 --only list (one Parse and one frame list
# in a fresh process, timed inside it), and moovex-info --json --frames and
# --jsonl --frames with stdout to /dev/null and to a file (wall time and
# peak RSS of the process, measured by python3 around it). Prints medians
# and the range. Cold figures need a cold cache: these are warm (the file's
# moov is in the page cache after the first round).
set -euo pipefail

build=$(cd "${1:?usage: info-frames-bench.sh BUILD_DIR [FRAMES [ROUNDS]]}" && pwd)
frames=${2:-4000000}
rounds=${3:-5}
work=$(mktemp -d "${TMPDIR:-/tmp}/moovex-frames.XXXXXX")
trap 'rm -rf "$work"' EXIT

"$build/bench/moovex-genmovie" "$work/movie.mov" --frames "$frames"

python3 - "$build" "$work" "$rounds" <<'PY'
import os, re, resource, statistics, subprocess, sys, time
build, work, rounds = sys.argv[1], sys.argv[2], int(sys.argv[3])
movie = os.path.join(work, "movie.mov")

def run(argv, out):
    """Wall seconds and peak RSS (MiB) of one process."""
    with open(out, "wb") as sink:
        before = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss
        start = time.perf_counter()
        p = subprocess.run(argv, stdout=sink, stderr=subprocess.PIPE)
        wall = time.perf_counter() - start
    if p.returncode != 0:
        sys.exit(f"{argv}: status {p.returncode}: {p.stderr.decode()}")
    # ru_maxrss of the children is the largest so far; each measured run
    # is the only child alive, and runs are ordered smallest first below.
    return wall, resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024

def library():
    p = subprocess.run([f"{build}/bench/moovex-bench", "--quick", "--repeat", "1", "--only", "list", movie],
                       capture_output=True, text=True, check=True)
    ms = lambda name: float(re.search(re.escape(name) + r"\s+([\d.]+) ms", p.stdout).group(1))
    rss = re.search(r"moovex ([\d.]+) MiB \(.*moov ([\d.]+) \+ list ([\d.]+)\)", p.stdout)
    return ms("Parse + frame list (presented)"), [float(x) for x in rss.groups()]

info = f"{build}/moovex-info"
cases = {
    "--json --frames > /dev/null": ([info, "--json", "--frames", movie], "/dev/null"),
    "--jsonl --frames > /dev/null": ([info, "--jsonl", "--frames", movie], "/dev/null"),
    "--json --frames > file": ([info, "--json", "--frames", movie], os.path.join(work, "out.json")),
}
results = {name: [] for name in cases}
lib = []
for _ in range(rounds):
    lib.append(library())
    for name, (argv, out) in cases.items():
        results[name].append(run(argv, out))
        if out != "/dev/null":
            size = os.path.getsize(out)
            os.remove(out)

lib_ms = statistics.median(x[0] for x in lib)
moov, lst = lib[0][1][1], lib[0][1][2]
print(f"{os.path.basename(movie)}: output {size / 2**20:.0f} MiB of JSON; moov {moov:.1f} MiB, frame list {lst:.1f} MiB")
print(f"library (moovex-bench, fresh process, Parse + frame list): median {lib_ms:.0f} ms "
      f"(range {min(x[0] for x in lib):.0f}-{max(x[0] for x in lib):.0f})")
for name, rs in results.items():
    walls = [r[0] * 1000 for r in rs]
    w = statistics.median(walls)
    print(f"moovex-info {name}: median {w:.0f} ms (range {min(walls):.0f}-{max(walls):.0f}), "
          f"{w / lib_ms:.1f} x the library")
PY
# Peak RSS, each in a process of its own (getrusage of children keeps the
# largest, so every figure needs its own measuring process).
for args in "--json --frames" "--jsonl --frames"; do
    python3 - "$build/moovex-info" "$work/movie.mov" $args <<'PY'
import resource, subprocess, sys
subprocess.run([sys.argv[1]] + sys.argv[3:] + [sys.argv[2]], stdout=subprocess.DEVNULL, check=True)
print(f"moovex-info {' '.join(sys.argv[3:])}: peak RSS {resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss / 1024:.0f} MiB")
PY
done
