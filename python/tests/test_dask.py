# SPDX-License-Identifier: Apache-2.0
"""moovex.dask on a real cluster: a dask.distributed.LocalCluster of 2
worker processes over a generated directory of a few thousand movie files
(and files that are no movies), against moovex-info -r --jsonl over the same
directory."""

import json
import os
import shutil
import subprocess
from pathlib import Path

import pytest

import moovex

dd = pytest.importorskip("dask.dataframe")
distributed = pytest.importorskip("dask.distributed")
import moovex.dask as mdask  # noqa: E402  (after the skips)

INFO = os.environ.get("MOOVEX_INFO")
ROOT = Path(__file__).resolve().parents[2]
RESULTS = {"kSuccess": "MOOVEX_OK", "kInvalidMovieError": "MOOVEX_ERR_INVALID_MOVIE",
           "kFileOpenError": "MOOVEX_ERR_FILE_OPEN", "kMovieAtomTooLargeError": "MOOVEX_ERR_MOVIE_TOO_LARGE"}


@pytest.fixture(scope="module")
def library(tmp_path_factory, sample):
    """2400 files in 24 directories: hard links to a handful of movies (and
    to a cut movie and a file that is no movie), under every extension -r
    takes, and a few files -r skips."""
    base = tmp_path_factory.mktemp("base")
    originals = [sample]
    if shutil.which("ffmpeg"):
        for name, flags in (("mp4v.mp4", ["-c:v", "mpeg4"]), ("frag.mp4", ["-c:v", "mpeg4", "-movflags",
                                                                           "frag_keyframe+empty_moov"])):
            subprocess.run(["ffmpeg", "-y", "-hide_banner", "-loglevel", "error", "-nostdin", "-f", "lavfi", "-i",
                            "testsrc=size=64x48:rate=30:duration=1", *flags, str(base / name)], check=True)
            originals.append(base / name)
    cut = base / "cut.mov"
    cut.write_bytes(sample.read_bytes()[:-200])
    junk = base / "junk.mov"
    junk.write_bytes(b"not a movie at all" * 10)
    originals += [cut, junk]
    top = tmp_path_factory.mktemp("library")
    extensions = [".mov", ".mp4", ".m4v", ".m4a", ".3gp", ".MOV"]
    n = 0
    for d in range(24):
        folder = top / f"d{d:02}"
        folder.mkdir()
        for i in range(100):
            os.link(originals[n % len(originals)], folder / f"f{i:03}{extensions[n % len(extensions)]}")
            n += 1
        (folder / "notes.txt").write_text("skipped")
    return top, originals


@pytest.fixture(scope="module")
def client():
    # The workers are new processes: they import this tree's package and
    # load the library the tests were given.
    os.environ["PYTHONPATH"] = os.pathsep.join(filter(None, [str(ROOT / "python"), os.environ.get("PYTHONPATH")]))
    cluster = distributed.LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None)
    with distributed.Client(cluster) as c:
        yield c
    cluster.close()


def info_lines(*args):
    if not INFO:
        pytest.skip("MOOVEX_INFO (moovex-info) is not given")
    run = subprocess.run([INFO, "--jsonl", *args], capture_output=True, text=True, timeout=240)
    return [json.loads(line) for line in run.stdout.splitlines()]


