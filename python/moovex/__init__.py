# SPDX-License-Identifier: Apache-2.0
"""moovex: the structure of QuickTime (.mov) and MP4 movie files, fast.

Open a movie and ask it about its tracks; the large tables (video frames,
the sample table, audio runs) come back as NumPy structured arrays built by
the library in one pass, with no Python object per entry::

    import moovex
    with moovex.open("movie.mov") as movie:
        video = movie.tracks[0]
        frames = video.frames            # offset, duration, size, is_key_frame, output_time
        keys = frames[frames["is_key_frame"]]

The library reads the file's atom structure once (the top-level headers and
the whole moov atom) and never reads or decodes media data: the tables say
where each frame or run of samples lies in the file, and you read it.

Failures raise :class:`MoovexError` (or one of its subclasses), which
carries the library's status name and code.
"""

from __future__ import annotations

import ctypes
import errno
import io
import os
from dataclasses import dataclass
from typing import IO, Any, Dict, List, Optional, Sequence, Tuple, Type, Union

import numpy as np

from . import _capi, _facts
from ._facts import CodecParameters, Colour, Location, MetadataItem, MovieFacts, TrackGeometry, TrackStatistics
from ._capi import lib as _lib
from ._dtypes import (ALIASES, AUDIO_RUN_DTYPE, C_FRAME_DTYPE, FRAME_DEPENDENCY_DTYPE, FRAME_DTYPE,
                      PRESENTATION_TIME_DTYPE, SAMPLE_DTYPE, SAMPLE_RUN_DTYPE)

#: The version of this package (the library's own: library_version()).
__version__ = "0.2.0"

__all__ = [
    "open", "open_bytes", "open_reader", "Incremental", "Segments", "SegmentInfo", "SegmentReference",
    "RandomAccessPoint", "read_random_access", "Movie", "Track", "Rect", "VideoDescription", "SoundDescription",
    "TimecodeDescription", "ExtensionAtom", "TrackIdentity", "MovieHeader", "FragmentInfo", "IOCount", "Summary",
    "TrackCut", "SampleColumns",
    "write_summary", "read_summary", "MoovexError", "NOT_PRESENTED", "FRAME_DTYPE", "SAMPLE_DTYPE",
    "SAMPLE_RUN_DTYPE", "AUDIO_RUN_DTYPE", "FRAME_DEPENDENCY_DTYPE", "library_version", "Table", "ALIASES",
    "MetadataItem", "Location", "MovieFacts", "TrackGeometry", "CodecParameters", "Colour", "TrackStatistics",
]

#: Entry of :attr:`Track.presentation_times` for a sample that no edit presents.
NOT_PRESENTED: int = -(2**63)

PathLike = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]
FourCC = Union[str, int]


# ---------------------------------------------------------------- errors

class MoovexError(Exception):
    """A failure reported by the library. Each status has a subclass of its
    own (:class:`InvalidMovieError`, :class:`FileOpenError`, ...), also
    deriving from the built-in exception that fits (``OSError``,
    ``LookupError``, ``ValueError``...).

    Attributes:
        status: the status code (negative), e.g. -3.
        name: the status name, e.g. ``"MOOVEX_ERR_INVALID_MOVIE"``.
        detail: why, in the library's words ("not a movie: no moov atom",
            "moov cut at byte 1000 of 2731", the refused condition of a
            contract check), else ``""``.
    """

    def __init__(self, status: int, what: str = "", detail: str = "") -> None:
        self.status = status
        self.name = _lib.moovex_status_name(status).decode()
        self.detail = detail
        super().__init__(self._text(what))

    def _text(self, what: str) -> str:
        text = f"{self.detail} ({self.name})" if self.detail else (
            f"{_lib.moovex_status_string(self.status).decode()} ({self.name})")
        return f"{what}: {text}" if what else text


class ArgumentError(MoovexError, ValueError):
    """An argument the library refuses (MOOVEX_ERR_ARGUMENT)."""


class DescriptionIndexError(ArgumentError, IndexError):
    """A sample description index out of range (MOOVEX_ERR_ARGUMENT, and an ``IndexError``)."""


class FileOpenError(MoovexError, OSError):
    """The file cannot be opened (MOOVEX_ERR_FILE_OPEN). ``errno``,
    ``strerror`` and ``filename`` are those of the system's refusal; a
    missing file raises :class:`MovieFileNotFoundError` (a
    ``FileNotFoundError``), a directory :class:`MovieIsADirectoryError` (an
    ``IsADirectoryError``), a file that may not be read
    :class:`MoviePermissionError`."""

    def __init__(self, status: int, what: str = "", detail: str = "", error: int = 0,
                 filename: Optional[str] = None) -> None:
        self.status = status
        self.name = _lib.moovex_status_name(status).decode()
        self.detail = detail
        if error:
            OSError.__init__(self, error, detail or os.strerror(error), filename)
        else:  # not a regular file, say: no errno, the path is in the message
            OSError.__init__(self, self._text(what))


    def __str__(self) -> str:
        return f"{OSError.__str__(self)} ({self.name})" if self.errno else OSError.__str__(self)


class MovieFileNotFoundError(FileOpenError, FileNotFoundError):
    """No file at the path (ENOENT)."""


class MovieIsADirectoryError(FileOpenError, IsADirectoryError):
    """The path is a directory (EISDIR)."""


class MoviePermissionError(FileOpenError, PermissionError):
    """The file may not be read (EACCES, EPERM)."""


class InvalidMovieError(MoovexError):
    """Not a usable movie (MOOVEX_ERR_INVALID_MOVIE): :attr:`detail` says why."""


class MovieTooLargeError(MoovexError):
    """The moov atom is larger than a parse reads (MOOVEX_ERR_MOVIE_TOO_LARGE)."""


class OutOfMemoryError(MoovexError, MemoryError):
    """MOOVEX_ERR_OUT_OF_MEMORY."""


class ReadError(MoovexError, OSError):
    """A read failed (MOOVEX_ERR_IO); a stream's own exception is the ``__cause__``."""


class WrongMediaTypeError(MoovexError, TypeError):
    """A video, sound or timecode query on a track of another media type."""


class NotFoundError(MoovexError, LookupError):
    """The item asked for is absent (MOOVEX_ERR_NOT_FOUND)."""


class UnsupportedEditListError(MoovexError):
    """The edit list is not one the query follows (MOOVEX_ERR_UNSUPPORTED_EDIT_LIST); ask for the whole media."""


class UnsupportedAudioFormatError(MoovexError):
    """A sound layout the audio runs do not handle, such as compressed sound
    (MOOVEX_ERR_UNSUPPORTED_AUDIO_FORMAT)."""


class IncompleteSampleTableError(MoovexError):
    """A sample table the query needs is missing or too short (MOOVEX_ERR_INCOMPLETE_SAMPLE_TABLE)."""


class NoDependencyTableError(IncompleteSampleTableError):
    """:attr:`Track.frame_dependencies` of a track without sdtp and ctts: the
    file is fine, the track has no dependency table."""


class UnsupportedError(MoovexError, NotImplementedError):
    """This build of the library does not answer the query (MOOVEX_ERR_UNSUPPORTED)."""


class ContractError(MoovexError, ValueError):
    """The library refused an argument in a contract check (MOOVEX_ERR_CONTRACT); :attr:`detail` names it."""


class BufferTooSmallError(MoovexError):
    """MOOVEX_ERR_BUFFER_TOO_SMALL (the package sizes its buffers: not expected)."""


class NotAvailableError(MoovexError):
    """A summary block too old to hold the field (MOOVEX_ERR_NOT_AVAILABLE)."""


class InternalError(MoovexError):
    """Any other failure inside the library (MOOVEX_ERR_INTERNAL)."""


