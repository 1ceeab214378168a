# SPDX-License-Identifier: Apache-2.0
"""The structure queries (the library's IQTTrackStructure and
IQTMovieStructure through the C interface): track references, timed text,
sample groups and subsamples, protection, spatial video and Dolby Vision,
chapters. Installed as methods and
properties of :class:`moovex.Track` and :class:`moovex.Movie`; every answer
comes from the library, nothing is decoded here."""

from __future__ import annotations

import ctypes
import os
from dataclasses import dataclass
from typing import Any, Dict, List, Optional, Tuple

import numpy as np

p = ctypes.POINTER
vp = ctypes.c_void_p
u8, u16, u32, u64, i16, i32, i64 = (ctypes.c_uint8, ctypes.c_uint16, ctypes.c_uint32, ctypes.c_uint64,
                                    ctypes.c_int16, ctypes.c_int32, ctypes.c_int64)
size_t = ctypes.c_size_t


class _TimedText(ctypes.Structure):
    _fields_ = [("format", u32), ("kind", u32), ("display_flags", u32), ("horizontal_justification", i32),
                ("vertical_justification", i32), ("default_text_box", i16 * 4), ("start_char", u16),
                ("end_char", u16), ("font_id", u16), ("face_style", u16), ("background_color", u8 * 4),
                ("text_color", u8 * 4), ("font_size", u8), ("reserved", u8 * 3), ("font_name", ctypes.c_char * 256)]


class _SampleGroup(ctypes.Structure):
    _fields_ = [("grouping_type", u32), ("grouping_type_parameter", u32), ("default_description_index", u32),
                ("entry_count", u32), ("run_count", u64)]


class _SampleGroupEntry(ctypes.Structure):
    _fields_ = [("data", vp), ("size", u64), ("roll_distance", i16), ("roll_count", u16),
                ("first_output_sample", u16), ("nal_unit_type", u8), ("leading_samples_known", u8),
                ("leading_samples", u8), ("decoded", u8), ("reserved", u8 * 6)]


class _ProtectionScheme(ctypes.Structure):
    _fields_ = [("original_format", u32), ("scheme_type", u32), ("scheme_version", u32),
                ("has_track_encryption", u8), ("tenc_version", u8), ("is_protected", u8),
                ("per_sample_iv_size", u8), ("kid", u8 * 16), ("constant_iv", u8 * 16), ("constant_iv_size", u8),
                ("crypt_byte_block", u8), ("skip_byte_block", u8), ("reserved", u8), ("scheme_uri", ctypes.c_char * 256)]


class _ProtectionSystem(ctypes.Structure):
    _fields_ = [("system_id", u8 * 16), ("data", vp), ("size", u64), ("moov_offset", u64), ("kid_count", u32),
                ("version", u8), ("reserved", u8 * 3)]


class _SpatialVideo(ctypes.Structure):
    _fields_ = [("projection", u32), ("pose_yaw", i32), ("pose_pitch", i32), ("pose_roll", i32),
                ("equi_bounds", u32 * 4), ("cubemap_layout", u32), ("cubemap_padding", u32), ("baseline", u32),
                ("disparity_adjustment", i32), ("projection_kind", u32), ("horizontal_field_of_view", u32),
                ("view_extension", vp), ("view_extension_size", u64), ("has_stereo_3d", u8), ("stereo_mode", u8),
                ("has_spherical", u8), ("has_view_extension", u8), ("has_stereo_views", u8), ("has_left_eye", u8),
                ("has_right_eye", u8), ("eye_views_reversed", u8), ("hero_eye", u8), ("has_baseline", u8),
                ("has_disparity_adjustment", u8), ("has_horizontal_field_of_view", u8), ("reserved", u8 * 4),
                ("metadata_source", ctypes.c_char * 128)]


