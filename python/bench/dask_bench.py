# SPDX-License-Identifier: Apache-2.0
"""Files per second: moovex.dask.summaries on a LocalCluster of 2 worker
processes against moovex-info -r --jsonl --jobs 2, over the same generated
directory, interleaved, ROUNDS rounds; medians and ranges.

    MOOVEX_LIBRARY=build/libmoovex.so PYTHONPATH=python \\
        python3 python/bench/dask_bench.py build/moovex-info [FILES] [ROUNDS]

The directory holds FILES distinct files (copies, not links, of the bundled
sample and ffmpeg movies when ffmpeg is there), in directories of 100. The
page cache is warm after the first round: the figures are warm figures.
moovex-info is one fresh process per round (its own start included); the
cluster is started once, and its figure is the compute of the DataFrame
alone, with the cluster's start given apart."""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import moovex.dask as mdask
from dask.distributed import Client, LocalCluster

ROOT = Path(__file__).resolve().parents[2]


def make_library(top: Path, count: int):
    originals = [ROOT / "samples" / "sample.mov"]
    if shutil.which("ffmpeg"):
        for name, flags in (("a.mp4", ["-c:v", "libx264", "-preset", "ultrafast"]), ("b.mov", ["-c:v", "mpeg4"])):
            out = top / name
            subprocess.run(["ffmpeg", "-y", "-hide_banner", "-loglevel", "error", "-nostdin", "-f", "lavfi", "-i",
                            "testsrc=size=320x240:rate=25:duration=10", *flags, str(out)], check=True)
            originals.append(out)
    lib = top / "library"
    for i in range(count):
        folder = lib / f"d{i // 100:04}"
        folder.mkdir(parents=True, exist_ok=True)
        src = originals[i % len(originals)]
        shutil.copyfile(src, folder / f"f{i:06}{src.suffix}")
    return lib


def main():
    info = sys.argv[1]
    count = int(sys.argv[2]) if len(sys.argv) > 2 else 5000
    rounds = int(sys.argv[3]) if len(sys.argv) > 3 else 5
    with tempfile.TemporaryDirectory() as tmp:
        lib = make_library(Path(tmp), count)
        os.environ["PYTHONPATH"] = os.pathsep.join(filter(None, [str(ROOT / "python"),
                                                                 os.environ.get("PYTHONPATH")]))
        start = time.perf_counter()
        cluster = LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None)
        client = Client(cluster)
        started = time.perf_counter() - start
        tool, dask_times = [], []
        for _ in range(rounds):
            t = time.perf_counter()
            subprocess.run([info, "-r", "--jsonl", "--jobs", "2", str(lib)], stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
            tool.append(time.perf_counter() - t)
            t = time.perf_counter()
            frame = mdask.summaries(str(lib), files_per_partition=100).compute()
            dask_times.append(time.perf_counter() - t)
            assert len(frame) == count
        client.close()
        cluster.close()

    def line(name, times):
        rates = sorted(count / t for t in times)
        print(f"{name:44} {statistics.median(rates):9.0f} files/s  (range {rates[0]:.0f}-{rates[-1]:.0f})")

    print(f"{count} files, {rounds} rounds interleaved, warm page cache")
    line("moovex-info -r --jsonl --jobs 2", tool)
    line("moovex.dask.summaries, LocalCluster 2 workers", dask_times)
    print(f"cluster start (once): {started:.2f} s")


if __name__ == "__main__":
    main()
