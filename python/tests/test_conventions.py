# SPDX-License-Identifier: Apache-2.0
"""The package as a Python user expects it: read-only tables computed once,
one name per idea (aliases kept), 64-bit times and pts, seconds, tracks by
kind and by ID, the built-in exceptions, and pandas."""

import errno
import os

import numpy as np
import pytest

import moovex
from conftest import ffprobe_packets, needs_ffmpeg


def test_tables_are_read_only_and_computed_once(sample):
    video = moovex.open(sample).tracks[0]
    for name in ("frames", "samples", "sample_runs", "presentation_times"):
        table = getattr(video, name)
        assert getattr(video, name) is table, name  # cached with the track
        assert not table.flags.writeable, name
        with pytest.raises(ValueError):
            table[:1] = table[:1]
    assert not video.frame_index(whole_media=True).flags.writeable
    assert video.frame_index() is not video.frame_index()  # a method computes anew
    sound = moovex.open(sample).tracks[1]
    assert sound.audio_runs is sound.audio_runs and not sound.audio_runs.flags.writeable


def test_one_name_per_idea_with_the_atom_names_as_aliases(sample):
    video = moovex.open(sample).tracks[0]
    samples, frames = video.samples, video.frames
    assert "is_key_frame" in samples.dtype.names and "is_key_frame" in frames.dtype.names
    assert np.array_equal(samples["is_sync"], samples["is_key_frame"])
    assert np.array_equal(samples["dts"], samples["decode_time"])
    assert np.array_equal(samples["cts"], samples["composition_time"])
    assert samples[["offset", "is_sync"]].dtype.names == ("offset", "is_key_frame")
    assert video.sample_runs["is_sync"].dtype == np.bool_
    # Every time is a signed 64-bit number.
    for name in ("output_time", "pts"):
        assert frames.dtype[name] == np.dtype("int64")
    assert samples.dtype["decode_time"] == np.dtype("int64")


def test_frame_pts_is_the_presentation_time_of_its_sample(sample):
    video = moovex.open(sample).tracks[0]
    frames = video.frame_index(whole_media=True)
    times = dict(zip(video.samples["offset"].tolist(), video.presentation_times.tolist()))
    assert frames["pts"].tolist() == [times[o] for o in frames["offset"].tolist()]


@needs_ffmpeg
def test_frame_pts_is_ffprobes(real_movies):
    # B-frames: the presentation order is not the decoding order. ffprobe
    # applies the edit list as moovex's pts does.
    path = real_movies["h264-bframes-aac.mov"]
    video = moovex.open(path).video_tracks[0]
    frames = video.frame_index(whole_media=True)
    packets = ffprobe_packets(path, "v:0")
    assert frames["pts"].tolist() == [int(p["pts"]) for p in packets]
    assert not np.array_equal(frames["pts"], np.sort(frames["pts"]))  # reordered


def test_seconds_and_tracks_by_kind_and_id(sample):
    movie = moovex.open(sample)
    video = movie.tracks[0]
    assert movie.seconds(movie.duration) == 2.0
    assert video.seconds(12800) == 1.0
    assert np.allclose(video.seconds(video.frames["pts"])[:3], [0.0, 0.04, 0.08])
    assert movie.video_tracks == (movie.tracks[0],)
    assert movie.audio_tracks == (movie.tracks[1],)
    for track in movie.tracks:
        assert movie.track_by_id(track.identity.track_id) is track
    with pytest.raises(KeyError):
        movie.track_by_id(99)


def test_paths_that_cannot_be_opened_raise_the_builtin_errors(tmp_path):
    missing = tmp_path / "missing.mov"
    with pytest.raises(FileNotFoundError) as e:
        moovex.open(missing)
    assert (e.value.errno, e.value.filename) == (errno.ENOENT, str(missing))
    assert isinstance(e.value, moovex.FileOpenError) and e.value.name == "MOOVEX_ERR_FILE_OPEN"
    with pytest.raises(IsADirectoryError) as e:
        moovex.open(tmp_path)
    assert (e.value.errno, e.value.filename) == (errno.EISDIR, str(tmp_path))
    with pytest.raises(moovex.FileOpenError) as e:
        moovex.open("/dev/null")
    assert e.value.detail == "not a regular file" and "/dev/null" in str(e.value)
    if os.geteuid() != 0:
        locked = tmp_path / "locked.mov"
        locked.write_bytes(b"\0" * 16)
        locked.chmod(0)
        with pytest.raises(PermissionError):
            moovex.open(locked)


