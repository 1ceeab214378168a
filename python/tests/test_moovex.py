# SPDX-License-Identifier: Apache-2.0
"""Tests of the Python package: the bundled sample, real movies made with
ffmpeg against ffprobe, movies from memory and streams, errors, lifetimes."""

import io
import os
import shutil
import subprocess
import struct
import sys
import time
from pathlib import Path

import numpy as np
import pytest

import moovex
from conftest import ROOT, ffprobe_packets, ffprobe_stream, needs_ffmpeg


def track_of(movie, media_type):
    return next(t for t in movie.tracks if t.media_type == media_type)


# ---------------------------------------------------------------- the sample

def test_sample_movie_and_tracks(sample):
    with moovex.open(sample) as movie:
        assert (movie.time_scale, movie.duration, movie.track_count) == (1000, 2000, 3)
        assert movie.bounds == moovex.Rect(0, 0, 160, 120)
        assert [t.media_type for t in movie.tracks] == ["vide", "soun", "tmcd"]
        assert [t.index for t in movie.tracks] == [0, 1, 2]
        assert movie.user_data == [("\xa9nam", movie.find_user_data("\xa9nam"))]
        assert movie.find_user_data("\xa9nam")[4:] == b"moovex sample"
        assert movie.find_user_data("none") is None
        video, sound, timecode = movie.tracks
        assert video.media_time_scale == 12800 and video.enabled and video.sample_description_count == 1
        assert not timecode.enabled


def test_sample_frames_are_a_structured_array(sample):
    frames = moovex.open(sample).tracks[0].frame_index(whole_media=True)
    assert isinstance(frames, np.ndarray) and frames.dtype == moovex.FRAME_DTYPE
    assert frames.dtype.names == ("offset", "duration", "size", "is_key_frame", "output_time", "pts")
    assert len(frames) == 50
    # The first two frames as ffprobe lists them.
    assert frames[0].tolist()[:5] == (40, 512, 2134, True, 0)
    assert frames[1].tolist()[:4] == (2174, 512, 78, False)
    assert np.array_equal(frames["output_time"], np.concatenate(([0], np.cumsum(frames["duration"])[:-1])))


def test_presented_frames_are_the_presented_samples(sample):
    video = moovex.open(sample).tracks[0]
    assert len(video.frames) == video.edit_sample_count
    by_time = video.frame_index(by_output_time=True)
    assert np.all(np.diff(by_time["output_time"].astype(np.int64)) > 0)


def test_sample_descriptions(sample):
    video, sound, timecode = moovex.open(sample).tracks
    vd = video.video_description()
    assert (vd.data_format, vd.width, vd.height, vd.depth) == ("avc1", 160, 120, 24)
    assert vd.compressor_name.startswith("Lavc")
    sd = sound.sound_description()
    assert (sd.data_format, sd.format, sd.sample_rate, sd.channel_count, sd.bits_per_sample, sd.is_pcm) == (
        "sowt", "16le", 16000, 2, 16, True)
    td = timecode.timecode_description()
    assert (td.number_of_frames, td.drop_frame, td.sample_size) == (25, False, 4)
    with open(ROOT / "samples" / "sample.mov", "rb") as f:
        f.seek(td.sample_offset)
        assert timecode.timecode_frame_number(f.read(4)) == 90000  # 01:00:00:00 at 25 fps


def test_sample_audio_runs(sample):
    runs = track_of(moovex.open(sample), "soun").audio_runs
    assert runs.dtype == moovex.AUDIO_RUN_DTYPE
    assert int(runs["sample_count"].sum()) == 32000
    # The runs follow one another: each starts where the last one ended.
    assert np.array_equal(runs["first_sample"][1:], np.cumsum(runs["sample_count"])[:-1])


# ---------------------------------------------------------------- real movies against ffprobe

@needs_ffmpeg
@pytest.mark.parametrize("name", ["h264-bframes-aac.mov", "mjpeg-pcm24.mov", "mpeg4-pcm16be.mov"])
def test_frames_match_ffprobe(real_movies, name):
    path = real_movies[name]
    packets = ffprobe_packets(path, "v:0")
    frames = track_of(moovex.open(path), "vide").frame_index(whole_media=True)
    assert len(frames) == len(packets)
    assert frames["offset"].tolist() == [int(p["pos"]) for p in packets]
    assert frames["size"].tolist() == [int(p["size"]) for p in packets]
    assert frames["is_key_frame"].tolist() == ["K" in p["flags"] for p in packets]