_ERROR_CLASSES: Dict[int, Type[MoovexError]] = {
    -1: ArgumentError, -2: FileOpenError, -3: InvalidMovieError, -4: MovieTooLargeError, -5: OutOfMemoryError,
    -6: ReadError, -7: WrongMediaTypeError, -8: NotFoundError, -9: UnsupportedEditListError,
    -10: UnsupportedAudioFormatError, -11: IncompleteSampleTableError, -12: UnsupportedError, -13: ContractError,
    -14: BufferTooSmallError, -15: NotAvailableError, -16: InternalError,
}
_FILE_OPEN_CLASSES: Dict[int, Type[FileOpenError]] = {
    errno.ENOENT: MovieFileNotFoundError, errno.ENOTDIR: MovieFileNotFoundError,
    errno.EISDIR: MovieIsADirectoryError, errno.EACCES: MoviePermissionError, errno.EPERM: MoviePermissionError,
}
__all__ += [cls.__name__ for cls in _ERROR_CLASSES.values()] + [
    "MovieFileNotFoundError", "MovieIsADirectoryError", "MoviePermissionError", "NoDependencyTableError",
    "DescriptionIndexError"]


def _check(status: int, what: str = "") -> None:
    if status != _capi.OK:
        detail = (_lib.moovex_last_error_detail() or b"").decode("utf-8", "replace")
        raise _ERROR_CLASSES.get(status, MoovexError)(status, what, detail)


def _check_open(status: int, name: str) -> None:
    """As _check, for the open of a path: the system's errno goes with it."""
    if status == _capi.ERR_FILE_OPEN:
        error = ctypes.get_errno()
        detail = (_lib.moovex_last_error_detail() or b"").decode("utf-8", "replace")
        raise _FILE_OPEN_CLASSES.get(error, FileOpenError)(status, f"open {name!r}", detail, error, name)
    _check(status, f"open {name!r}")


def _pandas() -> Any:
    try:
        import pandas
    except ImportError as e:
        raise ImportError("moovex: the DataFrame helpers need pandas (Debian: apt-get install python3-pandas)") from e
    return pandas


def library_version() -> str:
    """The version of the loaded libmoovex, "MAJOR.MINOR.PATCH"."""
    return _lib.moovex_version().decode()


# ---------------------------------------------------------------- small values

def _fourcc_str(code: int) -> str:
    """'vide' for 0x76696465; bytes that are not ASCII read as Latin-1 ('\\xa9nam')."""
    return code.to_bytes(4, "big").decode("latin-1")


def _fourcc_int(code: FourCC) -> int:
    if isinstance(code, int):
        return code
    raw = code.encode("latin-1")
    if len(raw) != 4:
        raise ValueError(f"a four-character code has 4 characters, not {code!r}")
    return int.from_bytes(raw, "big")


@dataclass(frozen=True)
class Rect:
    """A rectangle in pixels."""
    left: int
    top: int
    right: int
    bottom: int


def _rect(r: _capi.Rect) -> Rect:
    return Rect(r.left, r.top, r.right, r.bottom)


@dataclass(frozen=True)
class IOCount:
    """The reads an open made through a stream, and the bytes they delivered."""
    requests: int
    bytes: int


@dataclass(frozen=True)
class MovieHeader:
    """The movie header read by its version (times are seconds since 1904-01-01)."""
    version: int
    creation_time: int
    modification_time: int
    time_scale: int
    duration: int
    preferred_rate: float
    preferred_volume: float
    poster_time: int
    next_track_id: int


@dataclass(frozen=True)
class FragmentInfo:
    """What the parse found of movie fragments."""
    fragmented: bool
    fragment_count: int
    fragment_duration: int
    fragment_bytes: int
    damaged: bool
    limit_reached: bool  # stopped before a moof that would pass 128 MiB of moofs in all (damaged too)


@dataclass(frozen=True)
class TrackCut:
    """Whether the file was cut inside the track's data, the same for every
    view: samples with a table entry of their own keep their place in every
    list wherever their data lies; samples without one (one common size,
    several to a chunk: PCM sound), when the file cannot hold them all, are
    listed up to the first whose data is not in the file."""
    cut: bool
    file_length: int           # as the open knew it; 0: not known, nothing is cut
    first_sample_outside: int  # when cut: the first such sample, as ``samples`` counts them
    samples_outside: int       # when cut: how many


@dataclass(frozen=True)
class TrackIdentity:
    """tkhd, mdhd and hdlr fields read by their version."""
    track_id: int
    flags: int
    creation_time: int
    modification_time: int
    duration: int
    media_creation_time: int
    media_modification_time: int
    media_duration: int
    media_time_scale: int
    handler_type: str
    handler_manufacturer: str
    language: int
    iso_language: str
    mac_language: int
    alternate_group: int
    layer: int
    volume: float


@dataclass(frozen=True)
class VideoDescription:
    """A video sample description and its clap, pasp and fiel extensions
    (None when absent)."""
    data_format: str
    width: int
    height: int
    depth: int
    compressor_name: str
    temporal_quality: int
    spatial_quality: int
    clean_aperture: Optional[Tuple[int, int, int, int, int, int, int, int]]
    pixel_aspect_ratio: Optional[Tuple[int, int]]
    field_handling: Optional[Tuple[int, int]]


@dataclass(frozen=True)
class SoundDescription:
    """A sound sample description. ``format`` is the normalised layout
    ('16le', 'in24', 'fl32', 'mp4a', 'unkn', ...); ``channel_map`` the source
    channel of L, R, Ls, Rs, C, LFE (-1 for none), or None."""
    data_format: str
    format: str
    sample_rate: int
    channel_count: int
    bits_per_sample: int
    is_pcm: bool
    channel_map: Optional[Tuple[int, int, int, int, int, int]]


@dataclass(frozen=True)
class TimecodeDescription:
    """A timecode track's description, and where its first sample lies
    (``sample_offset`` None when the track has no chunk)."""
    time_scale: int
    frame_duration: int
    number_of_frames: int
    drop_frame: bool
    source_name: str
    sample_offset: Optional[int]
    sample_size: Optional[int]


@dataclass(frozen=True)
class ExtensionAtom:
    """An extension atom of a sample description (codec configuration), its
    payload copied out."""
    type: str
    container: Optional[str]
    data: bytes
    description_offset: int


def _extension_atom(a: _capi.ExtensionAtom) -> ExtensionAtom:
    data = ctypes.string_at(a.data, a.size) if a.size else b""
    return ExtensionAtom(_fourcc_str(a.type), _fourcc_str(a.container) if a.container else None, data,
                         a.description_offset)


# ---------------------------------------------------------------- tables

class _TableOwner:
    """Frees a table when the last array viewing it goes."""
    __slots__ = ("handle",)

    def __init__(self, handle: int) -> None:
        self.handle = handle

    def __del__(self) -> None:
        if self.handle:
            _lib.moovex_table_free(self.handle)
            self.handle = 0


class Table(np.ndarray):
    """A table of the library as a read-only NumPy structured array (the
    library's memory, viewed in place). Fields are also found under their
    aliases (:data:`ALIASES`: ``samples["is_sync"]`` is ``samples["is_key_frame"]``,
    ``samples["dts"]`` is ``samples["decode_time"]``)."""

    def __getitem__(self, key: Any) -> Any:
        names = self.dtype.names
        if names:
            if isinstance(key, str) and key not in names:
                key = ALIASES.get(key, key)
            elif isinstance(key, list) and key and all(isinstance(k, str) for k in key):
                key = [k if k in names else ALIASES.get(k, k) for k in key]
        return super().__getitem__(key)


def _read_only(array: np.ndarray) -> Table:
    table = array.view(Table)
    table.flags.writeable = False
    return table


class SampleColumns(dict):
    """The fields of the sample table, one NumPy array each
    (:attr:`Track.sample_columns`): a dict from field name to array, whose
    keys are also found under their aliases (``columns["dts"]`` is
    ``columns["decode_time"]``)."""

    def __missing__(self, key: str) -> np.ndarray:
        if key in ALIASES and ALIASES[key] in self:
            return self[ALIASES[key]]
        raise KeyError(key)