def test_a_refused_movie_says_why(sample):
    data = sample.read_bytes()
    at = data.find(b"moov") - 4
    size = int.from_bytes(data[at:at + 4], "big")
    with pytest.raises(moovex.InvalidMovieError) as e:
        moovex.open_bytes(data[:at + 100])
    assert e.value.detail.startswith(f"moov cut at byte 100 of {size}")
    assert str(e.value).startswith("open '<memory>': moov cut at byte 100")
    with pytest.raises(moovex.InvalidMovieError) as e:
        moovex.open_bytes(b"\0\0\0\x08free")
    assert e.value.detail == "not a movie: no moov atom"


def test_every_status_has_its_own_exception():
    classes = {status: cls for status, cls in moovex._ERROR_CLASSES.items()}
    assert sorted(classes) == list(range(-16, 0))
    assert len(set(classes.values())) == 16
    for status, cls in classes.items():
        error = cls(status)
        assert isinstance(error, moovex.MoovexError) and error.status == status
        assert error.name == f"MOOVEX_ERR_{error.name[len('MOOVEX_ERR_'):]}"
    assert issubclass(moovex.ArgumentError, ValueError)
    assert issubclass(moovex.NotFoundError, LookupError)
    assert issubclass(moovex.OutOfMemoryError, MemoryError)


def test_index_out_of_range_and_no_dependency_table(sample):
    movie = moovex.open(sample)
    video, sound = movie.tracks[0], movie.tracks[1]
    for call in (lambda: video.video_description(1), lambda: sound.sound_description(-1),
                 lambda: video.extension_atoms(5), lambda: video.sample_description_format(1)):
        with pytest.raises(IndexError):
            call()
    with pytest.raises(IndexError):
        movie.tracks[3]
    with pytest.raises(moovex.NoDependencyTableError) as e:
        video.frame_dependencies
    assert "this track has no dependency table" in str(e.value)


def test_dataframes_have_named_typed_columns(sample):
    pd = pytest.importorskip("pandas")
    video = moovex.open(sample).tracks[0]
    frame = video.samples_frame()
    assert isinstance(frame, pd.DataFrame) and len(frame) == len(video.samples)
    assert list(frame.columns) == ["offset", "size", "dts", "cts", "pts", "duration", "description_index",
                                   "is_key_frame", "dts_seconds", "pts_seconds"]
    assert frame["offset"].dtype == np.uint64 and frame["is_key_frame"].dtype == np.bool_
    assert str(frame["pts"].dtype) == "Int64"
    assert frame["pts"].tolist() == video.presentation_times.tolist()
    assert frame["dts_seconds"].iloc[1] == pytest.approx(0.04)
    frames = video.frames_frame()
    assert list(frames.columns) == ["offset", "duration", "size", "is_key_frame", "output_time", "pts",
                                    "pts_seconds"]
    assert len(frames) == video.edit_sample_count


def test_the_bindings_are_checked_against_the_librarys_layout():
    import ctypes

    from moovex import _capi
    assert len(_capi.Structure_classes()) >= 12  # every struct the module declares names its C struct
    _capi._check_layouts(_capi.lib)  # what the import did: no error

    class Stale(ctypes.Structure):  # moovex_rect as an older header might have had it
        _c_name_ = "moovex_rect"
        _fields_ = [("left", ctypes.c_int16), ("top", ctypes.c_int16), ("right", ctypes.c_int32),
                    ("bottom", ctypes.c_int32)]
    _capi.__dict__["_Stale"] = Stale
    try:
        with pytest.raises(ImportError) as e:
            _capi._check_layouts(_capi.lib)
        assert "moovex_rect.top: the library has offset 4, size 4; the binding offset 2, size 2" in str(e.value)
    finally:
        del _capi.__dict__["_Stale"]
    assert _capi._c_layout(_capi.lib, "moovex_frame", "output_time") == (20, 4)
    assert _capi._c_layout(_capi.lib, "moovex_no_such_struct", None) is None