class _DolbyVision(ctypes.Structure):
    _fields_ = [("type", u32), ("version_major", u8), ("version_minor", u8), ("profile", u8), ("level", u8),
                ("rpu_present", u8), ("el_present", u8), ("bl_present", u8), ("bl_signal_compatibility_id", u8)]


class _TimedMetadataKey(ctypes.Structure):
    _fields_ = [("local_id", u32), ("key_namespace", u32), ("data_type_namespace", u32), ("data_type", u32),
                ("has_data_type", u8), ("reserved", u8 * 3), ("key_value", ctypes.c_char * 256),
                ("locale", ctypes.c_char * 32)]


class _ChaptersInfo(ctypes.Structure):
    _fields_ = [("source", u32), ("time_scale", u32), ("track_id", u32), ("count", u32)]


class _Chapter(ctypes.Structure):
    _fields_ = [("start", i64), ("duration", i64), ("title_offset", u64), ("title_size", u32), ("reserved", u32)]


def _struct(fields: List[Tuple[str, str, int]], itemsize: int) -> np.dtype:
    return np.dtype({"names": [f[0] for f in fields], "formats": [f[1] for f in fields],
                     "offsets": [f[2] for f in fields], "itemsize": itemsize})


#: moovex_sample_group_run (24 bytes): samples mapped to one group entry.
SAMPLE_GROUP_RUN_DTYPE = _struct([("first_sample", "=u8", 0), ("sample_count", "=u8", 8),
                                  ("description_index", "=u4", 16)], 24)
#: moovex_subsample (24 bytes): one subsample; a sample's follow one another.
SUBSAMPLE_DTYPE = _struct([("sample", "=u8", 0), ("size", "=u4", 8), ("codec_parameters", "=u4", 12),
                           ("flags", "=u4", 16), ("priority", "u1", 20), ("discardable", "?", 21)], 24)
#: moovex_sample_encryption (56 bytes): the IV, KID and pattern of one sample.
SAMPLE_ENCRYPTION_DTYPE = np.dtype({"names": ["sample", "iv", "kid", "first_subsample", "subsample_count", "iv_size",
                                      "is_protected", "crypt_byte_block", "skip_byte_block"],
                            "formats": ["=u8", ("u1", 16), ("u1", 16), "=u4", "=u4", "u1", "?", "u1", "u1"],
                            "offsets": [0, 8, 24, 40, 44, 48, 49, 50, 51], "itemsize": 56})
#: moovex_encryption_subsample (8 bytes): clear and protected bytes.
ENCRYPTION_SUBSAMPLE_DTYPE = _struct([("clear_bytes", "=u4", 0), ("protected_bytes", "=u4", 4)], 8)

METADATA_KINDS = {0: None, 1: "camm", 2: "gopro", 3: "keyed", 4: "text", 5: "xml", 6: "uri", 7: "other"}
TEXT_KINDS = {0: None, 1: "subtitle", 2: "caption", 3: "chapter"}
CHAPTER_SOURCES = {0: None, 1: "track", 2: "nero"}
_TEXT_STRINGS = ("config", "label", "schema_location", "mime_types")