#: The MOOVEX_SAMPLE_COLUMN_... number of each field.
_SAMPLE_COLUMN_INDEX = {"offset": 0, "size": 1, "decode_time": 2, "composition_time": 3, "duration": 4,
                        "description_index": 5, "is_key_frame": 6}


def _sample_column_table(handle: int) -> SampleColumns:
    """The library's column table viewed in place: one read-only array per
    field, whose buffer holds the table."""
    out = ctypes.c_void_p()
    _check(_lib.moovex_track_sample_columns(handle, ctypes.byref(out)), "sample table")
    owner = _TableOwner(out.value)
    count = _lib.moovex_table_count(out.value)
    columns = SampleColumns()
    for name in SAMPLE_DTYPE.names:
        dtype = SAMPLE_DTYPE.fields[name][0]
        address = _lib.moovex_table_column(out.value, _SAMPLE_COLUMN_INDEX[name]) if count else None
        if not address:
            array = np.empty(0, dtype=dtype)
        else:
            buffer = (ctypes.c_char * (count * dtype.itemsize)).from_address(address)
            buffer._owner = owner
            array = np.frombuffer(buffer, dtype=dtype, count=count)
        array.flags.writeable = False
        columns[name] = array
    return columns


def _table_array(handle: int, dtype: np.dtype) -> Table:
    """A read-only array over the table's entries in place (no copy). The
    array's buffer object holds the table, so views and slices keep it alive
    too."""
    owner = _TableOwner(handle)
    count = _lib.moovex_table_count(handle)
    entry_size = _lib.moovex_table_entry_size(handle)
    if entry_size != dtype.itemsize:
        raise InternalError(-16, f"table entry of {entry_size} bytes, the binding expects {dtype.itemsize}")
    if count == 0:
        return _read_only(np.empty(0, dtype=dtype))
    address = _lib.moovex_table_data(handle)
    buffer_type = type("_TableBuffer", (ctypes.c_char * (count * entry_size),), {})
    buffer = buffer_type.from_address(address)
    buffer._owner = owner
    return _read_only(np.frombuffer(buffer, dtype=dtype, count=count))


def _table(query: Any, handle: Any, *args: Any, dtype: np.dtype, what: str) -> Table:
    out = ctypes.c_void_p()
    _check(query(handle, *args, ctypes.byref(out)), what)
    return _table_array(out.value, dtype)


def _frames(table: np.ndarray, track: "Track") -> Table:
    """The frame table with 64-bit times: output_time widened, and pts, the
    presentation time of each frame's sample (found by its offset)."""
    frames = np.empty(len(table), dtype=FRAME_DTYPE)
    for name in ("offset", "duration", "size", "is_key_frame", "output_time"):
        frames[name] = table[name]
    frames["pts"] = NOT_PRESENTED
    try:
        samples, times = track.samples, track.presentation_times
    except UnsupportedError:  # a library without the sample table
        return _read_only(frames)
    if len(samples) and len(times) == len(samples) and len(frames):
        order = np.argsort(samples["offset"], kind="stable")
        offsets = samples["offset"][order]
        at = np.minimum(np.searchsorted(offsets, frames["offset"]), len(offsets) - 1)
        found = offsets[at] == frames["offset"]
        frames["pts"][found] = times[order[at[found]]]
    return _read_only(frames)


# ---------------------------------------------------------------- strings and buffers

def _string(query: Any, *args: Any, what: str) -> str:
    length = ctypes.c_size_t()
    buffer = ctypes.create_string_buffer(256)
    status = query(*args, buffer, len(buffer), ctypes.byref(length))
    if status == _capi.ERR_BUFFER_TOO_SMALL:
        buffer = ctypes.create_string_buffer(length.value + 1)
        status = query(*args, buffer, len(buffer), ctypes.byref(length))
    _check(status, what)
    return buffer.raw[:length.value].decode("utf-8", "replace")


def _payload(query: Any, *args: Any, what: str) -> Optional[bytes]:
    """A user data payload; None when there is no such item."""
    size = ctypes.c_uint64()
    status = query(*args, None, 0, ctypes.byref(size))
    if status == _capi.ERR_NOT_FOUND:
        return None
    if status == _capi.OK:
        return b""
    if status != _capi.ERR_BUFFER_TOO_SMALL:
        _check(status, what)
    buffer = ctypes.create_string_buffer(size.value)
    _check(query(*args, buffer, size.value, ctypes.byref(size)), what)
    return buffer.raw[:size.value]


# ---------------------------------------------------------------- tracks

