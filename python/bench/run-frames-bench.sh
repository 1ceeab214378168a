#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# The frame list of a 1M-frame movie three ways, each one parse in a fresh
# process timed inside it, interleaved round by round: the C++ interface,
# the C interface, and the Python package (moovex.open(f).tracks[0].frames,
# imports not counted); then `ffprobe -show_packets` on the same movie,
# timed from outside (its whole run). Prints medians and the spread.
#
#   python/bench/run-frames-bench.sh BUILD_DIR [ROUNDS] [FFPROBE_ROUNDS]
#
# The movie comes from moovex-genmovie (H.264-shaped frames with B-frames,
# sdtp, interleaved PCM, one edit; the media data a hole in a sparse file).
# ffprobe cannot probe its made-up H.264 configuration, so it is given a copy
# whose video sample entry says 'raw ', which ffprobe lists without parsing
# the frames (less work for ffprobe than real H.264). Every run reads the moov
# from the page cache (the runs before it warmed it): warm-cache figures.
set -eu
build="$(cd "$1" && pwd)"
rounds="${2:-9}"
ffrounds="${3:-3}"
here="$(cd "$(dirname "$0")" && pwd)"
work="${TMPDIR:-/tmp}/moovex-frames-bench"
mkdir -p "$work"
movie="$work/1m.mov"
rawmovie="$work/1m-raw.mov"
[ -f "$movie" ] || "$build/bench/moovex-genmovie" "$movie" --frames 1000000 --bframes --sdtp --audio --edit
if [ ! -f "$rawmovie" ]; then
    cp --sparse=always "$movie" "$rawmovie"
    /usr/bin/python3 - "$rawmovie" <<'PY'
import sys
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
            moov = f.read(length)
            at = moov.find(b"avc1")
            f.seek(pos + at)
            f.write(b"raw ")
            break
        pos += length
PY
fi

export MOOVEX_LIBRARY="$build/libmoovex.so"
export PYTHONPATH="$here/.."
: >"$work/cpp" ; : >"$work/c" ; : >"$work/py" ; : >"$work/ffprobe"
i=0
while [ $i -lt "$rounds" ]; do
    "$build/capi/moovex-frames-oneshot" --cpp "$movie" | cut -d' ' -f1 >>"$work/cpp"
    "$build/capi/moovex-frames-oneshot" --c "$movie" | cut -d' ' -f1 >>"$work/c"
    /usr/bin/python3 "$here/frames_oneshot.py" "$movie" | cut -d' ' -f1 >>"$work/py"
    i=$((i + 1))
done
i=0
while [ $i -lt "$ffrounds" ]; do
    /usr/bin/python3 -c '
import subprocess, sys, time
t = time.perf_counter()
subprocess.run(["ffprobe", "-v", "error", "-show_packets", sys.argv[1]], stdout=subprocess.DEVNULL, check=True)
print("%.3f" % ((time.perf_counter() - t) * 1000))' "$rawmovie" >>"$work/ffprobe"
    "$build/capi/moovex-frames-oneshot" --cpp "$movie" | cut -d' ' -f1 >>"$work/cpp"
    /usr/bin/python3 "$here/frames_oneshot.py" "$movie" | cut -d' ' -f1 >>"$work/py"
    i=$((i + 1))
done
/usr/bin/python3 - "$work" <<'PY'
import statistics, sys
work = sys.argv[1]
def load(name):
    return [float(x) for x in open(f"{work}/{name}") if x.strip()]
rows = {"C++ frame list": load("cpp"), "C interface": load("c"), "Python .frames": load("py"),
        "ffprobe -show_packets": load("ffprobe")}
for name, xs in rows.items():
    print(f"{name:24s} median {statistics.median(xs):10.1f} ms  min {min(xs):10.1f}  max {max(xs):10.1f}  (n={len(xs)})")
cpp, py, ff = (statistics.median(rows[k]) for k in ("C++ frame list", "Python .frames", "ffprobe -show_packets"))
print(f"Python / C++ = {py / cpp:.2f}x;  ffprobe / Python = {ff / py:.0f}x")
PY
