# SPDX-License-Identifier: Apache-2.0
"""Debian's nginx, started for a test on a free loopback port with a
configuration of its own in a temporary directory, and stopped after it.

    with Nginx(root, extra_locations) as server:
        server.url("movies/a.mov")

The access log records every request with its Range header, status and
body bytes sent, so a test can check what a client fetched from the
server's side."""

import os
import shutil
import socket
import subprocess
import time
from pathlib import Path

NGINX = shutil.which("nginx") or ("/usr/sbin/nginx" if os.path.exists("/usr/sbin/nginx") else None)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Nginx:
    def __init__(self, root: Path, locations: str = "", workdir: Path = None):
        self.root = Path(root)
        self.work = Path(workdir or (self.root.parent / "nginx"))
        self.locations = locations
        self.port = free_port()
        self.process = None

    def url(self, path: str) -> str:
        return f"http://127.0.0.1:{self.port}/{path}"

    def __enter__(self):
        w = self.work
        w.mkdir(parents=True, exist_ok=True)
        conf = w / "nginx.conf"
        # One process in the foreground, running as the user who started it
        # (no master, so no switch to another user who could not read the
        # test's files), with every path of its own inside the work directory.
        conf.write_text(f"""
daemon off;
master_process off;
worker_processes 1;
pid {w}/nginx.pid;
error_log {w}/error.log info;
events {{ worker_connections 64; }}
http {{
    log_format ranges '$request_uri|$http_range|$status|$body_bytes_sent';
    access_log {w}/access.log ranges;
    client_body_temp_path {w}/body;
    proxy_temp_path {w}/proxy;
    fastcgi_temp_path {w}/fastcgi;
    uwsgi_temp_path {w}/uwsgi;
    scgi_temp_path {w}/scgi;
    types {{ video/mp4 mp4; video/quicktime mov; }}
    default_type application/octet-stream;
    keepalive_requests 100000;
    server {{
        listen 127.0.0.1:{self.port};
        root {self.root};
        {self.locations.replace("PORT", str(self.port))}
    }}
}}
""")
        self.process = subprocess.Popen([NGINX, "-p", str(w), "-c", str(conf), "-e", str(w / "error.log")],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise RuntimeError(f"nginx did not start: {self.process.stderr.read().decode()}"
                                   f"{(w / 'error.log').read_text() if (w / 'error.log').exists() else ''}")
            try:
                with socket.create_connection(("127.0.0.1", self.port), timeout=0.2):
                    return self
            except OSError:
                time.sleep(0.05)
        self.__exit__()
        raise RuntimeError("nginx did not start listening")

    def __exit__(self, *exc):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()

    def log(self):
        """Requests since the last call: (uri, range header, status, body bytes)."""
        path = self.work / "access.log"
        if not path.exists():
            return []
        lines = path.read_text().splitlines()
        start = getattr(self, "_seen", 0)
        self._seen = len(lines)
        out = []
        for line in lines[start:]:
            uri, rng, status, sent = line.rsplit("|", 3)
            out.append((uri, rng, int(status), int(sent)))
        return out

    def log_when(self, done, timeout=5.0):
        """Requests since the last call, read again until done(requests) holds
        or timeout seconds have passed. nginx writes a request's line when it
        finalises the request, which may be after the client has read the
        last byte of the response, so a line can lag the answer it logs."""
        entries = self.log()
        deadline = time.monotonic() + timeout
        while not done(entries) and time.monotonic() < deadline:
            time.sleep(0.02)
            entries += self.log()
        return entries