def test_summaries_on_a_cluster_equal_moovex_info(library, client):
    top, _ = library
    table = mdask.summaries(str(top), files_per_partition=100)
    assert table.npartitions == 24
    got = table.compute()
    expected = info_lines("-r", "--summary", "--jobs", "2", str(top))
    assert len(got) == len(expected) == 2400
    assert list(got["file"]) == [e["file"] for e in expected]
    for row, e in zip(got.itertuples(), expected):
        assert row.result == RESULTS[e["result"]], row.file
        if e["result"] != "kSuccess":
            assert row.tracks == 0 and row.reason
            continue
        m = e["movie"]
        assert row.tracks == len(m["tracks"]) and row.size == os.path.getsize(row.file)
        assert row.duration == pytest.approx(m["duration"] / m["timeScale"])
        video = next((t for t in m["tracks"] if t["mediaType"] == "vide"), None)
        assert row.codec == video["video"]["descriptions"][0]["dataFormat"]
        assert (row.width, row.height) == (video["video"]["descriptions"][0]["width"],
                                           video["video"]["descriptions"][0]["height"])
        # The summary block's frame rate is the one the table gives.
        assert round(row.fps * 1000) == moovex.read_summary(bytes.fromhex(e["movie"]["summary"])).frame_rate_1000


def test_samples_on_a_cluster_equal_moovex_info(library, client):
    top, originals = library
    files = mdask.movie_files(str(top))[:len(originals) * 2]
    table = mdask.samples(files)
    assert table.npartitions == len(files)
    got = table.compute()
    for e in info_lines("--samples", *files):
        mine = got[got["file"] == e["file"]]
        if e["result"] != "kSuccess":
            assert mine.empty
            continue
        for t in e["movie"]["tracks"]:
            rows = mine[mine["track"] == t["index"]]
            assert list(rows["sample"]) == list(range(len(t["samples"])))
            for column, key in (("offset", "offset"), ("size", "size"), ("decode_time", "dts"),
                                ("composition_time", "cts"), ("duration", "duration"), ("is_sync", "key"),
                                ("description_index", "description")):
                assert list(rows[column]) == [s[key] for s in t["samples"]], (e["file"], t["index"], column)


def test_fsspec_urls_are_read_like_paths(library, sample):
    fsspec = pytest.importorskip("fsspec")
    top, originals = library
    memory = fsspec.filesystem("memory")
    for i, path in enumerate(originals):
        memory.pipe(f"/moovex-dask/{i}/{path.name}", path.read_bytes())
    urls = mdask.movie_files("memory://moovex-dask/")
    assert len(urls) == len(originals)
    got = mdask.summaries(urls).compute(scheduler="sync")  # the memory filesystem is this process's own
    local = mdask.summaries([str(p) for p in originals]).compute(scheduler="sync")
    for column in ("result", "tracks", "duration", "codec", "fps", "size"):
        assert list(got[column].fillna(-1)) == list(local[column].fillna(-1)), column
    assert len(mdask.samples(urls[:1]).compute(scheduler="sync")) == len(mdask.samples(
        [str(originals[0])]).compute(scheduler="sync"))


def test_http_urls_on_the_cluster(library, client, tmp_path):
    """The files behind nginx, as fsspec HTTP URLs that the workers read:
    the summaries of the same files read locally."""
    pytest.importorskip("aiohttp")  # fsspec's HTTP filesystem
    import sys
    sys.path.insert(0, str(ROOT / "tests" / "http"))
    from nginx import NGINX, Nginx
    if NGINX is None:
        pytest.skip("nginx is not installed")
    top, originals = library
    www = tmp_path / "www"
    www.mkdir()
    for i, path in enumerate(originals):
        shutil.copy(path, www / f"{i}-{path.name}")
    with Nginx(www, workdir=tmp_path / "nginx") as server:
        urls = [server.url(f"{i}-{p.name}") for i, p in enumerate(originals)]
        got = mdask.summaries(urls, files_per_partition=2).compute()
        local = mdask.summaries([str(www / f"{i}-{p.name}") for i, p in enumerate(originals)]).compute()
        for column in ("result", "tracks", "duration", "codec", "fps", "width", "height"):
            assert list(got[column].fillna(-1)) == list(local[column].fillna(-1)), column
        assert list(got["size"][got.result == "MOOVEX_OK"]) == list(local["size"][local.result == "MOOVEX_OK"])
        # Every request was a range request (or fsspec's size request).
        assert all(status in (200, 206) for _, _, status, _ in server.log())