class Track:
    """One track of a movie. Scalar fields are read when the track is made;
    the table properties (frames, samples, audio_runs, ...) are computed on
    first access and cached with the track.

    Times are in the movie time scale (:attr:`Movie.time_scale`) or the media
    time scale (:attr:`media_time_scale`) as stated.
    """

    def __init__(self, handle: int, index: int) -> None:
        self._handle: Optional[int] = handle
        self.index = index
        fields = _capi.TrackFields()
        _check(_lib.moovex_track_get_fields(handle, ctypes.byref(fields)), "track fields")
        self._fields = fields

    def _h(self) -> int:
        if self._handle is None:
            raise ValueError("the track is closed")
        return self._handle

    def close(self) -> None:
        """Frees the track; arrays it handed out stay valid."""
        self.__dict__.pop("_tables", None)
        if self._handle is not None:
            _lib.moovex_track_free(self._handle)
            self._handle = None

    def __del__(self) -> None:
        self.close()

    def __repr__(self) -> str:
        return (f"<moovex.Track {self.index}: {self.media_type}, {self.edit_sample_count} presented samples "
                f"at {self.media_time_scale}/s>")

    # -- scalar fields
    @property
    def media_type(self) -> str:
        """'vide', 'soun', 'tmcd', 'text', or 'unkn' for every other handler."""
        return _fourcc_str(self._fields.media_type)

    @property
    def duration(self) -> int:
        """Track header duration, movie time scale; in a fragmented movie at
        least how long the track's samples last (``identity.duration`` is tkhd's as stored)."""
        return self._fields.duration

    @property
    def edit_duration(self) -> int:
        """Duration of the presented range, movie time scale."""
        return self._fields.edit_duration

    @property
    def duration_in_media_time_scale(self) -> int:
        """:attr:`duration` in the media time scale (likewise at least how long the samples last)."""
        return self._fields.duration_in_media_time_scale

    @property
    def media_time_scale(self) -> int:
        """Units per second of the media's times and sample durations."""
        return self._fields.media_time_scale

    @property
    def sample_description_count(self) -> int:
        return self._fields.sample_description_count

    @property
    def edit_sample_count(self) -> int:
        """Number of samples whose start lies in the presented range."""
        return self._fields.edit_sample_count

    @property
    def data_reference_type(self) -> str:
        """The single data reference's type ('alis', 'url '...), '????' otherwise."""
        return _fourcc_str(self._fields.data_reference_type)

    @property
    def bounds(self) -> Rect:
        return _rect(self._fields.bounds)

    @property
    def enabled(self) -> bool:
        return bool(self._fields.enabled)

    @property
    def edit_list_simple(self) -> bool:
        """No edit, or one edit at rate 1."""
        return bool(self._fields.edit_list_simple)

    @property
    def edited(self) -> bool:
        return bool(self._fields.edited)

    @property
    def self_contained(self) -> bool:
        """The media data is in the movie file itself."""
        return bool(self._fields.self_contained)

    @property
    def matrix_identity(self) -> bool:
        return bool(self._fields.matrix_identity)

    @property
    def has_sdtp_and_ctts(self) -> bool:
        return bool(self._fields.has_sdtp_and_ctts)

    @property
    def has_earlier_display_times_allowed(self) -> bool:
        return bool(self._fields.has_earlier_display_times_allowed)

    # -- tables
    #
    # The properties below compute their table once per track, on first
    # access, and keep it: ``track.frames[i]`` in a loop costs one table, not
    # one per step. The arrays are read-only views of the library's memory
    # (frames: a copy with 64-bit times). The methods (frame_index(...))
    # compute a new table on each call.

    def _cached(self, name: str, make: Any) -> Table:
        cache = self.__dict__.setdefault("_tables", {})
        if name not in cache:
            cache[name] = make()
        return cache[name]

    @property
    def frames(self) -> Table:
        """The presented video frames in decoding order, cached: a structured
        array of :data:`FRAME_DTYPE` (offset, duration, size, is_key_frame,
        output_time, pts). Same as ``frame_index()``."""
        return self._cached("frames", self.frame_index)

    def frame_index(self, whole_media: bool = False, by_output_time: bool = False) -> Table:
        """The video frame index: presented frames (or, with ``whole_media``,
        every frame of the media), in decoding order or, with
        ``by_output_time``, one frame per output time in that order. Computed
        on each call."""
        flags = (_capi.FRAMES_WHOLE_MEDIA if whole_media else 0) | (
            _capi.FRAMES_BY_OUTPUT_TIME if by_output_time else 0)
        return _frames(_table(_lib.moovex_track_frames, self._h(), flags, dtype=C_FRAME_DTYPE, what="frame index"),
                       self)

    @property
    def cut(self) -> TrackCut:
        """Whether the file was cut inside this track's data (:class:`TrackCut`)."""
        c = _capi.TrackCutInfo()
        _check(_lib.moovex_track_get_cut(self._h(), ctypes.byref(c)), "track cut")
        return TrackCut(cut=bool(c.cut), file_length=c.file_length, first_sample_outside=c.first_sample_outside,
                        samples_outside=c.samples_outside)

    @property
    def samples(self) -> Table:
        """Every sample in decoding order (any media type), cached: a
        structured array of :data:`SAMPLE_DTYPE` (offset, decode_time,
        composition_time, size, duration, description_index, is_key_frame)."""
        return self._cached("samples", lambda: _table(_lib.moovex_track_samples, self._h(), dtype=SAMPLE_DTYPE,
                                                      what="sample table"))

    @property
    def sample_columns(self) -> "SampleColumns":
        """The sample table of :attr:`samples` as one NumPy array per field,
        cached: a mapping from the field names of :data:`SAMPLE_DTYPE` (and
        their :data:`ALIASES`) to read-only arrays of the field's dtype, each
        contiguous (``pandas.DataFrame(track.sample_columns)`` takes them as
        they are). The arrays view the library's columns in place (laid out
        for huge pages) and keep them alive; ``sample_columns_of`` writes
        only the fields asked for, into arrays of your own."""
        return self._cached("sample_columns", lambda: _sample_column_table(self._h()))

    def sample_columns_of(self, names: Sequence[str]) -> "SampleColumns":
        """The fields ``names`` of the sample table (names of
        :data:`SAMPLE_DTYPE` or their aliases) as in :attr:`sample_columns`,
        computed on each call into new arrays that belong to the caller
        (writable): the other fields cost neither memory nor time."""
        fields = [ALIASES.get(n, n) for n in names]
        for name in fields:
            if name not in SAMPLE_DTYPE.names:
                raise KeyError(f"no sample field {name!r}")
        capacity = ctypes.c_uint64()
        _check(_lib.moovex_track_sample_capacity(self._h(), ctypes.byref(capacity)), "sample table")
        columns = _capi.SampleColumns()
        arrays = {}
        for name in dict.fromkeys(fields):
            array = np.empty(capacity.value, dtype=SAMPLE_DTYPE.fields[name][0])
            arrays[name] = array
            column = getattr(columns, "is_sync" if name == "is_key_frame" else name)
            column.data = array.ctypes.data if capacity.value else None
            column.stride = array.itemsize
        count = ctypes.c_uint64()
        _check(_lib.moovex_track_fill_samples(self._h(), ctypes.byref(columns), capacity.value, ctypes.byref(count)),
               "sample table")
        return SampleColumns({name: array[:count.value] for name, array in arrays.items()})

    @property
    def sample_runs(self) -> Table:
        """The sample table as runs of like samples (:data:`SAMPLE_RUN_DTYPE`), cached."""
        return self._cached("sample_runs", lambda: _table(_lib.moovex_track_sample_runs, self._h(),
                                                          dtype=SAMPLE_RUN_DTYPE, what="sample runs"))

    @property
    def presentation_times(self) -> Table:
        """One int64 per sample of :attr:`samples`, cached: its presentation
        time after the edit list (media time scale), or :data:`NOT_PRESENTED`."""
        return self._cached("presentation_times", lambda: _table(
            _lib.moovex_track_presentation_times, self._h(), dtype=PRESENTATION_TIME_DTYPE,
            what="presentation times"))

    @property
    def audio_runs(self) -> Table:
        """Sound tracks: the runs of presented uncompressed samples, cached
        (:data:`AUDIO_RUN_DTYPE`: first_sample, sample_count, offset)."""
        return self._cached("audio_runs", lambda: _table(_lib.moovex_track_audio_runs, self._h(),
                                                         dtype=AUDIO_RUN_DTYPE, what="audio runs"))

    @property
    def frame_dependencies(self) -> Table:
        """Video tracks with sdtp and ctts: one entry per display position
        (:data:`FRAME_DEPENDENCY_DTYPE`), cached. A track without them raises
        :class:`NoDependencyTableError`."""
        def make() -> Table:
            if self.media_type == "vide" and not self.has_sdtp_and_ctts:
                raise NoDependencyTableError(
                    -11, f"track {self.index}", "this track has no dependency table (its sample table holds no "
                    "sdtp and ctts atoms); the file is not damaged")
            return _table(_lib.moovex_track_frame_dependencies, self._h(), dtype=FRAME_DEPENDENCY_DTYPE,
                          what="frame dependencies")
        return self._cached("frame_dependencies", make)

    # -- times in seconds
    def seconds(self, ticks: Any) -> Any:
        """Media time (a number or an array of them: ``frames["pts"]``,
        ``samples["duration"]``) in seconds: ticks / :attr:`media_time_scale`."""
        scale = self.media_time_scale
        if scale <= 0:
            raise ValueError(f"track {self.index} has no media time scale ({scale})")
        return np.asarray(ticks, dtype=np.float64) / scale if not np.isscalar(ticks) else ticks / scale

    # -- pandas
    def samples_frame(self) -> Any:
        """The sample table as a pandas DataFrame (pandas must be installed:
        Debian's python3-pandas), one row per sample in decoding order:
        offset, size, dts, cts, pts (the presentation time after the edit
        list; <NA> for a sample no edit shows), duration, description_index,
        is_key_frame, and dts_seconds, pts_seconds."""
        pd = _pandas()
        samples = self.samples
        pts = np.asarray(self.presentation_times)
        shown = pts != NOT_PRESENTED
        frame = pd.DataFrame({
            "offset": samples["offset"], "size": samples["size"], "dts": samples["decode_time"],
            "cts": samples["composition_time"], "pts": pd.array(np.where(shown, pts, 0), dtype="Int64"),
            "duration": samples["duration"], "description_index": samples["description_index"],
            "is_key_frame": samples["is_key_frame"],
        })
        frame.loc[~shown, "pts"] = pd.NA
        frame["dts_seconds"] = self.seconds(samples["decode_time"])
        frame["pts_seconds"] = np.where(shown, self.seconds(pts), np.nan)
        return frame

    def frames_frame(self) -> Any:
        """Video tracks: :attr:`frames` as a pandas DataFrame: offset,
        duration, size, is_key_frame, output_time, pts (<NA> where not
        known), and pts_seconds."""
        pd = _pandas()
        frames = self.frames
        shown = frames["pts"] != NOT_PRESENTED
        frame = pd.DataFrame({name: frames[name] for name in FRAME_DTYPE.names if name != "pts"})
        frame["pts"] = pd.array(np.where(shown, frames["pts"], 0), dtype="Int64")
        frame.loc[~shown, "pts"] = pd.NA
        frame["pts_seconds"] = np.where(shown, self.seconds(frames["pts"]), np.nan)
        return frame

    # -- descriptions
    def _description(self, index: int) -> int:
        """``index`` when the track has that sample description; IndexError otherwise."""
        count = self.sample_description_count
        if not isinstance(index, (int, np.integer)) or isinstance(index, bool):
            raise TypeError(f"a sample description index is an int, not {type(index).__name__}")
        if not 0 <= index < count:
            raise DescriptionIndexError(_capi.ERR_ARGUMENT, f"track {self.index}",
                                        f"no sample description {index}: the track has {count}")
        return int(index)

    def sample_description_format(self, index: int = 0) -> str:
        """The data format of any sample description ('avc1', 'lpcm', ...)."""
        index = self._description(index)
        out = ctypes.c_uint32()
        _check(_lib.moovex_track_sample_description_format(self._h(), index, ctypes.byref(out)),
               "sample description format")
        return _fourcc_str(out.value)

    def video_description(self, index: int = 0) -> VideoDescription:
        """Video tracks: sample description ``index``."""
        index = self._description(index)
        d = _capi.VideoDescription()
        _check(_lib.moovex_track_video_description(self._h(), index, ctypes.byref(d)), "video description")
        return VideoDescription(
            data_format=_fourcc_str(d.data_format), width=d.width, height=d.height, depth=d.depth,
            compressor_name=d.compressor_name.decode("utf-8", "replace"), temporal_quality=d.temporal_quality,
            spatial_quality=d.spatial_quality,
            clean_aperture=tuple(d.clean_aperture) if d.has_clean_aperture else None,  # type: ignore[arg-type]
            pixel_aspect_ratio=tuple(d.pixel_aspect) if d.has_pixel_aspect else None,  # type: ignore[arg-type]
            field_handling=(d.field_count, d.field_ordering) if d.has_field_handling else None)

    def aperture(self, which: str = "clean") -> Tuple[float, float]:
        """Video tracks: the track aperture dimensions ('clean', 'production'
        or 'encoded') as (width, height) in pixels."""
        kinds = {"clean": 0, "production": 1, "encoded": 2}
        if which not in kinds:
            raise ValueError(f"which is one of {sorted(kinds)}, not {which!r}")
        w, h = ctypes.c_float(), ctypes.c_float()
        _check(_lib.moovex_track_aperture(self._h(), kinds[which], ctypes.byref(w), ctypes.byref(h)), "aperture")
        return (w.value, h.value)

    def sound_description(self, index: int = 0) -> SoundDescription:
        """Sound tracks: sample description ``index``."""
        index = self._description(index)
        d = _capi.SoundDescription()
        _check(_lib.moovex_track_sound_description(self._h(), index, ctypes.byref(d)), "sound description")
        return SoundDescription(
            data_format=_fourcc_str(d.data_format), format=_fourcc_str(d.format), sample_rate=d.sample_rate,
            channel_count=d.channel_count, bits_per_sample=d.bits_per_sample, is_pcm=bool(d.is_pcm),
            channel_map=tuple(d.channel_map) if d.has_channel_map else None)  # type: ignore[arg-type]

    def timecode_description(self) -> TimecodeDescription:
        """Timecode tracks: the counting rate, drop-frame rule, source name and
        where the first sample lies."""
        d = _capi.TimecodeDescription()
        _check(_lib.moovex_track_timecode_description(self._h(), ctypes.byref(d)), "timecode description")
        name = _string(_lib.moovex_track_timecode_source_name, self._h(), what="timecode source name")
        located = bool(d.has_sample_location)
        return TimecodeDescription(time_scale=d.time_scale, frame_duration=d.frame_duration,
                                   number_of_frames=d.number_of_frames, drop_frame=bool(d.drop_frame),
                                   source_name=name, sample_offset=d.sample_offset if located else None,
                                   sample_size=d.sample_size if located else None)

    def timecode_frame_number(self, sample: bytes) -> int:
        """Decodes the 4 bytes of a timecode sample read at
        ``timecode_description().sample_offset``."""
        out = ctypes.c_int32()
        sample = bytes(sample)
        _check(_lib.moovex_track_timecode_frame_number(self._h(), sample, len(sample), ctypes.byref(out)),
               "timecode sample")
        return out.value

    def extension_atoms(self, index: int = 0) -> List[ExtensionAtom]:
        """Every extension atom of sample description ``index`` in file order
        (avcC, hvcC, esds, colr, pasp, ... and the children of a sound
        description's wave atom)."""
        index = self._description(index)
        count = ctypes.c_size_t()
        status = _lib.moovex_track_extension_atoms(self._h(), index, None, 0, ctypes.byref(count))
        if status == _capi.OK:
            return []
        if status != _capi.ERR_BUFFER_TOO_SMALL:
            _check(status, "extension atoms")
        atoms = (_capi.ExtensionAtom * count.value)()
        _check(_lib.moovex_track_extension_atoms(self._h(), index, atoms, count.value, ctypes.byref(count)),
               "extension atoms")
        return [_extension_atom(a) for a in atoms[:count.value]]

    def find_extension_atom(self, type: FourCC, index: int = 0) -> Optional[ExtensionAtom]:
        """The first extension atom of ``type``; None when there is none."""
        index = self._description(index)
        atom = _capi.ExtensionAtom()
        status = _lib.moovex_track_find_extension_atom(self._h(), index, _fourcc_int(type), ctypes.byref(atom))
        if status == _capi.ERR_NOT_FOUND:
            return None
        _check(status, "extension atom")
        return _extension_atom(atom)

    @property
    def identity(self) -> TrackIdentity:
        """tkhd, mdhd and hdlr fields, read by their version."""
        i = _capi.TrackIdentity()
        _check(_lib.moovex_track_get_identity(self._h(), ctypes.byref(i)), "track identity")
        return TrackIdentity(
            track_id=i.track_id, flags=i.flags, creation_time=i.creation_time,
            modification_time=i.modification_time, duration=i.duration,
            media_creation_time=i.media_creation_time, media_modification_time=i.media_modification_time,
            media_duration=i.media_duration, media_time_scale=i.media_time_scale,
            handler_type=_fourcc_str(i.handler_type), handler_manufacturer=_fourcc_str(i.handler_manufacturer),
            language=i.language, iso_language=i.iso_language.decode("ascii", "replace"),
            mac_language=i.mac_language, alternate_group=i.alternate_group, layer=i.layer,
            volume=i.volume / 256.0)

    @property
    def handler_name(self) -> str:
        """The hdlr component name."""
        return _string(_lib.moovex_track_handler_name, self._h(), what="handler name")

    def find_user_data(self, type: FourCC) -> Optional[bytes]:
        """The payload of the track's first non-empty user data item of
        ``type`` ('name', '\\xa9nam', ...); None when there is none."""
        return _payload(_lib.moovex_track_find_user_data, self._h(), _fourcc_int(type), what="track user data")

    # ---- Facts the library decodes (metadata, geometry, codec parameters, statistics)

    @property
    def metadata(self) -> List[MetadataItem]:
        """Every metadata item of the track (its udta and meta), in file order."""
        return _facts.metadata(_lib, _lib.moovex_track_metadata, self._h(), _check)

    @property
    def geometry(self) -> TrackGeometry:
        """The tkhd matrix as a rotation (clockwise degrees) and mirror, and
        the size the track is shown at."""
        g = _capi.TrackGeometry()
        _check(_lib.moovex_track_get_geometry(self._h(), ctypes.byref(g)), "track geometry")
        return _facts.geometry(g)

    def codec_parameters(self, index: int = 0) -> CodecParameters:
        """The codec parameters of description ``index``, from its
        configuration atoms, with its RFC 6381 codec string."""
        c = _capi.CodecParameters()
        _check(_lib.moovex_track_codec_parameters(self._h(), index, ctypes.byref(c)), "codec parameters")
        return _facts.codec_parameters(c)

    @property
    def statistics(self) -> TrackStatistics:
        """Bit rates, frame rate and GOP of the track's samples (``complete``
        is False when the sample table stopped short)."""
        s = _capi.TrackStatistics()
        status = _lib.moovex_track_get_statistics(self._h(), ctypes.byref(s))
        if status != _capi.ERR_INCOMPLETE_SAMPLE_TABLE:
            _check(status, "track statistics")
        return _facts.statistics(s)


