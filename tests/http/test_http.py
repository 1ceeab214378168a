# SPDX-License-Identifier: Apache-2.0
"""moovex-info over HTTP against a real server: Debian's nginx, started on a
loopback port with a configuration of its own, serving movies of ffmpeg and
sparse movies of a gigabyte and more from moovex-genmovie (moov first, moov
last, fragmented). The answers are those of the local file; the bytes
fetched are the moov, the moofs and at most 64 KiB more per request, as the
tool reports them and as nginx's access log counts them. Servers that
misbehave (no Range, a cut body, 404, a redirect, silence) give a clear
error or the right answer, within the timeout."""

import json
import os
import socket
import struct
import subprocess
import threading
import time
from pathlib import Path

import pytest

from nginx import Nginx

INFO = os.environ.get("MOOVEX_INFO")
GENMOVIE = os.environ.get("MOOVEX_GENMOVIE")
KIB64 = 65536


def top_level_atoms(path):
    """(type, offset, size) of every top-level atom: the test's own walk."""
    atoms, size = [], os.path.getsize(path)
    with open(path, "rb") as f:
        pos = 0
        while pos + 8 <= size:
            f.seek(pos)
            head = f.read(16)
            length, kind = struct.unpack(">I4s", head[:8])
            if length == 1:
                length = struct.unpack(">Q", head[8:16])[0]
            elif length == 0:
                length = size - pos
            atoms.append((kind.decode("latin-1"), pos, length))
            pos += length
    return atoms


def info(*args, timeout=120):
    run = subprocess.run([INFO, *args], capture_output=True, timeout=timeout)
    return run.returncode, run.stdout.decode(), run.stderr.decode()


def info_json(target, *options):
    code, out, err = info("--json", "--samples", *options, target)
    return code, json.loads(out), err


@pytest.fixture(scope="module")
def movies(tmp_path_factory):
    root = tmp_path_factory.mktemp("www")
    movies = root / "movies"
    movies.mkdir()
    ffmpeg = ["ffmpeg", "-y", "-hide_banner", "-loglevel", "error", "-nostdin", "-f", "lavfi", "-i",
              "testsrc=size=96x64:rate=25:duration=4", "-f", "lavfi", "-i", "sine=duration=4", "-c:v", "mpeg4",
              "-g", "12", "-c:a", "pcm_s16le"]
    made = {}
    if subprocess.run(["which", "ffmpeg"], capture_output=True).returncode == 0:
        for name, flags in (("moov-last.mov", []), ("moov-first.mp4", ["-c:a", "aac", "-movflags", "+faststart"]),
                            ("fragmented.mp4", ["-c:a", "aac", "-movflags", "frag_keyframe+empty_moov"])):
            subprocess.run([*ffmpeg, *flags, str(movies / name)], check=True)
            made[name] = movies / name
    if GENMOVIE:
        # Sparse: their media data is a hole, a few hundred kilobytes on disk.
        for name, flags in (("big-moov-last.mov", ["--frames", "110000", "--audio"]),
                            ("big-moov-first.mov", ["--frames", "110000", "--moov-first"]),
                            ("big-fragmented.mov", ["--frames", "110000", "--fragment", "250"]),
                            ("moov-400k.mov", ["--frames", "30000"])):
            subprocess.run([GENMOVIE, str(movies / name), *flags], check=True, capture_output=True)
            made[name] = movies / name
    (movies / "tiny.bin").write_bytes(b"\0\0\0\x10ftypqt  \0\0\0\0")
    return root, made


@pytest.fixture(scope="module")
def server(movies, tmp_path_factory):
    root, _ = movies
    locations = """
        location /norange/ { alias %s/movies/; max_ranges 0; }
        location /moved/ { rewrite ^/moved/(.*)$ /movies/$1 redirect; }
        location /loop/ { rewrite ^/loop/(.*)$ /loop/$1 redirect; }
    """ % root
    with Nginx(root, locations, tmp_path_factory.mktemp("nginx")) as s:
        yield s


def same_answers(local, remote):
    assert remote["result"] == local["result"] == "kSuccess"
    assert remote["movie"] == local["movie"]
    assert remote["warnings"] == local["warnings"]


def test_urls_give_the_answers_of_the_file_and_fetch_only_the_atoms(movies, server):
    _, made = movies
    assert made, "no movie writer (ffmpeg or moovex-genmovie) is installed"
    for name, path in made.items():
        atoms = top_level_atoms(path)
        moov = sum(size for kind, _, size in atoms if kind == "moov")
        moofs = sum(size for kind, _, size in atoms if kind == "moof")
        code, local, _ = info_json(str(path))
        server.log()
        rcode, remote, err = info_json(server.url(f"movies/{name}"))
        assert (code, rcode) == (0, 0), err
        same_answers(local, remote)
        io = remote["io"]
        # What the tool says it fetched is what nginx sent, request by request.
        log = server.log_when(lambda log: len(log) >= io["requests"])
        assert io["requests"] == len(log) and io["bytes"] == sum(sent for *_, sent in log), (name, log[:5])
        assert all(status == 206 for _, _, status, _ in log)
        assert io["bytes"] <= moov + moofs + KIB64 * io["requests"], (name, io, moov, moofs)
        if not moofs:
            # The first block, maybe a block of headers, the moov: no more.
            assert io["requests"] <= 3, (name, io)
        size = path.stat().st_size
        if size > 1 << 30:
            assert io["bytes"] < size / 100


