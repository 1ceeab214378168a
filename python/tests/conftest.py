# SPDX-License-Identifier: Apache-2.0
"""Fixtures: the bundled sample, and real movies made with ffmpeg (tests that
need ffmpeg/ffprobe are skipped without them). The package is imported from
this source tree; libmoovex from $MOOVEX_LIBRARY (CTest sets it to the build's
library) or the build tree beside the sources."""

import json
import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "python"))

SAMPLE = ROOT / "samples" / "sample.mov"

HAVE_FFMPEG = shutil.which("ffmpeg") is not None and shutil.which("ffprobe") is not None
needs_ffmpeg = pytest.mark.skipif(not HAVE_FFMPEG, reason="ffmpeg/ffprobe not installed")


@pytest.fixture(scope="session")
def sample() -> Path:
    return SAMPLE


# Real movies: name -> ffmpeg arguments (inputs and codecs; the output is added).
RECIPES = {
    "h264-bframes-aac.mov": [
        "-f", "lavfi", "-i", "testsrc=size=320x240:rate=25:duration=4",
        "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=4",
        "-c:v", "libx264", "-preset", "ultrafast", "-bf", "2", "-g", "12", "-pix_fmt", "yuv420p",
        "-c:a", "aac", "-b:a", "64k"],
    "mjpeg-pcm24.mov": [
        "-f", "lavfi", "-i", "testsrc=size=160x120:rate=30:duration=2",
        "-f", "lavfi", "-i", "sine=frequency=1000:sample_rate=44100:duration=2",
        "-c:v", "mjpeg", "-c:a", "pcm_s24le", "-ac", "2"],
    "mpeg4-pcm16be.mov": [
        "-f", "lavfi", "-i", "testsrc=size=176x144:rate=24:duration=3",
        "-f", "lavfi", "-i", "sine=frequency=300:sample_rate=22050:duration=3",
        "-c:v", "mpeg4", "-g", "10", "-c:a", "pcm_s16be", "-ac", "1"],
    "pal8-s16le-51.mov": [
        "-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=0.2",
        "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=0.2",
        "-vf", "format=pal8,setsar=4/3", "-c:v", "rawvideo", "-field_order", "tt",
        "-af", "aformat=channel_layouts=5.1", "-c:a", "pcm_s16le"],
}


@pytest.fixture(scope="session")
def real_movies(tmp_path_factory):
    """Makes the movies of RECIPES once per session; a dict of name -> Path."""
    if not HAVE_FFMPEG:
        pytest.skip("ffmpeg/ffprobe not installed")
    out = tmp_path_factory.mktemp("real")
    movies = {}
    for name, args in RECIPES.items():
        path = out / name
        subprocess.run(["ffmpeg", "-y", "-hide_banner", "-loglevel", "error", "-nostdin", *args, str(path)],
                       check=True)
        movies[name] = path
    return movies


def ffprobe_packets(path: Path, stream: str):
    """ffprobe's packets of one stream ('v:0', 'a:0'), in the order it reads them."""
    result = subprocess.run(["ffprobe", "-v", "error", "-select_streams", stream, "-show_entries",
                             "packet=pts,dts,duration,pos,size,flags", "-of", "json", str(path)],
                            check=True, capture_output=True, text=True)
    return json.loads(result.stdout)["packets"]


def ffprobe_stream(path: Path, stream: str):
    result = subprocess.run(["ffprobe", "-v", "error", "-select_streams", stream, "-show_streams", "-of", "json",
                             str(path)], check=True, capture_output=True, text=True)
    return json.loads(result.stdout)["streams"][0]