# ---------------------------------------------------------------- movies

class Movie:
    """A parsed movie. Use it as a context manager, or call :meth:`close`;
    closing also closes the tracks it made (arrays handed out stay valid).
    A movie that is merely dropped leaves its tracks usable."""

    def __init__(self, handle: int, name: str = "") -> None:
        self._handle: Optional[int] = handle
        self.name = name
        fields = _capi.MovieFields()
        _check(_lib.moovex_movie_get_fields(handle, ctypes.byref(fields)), "movie fields")
        self._fields = fields
        self._tracks: Optional[Tuple[Track, ...]] = None
        #: What the open read through a stream (:func:`open_reader`); None for
        #: a path or bytes in memory.
        self.io: Optional[IOCount] = None

    def _h(self) -> int:
        if self._handle is None:
            raise ValueError("the movie is closed")
        return self._handle

    def close(self) -> None:
        """Frees the movie and the tracks it made."""
        if self._tracks is not None:
            for track in self._tracks:
                track.close()
            self._tracks = None
        if self._handle is not None:
            _lib.moovex_movie_free(self._handle)
            self._handle = None

    def __enter__(self) -> "Movie":
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()

    def __del__(self) -> None:
        # Only the movie's own handle: a track still held elsewhere keeps the
        # parsed bytes alive on its own (moovex.open(p).tracks[0].frames).
        if self._handle is not None:
            _lib.moovex_movie_free(self._handle)
            self._handle = None

    def __repr__(self) -> str:
        return (f"<moovex.Movie {self.name!r}: {self.track_count} tracks, {self.duration}/{self.time_scale} s, "
                f"moov {self.moov_size} bytes>")

    @property
    def time_scale(self) -> int:
        """Movie time units per second."""
        return self._fields.time_scale

    @property
    def duration(self) -> int:
        """Movie time scale: mvhd's, or in a fragmented movie the largest of
        mvhd's, mehd's and how long the longest track's samples last
        (``header.duration`` is mvhd's as stored)."""
        return self._fields.duration

    @property
    def poster_time(self) -> int:
        return self._fields.poster_time

    @property
    def track_count(self) -> int:
        return self._fields.track_count

    @property
    def moov_size(self) -> int:
        """Bytes of the moov atom."""
        return self._fields.moov_size

    @property
    def bounds(self) -> Rect:
        """The union of the track rectangles and (0, 0)."""
        return _rect(self._fields.bounds)

    @property
    def tracks(self) -> Tuple[Track, ...]:
        """The tracks, in file order."""
        if self._tracks is None:
            handle = self._h()
            tracks = []
            for i in range(self._fields.track_count):
                out = ctypes.c_void_p()
                _check(_lib.moovex_movie_track(handle, i, ctypes.byref(out)), f"track {i}")
                tracks.append(Track(out.value, i))
            self._tracks = tuple(tracks)
        return self._tracks

    @property
    def video_tracks(self) -> Tuple[Track, ...]:
        """The tracks whose media type is 'vide', in file order."""
        return tuple(t for t in self.tracks if t.media_type == "vide")

    @property
    def audio_tracks(self) -> Tuple[Track, ...]:
        """The tracks whose media type is 'soun', in file order."""
        return tuple(t for t in self.tracks if t.media_type == "soun")

    def track_by_id(self, track_id: int) -> Track:
        """The track whose track header holds ``track_id`` (tkhd's track ID,
        which sample references and other tools use); KeyError when no track
        has it."""
        for track in self.tracks:
            if track.identity.track_id == track_id:
                return track
        raise KeyError(f"no track of {self.name!r} has track ID {track_id}")

    def seconds(self, ticks: Any) -> Any:
        """Movie time (a number or an array) in seconds: ticks / :attr:`time_scale`."""
        if self.time_scale <= 0:
            raise ValueError(f"the movie has no time scale ({self.time_scale})")
        return np.asarray(ticks, dtype=np.float64) / self.time_scale if not np.isscalar(ticks) else (
            ticks / self.time_scale)

    @property
    def user_data(self) -> List[Tuple[str, bytes]]:
        """The movie's user data items as (type, payload), in file order."""
        handle = self._h()
        items = []
        for i in range(self._fields.user_data_count):
            kind = ctypes.c_uint32()
            size = ctypes.c_uint64()
            status = _lib.moovex_movie_user_data(handle, i, ctypes.byref(kind), None, 0, ctypes.byref(size))
            payload = b""
            if status == _capi.ERR_BUFFER_TOO_SMALL:
                buffer = ctypes.create_string_buffer(size.value)
                status = _lib.moovex_movie_user_data(handle, i, ctypes.byref(kind), buffer, size.value,
                                                     ctypes.byref(size))
                payload = buffer.raw[:size.value]
            _check(status, f"user data {i}")
            items.append((_fourcc_str(kind.value), payload))
        return items

    def find_user_data(self, type: FourCC) -> Optional[bytes]:
        """The payload of the first non-empty user data item of ``type``; None
        when there is none."""
        return _payload(_lib.moovex_movie_find_user_data, self._h(), _fourcc_int(type), what="movie user data")

    @property
    def header(self) -> MovieHeader:
        """The full movie header, read by its version."""
        h = _capi.MovieHeader()
        _check(_lib.moovex_movie_get_header(self._h(), ctypes.byref(h)), "movie header")
        return MovieHeader(version=h.version, creation_time=h.creation_time, modification_time=h.modification_time,
                           time_scale=h.time_scale, duration=h.duration, preferred_rate=h.preferred_rate / 65536.0,
                           preferred_volume=h.preferred_volume / 256.0, poster_time=h.poster_time,
                           next_track_id=h.next_track_id)

    @property
    def fragment_info(self) -> FragmentInfo:
        """What the parse found of movie fragments."""
        f = _capi.FragmentInfo()
        _check(_lib.moovex_movie_get_fragment_info(self._h(), ctypes.byref(f)), "fragment info")
        return FragmentInfo(fragmented=bool(f.fragmented), fragment_count=f.fragment_count,
                            fragment_duration=f.fragment_duration, fragment_bytes=f.fragment_bytes,
                            damaged=bool(f.damaged), limit_reached=bool(f.limit_reached))

    # ---- Facts the library decodes

    @property
    def metadata(self) -> List[MetadataItem]:
        """Every movie-level metadata item (moov/udta, moov/meta, XMP), in
        file order, with its text decoded to valid UTF-8."""
        return _facts.metadata(_lib, _lib.moovex_movie_metadata, self._h(), _check)

    def _optional_text(self, query: Any, what: str) -> Optional[str]:
        try:
            return _string(query, self._h(), what=what)
        except NotFoundError:
            return None

    @property
    def title(self) -> Optional[str]:
        """'\xa9nam', 'titl', ...title or 'name'; None without one."""
        return self._optional_text(_lib.moovex_movie_title, "title")

    @property
    def make(self) -> Optional[str]:
        return self._optional_text(_lib.moovex_movie_make, "make") or None

    @property
    def model(self) -> Optional[str]:
        return self._optional_text(_lib.moovex_movie_model, "model") or None

    @property
    def creation_date(self) -> Optional[str]:
        """As written (...creationdate, '\xa9day', 'yrrc'), else the movie
        header's creation time; None without one."""
        return self._optional_text(_lib.moovex_movie_creation_date, "creation date")

    @property
    def location(self) -> Optional[Location]:
        """...location.ISO6709, '\xa9xyz' or 'loci'; None without one."""
        place = _capi.Location()
        status = _lib.moovex_movie_location(self._h(), ctypes.byref(place))
        if status == _capi.ERR_NOT_FOUND:
            return None
        _check(status, "location")
        return Location(place.latitude, place.longitude, place.altitude if place.has_altitude else None)

    @property
    def facts(self) -> MovieFacts:
        """The movie header as dates, rates and a matrix."""
        f = _capi.MovieFacts()
        _check(_lib.moovex_movie_get_facts(self._h(), ctypes.byref(f)), "movie facts")
        return _facts.movie_facts(f)



