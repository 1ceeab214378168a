# SPDX-License-Identifier: Apache-2.0
"""Opening through a Python stream: any binary file-like object reaches the
library through the C read callback, one read at a time. Streams that
misbehave (short, long and wrong-typed reads, exceptions at any call) either
give the whole-file answers or fail the open with MOOVEX_ERR_IO; nothing is
ever written past the bytes the library asked for (the suite runs under ASan
in CI, where an overrun is a crash)."""

import io
import os
import random
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

import moovex


def answers(movie):
    """Everything the tests compare: tracks and their sample tables."""
    out = [movie.track_count, movie.moov_size, movie.fragment_info.fragment_count]
    for track in movie.tracks:
        out.append((track.media_type, track.samples.tobytes()))
    return out


@pytest.fixture(scope="session")
def movies(tmp_path_factory, sample):
    """The bundled sample and, with ffmpeg, a moov-first and a fragmented movie."""
    found = {"sample": sample}
    if shutil.which("ffmpeg"):
        out = tmp_path_factory.mktemp("reader")
        source = ["-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=2", "-c:v", "mpeg4", "-g", "10"]
        for name, flags in (("faststart.mp4", ["-movflags", "+faststart"]),
                            ("fragmented.mp4", ["-movflags", "frag_keyframe+empty_moov"])):
            subprocess.run(["ffmpeg", "-y", "-hide_banner", "-loglevel", "error", "-nostdin", *source, *flags,
                            str(out / name)], check=True)
            found[name] = out / name
    return found


class Misbehaving(io.RawIOBase):
    """A stream over bytes whose read `misread(call, count, honest)` may turn
    into anything: it gets the call number, the count asked for and the
    honest answer, and returns what read hands back (or raises)."""

    def __init__(self, data, misread):
        super().__init__()
        self.data, self.misread, self.position, self.calls = data, misread, 0, 0

    def seekable(self):
        return True

    def seek(self, offset, whence=io.SEEK_SET):
        self.position = offset if whence == io.SEEK_SET else len(self.data) + offset
        return self.position

    def read(self, count=-1):
        self.calls += 1
        honest = self.data[self.position:self.position + count]
        chunk = self.misread(self.calls, count, honest)
        if isinstance(chunk, (bytes, bytearray)):
            self.position += min(len(chunk), count)
        return chunk


def test_streams_of_every_kind_parse_like_the_file(movies):
    for path in movies.values():
        expected = answers(moovex.open(path))
        data = path.read_bytes()

        class OnlyReadinto:  # no read: the library's buffer is filled through a view
            def __init__(self):
                self.inner = io.BytesIO(data)

            def seek(self, *a):
                return self.inner.seek(*a)

            def readinto(self, b):
                return self.inner.readinto(b)

        with open(path, "rb") as f:
            for stream in (f, io.BytesIO(data), OnlyReadinto(), io.BufferedReader(io.BytesIO(data))):
                movie = moovex.open(stream)  # open() takes a stream as well as a path
                assert answers(movie) == expected, (path.name, type(stream))
                # Only what the walk needs: never the media data between the atoms.
                assert movie.io.bytes < len(data) or len(data) < 65536


def test_short_reads_are_read_again(movies):
    for path in movies.values():
        expected = answers(moovex.open(path))
        rng = random.Random(path.name)
        stream = Misbehaving(path.read_bytes(), lambda call, count, honest: honest[:rng.randint(1, max(1, count))])
        assert answers(moovex.open_reader(stream)) == expected


@pytest.mark.parametrize("misread, cause", [
    (lambda call, count, honest: honest + b"\0" * 4824, OSError),          # more than asked for
    (lambda call, count, honest: honest.decode("latin-1"), TypeError),     # str
    (lambda call, count, honest: None, TypeError),                         # a non-blocking raw stream's "no data"
    (lambda call, count, honest: list(honest), TypeError),
    (lambda call, count, honest: count, TypeError),
])
def test_a_stream_that_hands_back_the_wrong_thing_fails_the_open(movies, misread, cause):
    for path in movies.values():
        data = path.read_bytes()
        honest_calls = Misbehaving(data, lambda call, count, honest: honest)
        moovex.open_reader(honest_calls)
        # Every read of a good open in turn goes wrong: the headers', the
        # moov's and, in the fragmented movie, the fragments'.
        for bad in range(1, honest_calls.calls + 1):
            stream = Misbehaving(data, lambda call, count, honest: misread(call, count, honest) if call == bad
                                 else honest)
            with pytest.raises(moovex.MoovexError) as e:
                moovex.open_reader(stream)
            assert e.value.name == "MOOVEX_ERR_IO" and isinstance(e.value.__cause__, cause), (path.name, bad)