def declare(lib: ctypes.CDLL, status: Any, reader: Any) -> None:
    signatures = {
        "moovex_track_reference_count": (status, [vp, p(size_t)]),
        "moovex_track_reference": (status, [vp, size_t, p(u32), p(u32), size_t, p(size_t)]),
        "moovex_track_timed_text_kind": (status, [vp, p(u32)]),
        "moovex_track_timed_text": (status, [vp, i32, p(_TimedText)]),
        "moovex_track_timed_text_string": (status, [vp, i32, i32, ctypes.c_char_p, size_t, p(size_t)]),
        "moovex_track_sample_group_count": (status, [vp, p(size_t)]),
        "moovex_track_sample_group": (status, [vp, size_t, p(_SampleGroup)]),
        "moovex_track_sample_group_entries": (status, [vp, size_t, p(_SampleGroupEntry), size_t, p(size_t)]),
        "moovex_track_sample_group_runs": (status, [vp, size_t, p(vp)]),
        "moovex_track_sample_group_description_index": (status, [vp, u32, u64, p(u32)]),
        "moovex_track_subsamples": (status, [vp, p(vp)]),
        "moovex_track_protection_scheme": (status, [vp, i32, p(_ProtectionScheme)]),
        "moovex_track_sample_encryption": (status, [vp, p(vp)]),
        "moovex_track_encryption_subsamples": (status, [vp, p(vp)]),
        "moovex_movie_protection_system_count": (status, [vp, p(size_t)]),
        "moovex_movie_protection_system": (status, [vp, size_t, p(_ProtectionSystem), ctypes.c_char_p, size_t]),
        "moovex_track_spatial_video": (status, [vp, i32, p(_SpatialVideo)]),
        "moovex_track_dolby_vision": (status, [vp, i32, p(_DolbyVision)]),
        "moovex_track_timed_metadata_kind": (status, [vp, p(u32)]),
        "moovex_track_timed_metadata_keys": (status, [vp, i32, p(_TimedMetadataKey), size_t, p(size_t)]),
        "moovex_movie_chapters_info": (status, [vp, p(_ChaptersInfo)]),
        "moovex_movie_chapter": (status, [vp, size_t, p(reader), p(_Chapter), ctypes.c_char_p, size_t, p(size_t)]),
    }
    for name, (restype, argtypes) in signatures.items():
        fn = getattr(lib, name)
        fn.restype = restype
        fn.argtypes = argtypes


@dataclass(frozen=True)
class TrackReference:
    """One child of the track's tref atom."""
    type: str
    track_ids: Tuple[int, ...]


@dataclass(frozen=True)
class TimedText:
    """The fields of a timed text description (which are set depends on the format)."""
    format: str
    kind: Optional[str]
    display_flags: int
    justification: Tuple[int, int]
    background_color: Tuple[int, int, int, int]
    default_text_box: Tuple[int, int, int, int]
    start_char: int
    end_char: int
    font_id: int
    face_style: int
    font_size: int
    text_color: Tuple[int, int, int, int]
    font_name: str
    config: str
    label: str
    schema_location: str
    mime_types: str


@dataclass(frozen=True)
class SampleGroupEntry:
    """One sgpd entry: its bytes, and its fields for roll/prol, sync, 'rap ' and alst."""
    data: bytes
    decoded: bool
    roll_distance: int
    nal_unit_type: int
    leading_samples_known: bool
    leading_samples: int
    roll_count: int
    first_output_sample: int


@dataclass(frozen=True)
class SampleGroup:
    """One grouping type (and parameter): its entries and the runs of samples mapped to them."""
    grouping_type: str
    parameter: int
    default_description_index: int
    entries: Tuple[SampleGroupEntry, ...]
    runs: np.ndarray  # SAMPLE_GROUP_RUN_DTYPE


@dataclass(frozen=True)
class ProtectionScheme:
    """A protected description's sinf: original format, scheme and the tenc defaults."""
    original_format: str
    scheme_type: str
    scheme_version: int
    scheme_uri: str
    has_track_encryption: bool
    is_protected: bool
    per_sample_iv_size: int
    kid: bytes
    constant_iv: bytes
    crypt_byte_block: int
    skip_byte_block: int


@dataclass(frozen=True)
class ProtectionSystem:
    """A pssh atom of the moov."""
    system_id: bytes
    version: int
    kids: Tuple[bytes, ...]
    data: bytes