def _opened(status: int, out: ctypes.c_void_p, name: str) -> Movie:
    _check(status, f"open {name!r}" if name else "open")
    return Movie(out.value, name)


def open(source: Union[PathLike, IO[bytes]]) -> Movie:
    """Parses a movie: a path (str, bytes or path-like), or any binary
    file-like object with ``seek`` and ``readinto`` or ``read`` (an open
    file, a BytesIO, an fsspec file of S3, HTTP, GCS...), read as
    :func:`open_reader` reads it.

    A path reaches the operating system as the bytes it is
    (``os.fsencode``), so a file name that is not UTF-8 opens too."""
    if not isinstance(source, (str, bytes, os.PathLike)) and (hasattr(source, "readinto") or
                                                              hasattr(source, "read")):
        return open_reader(source)
    raw = os.fsencode(source)
    out = ctypes.c_void_p()
    status = _lib.moovex_open(raw, ctypes.byref(out))
    _check_open(status, os.fsdecode(raw))
    return Movie(out.value, os.fsdecode(raw))


def open_bytes(data: Union[bytes, bytearray, memoryview]) -> Movie:
    """Parses a movie held in memory. The movie keeps its own copy of the moov
    atom; ``data`` is not needed afterwards."""
    # A view of the bytes, not a copy: the library reads them during the call.
    view = np.frombuffer(data, dtype=np.uint8)
    size = view.nbytes
    buffer = ctypes.c_void_p(view.ctypes.data if size else None)
    out = ctypes.c_void_p()
    return _opened(_lib.moovex_open_memory(buffer, size, ctypes.byref(out)), out, "<memory>")