def test_the_io_option_prints_every_request(movies, server):
    _, made = movies
    name = next(iter(made))
    code, out, err = info("--io", server.url(f"movies/{name}"))
    assert code == 0
    requests = [line for line in err.splitlines() if ": GET bytes=" in line]
    assert requests and all("HTTP 206" in line for line in requests)
    assert f"read over HTTP: {len(requests)} requests" in out


def test_a_server_that_ignores_range(movies, server):
    root, made = movies
    # A small file is the whole answer of the first request: read correctly.
    code, out, err = info("--json", server.url("norange/tiny.bin"))
    assert code == 1 and json.loads(out)["result"] == "kInvalidMovieError" and "ignores" not in err
    # A large one is refused at once, not downloaded.
    big = max(made, key=lambda n: made[n].stat().st_size)
    start = time.monotonic()
    code, out, err = info("--json", "--timeout", "5", server.url(f"norange/{big}"))
    assert code == 1 and "ignores range requests" in err
    assert time.monotonic() - start < 5
    report = json.loads(out)
    assert report["result"] == "kFileOpenError" and report["io"]["bytes"] <= KIB64
    assert "ignores range requests" in report["io"]["error"]


def test_not_found_redirects_and_redirect_loops(movies, server):
    _, made = movies
    name = next(iter(made))
    code, out, err = info("--json", server.url("movies/absent.mov"))
    assert code == 1 and "HTTP 404" in err and json.loads(out)["result"] == "kFileOpenError"
    code, local, _ = info_json(str(made[name]))
    code, remote, err = info_json(server.url(f"moved/{name}"))
    assert code == 0, err
    same_answers(local, remote)
    code, out, err = info("--json", "--timeout", "5", server.url(f"loop/{name}"))
    assert code == 1 and "redirect" in err.lower()


class CuttingUpstream:
    """An HTTP/1.1 server behind nginx (which proxies to it unbuffered) that
    answers range requests from a file, but closes the connection half-way
    through every body larger than `cut_above` bytes."""

    def __init__(self, path, cut_above):
        self.data = Path(path).read_bytes()
        self.cut_above = cut_above
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            threading.Thread(target=self.answer, args=(conn,), daemon=True).start()

    def answer(self, conn):
        with conn:
            request = b""
            while b"\r\n\r\n" not in request:
                chunk = conn.recv(4096)
                if not chunk:
                    return
                request += chunk
            first, last = 0, len(self.data) - 1
            for line in request.decode("latin-1").split("\r\n"):
                if line.lower().startswith("range: bytes="):
                    a, b = line.split("=", 1)[1].split("-")
                    first, last = int(a), min(int(b), len(self.data) - 1)
            body = self.data[first:last + 1]
            conn.sendall((f"HTTP/1.1 206 Partial Content\r\nContent-Length: {len(body)}\r\n"
                          f"Content-Range: bytes {first}-{last}/{len(self.data)}\r\nConnection: close\r\n\r\n")
                         .encode())
            conn.sendall(body[:len(body) // 2] if len(body) > self.cut_above else body)

    def close(self):
        self.sock.close()


def test_a_body_cut_short_is_an_error(movies, tmp_path):
    _, made = movies
    # A movie whose moov is read by a request of its own, larger than 64 KiB.
    name = next((n for n in made if n == "moov-400k.mov"), None)
    if name is None:
        pytest.skip("needs moovex-genmovie")
    path = made[name]
    upstream = CuttingUpstream(path, cut_above=KIB64)
    try:
        with Nginx(tmp_path, f"location / {{ proxy_pass http://127.0.0.1:{upstream.port}; "
                             "proxy_buffering off; proxy_http_version 1.1; }", tmp_path / "nginx") as s:
            start = time.monotonic()
            code, out, err = info("--json", "--timeout", "5", s.url(name))
            assert time.monotonic() - start < 5
    finally:
        upstream.close()
    report = json.loads(out)
    assert code == 1 and report["result"] == "kFileOpenError", err
    assert report["io"]["requests"] >= 2 and "error" in report["io"], report["io"]
    assert name in err and "bytes" in report["io"]["error"]


def test_a_silent_server_times_out():
    # Connections are taken (the kernel's backlog) and nothing ever answers.
    with socket.socket() as silent:
        silent.bind(("127.0.0.1", 0))
        silent.listen(4)
        url = f"http://127.0.0.1:{silent.getsockname()[1]}/movie.mov"
        start = time.monotonic()
        code, out, err = info("--json", "--timeout", "1", url, timeout=30)
        elapsed = time.monotonic() - start
    assert code == 1 and json.loads(out)["result"] == "kFileOpenError"
    assert 0.9 < elapsed < 8, elapsed
    assert "timed out" in err.lower() or "timeout" in err.lower(), err


def test_urls_in_a_batch_keep_their_order(movies, server):
    _, made = movies
    names = list(made)[:3]
    urls = [server.url(f"movies/{n}") for n in names] + [server.url("movies/absent.mov")]
    code, out, err = info("--jsonl", "--jobs", "2", *urls)
    lines = [json.loads(line) for line in out.splitlines()]
    assert code == 1 and [line["file"] for line in lines] == urls
    assert [line["result"] for line in lines] == ["kSuccess"] * len(names) + ["kFileOpenError"]
