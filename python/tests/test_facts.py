# SPDX-License-Identifier: Apache-2.0
"""The facts the library decodes, through Python: metadata with its text in
valid UTF-8 whatever the bytes (Mac Roman, UTF-16 with unpaired
surrogates), the convenience answers, geometry, codec parameters and
statistics of real movies against ffprobe."""

import json
import struct
import subprocess

import pytest

import moovex
from conftest import needs_ffmpeg
from test_moovex import _atom, _full, _switching_sound_movie


def _qt_text(language: int, text: bytes) -> bytes:
    return struct.pack(">HH", len(text), language) + text


def _movie_with_udta(items: bytes) -> bytes:
    base = _switching_sound_movie(2, 1)
    ftyp, moov = base[:16], base[16:]
    return ftyp + _atom(b"moov", moov[8:] + _atom(b"udta", items))


def test_text_is_valid_utf8_whatever_its_bytes():
    ilst = _atom(b"ilst", _atom(b"\xa9ART", _atom(b"data", struct.pack(">II", 2, 0) + b"\xd8\x3d\x00x"))
                 + _atom(b"\xa9alb", _atom(b"data", struct.pack(">II", 1, 0) + b"Caf\x8e")))
    meta = _full(b"meta", _full(b"hdlr", bytes(4) + b"mdir" + bytes(13)) + ilst)
    movie = moovex.open_bytes(_movie_with_udta(
        _atom(b"\xa9nam", _qt_text(0, b"Caf\x8e")) + _atom(b"\xa9cpy", _qt_text(0, b"\xa9 2026")) + meta))
    assert movie.title == "Caf\u00e9"
    items = {item.key: item for item in movie.metadata}
    assert items["\u00a9nam"].encoding == "mac-roman" and items["\u00a9nam"].mac_language == 0
    assert items["\u00a9cpy"].value == "\u00a9 2026"
    assert items["\u00a9ART"].value == "\ufffdx" and items["\u00a9ART"].text_replaced
    assert items["\u00a9alb"].value == "Caf\ufffd" and items["\u00a9alb"].text_replaced
    assert items["\u00a9alb"].path == "moov/udta/meta/ilst/\u00a9alb"
    assert items["\u00a9alb"].data == b"Caf\x8e"  # the bytes as stored stay available
    assert movie.location is None and movie.make is None


def test_phone_keys_and_location():
    keys = _full(b"keys", struct.pack(">I", 2) + _atom(b"mdta", b"com.apple.quicktime.make")
                 + _atom(b"mdta", b"com.apple.quicktime.location.ISO6709"))
    def item(index: int, text: bytes) -> bytes:  # an ilst item typed by its key index
        data = _atom(b"data", struct.pack(">II", 1, 0) + text)
        return struct.pack(">II", 8 + len(data), index) + data
    ilst = _atom(b"ilst", item(1, b"Acme") + item(2, b"+48.8584+002.2945+35/"))
    meta = _atom(b"meta", _full(b"hdlr", bytes(4) + b"mdta" + bytes(13)) + keys + ilst)
    base = _switching_sound_movie(2, 1)
    movie = moovex.open_bytes(base[:16] + _atom(b"moov", base[24:] + meta))
    assert movie.make == "Acme"
    place = movie.location
    assert (place.latitude, place.longitude, place.altitude) == pytest.approx((48.8584, 2.2945, 35))


@needs_ffmpeg
def test_geometry_codec_and_statistics_of_a_real_movie(tmp_path):
    source, path = tmp_path / "source.mp4", tmp_path / "rotated.mp4"
    subprocess.run(["ffmpeg", "-y", "-hide_banner", "-loglevel", "error", "-nostdin", "-f", "lavfi", "-i",
                    "testsrc=size=320x240:rate=25:duration=0.4", "-f", "lavfi", "-i", "sine=duration=0.4", "-ac", "1",
                    "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac", str(source)], check=True)
    subprocess.run(["ffmpeg", "-y", "-hide_banner", "-loglevel", "error", "-nostdin", "-i", str(source), "-c", "copy",
                    "-metadata:s:v:0", "rotate=90", str(path)], check=True)
    probe = json.loads(subprocess.run(["ffprobe", "-v", "error", "-of", "json", "-show_streams", str(path)],
                                      check=True, capture_output=True).stdout)
    video = next(s for s in probe["streams"] if s["codec_type"] == "video")
    audio = next(s for s in probe["streams"] if s["codec_type"] == "audio")
    with moovex.open(path) as movie:
        v = next(t for t in movie.tracks if t.media_type == "vide")
        a = next(t for t in movie.tracks if t.media_type == "soun")
        g = v.geometry
        assert g.rotation == 270 and g.display_size == (240, 320)  # ffprobe: 90 counter-clockwise
        codec = v.codec_parameters()
        assert codec.codec_string.startswith("avc1.") and codec.profile_name == video["profile"]
        assert codec.level == video["level"] and codec.coded_size == (video["width"], video["height"])
        sound = a.codec_parameters()
        assert sound.codec_string == "mp4a.40.2" and sound.channels == audio["channels"] == 1
        stats = v.statistics
        assert stats.sample_count == int(video["nb_frames"]) and stats.average_frame_rate == pytest.approx(25)
        assert stats.complete