class _StreamReader:
    """The read callback over a Python stream.

    The library asks for one range at a time (``count`` bytes at ``offset``)
    and waits for it: at most one read is outstanding, and only the ranges
    the walk needs are asked for (the top-level headers, the moov, the
    fragments' moofs). ``read(count)`` must hand back a bytes-like object of
    at most ``count`` bytes; a stream without ``read`` fills the library's
    buffer with ``readinto``, through a view of exactly ``count`` bytes. Anything else
    (more bytes than asked for, another type, an exception) fails the read,
    and with it the open; nothing is ever written past the ``count`` bytes."""

    def __init__(self, stream: Any) -> None:
        self.stream = stream
        self.readinto = None if hasattr(stream, "read") else stream.readinto
        self.failure: Optional[BaseException] = None
        self.requests = 0
        self.bytes = 0

    def __call__(self, _user: Any, offset: int, buffer: int, count: int, out_read: Any) -> int:
        try:
            out_read[0] = self._read(offset, buffer, count)
            return 0
        except BaseException as e:  # noqa: B902 - every failure of the stream fails the parse
            if self.failure is None:
                self.failure = e
            return 1

    def _read(self, offset: int, buffer: int, count: int) -> int:
        self.requests += 1
        self.stream.seek(offset)
        if count == 0:
            return 0
        if self.readinto is not None:
            target = memoryview((ctypes.c_ubyte * count).from_address(buffer)).cast("B")
            got = self.readinto(target)
            if got is None:
                raise BlockingIOError(f"readinto at {offset}: no data (a non-blocking stream)")
            if not isinstance(got, int) or isinstance(got, bool) or not 0 <= got <= count:
                raise OSError(f"readinto at {offset} for {count} bytes reported {got!r}")
        else:
            chunk = self.stream.read(count)
            if not isinstance(chunk, (bytes, bytearray, memoryview)):
                raise TypeError(f"read({count}) at {offset} returned {type(chunk).__name__}, not bytes")
            view = memoryview(chunk).cast("B") if isinstance(chunk, memoryview) else chunk
            got = len(view)
            if got > count:
                raise OSError(f"read({count}) at {offset} returned {got} bytes")
            if got:
                ctypes.memmove(buffer, bytes(view) if isinstance(view, memoryview) else view, got)
        self.bytes += got
        return got


def _stream_size(stream: Any) -> int:
    size = getattr(stream, "size", None)  # fsspec files know their size without a request
    if isinstance(size, int) and not isinstance(size, bool) and size >= 0:
        return size
    end = stream.seek(0, io.SEEK_END)
    if end is None:
        end = stream.tell()
    return int(end)


def open_reader(stream: IO[bytes], size: Optional[int] = None) -> Movie:
    """Parses a movie through a seekable binary stream (an open file, a
    BytesIO, an fsspec file, a stream from another I/O layer). ``size``
    defaults to the stream's ``size`` attribute or its length. Only the atom
    headers, the moov atom and the fragments' moofs are read, one range at
    a time; see :class:`_StreamReader` for what the stream must do.

    A stream that fails, hands back more than it was asked for or something
    other than bytes fails the open with ``MOOVEX_ERR_IO``; the stream's own
    exception is the error's ``__cause__``. For an fsspec file, open it with
    ``cache_type="none"`` (or a small ``block_size``) so that it fetches
    only the ranges asked for."""
    if size is None:
        size = _stream_size(stream)
    reader = _StreamReader(stream)
    c_reader = _capi.Reader(_capi.READ_FN(reader), None, size)
    out = ctypes.c_void_p()
    status = _lib.moovex_open_reader(ctypes.byref(c_reader), ctypes.byref(out))
    name = getattr(stream, "name", None) or getattr(stream, "path", None) or "<stream>"
    if reader.failure is not None:
        # A read of the fragments that fails is no less a failure of the
        # stream than one of the moov: the open fails either way, so that the
        # stream's error is never lost behind a movie that looks complete.
        if status == _capi.OK:
            _lib.moovex_movie_free(out)
        raise ReadError(_capi.ERR_IO, f"open {str(name)!r}",
                        f"the stream failed: {type(reader.failure).__name__}: {reader.failure}") from reader.failure
    movie = _opened(status, out, str(name))
    movie.io = IOCount(requests=reader.requests, bytes=reader.bytes)
    return movie


class Incremental:
    """A parse that the caller feeds, for bytes that arrive over time (a
    download in progress, a pipe). ``need`` says which range the parse
    needs next, ``(offset, count)``, or None when it is done; ``feed`` hands
    in bytes from any offset, in pieces of any size (what the range needs is
    taken, the rest dropped); ``finish`` gives the movie::

        parse = moovex.Incremental(size)
        while parse.need:
            offset, count = parse.need
            parse.feed(offset, fetch(offset, count))   # or the stream, in order
        movie = parse.finish()

    The ranges go forward through the data, so a caller streaming it in
    order never goes back; ``end()`` says the data ends early (the parse
    takes it as a cut file), ``fail()`` that it cannot come (finish raises
    MOOVEX_ERR_IO). The answers are those of :func:`open_reader` over the
    same bytes."""

    def __init__(self, size: int) -> None:
        self._handle: Optional[int] = None
        out = ctypes.c_void_p()
        _check(_lib.moovex_incremental_new(size, ctypes.byref(out)), "incremental parse")
        self._handle = out.value

    def _h(self) -> int:
        if self._handle is None:
            raise ValueError("the incremental parse is closed")
        return self._handle

    @property
    def need(self) -> Optional[Tuple[int, int]]:
        """(offset, count) of the bytes needed next, or None when done."""
        offset, count = ctypes.c_uint64(), ctypes.c_uint32()
        if _lib.moovex_incremental_need(self._h(), ctypes.byref(offset), ctypes.byref(count)):
            return offset.value, count.value
        return None

    def feed(self, offset: int, data: Union[bytes, bytearray, memoryview]) -> None:
        """Hands in the bytes of ``data``, which lie at ``offset`` in the data."""
        view = np.frombuffer(data, dtype=np.uint8)  # a view: the library copies what it takes
        buffer = ctypes.c_void_p(view.ctypes.data if view.nbytes else None)
        _check(_lib.moovex_incremental_feed(self._h(), offset, buffer, view.nbytes), "feed")

    def end(self) -> None:
        """The data ends here: what the parse has is all it gets."""
        _check(_lib.moovex_incremental_end(self._h()), "end of data")

    def fail(self) -> None:
        """The data cannot come: the parse ends, and finish raises MOOVEX_ERR_IO."""
        _check(_lib.moovex_incremental_fail(self._h()), "fail")

    def finish(self) -> Movie:
        """The movie, once ``need`` is None; raises the parse's error."""
        out = ctypes.c_void_p()
        return _opened(_lib.moovex_incremental_finish(self._h(), ctypes.byref(out)), out, "<incremental>")

    def close(self) -> None:
        if self._handle is not None:
            _lib.moovex_incremental_free(self._handle)
            self._handle = None

    def __enter__(self) -> "Incremental":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()

    def __del__(self) -> None:
        self.close()