@needs_ffmpeg
@pytest.mark.parametrize("name, fmt, bits, channels, rate", [
    ("mjpeg-pcm24.mov", "42ni", 24, 2, 44100),
    ("mpeg4-pcm16be.mov", "16be", 16, 1, 22050),
])
def test_pcm_runs_match_ffprobe(real_movies, name, fmt, bits, channels, rate):
    path = real_movies[name]
    sound = track_of(moovex.open(path), "soun")
    d = sound.sound_description()
    assert (d.format, d.bits_per_sample, d.channel_count, d.sample_rate, d.is_pcm) == (fmt, bits, channels, rate,
                                                                                       True)
    runs = sound.audio_runs
    stream = ffprobe_stream(path, "a:0")
    assert int(runs["sample_count"].sum()) == int(stream["duration_ts"])
    # Every run starts where one of ffprobe's packets (a chunk) starts.
    starts = {int(p["pos"]) for p in ffprobe_packets(path, "a:0")}
    assert set(runs["offset"].tolist()) <= starts


@needs_ffmpeg
def test_compressed_sound_has_no_runs(real_movies):
    sound = track_of(moovex.open(real_movies["h264-bframes-aac.mov"]), "soun")
    assert sound.sound_description().format == "mp4a"
    with pytest.raises(moovex.MoovexError) as e:
        sound.audio_runs
    assert e.value.name == "MOOVEX_ERR_UNSUPPORTED_AUDIO_FORMAT" and e.value.status == -10


def unsupported_until_track_info(call):
    """The sample table, presentation times, codec configuration and identity
    come from the track extension interface; a library without it says
    MOOVEX_ERR_UNSUPPORTED, and those checks are skipped."""
    try:
        return call()
    except moovex.UnsupportedError as e:
        assert e.name == "MOOVEX_ERR_UNSUPPORTED"
        pytest.skip("this libmoovex does not answer the track extension interface yet")


@needs_ffmpeg
def test_sample_table_matches_ffprobe(real_movies):
    path = real_movies["h264-bframes-aac.mov"]
    video = track_of(moovex.open(path), "vide")
    samples = unsupported_until_track_info(lambda: video.samples)
    assert samples.dtype == moovex.SAMPLE_DTYPE
    packets = ffprobe_packets(path, "v:0")
    assert samples["offset"].tolist() == [int(p["pos"]) for p in packets]
    assert samples["size"].tolist() == [int(p["size"]) for p in packets]
    # ffprobe's dts and pts are shifted by the edit; the differences are not.
    dts = np.array([int(p["dts"]) for p in packets])
    pts = np.array([int(p["pts"]) for p in packets])
    assert np.array_equal(samples["composition_time"] - samples["decode_time"], pts - dts)
    runs = video.sample_runs
    assert int(runs["sample_count"].sum()) == len(samples)
    times = video.presentation_times
    assert times.dtype == np.int64 and len(times) == len(samples)
    avcc = video.find_extension_atom("avcC")
    assert avcc is not None and avcc.data[0] == 1
    assert "avcC" in [a.type for a in video.extension_atoms()]
    assert video.identity.handler_type == "vide"


@needs_ffmpeg
def test_sample_columns_are_the_sample_table(real_movies):
    """The columns hold the structured table's fields, field for field, in
    its dtypes: the sound track's packets and the reordered video alike."""
    movie = moovex.open(real_movies["h264-bframes-aac.mov"])
    for track in movie.tracks:
        samples = track.samples
        columns = track.sample_columns
        assert list(columns) == list(moovex.SAMPLE_DTYPE.names)
        for name in moovex.SAMPLE_DTYPE.names:
            column = columns[name]
            assert column.dtype == moovex.SAMPLE_DTYPE.fields[name][0] and column.flags.c_contiguous
            assert np.array_equal(column, samples[name]), name
            assert not column.flags.writeable
        assert columns["dts"] is columns["decode_time"] and columns["is_sync"] is columns["is_key_frame"]
        assert track.sample_columns is columns
        # Only the fields asked for, in arrays of the caller's own.
        some = track.sample_columns_of(["offset", "cts"])
        assert list(some) == ["offset", "composition_time"] and some["offset"].flags.writeable
        assert np.array_equal(some["cts"], samples["composition_time"])
    with pytest.raises(KeyError):
        movie.tracks[0].sample_columns_of(["pts"])