def test_an_exception_at_any_call_fails_the_open_and_is_kept(movies):
    class Gone(Exception):
        pass

    for path in movies.values():
        data = path.read_bytes()
        honest_calls = Misbehaving(data, lambda call, count, honest: honest)
        moovex.open_reader(honest_calls)
        for bad in range(1, honest_calls.calls + 1):
            def misread(call, count, honest, bad=bad):
                if call == bad:
                    raise Gone(f"call {call}")
                return honest

            with pytest.raises(moovex.MoovexError) as e:
                moovex.open_reader(Misbehaving(data, misread))
            assert e.value.name == "MOOVEX_ERR_IO" and isinstance(e.value.__cause__, Gone)
            assert str(e.value.__cause__) == f"call {bad}"


def test_a_readinto_that_claims_too_much_fails_the_open(sample):
    data = sample.read_bytes()
    for claim in (lambda n: n + 1, lambda n: -1, lambda n: 2.0, lambda n: True):
        class Liar:
            def __init__(self):
                self.inner = io.BytesIO(data)

            def seek(self, *a):
                return self.inner.seek(*a)

            def readinto(self, b):
                return claim(self.inner.readinto(b))

        with pytest.raises(moovex.MoovexError) as e:
            moovex.open(Liar())
        assert e.value.name == "MOOVEX_ERR_IO"


def test_random_misbehaviour_never_overruns(movies):
    """A property run: every read picks one of the behaviours at random."""
    for path in movies.values():
        data = path.read_bytes()
        expected = answers(moovex.open(path))
        # CI's sanitizer run asks for more rounds (MOOVEX_READER_ROUNDS).
        for seed in range(int(os.environ.get("MOOVEX_READER_ROUNDS", "40"))):
            rng = random.Random(seed)
            behaved = [True]

            def misread(call, count, honest):
                pick = rng.random()
                if pick < 0.70:
                    return honest[:rng.randint(1, max(1, count))] if pick < 0.35 else honest
                behaved[0] = False
                if pick < 0.80:
                    return honest + bytes(rng.randint(1, 1 << 16))
                if pick < 0.90:
                    return str(honest)
                raise OSError("unlucky")

            try:
                got = answers(moovex.open_reader(Misbehaving(data, misread)))
            except moovex.MoovexError as e:
                assert e.name == "MOOVEX_ERR_IO" and not behaved[0]
            else:
                assert behaved[0] and got == expected


def test_fsspec_files_are_streams(movies):
    fsspec = pytest.importorskip("fsspec")
    for path in movies.values():
        expected = answers(moovex.open(path))
        with fsspec.open(f"file://{path}", "rb") as f:
            assert answers(moovex.open(f)) == expected
        fs = fsspec.filesystem("memory")
        fs.pipe(f"/moovex/{path.name}", path.read_bytes())
        with fs.open(f"/moovex/{path.name}", "rb", cache_type="none") as f:
            assert answers(moovex.open(f)) == expected


def test_fsspec_over_http_fetches_only_the_atoms(movies, tmp_path):
    """An fsspec HTTP file of a movie on nginx: the answers of the local
    file, and nginx sends the moov and the top-level headers, no more."""
    fsspec = pytest.importorskip("fsspec")
    pytest.importorskip("aiohttp")  # fsspec's HTTP filesystem
    sys.path.insert(0, str(Path(__file__).resolve().parents[2] / "tests" / "http"))
    from nginx import NGINX, Nginx
    if NGINX is None:
        pytest.skip("nginx is not installed")
    root = tmp_path / "www"
    root.mkdir()
    padded = []
    for path in movies.values():
        # A hole of 8 MiB in a free atom after the first atom (ftyp): the
        # bytes a reader must not fetch.
        data = path.read_bytes()
        first = int.from_bytes(data[:4], "big")
        out = root / path.name
        with open(out, "wb") as f:
            f.write(data[:first] + (8 << 20).to_bytes(4, "big") + b"free")
            f.seek((8 << 20) - 8, io.SEEK_CUR)
            f.write(data[first:])
        padded.append(out)
    with Nginx(root, workdir=tmp_path / "nginx") as server:
        for path in padded:
            expected = answers(moovex.open(path))
            server.log()
            with fsspec.open(server.url(path.name), "rb", cache_type="none") as f:
                movie = moovex.open(f)
            assert answers(movie) == expected
            def sent_of(log):
                return sum(bytes_sent for uri, _, status, bytes_sent in log if uri == f"/{path.name}")

            sent = sent_of(server.log_when(lambda log: sent_of(log) >= movie.io.bytes))
            # What moovex asked for, and what fsspec's own size request adds.
            assert movie.io.bytes <= sent <= movie.io.bytes + 65536 * 2
            assert sent < path.stat().st_size / 8