@dataclass(frozen=True)
class SegmentReference:
    """One reference of a segment index (sidx); offsets as the samples'."""
    offset: int
    size: int
    earliest_time: int
    duration: int
    time_scale: int
    reference_id: int
    references_index: bool
    starts_with_sap: bool
    sap_type: int
    sap_delta_time: int


@dataclass(frozen=True)
class RandomAccessPoint:
    """A tfra entry of an mfra: a sync sample's decode time and its moof."""
    track_id: int
    time: int
    moof_offset: int
    traf_number: int
    trun_number: int
    sample_number: int


@dataclass(frozen=True)
class SegmentInfo:
    """What a media segment holds besides its samples."""
    fragment_count: int
    fragment_bytes: int
    segment_type: Optional[str]
    damaged: bool
    references: List[SegmentReference]
    random_access: List[RandomAccessPoint]


def _point(p: Any) -> RandomAccessPoint:
    return RandomAccessPoint(track_id=p.track_id, time=p.time, moof_offset=p.moof_offset,
                             traf_number=p.traf_number, trun_number=p.trun_number, sample_number=p.sample_number)


def _c_bytes(data: Union[bytes, bytearray, memoryview]) -> Tuple[ctypes.c_void_p, int, np.ndarray]:
    view = np.frombuffer(data, dtype=np.uint8)
    return ctypes.c_void_p(view.ctypes.data if view.nbytes else None), view.nbytes, view


class Segments:
    """A segmented movie (DASH, HLS with fragmented MP4, CMAF): the
    initialisation segment parsed once, then each media segment on its own::

        segments = moovex.Segments(open("init.mp4", "rb").read())
        position = len(init)                      # or 0 for offsets within each segment
        for name in chunk_names:
            data = open(name, "rb").read()
            movie, info = segments.parse(data, position)
            samples = movie.tracks[0].samples     # this segment's samples
            position += len(data)

    ``init`` is the initialisation segment's own movie. A segment without a
    tfdt goes on from where the one parsed before it ended."""

    def __init__(self, init: Union[bytes, bytearray, memoryview]) -> None:
        self._handle: Optional[int] = None
        buffer, size, _keep = _c_bytes(init)
        out, movie = ctypes.c_void_p(), ctypes.c_void_p()
        _check(_lib.moovex_segments_new(buffer, size, ctypes.byref(out), ctypes.byref(movie)), "init segment")
        self._handle = out.value
        self.init = Movie(movie.value, "<init segment>")

    def _h(self) -> int:
        if self._handle is None:
            raise ValueError("the segments are closed")
        return self._handle

    def parse(self, data: Union[bytes, bytearray, memoryview], position: int = 0) -> Tuple[Movie, SegmentInfo]:
        """One media segment whose first byte lies at ``position``: its movie
        (its tracks hold its samples) and what else it holds."""
        buffer, size, _keep = _c_bytes(data)
        out, info = ctypes.c_void_p(), _capi.SegmentInfo()
        _check(_lib.moovex_segments_parse(self._h(), buffer, size, position, ctypes.byref(out), ctypes.byref(info)),
               "media segment")
        movie = Movie(out.value, "<segment>")
        references = []
        for i in range(info.reference_count):
            r = _capi.SegmentReference()
            _check(_lib.moovex_segments_reference(self._h(), i, ctypes.byref(r)), "segment reference")
            references.append(SegmentReference(
                offset=r.offset, size=r.size, earliest_time=r.earliest_time, duration=r.duration,
                time_scale=r.time_scale, reference_id=r.reference_id, references_index=bool(r.references_index),
                starts_with_sap=bool(r.starts_with_sap), sap_type=r.sap_type, sap_delta_time=r.sap_delta_time))
        points = []
        for i in range(info.random_access_count):
            p = _capi.RandomAccessPoint()
            _check(_lib.moovex_segments_random_access(self._h(), i, ctypes.byref(p)), "random access point")
            points.append(_point(p))
        return movie, SegmentInfo(fragment_count=info.fragment_count, fragment_bytes=info.fragment_bytes,
                                  segment_type=_fourcc_str(info.segment_type) if info.segment_type else None,
                                  damaged=bool(info.damaged), references=references, random_access=points)

    def close(self) -> None:
        if self._handle is not None:
            _lib.moovex_segments_free(self._handle)
            self._handle = None

    def __enter__(self) -> "Segments":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()

    def __del__(self) -> None:
        self.close()


def read_random_access(mfra: Union[bytes, bytearray, memoryview]) -> List[RandomAccessPoint]:
    """The random access points of an mfra atom (its whole bytes, which the
    mfro in a fragmented file's last 16 bytes locates), without the moofs."""
    buffer, size, _keep = _c_bytes(mfra)
    count = ctypes.c_uint64()
    status = _lib.moovex_read_random_access(buffer, size, None, 0, ctypes.byref(count))
    if status not in (_capi.OK, _capi.ERR_BUFFER_TOO_SMALL):
        _check(status, "random access")
    points = (_capi.RandomAccessPoint * max(1, count.value))()
    _check(_lib.moovex_read_random_access(buffer, size, points, count.value, ctypes.byref(count)), "random access")
    return [_point(points[i]) for i in range(count.value)]


# ---------------------------------------------------------------- the summary block

@dataclass(frozen=True)
class Summary:
    """A 16-byte summary block read back; fields its version does not hold are None."""
    version: int
    is_valid_file: bool
    has_native_video: bool
    has_native_audio: bool
    is_valid_for_importer_mpeg: Optional[bool]
    display_height: Optional[int]
    frame_rate_1000: Optional[int]


def write_summary(is_valid_file: bool, has_native_video: bool, has_native_audio: bool,
                  is_valid_for_importer_mpeg: bool, display_height: int, frame_rate_1000: int) -> bytes:
    """The 16-byte summary block of the current version."""
    block = ctypes.create_string_buffer(16)
    _check(_lib.moovex_summary_write(block, int(is_valid_file), int(has_native_video), int(has_native_audio),
                                     int(is_valid_for_importer_mpeg), display_height, frame_rate_1000),
           "summary block")
    return block.raw


def read_summary(block: bytes) -> Summary:
    """Reads a summary block (at least the bytes its version holds)."""
    block = bytes(block)
    s = _capi.Summary()
    _check(_lib.moovex_summary_read(block, len(block), ctypes.byref(s)), "summary block")
    return Summary(version=s.version, is_valid_file=bool(s.is_valid_file), has_native_video=bool(s.has_native_video),
                   has_native_audio=bool(s.has_native_audio),
                   is_valid_for_importer_mpeg=bool(s.is_valid_for_importer_mpeg) if s.has_importer_flag else None,
                   display_height=s.display_height if s.has_display_height else None,
                   frame_rate_1000=s.frame_rate_1000 if s.has_frame_rate else None)


# The structure queries: track references, timed text, sample groups,
# subsamples, protection, chapters (moovex/_structure.py).
from . import _structure  # noqa: E402

_structure.install(Track, Movie, _lib, _check, _fourcc_str, _fourcc_int, _table, _capi)
