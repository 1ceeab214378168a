# SPDX-License-Identifier: Apache-2.0
"""The structure queries from Python on movies ffmpeg writes: references and
text kinds, chapters (titles read from the file) against ffprobe
-show_chapters, the roll sample group, and the protection of a CENC movie
decrypted with the known key through the IVs and subsample maps, compared
with ffmpeg's own decryption (when the cryptography package is there)."""

import json
import subprocess
from pathlib import Path

import numpy as np
import pytest

from conftest import needs_ffmpeg

import moovex

KEY = "00112233445566778899aabbccddeeff"
KID = "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf"


def ffmpeg(*args: str) -> None:
    subprocess.run(["ffmpeg", "-y", "-hide_banner", "-loglevel", "error", "-nostdin", *args], check=True)


@pytest.fixture(scope="module")
def chapters_movie(tmp_path_factory) -> Path:
    d = tmp_path_factory.mktemp("structure")
    (d / "subs.srt").write_text("1\n00:00:00,000 --> 00:00:00,500\nHello\n")
    (d / "meta.txt").write_text(";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=300\ntitle=One\n"
                                "[CHAPTER]\nTIMEBASE=1/1000\nSTART=300\nEND=1000\ntitle=Zwei \u00e9\n")
    out = d / "chapters.mov"
    ffmpeg("-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1", "-i", str(d / "subs.srt"),
           "-i", str(d / "meta.txt"), "-map", "0", "-map", "1", "-map_chapters", "2", "-c:v", "libx264",
           "-c:s", "mov_text", "-timecode", "01:00:00:00", str(out))
    return out


@needs_ffmpeg
def test_references_kinds_and_chapters(chapters_movie: Path) -> None:
    with moovex.open(chapters_movie) as movie:
        video, subtitles, chapter_track, timecode = movie.tracks
        assert video.text_kind is None and subtitles.text_kind == "subtitle"
        assert chapter_track.text_kind == "chapter"
        assert subtitles.media_type == "text"  # the media type keeps its value
        assert video.references == (moovex._structure.TrackReference("tmcd", (timecode.identity.track_id,)),)
        assert subtitles.references[0].type == "chap"
        assert subtitles.timed_text(0).font_name == "Arial"
        assert video.timed_text(0) is None

        chapters = movie.chapters
        assert chapters.source == "track"
        probe = json.loads(subprocess.run(["ffprobe", "-v", "error", "-of", "json", "-show_chapters",
                                           str(chapters_movie)], check=True, capture_output=True).stdout)
        assert [c.title for c in chapters.chapters] == [c["tags"]["title"] for c in probe["chapters"]]
        for ours, theirs in zip(chapters.chapters, probe["chapters"]):
            assert ours.start_seconds == pytest.approx(float(theirs["start_time"]), abs=1e-3)
            assert (ours.start + ours.duration) / chapters.time_scale == pytest.approx(float(theirs["end_time"]),
                                                                                        abs=1e-3)
    # From bytes there is no file to read a title from: the times stay.
    with moovex.open_bytes(chapters_movie.read_bytes()) as movie:
        assert [c.title for c in movie.chapters.chapters] == ["", ""]


@pytest.fixture(scope="module")
def cenc_movies(tmp_path_factory):
    d = tmp_path_factory.mktemp("cenc")
    enc, dec = d / "enc.mp4", d / "dec.mp4"
    ffmpeg("-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1", "-f", "lavfi", "-i", "sine=duration=1",
           "-c:v", "libx264", "-c:a", "aac", "-encryption_scheme", "cenc-aes-ctr", "-encryption_key", KEY,
           "-encryption_kid", KID, str(enc))
    ffmpeg("-decryption_key", KEY, "-i", str(enc), "-map", "0", "-c", "copy", str(dec))
    return enc, dec


@needs_ffmpeg
def test_protection_and_roll_groups(cenc_movies) -> None:
    enc, dec = cenc_movies
    with moovex.open(enc) as movie, moovex.open(dec) as clear:
        audio = movie.tracks[1]
        roll = audio.sample_groups[0]
        assert roll.grouping_type == "roll" and roll.entries[0].roll_distance == -1
        assert int(roll.runs["sample_count"].sum()) == len(audio.samples)
        assert audio.sample_group_description_index("roll", 3) == 1
        assert movie.tracks[0].sample_groups == ()
        assert len(movie.tracks[0].subsamples) == 0
        for track, plain in zip(movie.tracks, clear.tracks):
            scheme = track.protection_scheme(0)
            assert scheme.scheme_type == "cenc" and scheme.kid == bytes.fromhex(KID)
            assert plain.protection_scheme(0) is None
            samples, subsamples = track.sample_encryption()
            assert len(samples) == len(track.samples)
            assert (samples["iv_size"] == 8).all()
            assert int(samples["subsample_count"].sum()) == len(subsamples)
            try:
                from cryptography.hazmat.primitives.ciphers import Cipher, algorithms, modes
            except ImportError:
                continue
            data, clear_data = enc.read_bytes(), dec.read_bytes()
            for k, s in enumerate(track.samples):
                e = samples[k]
                raw = bytearray(data[int(s["offset"]):int(s["offset"]) + int(s["size"])])
                decryptor = Cipher(algorithms.AES(bytes.fromhex(KEY)), modes.CTR(bytes(e["iv"][:8]) + bytes(8))
                                   ).decryptor()
                first, count = int(e["first_subsample"]), int(e["subsample_count"])
                ranges = [(0, len(raw))] if count == 0 else []
                pos = 0
                for sub in subsamples[first:first + count]:
                    pos += int(sub["clear_bytes"])
                    ranges.append((pos, int(sub["protected_bytes"])))
                    pos += int(sub["protected_bytes"])
                for start, length in ranges:
                    raw[start:start + length] = decryptor.update(bytes(raw[start:start + length]))
                p = plain.samples[k]
                assert bytes(raw) == clear_data[int(p["offset"]):int(p["offset"]) + int(p["size"])]
        assert movie.protection_systems == ()
    with moovex.open(dec) as clear:
        with pytest.raises(moovex.NotFoundError):
            clear.tracks[0].sample_encryption()


@needs_ffmpeg
def test_stereo_mode_of_an_ffmpeg_movie(tmp_path) -> None:
    mkv, mp4 = tmp_path / "lr.mkv", tmp_path / "lr.mp4"
    ffmpeg("-f", "lavfi", "-i", "testsrc=size=64x48:rate=10:duration=1", "-c:v", "libx264",
           "-metadata:s:v", "stereo_mode=left_right", str(mkv))
    ffmpeg("-i", str(mkv), "-c", "copy", "-strict", "unofficial", str(mp4))
    with moovex.open(mp4) as movie:
        video = movie.tracks[0]
        spatial = video.spatial_video(0)
        assert spatial.stereo_mode == 2 and spatial.projection is None and spatial.eyes is None
        assert video.dolby_vision(0) is None