@needs_ffmpeg
def test_palette_table_and_version0_channel_layout(real_movies):
    """ffmpeg's palette video holds its color table inline, before fiel and
    pasp; its 16-bit 5.1 sound a 'chan' right after a 36-byte version-0
    entry. Both come through the C interface as the library reads them."""
    movie = moovex.open(real_movies["pal8-s16le-51.mov"])
    video, sound = track_of(movie, "vide"), track_of(movie, "soun")
    atoms = unsupported_until_track_info(lambda: video.extension_atoms())
    assert [a.type for a in atoms] == ["ctab", "fiel", "pasp"]
    table = atoms[0]
    entries = struct.unpack(">H", table.data[6:8])[0] + 1
    assert table.description_offset == 86 and len(table.data) == 8 + 8 * entries
    assert atoms[1].description_offset == 86 + len(table.data)
    assert sound.sound_description().channel_map == (0, 1, 4, 5, 2, 3)


def test_movie_extension_queries(sample):
    movie = moovex.open(sample)
    header = unsupported_until_track_info(lambda: movie.header)
    assert header.time_scale == 1000
    assert movie.fragment_info.fragmented is False


@needs_ffmpeg
def test_fragment_limit_is_told_with_how_far_the_walk_got(tmp_path):
    path = tmp_path / "fragmented.mp4"
    subprocess.run(["ffmpeg", "-y", "-hide_banner", "-loglevel", "error", "-nostdin", "-f", "lavfi", "-i",
                    "testsrc=size=64x48:rate=25:duration=2", "-c:v", "mpeg4", "-g", "10", "-movflags",
                    "frag_keyframe+empty_moov", str(path)], check=True)
    whole = moovex.open(path).fragment_info
    assert whole.fragment_count > 1 and not whole.damaged and not whole.limit_reached
    # A moof header after the last fragment that would pass 128 MiB of moofs,
    # its bytes a hole in the file.
    size = path.stat().st_size
    with open(path, "r+b") as f:
        f.seek(size)
        f.write(struct.pack(">I4s", 0x8000001, b"moof"))
        f.truncate(size + 0x8000001)
    info = moovex.open(path).fragment_info
    assert info.limit_reached and info.damaged
    assert (info.fragment_count, info.fragment_bytes) == (whole.fragment_count, whole.fragment_bytes)


# ---------------------------------------------------------------- other sources

def test_memory_and_streams_parse_like_the_file(sample):
    data = sample.read_bytes()
    expected = moovex.open(sample)
    for movie in (moovex.open_bytes(data), moovex.open_bytes(bytearray(data)), moovex.open_bytes(memoryview(data)),
                  moovex.open_reader(io.BytesIO(data)), moovex.open_reader(open(sample, "rb"))):
        assert movie.track_count == expected.track_count and movie.moov_size == expected.moov_size
        for ours, theirs in zip(movie.tracks, expected.tracks):
            assert ours.media_type == theirs.media_type
        assert np.array_equal(movie.tracks[0].frame_index(whole_media=True),
                              expected.tracks[0].frame_index(whole_media=True))
        assert np.array_equal(movie.tracks[1].audio_runs, expected.tracks[1].audio_runs)


def test_a_stream_is_parsed_at_the_size_it_delivers(sample):
    # A size of 2^62 for a stream of a few kilobytes: the open finds where
    # the stream's bytes end (a few one-byte reads) and parses that size.
    data = sample.read_bytes()
    expected = moovex.open_bytes(data)
    movie = moovex.open_reader(io.BytesIO(data), size=1 << 62)
    assert movie.moov_size == expected.moov_size
    assert np.array_equal(movie.tracks[0].frame_index(whole_media=True),
                          expected.tracks[0].frame_index(whole_media=True))
    assert movie.io.requests <= moovex.open_reader(io.BytesIO(data)).io.requests + 64


def test_a_failing_stream_fails_the_open(sample):
    class Broken(io.BytesIO):
        def read(self, *args):
            raise OSError("the disk went away")

    with pytest.raises(moovex.MoovexError) as e:
        moovex.open_reader(Broken(sample.read_bytes()))
    assert e.value.name == "MOOVEX_ERR_IO"
    assert isinstance(e.value.__cause__, OSError)


def test_a_file_name_that_is_not_utf8_opens(sample, tmp_path):
    raw = os.fsencode(tmp_path) + b"/caf\xe9-\xff.mov"
    with open(raw, "wb") as f:
        f.write(sample.read_bytes())
    assert moovex.open(raw).track_count == 3                 # bytes
    assert moovex.open(os.fsdecode(raw)).track_count == 3    # str with surrogate escapes
    assert moovex.open(Path(os.fsdecode(raw))).track_count == 3


# ---------------------------------------------------------------- errors