@dataclass(frozen=True)
class SpatialVideo:
    """The spatial and stereo atoms of a visual description (None: the atom is absent)."""
    stereo_mode: Optional[int]              # st3d: 0 mono, 1 top-bottom, 2 left-right, 3 custom
    projection: Optional[str]               # sv3d/proj: 'equi', 'cbmp', 'mshp'
    metadata_source: Optional[str]          # sv3d/svhd
    pose: Optional[Tuple[float, float, float]]  # yaw, pitch, roll in degrees
    equi_bounds: Tuple[int, int, int, int]
    cubemap: Tuple[int, int]                # layout, padding
    eyes: Optional[Tuple[bool, bool]]       # vexu eyes/stri: left, right
    eye_views_reversed: bool
    hero_eye: int
    baseline: Optional[int]                 # micrometres
    disparity_adjustment: Optional[int]
    projection_kind: Optional[str]          # vexu proj/prji
    view_extension: Optional[bytes]         # the vexu payload
    horizontal_field_of_view: Optional[int]  # thousandths of a degree


@dataclass(frozen=True)
class DolbyVision:
    """A Dolby Vision configuration (dvcC, dvvC, dvwC)."""
    type: str
    version: Tuple[int, int]
    profile: int
    level: int
    rpu_present: bool
    el_present: bool
    bl_present: bool
    bl_signal_compatibility_id: int


@dataclass(frozen=True)
class TimedMetadataKey:
    """One key of a 'mebx' description."""
    local_id: int
    namespace: str
    key: str
    data_type: Optional[int]
    locale: str


@dataclass(frozen=True)
class Chapter:
    """One chapter: start and duration in the list's time scale, and its title."""
    start: int
    duration: int
    title: str
    start_seconds: float


@dataclass(frozen=True)
class Chapters:
    """The movie's chapters: where they come from ('track', 'nero' or None), the time scale, the list."""
    source: Optional[str]
    time_scale: int
    track_id: Optional[int]
    chapters: Tuple[Chapter, ...]


