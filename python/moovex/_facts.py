# SPDX-License-Identifier: Apache-2.0
"""What the library decodes from the moov bytes for people: metadata items,
the movie header as dates, the track's geometry, codec parameters and the
statistics of its samples (the C calls ``moovex_movie_metadata``,
``moovex_track_codec_parameters`` and the ones beside them). Nothing is
decoded here: every value is copied from the library's answer, and every
string it hands out is valid UTF-8."""

from __future__ import annotations

import ctypes
from dataclasses import dataclass
from typing import Any, List, Optional, Tuple

from . import _capi

KINDS = {1: "text", 2: "integer", 3: "float", 4: "pair", 5: "jpeg", 6: "png", 7: "bmp", 8: "bytes",
         9: "location", 10: "xmp"}


def _text(value: Optional[bytes]) -> str:
    # The library's strings are valid UTF-8; "strict" would raise if one were not.
    return (value or b"").decode("utf-8")


def _fourcc(code: int) -> str:
    return code.to_bytes(4, "big").decode("latin-1") if code else ""


@dataclass(frozen=True)
class Location:
    """A place: degrees north and east, metres; for 'loci' also its name,
    role (-1 when not given), body and notes."""
    latitude: float
    longitude: float
    altitude: Optional[float]
    name: str = ""
    role: int = -1
    body: str = ""
    notes: str = ""


@dataclass(frozen=True)
class MetadataItem:
    """One metadata item: its key as people know it ('\\xa9nam' as '©nam',
    'com.apple.quicktime.make', 'titl'), where it was found, what it is and
    its value. ``data`` is a copy of the value's bytes."""
    key: str
    path: str
    kind: str  # text, integer, float, pair, jpeg, png, bmp, bytes, location, xmp
    text: str
    language: str
    mac_language: int  # -1 for none
    encoding: str
    text_replaced: bool  # bytes not valid in their encoding became U+FFFD
    integer: int
    total: int
    number: float
    location: Optional[Location]
    data: bytes
    data_type: int
    atom_type: str
    user_data_index: int  # -1 outside a udta

    @property
    def value(self) -> Any:
        """The value as a Python object: str, int, float, (number, total),
        Location or bytes."""
        if self.kind == "text":
            return self.text
        if self.kind == "integer":
            return self.integer
        if self.kind == "float":
            return self.number
        if self.kind == "pair":
            return (self.integer, self.total)
        if self.kind == "location":
            return self.location
        if self.kind == "xmp" and self.text:
            return self.text
        return self.data


def metadata(lib: Any, query: Any, handle: int, check: Any) -> List[MetadataItem]:
    """The items of a movie or track through ``query`` (moovex_movie_metadata
    or moovex_track_metadata)."""
    list_handle = ctypes.c_void_p()
    check(query(handle, ctypes.byref(list_handle)), "metadata")
    try:
        items = []
        for i in range(lib.moovex_metadata_count(list_handle)):
            c = _capi.MetadataItem()
            check(lib.moovex_metadata_get(list_handle, i, ctypes.byref(c)), "metadata item")
            kind = KINDS.get(c.kind, "bytes")
            place = None
            if kind == "location" and c.has_location:
                place = Location(c.latitude, c.longitude, c.altitude if c.has_altitude else None,
                                 _text(c.location_name), c.location_role, _text(c.location_body),
                                 _text(c.location_notes))
            items.append(MetadataItem(
                key=_text(c.key), path=_text(c.path), kind=kind, text=_text(c.text), language=_text(c.language),
                mac_language=c.mac_language, encoding=_text(c.encoding), text_replaced=bool(c.text_replaced),
                integer=c.integer, total=c.total, number=c.number, location=place,
                data=ctypes.string_at(c.data, c.size) if c.data and c.size else b"", data_type=c.data_type,
                atom_type=_fourcc(c.atom_type) if c.key_namespace == 0 else str(c.atom_type),
                user_data_index=c.user_data_index))
        return items
    finally:
        lib.moovex_metadata_free(list_handle)


@dataclass(frozen=True)
class MovieFacts:
    """The movie header as people read it."""
    creation_date: str  # "2026-12-23T10:00:00Z", "" when unset
    modification_date: str
    creation_time: int  # seconds since 1904-01-01
    modification_time: int
    preferred_rate: float
    preferred_volume: float
    duration_seconds: float
    next_track_id: int
    matrix: Tuple[float, ...]


def movie_facts(c: _capi.MovieFacts) -> MovieFacts:
    return MovieFacts(creation_date=_text(c.creation_date), modification_date=_text(c.modification_date),
                      creation_time=c.creation_time, modification_time=c.modification_time,
                      preferred_rate=c.preferred_rate, preferred_volume=c.preferred_volume,
                      duration_seconds=c.duration_seconds, next_track_id=c.next_track_id, matrix=tuple(c.matrix))


@dataclass(frozen=True)
class TrackGeometry:
    """The tkhd matrix and the size the track is shown at. ``rotation`` is
    clockwise degrees (ffprobe reports the same turn counter-clockwise)."""
    matrix: Tuple[float, ...]
    rotation: float
    mirrored: bool
    scaled: bool
    identity: bool
    track_size: Tuple[float, float]
    coded_size: Tuple[int, int]
    clean_size: Tuple[float, float]
    pixel_aspect: Tuple[int, int]
    display_size: Tuple[float, float]