@pytest.mark.parametrize("make, error, name, status", [
    (lambda tmp: moovex.open(tmp / "missing.mov"), moovex.FileOpenError, "MOOVEX_ERR_FILE_OPEN", -2),
    (lambda tmp: moovex.open(tmp), moovex.FileOpenError, "MOOVEX_ERR_FILE_OPEN", -2),
    (lambda tmp: moovex.open_bytes(b"\0\0\0\x08free"), moovex.InvalidMovieError, "MOOVEX_ERR_INVALID_MOVIE", -3),
    (lambda tmp: moovex.open_bytes(b""), moovex.InvalidMovieError, "MOOVEX_ERR_INVALID_MOVIE", -3),
    (lambda tmp: moovex.open(moovex_sample()).tracks[1].video_description(), moovex.WrongMediaTypeError,
     "MOOVEX_ERR_WRONG_MEDIA_TYPE", -7),
    (lambda tmp: moovex.open(moovex_sample()).tracks[0].audio_runs, moovex.WrongMediaTypeError,
     "MOOVEX_ERR_WRONG_MEDIA_TYPE", -7),
    (lambda tmp: moovex.open(moovex_sample()).tracks[0].video_description(1), moovex.MoovexError,
     "MOOVEX_ERR_ARGUMENT", -1),
    (lambda tmp: moovex.open(moovex_sample()).tracks[2].timecode_frame_number(b"abc"), moovex.MoovexError,
     "MOOVEX_ERR_ARGUMENT", -1),
    (lambda tmp: moovex.read_summary(b"\x04\0\0\0"), moovex.MoovexError, "MOOVEX_ERR_ARGUMENT", -1),
])
def test_errors_carry_status_name_and_code(tmp_path, make, error, name, status):
    with pytest.raises(error) as e:
        make(tmp_path)
    assert isinstance(e.value, moovex.MoovexError)
    assert (e.value.name, e.value.status) == (name, status)
    assert name in str(e.value)


def moovex_sample():
    return ROOT / "samples" / "sample.mov"


def test_contract_report_becomes_an_exception(sample):
    """A sample description count of 0x80000001 reads as negative to the
    library's description lookup, which refuses the index: a status, then an
    exception, never a crash or a C++ exception escaping."""
    data = bytearray(sample.read_bytes())
    at = data.find(b"stsd") + 8
    data[at:at + 4] = b"\x80\0\0\x01"
    video = moovex.open_bytes(data).tracks[0]
    with pytest.raises(moovex.MoovexError) as e:
        video.video_description(0)
    assert e.value.name == "MOOVEX_ERR_CONTRACT"
    assert "inSampleDescriptionIndex" in e.value.detail


# ---------------------------------------------------------------- lifetimes

def test_arrays_and_tracks_outlive_the_movie(sample):
    movie = moovex.open(sample)
    video = movie.tracks[0]
    frames = video.frames
    head = frames[:3]
    del movie, frames
    import gc
    gc.collect()
    assert len(head) == 3 and head["size"].tolist() == video.frames["size"][:3].tolist()
    assert len(video.frame_index(whole_media=True)) == 50


def test_context_manager_closes(sample):
    with moovex.open(sample) as movie:
        track = movie.tracks[0]
        frames = track.frames
    with pytest.raises(ValueError):
        movie.tracks
    with pytest.raises(ValueError):
        track.frames
    assert len(frames) == track.edit_sample_count  # the array stays valid


def test_summary_block_round_trip():
    block = moovex.write_summary(True, False, True, False, 1080, 29970)
    assert block == bytes.fromhex("04000000000001003804000012750000")
    assert moovex.read_summary(block) == moovex.Summary(4, True, False, True, False, 1080, 29970)
    old = bytes([3]) + block[1:12]
    assert moovex.read_summary(old).frame_rate_1000 is None and moovex.read_summary(old).display_height == 1080


def test_check_command_from_the_readme(sample):
    """The README's check, run in a fresh interpreter from the top of the tree."""
    env = dict(os.environ, PYTHONPATH=str(ROOT / "python"))
    out = subprocess.run([sys.executable, "-c",
                          "import moovex; m = moovex.open('samples/sample.mov'); print(m.tracks[0].frames[:3])"],
                         cwd=ROOT, env=env, check=True, capture_output=True, text=True).stdout
    assert out.startswith("[(") and out.count("(") == 3


def test_package_version_is_the_librarys():
    """The package is released with the library: its version (here and in
    pyproject.toml) is the library's."""
    pyproject = (ROOT / "python" / "pyproject.toml").read_text()
    assert f'version = "{moovex.__version__}"' in pyproject
    assert moovex.__version__ == moovex.library_version()


# ------------------------------------------------------------ hostile input

def _atom(kind: bytes, payload: bytes = b"") -> bytes:
    return struct.pack(">I4s", 8 + len(payload), kind) + payload