def install(track_class: Any, movie_class: Any, lib: ctypes.CDLL, check: Any, fourcc_str: Any, fourcc_int: Any,
            table: Any, capi: Any) -> None:
    """Adds the structure queries to the Track and Movie classes."""
    declare(lib, capi.c_status, capi.Reader)

    def _count(query: Any, handle: int, what: str) -> int:
        out = size_t()
        check(query(handle, ctypes.byref(out)), what)
        return out.value

    # ---- tracks
    def references(self: Any) -> Tuple[TrackReference, ...]:
        """The track references (tref): each child's type and track IDs."""
        h = self._h()
        found = []
        for i in range(_count(lib.moovex_track_reference_count, h, "track references")):
            kind, n = u32(), size_t()
            status = lib.moovex_track_reference(h, i, ctypes.byref(kind), None, 0, ctypes.byref(n))
            ids = (u32 * max(n.value, 1))()
            if n.value:
                status = lib.moovex_track_reference(h, i, ctypes.byref(kind), ids, n.value, ctypes.byref(n))
            check(status, "track reference")
            found.append(TrackReference(fourcc_str(kind.value), tuple(ids[:n.value])))
        return tuple(found)

    def text_kind(self: Any) -> Optional[str]:
        """What a timed text track is for: 'subtitle', 'caption', 'chapter', or None."""
        out = u32()
        check(lib.moovex_track_timed_text_kind(self._h(), ctypes.byref(out)), "timed text kind")
        return TEXT_KINDS.get(out.value)

    def _text_string(h: int, index: int, which: int) -> str:
        length = size_t()
        buffer = ctypes.create_string_buffer(256)
        status = lib.moovex_track_timed_text_string(h, index, which, buffer, len(buffer), ctypes.byref(length))
        if status == capi.ERR_BUFFER_TOO_SMALL:
            buffer = ctypes.create_string_buffer(length.value + 1)
            status = lib.moovex_track_timed_text_string(h, index, which, buffer, len(buffer), ctypes.byref(length))
        check(status, "timed text")
        return buffer.raw[:length.value].decode("utf-8", "replace")

    def timed_text(self: Any, index: int = 0) -> Optional[TimedText]:
        """The fields of timed text description ``index``; None for a description of another format."""
        index = self._description(index)
        h = self._h()
        t = _TimedText()
        status = lib.moovex_track_timed_text(h, index, ctypes.byref(t))
        if status == capi.ERR_NOT_FOUND:
            return None
        check(status, "timed text")
        strings = [_text_string(h, index, which) for which in range(4)]
        return TimedText(format=fourcc_str(t.format), kind=TEXT_KINDS.get(t.kind), display_flags=t.display_flags,
                         justification=(t.horizontal_justification, t.vertical_justification),
                         background_color=tuple(t.background_color), default_text_box=tuple(t.default_text_box),
                         start_char=t.start_char, end_char=t.end_char, font_id=t.font_id, face_style=t.face_style,
                         font_size=t.font_size, text_color=tuple(t.text_color),
                         font_name=_text_string(h, index, 4), config=strings[0], label=strings[1],
                         schema_location=strings[2], mime_types=strings[3])

    def sample_groups(self: Any) -> Tuple[SampleGroup, ...]:
        """The sample groups (sbgp/sgpd of the moov and the fragments)."""
        h = self._h()
        groups = []
        for i in range(_count(lib.moovex_track_sample_group_count, h, "sample groups")):
            g = _SampleGroup()
            check(lib.moovex_track_sample_group(h, i, ctypes.byref(g)), "sample group")
            n = size_t()
            entries = (_SampleGroupEntry * max(g.entry_count, 1))()
            check(lib.moovex_track_sample_group_entries(h, i, entries, g.entry_count, ctypes.byref(n)),
                  "sample group entries")
            listed = tuple(SampleGroupEntry(
                data=ctypes.string_at(e.data, e.size) if e.size else b"", decoded=bool(e.decoded),
                roll_distance=e.roll_distance, nal_unit_type=e.nal_unit_type,
                leading_samples_known=bool(e.leading_samples_known), leading_samples=e.leading_samples,
                roll_count=e.roll_count, first_output_sample=e.first_output_sample) for e in entries[:n.value])
            runs = table(lib.moovex_track_sample_group_runs, h, i, dtype=SAMPLE_GROUP_RUN_DTYPE,
                         what="sample group runs")
            groups.append(SampleGroup(fourcc_str(g.grouping_type), g.grouping_type_parameter,
                                      g.default_description_index, listed, runs))
        return tuple(groups)

    def sample_group_description_index(self: Any, grouping_type: Any, sample: int) -> int:
        """The entry (from 1; 0: none) of ``sample`` in ``grouping_type``."""
        out = u32()
        check(lib.moovex_track_sample_group_description_index(self._h(), fourcc_int(grouping_type), sample,
                                                              ctypes.byref(out)), "sample group")
        return out.value

    def subsamples(self: Any) -> np.ndarray:
        """The subsamples of subs atoms, one row per subsample (:data:`SUBSAMPLE_DTYPE`)."""
        return table(lib.moovex_track_subsamples, self._h(), dtype=SUBSAMPLE_DTYPE, what="subsamples")

    def protection_scheme(self: Any, index: int = 0) -> Optional[ProtectionScheme]:
        """The sinf of description ``index``; None when it is not protected."""
        index = self._description(index)
        s = _ProtectionScheme()
        status = lib.moovex_track_protection_scheme(self._h(), index, ctypes.byref(s))
        if status == capi.ERR_NOT_FOUND:
            return None
        check(status, "protection scheme")
        return ProtectionScheme(
            original_format=fourcc_str(s.original_format), scheme_type=fourcc_str(s.scheme_type),
            scheme_version=s.scheme_version, scheme_uri=s.scheme_uri.decode("utf-8", "replace"),
            has_track_encryption=bool(s.has_track_encryption), is_protected=bool(s.is_protected),
            per_sample_iv_size=s.per_sample_iv_size, kid=bytes(s.kid),
            constant_iv=bytes(s.constant_iv[:s.constant_iv_size]), crypt_byte_block=s.crypt_byte_block,
            skip_byte_block=s.skip_byte_block)

    def sample_encryption(self: Any) -> Tuple[np.ndarray, np.ndarray]:
        """Per encrypted sample its IV, KID and pattern (:data:`SAMPLE_ENCRYPTION_DTYPE`), and the
        subsample maps (:data:`ENCRYPTION_SUBSAMPLE_DTYPE`) that ``first_subsample`` and
        ``subsample_count`` index. NotFoundError when the track is not protected."""
        h = self._h()
        return (table(lib.moovex_track_sample_encryption, h, dtype=SAMPLE_ENCRYPTION_DTYPE, what="sample encryption"),
                table(lib.moovex_track_encryption_subsamples, h, dtype=ENCRYPTION_SUBSAMPLE_DTYPE,
                      what="encryption subsamples"))

    def spatial_video(self: Any, index: int = 0) -> Optional[SpatialVideo]:
        """The st3d, sv3d, vexu and hfov of description ``index``; None without any."""
        index = self._description(index)
        v = _SpatialVideo()
        status = lib.moovex_track_spatial_video(self._h(), index, ctypes.byref(v))
        if status == capi.ERR_NOT_FOUND:
            return None
        check(status, "spatial video")
        return SpatialVideo(
            stereo_mode=v.stereo_mode if v.has_stereo_3d else None,
            projection=fourcc_str(v.projection) if v.projection else None,
            metadata_source=v.metadata_source.decode("utf-8", "replace") if v.has_spherical else None,
            pose=(v.pose_yaw / 65536, v.pose_pitch / 65536, v.pose_roll / 65536) if v.has_spherical else None,
            equi_bounds=tuple(v.equi_bounds), cubemap=(v.cubemap_layout, v.cubemap_padding),
            eyes=(bool(v.has_left_eye), bool(v.has_right_eye)) if v.has_stereo_views else None,
            eye_views_reversed=bool(v.eye_views_reversed), hero_eye=v.hero_eye,
            baseline=v.baseline if v.has_baseline else None,
            disparity_adjustment=v.disparity_adjustment if v.has_disparity_adjustment else None,
            projection_kind=fourcc_str(v.projection_kind) if v.projection_kind else None,
            view_extension=ctypes.string_at(v.view_extension, v.view_extension_size) if v.has_view_extension
            else None,
            horizontal_field_of_view=v.horizontal_field_of_view if v.has_horizontal_field_of_view else None)

    def dolby_vision(self: Any, index: int = 0) -> Optional[DolbyVision]:
        """The Dolby Vision configuration of description ``index``; None without one."""
        index = self._description(index)
        d = _DolbyVision()
        status = lib.moovex_track_dolby_vision(self._h(), index, ctypes.byref(d))
        if status == capi.ERR_NOT_FOUND:
            return None
        check(status, "Dolby Vision")
        return DolbyVision(fourcc_str(d.type), (d.version_major, d.version_minor), d.profile, d.level,
                           bool(d.rpu_present), bool(d.el_present), bool(d.bl_present), d.bl_signal_compatibility_id)

    def timed_metadata_kind(self: Any) -> Optional[str]:
        """What a metadata track carries: 'camm', 'gopro', 'keyed', 'text', 'xml', 'uri', 'other', or None."""
        out = u32()
        check(lib.moovex_track_timed_metadata_kind(self._h(), ctypes.byref(out)), "timed metadata kind")
        return METADATA_KINDS.get(out.value)

    def timed_metadata_keys(self: Any, index: int = 0) -> Optional[Tuple[TimedMetadataKey, ...]]:
        """The keys of a 'mebx' description; None for another format."""
        index = self._description(index)
        n = size_t()
        status = lib.moovex_track_timed_metadata_keys(self._h(), index, None, 0, ctypes.byref(n))
        if status == capi.ERR_NOT_FOUND:
            return None
        keys = (_TimedMetadataKey * max(n.value, 1))()
        if status == capi.ERR_BUFFER_TOO_SMALL:
            status = lib.moovex_track_timed_metadata_keys(self._h(), index, keys, n.value, ctypes.byref(n))
        check(status, "timed metadata keys")
        return tuple(TimedMetadataKey(k.local_id, fourcc_str(k.key_namespace), k.key_value.decode("utf-8", "replace"),
                                      k.data_type if k.has_data_type and k.data_type_namespace == 0 else None,
                                      k.locale.decode("utf-8", "replace")) for k in keys[:n.value])

    track_class.timed_metadata_kind = property(timed_metadata_kind)
    track_class.timed_metadata_keys = timed_metadata_keys
    track_class.spatial_video = spatial_video
    track_class.dolby_vision = dolby_vision
    track_class.references = property(references)
    track_class.text_kind = property(text_kind)
    track_class.timed_text = timed_text
    track_class.sample_groups = property(sample_groups)
    track_class.sample_group_description_index = sample_group_description_index
    track_class.subsamples = property(subsamples)
    track_class.protection_scheme = protection_scheme
    track_class.sample_encryption = sample_encryption

    # ---- movies
    def protection_systems(self: Any) -> Tuple[ProtectionSystem, ...]:
        """The moov's pssh atoms."""
        h = self._h()
        found = []
        for i in range(_count(lib.moovex_movie_protection_system_count, h, "protection systems")):
            s = _ProtectionSystem()
            status = lib.moovex_movie_protection_system(h, i, ctypes.byref(s), None, 0)
            kids = ctypes.create_string_buffer(16 * max(s.kid_count, 1))
            if status == capi.ERR_BUFFER_TOO_SMALL or s.kid_count:
                status = lib.moovex_movie_protection_system(h, i, ctypes.byref(s), kids, s.kid_count)
            check(status, "protection system")
            found.append(ProtectionSystem(bytes(s.system_id), s.version,
                                          tuple(kids.raw[16 * k:16 * k + 16] for k in range(s.kid_count)),
                                          ctypes.string_at(s.data, s.size) if s.size else b""))
        return tuple(found)

    def chapters(self: Any) -> Chapters:
        """The chapters: a chapter track's (its titles read from the movie's file, when the movie was
        opened from a path) or a Nero chpl's."""
        h = self._h()
        info = _ChaptersInfo()
        check(lib.moovex_movie_chapters_info(h, ctypes.byref(info)), "chapters")
        reader = None
        stream = None
        if info.source == 1 and self.name and os.path.isfile(self.name):
            stream = open(self.name, "rb")

            def read(_user: Any, offset: int, buffer: Any, count: int, out_read: Any) -> int:
                try:
                    stream.seek(offset)
                    data = stream.read(count)
                except OSError:
                    return -1
                ctypes.memmove(buffer, data, len(data))
                out_read[0] = len(data)
                return 0
            callback = capi.READ_FN(read)
            reader = capi.Reader(callback, None, os.path.getsize(self.name))
        try:
            listed = []
            for i in range(info.count):
                c = _Chapter()
                length = size_t()
                buffer = ctypes.create_string_buffer(4096 * 3 + 1)
                check(lib.moovex_movie_chapter(h, i, ctypes.byref(reader) if reader else None, ctypes.byref(c),
                                               buffer, len(buffer), ctypes.byref(length)), "chapter")
                listed.append(Chapter(c.start, c.duration, buffer.raw[:length.value].decode("utf-8", "replace"),
                                      c.start / info.time_scale if info.time_scale else 0.0))
        finally:
            if stream is not None:
                stream.close()
        return Chapters(CHAPTER_SOURCES.get(info.source), info.time_scale,
                        info.track_id if info.source == 1 else None, tuple(listed))

    movie_class.protection_systems = property(protection_systems)
    movie_class.chapters = property(chapters)