def geometry(c: _capi.TrackGeometry) -> TrackGeometry:
    return TrackGeometry(matrix=tuple(c.matrix), rotation=c.rotation, mirrored=bool(c.mirrored),
                         scaled=bool(c.scaled), identity=bool(c.identity),
                         track_size=(c.track_width, c.track_height), coded_size=(c.coded_width, c.coded_height),
                         clean_size=(c.clean_width, c.clean_height), pixel_aspect=tuple(c.pixel_aspect),
                         display_size=(c.display_width, c.display_height))


@dataclass(frozen=True)
class Colour:
    """Colour of a video description (ITU-T H.273 codes and ffmpeg's names)."""
    source: str  # 'nclx', 'nclc', 'prof', or the codec configuration ('avcC', ...)
    primaries: int
    transfer: int
    matrix: int
    full_range: Optional[bool]
    primaries_name: str
    transfer_name: str
    matrix_name: str
    icc_size: int


@dataclass(frozen=True)
class CodecParameters:
    """A description's codec parameters; None (or "") where the atoms do
    not give a value."""
    format: str
    configuration: str
    codec_string: str  # RFC 6381
    codec_name: str
    profile: Optional[int]
    profile_name: str
    level: Optional[int]
    level_name: str
    tier: Optional[int]
    chroma_format: str
    bit_depth_luma: Optional[int]
    bit_depth_chroma: Optional[int]
    coded_size: Optional[Tuple[int, int]]
    sample_aspect_ratio: Optional[Tuple[int, int]]
    colour: Optional[Colour]
    mastering_display: Optional[dict]
    content_light_level: Optional[Tuple[int, int]]
    object_type_indication: Optional[int]
    audio_object_type: Optional[int]
    sbr: bool
    ps: bool
    channel_configuration: Optional[int]
    sample_rate: Optional[int]
    output_sample_rate: Optional[int]
    channels: Optional[int]
    output_channels: Optional[int]
    bits_per_sample: Optional[int]
    max_bitrate: Optional[int]
    avg_bitrate: Optional[int]
    damaged: bool


def _known(value: int, unknown: int = -1) -> Optional[int]:
    return None if value == unknown else value


def codec_parameters(c: _capi.CodecParameters) -> CodecParameters:
    colour = None
    if c.has_colour:
        colour = Colour(source=_fourcc(c.colour_source), primaries=c.colour_primaries, transfer=c.transfer,
                        matrix=c.matrix, full_range=None if c.full_range < 0 else bool(c.full_range),
                        primaries_name=_text(c.primaries_name), transfer_name=_text(c.transfer_name),
                        matrix_name=_text(c.matrix_name), icc_size=c.icc_size)
    mastering = None
    if c.has_mastering_display:
        p = list(c.mastering_primaries)
        mastering = {"red": (p[0], p[1]), "green": (p[2], p[3]), "blue": (p[4], p[5]),
                     "white_point": tuple(c.mastering_white_point), "max_luminance": c.mastering_max_luminance,
                     "min_luminance": c.mastering_min_luminance}
    return CodecParameters(
        format=_fourcc(c.format), configuration=_fourcc(c.configuration), codec_string=_text(c.codec_string),
        codec_name=_text(c.codec_name), profile=_known(c.profile), profile_name=_text(c.profile_name),
        level=_known(c.level), level_name=_text(c.level_name), tier=_known(c.tier),
        chroma_format=_text(c.chroma_format_name), bit_depth_luma=_known(c.bit_depth_luma),
        bit_depth_chroma=_known(c.bit_depth_chroma),
        coded_size=(c.coded_width, c.coded_height) if c.coded_width >= 0 else None,
        sample_aspect_ratio=(c.sar_width, c.sar_height) if c.sar_width and c.sar_height else None,
        colour=colour, mastering_display=mastering,
        content_light_level=(c.max_content_light_level, c.max_frame_average_light_level)
        if c.has_content_light_level else None,
        object_type_indication=_known(c.object_type_indication), audio_object_type=_known(c.audio_object_type),
        sbr=bool(c.sbr), ps=bool(c.ps), channel_configuration=_known(c.channel_configuration),
        sample_rate=_known(c.sample_rate, 0), output_sample_rate=_known(c.output_sample_rate, 0),
        channels=_known(c.channels), output_channels=_known(c.output_channels),
        bits_per_sample=_known(c.bits_per_sample), max_bitrate=_known(c.max_bitrate, 0),
        avg_bitrate=_known(c.avg_bitrate, 0), damaged=bool(c.damaged))


@dataclass(frozen=True)
class TrackStatistics:
    """Over the track's sample table: bit rates in bits per second, frame
    rate in samples per second."""
    sample_count: int
    sync_sample_count: int
    total_bytes: int
    duration_seconds: float
    average_bit_rate: float
    peak_bit_rate: float
    average_frame_rate: float
    constant_frame_rate: bool
    max_gop: int
    reordered: bool
    complete: bool


def statistics(c: _capi.TrackStatistics) -> TrackStatistics:
    return TrackStatistics(sample_count=c.sample_count, sync_sample_count=c.sync_sample_count,
                           total_bytes=c.total_bytes, duration_seconds=c.duration_seconds,
                           average_bit_rate=c.average_bit_rate, peak_bit_rate=c.peak_bit_rate,
                           average_frame_rate=c.average_frame_rate, constant_frame_rate=bool(c.constant_frame_rate),
                           max_gop=c.max_gop, reordered=bool(c.reordered), complete=bool(c.complete))