def _full(kind: bytes, payload: bytes = b"", version: int = 0, flags: int = 0) -> bytes:
    return _atom(kind, struct.pack(">I", version << 24 | flags) + payload)


def _sound_description(fmt: bytes, channels: int, bits: int) -> bytes:
    body = fmt + bytes(6) + struct.pack(">H", 1) + bytes(8) + struct.pack(">hhhHI", channels, bits, 0, 0, 48000 << 16)
    return struct.pack(">I", 4 + len(body)) + body


def _switching_sound_movie(descriptions: int, chunks: int, per_chunk: int = 4, base: int = 64) -> bytes:
    """A sound track counted in sample frames whose stsc switches between the
    last two of many tiny sample descriptions every chunk."""
    entries = [struct.pack(">I4s", 8, b"twos")] * (descriptions - 2)
    entries += [_sound_description(b"twos", 2, 16), _sound_description(b"sowt", 1, 16)]
    frames = chunks * per_chunk
    stbl = _atom(b"stbl", b"".join([
        _full(b"stsd", struct.pack(">I", descriptions) + b"".join(entries)),
        _full(b"stts", struct.pack(">III", 1, frames, 1)),
        _full(b"stsc", struct.pack(">I", chunks) + b"".join(
            struct.pack(">III", c + 1, per_chunk, descriptions - (c & 1)) for c in range(chunks))),
        _full(b"stsz", struct.pack(">II", 4, frames)),
        _full(b"stco", struct.pack(">I", chunks) + b"".join(struct.pack(">I", base + 16 * c) for c in range(chunks))),
    ]))
    dinf = _atom(b"dinf", _full(b"dref", struct.pack(">I", 1) + _full(b"alis", flags=1)))
    minf = _atom(b"minf", _full(b"smhd", bytes(4)) + dinf + stbl)
    mdia = _atom(b"mdia", _full(b"mdhd", struct.pack(">IIIIHH", 0, 0, 48000, frames, 0, 0))
                 + _full(b"hdlr", b"mhlr" + b"soun" + bytes(12) + b"\0") + minf)
    tkhd = _full(b"tkhd", struct.pack(">IIIII", 0, 0, 1, 0, frames // 80) + bytes(8)
                 + struct.pack(">hhhH", 0, 0, 0x100, 0)
                 + struct.pack(">9I", 0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000) + bytes(8), flags=0xF)
    mvhd = _full(b"mvhd", struct.pack(">IIII", 0, 0, 600, frames // 80) + struct.pack(">IH", 0x10000, 0x100)
                 + bytes(10) + struct.pack(">9I", 0x10000, 0, 0, 0, 0x10000, 0, 0, 0, 0x40000000) + bytes(24)
                 + struct.pack(">I", 2))
    return _atom(b"ftyp", b"qt  " + bytes(4)) + _atom(b"moov", mvhd + _atom(b"trak", tkhd + mdia))


def test_sample_table_of_many_sound_descriptions_takes_linear_time():
    """Each chunk's frame layout comes from its description, found through
    the offsets the library finds once: no walk from the first description
    per chunk (which took seconds on a file of 1 MiB)."""
    data = _switching_sound_movie(descriptions=60000, chunks=29000)
    assert len(data) < 1 << 20
    start = time.monotonic()
    track = moovex.open_bytes(data).tracks[0]
    samples = unsupported_until_track_info(lambda: track.samples)
    elapsed = time.monotonic() - start
    assert len(samples) > 0
    assert set(samples["description_index"].tolist()) == {59998, 59999}
    assert elapsed < 2.0


def test_a_cut_track_says_so():
    """Frames of one common size, several to a chunk, whose data runs past
    the end of the file: the samples that lie in it are listed, and the
    track says it was cut, where and how much."""
    whole = _switching_sound_movie(descriptions=2, chunks=10)
    assert moovex.open_bytes(whole).tracks[0].cut == moovex.TrackCut(False, len(whole), 0, 0)
    # 10 chunks of 1000 frames of 4 bytes from 40 bytes before the end.
    size = len(_switching_sound_movie(descriptions=2, chunks=10, per_chunk=1000))
    cut = _switching_sound_movie(descriptions=2, chunks=10, per_chunk=1000, base=size - 40)
    track = moovex.open_bytes(cut).tracks[0]
    samples = unsupported_until_track_info(lambda: track.samples)
    assert all(int(s["offset"]) + int(s["size"]) <= len(cut) for s in samples)
    c = track.cut
    assert c.cut and c.file_length == len(cut) and c.samples_outside > 0
    assert c.first_sample_outside == len(samples)
