# SPDX-License-Identifier: Apache-2.0
"""ctypes declarations of the C interface (moovex.h) and the loading of libmoovex.

The structs here mirror the C structs field for field; the NumPy dtypes in
:mod:`moovex._dtypes` mirror the table entries. Both are checked against the
library when it is loaded.
"""

from __future__ import annotations

import ctypes
import ctypes.util
import os
from pathlib import Path
from typing import List, Optional, Tuple

c_status = ctypes.c_int32


class Rect(ctypes.Structure):
    _c_name_ = "moovex_rect"
    _fields_ = [("left", ctypes.c_int32), ("top", ctypes.c_int32), ("right", ctypes.c_int32),
                ("bottom", ctypes.c_int32)]


class MovieFields(ctypes.Structure):
    _c_name_ = "moovex_movie_fields"
    _fields_ = [("time_scale", ctypes.c_uint32), ("duration", ctypes.c_uint32), ("poster_time", ctypes.c_uint32),
                ("track_count", ctypes.c_uint32), ("moov_size", ctypes.c_uint64), ("bounds", Rect),
                ("user_data_count", ctypes.c_uint32), ("reserved", ctypes.c_uint32)]


class MovieHeader(ctypes.Structure):
    _c_name_ = "moovex_movie_header"
    _fields_ = [("creation_time", ctypes.c_uint64), ("modification_time", ctypes.c_uint64),
                ("duration", ctypes.c_uint64), ("time_scale", ctypes.c_uint32),
                ("preferred_rate", ctypes.c_uint32), ("poster_time", ctypes.c_uint32),
                ("next_track_id", ctypes.c_uint32), ("preferred_volume", ctypes.c_int16),
                ("version", ctypes.c_uint8), ("reserved", ctypes.c_uint8 * 5)]


class FragmentInfo(ctypes.Structure):
    _c_name_ = "moovex_fragment_info"
    _fields_ = [("fragment_duration", ctypes.c_uint64), ("fragment_bytes", ctypes.c_uint64),
                ("fragment_count", ctypes.c_uint32), ("fragmented", ctypes.c_uint8), ("damaged", ctypes.c_uint8),
                ("limit_reached", ctypes.c_uint8), ("reserved", ctypes.c_uint8)]


class TrackCutInfo(ctypes.Structure):
    _c_name_ = "moovex_track_cut_info"
    _fields_ = [("file_length", ctypes.c_uint64), ("first_sample_outside", ctypes.c_uint64),
                ("samples_outside", ctypes.c_uint64), ("cut", ctypes.c_uint8), ("reserved", ctypes.c_uint8 * 7)]


class Column(ctypes.Structure):
    _c_name_ = "moovex_column"
    _fields_ = [("data", ctypes.c_void_p), ("stride", ctypes.c_size_t)]


class SampleColumns(ctypes.Structure):
    _c_name_ = "moovex_sample_columns"
    _fields_ = [(name, Column) for name in ("offset", "size", "decode_time", "composition_time", "duration",
                                            "description_index", "is_sync")]


class TrackFields(ctypes.Structure):
    _c_name_ = "moovex_track_fields"
    _fields_ = [("media_type", ctypes.c_uint32), ("duration", ctypes.c_uint32), ("edit_duration", ctypes.c_uint64),
                ("duration_in_media_time_scale", ctypes.c_uint64), ("media_time_scale", ctypes.c_int32),
                ("sample_description_count", ctypes.c_uint32), ("edit_sample_count", ctypes.c_uint32),
                ("data_reference_type", ctypes.c_uint32), ("bounds", Rect), ("enabled", ctypes.c_uint8),
                ("edit_list_simple", ctypes.c_uint8), ("edited", ctypes.c_uint8),
                ("self_contained", ctypes.c_uint8), ("matrix_identity", ctypes.c_uint8),
                ("has_sdtp_and_ctts", ctypes.c_uint8), ("has_earlier_display_times_allowed", ctypes.c_uint8),
                ("reserved", ctypes.c_uint8)]


class TrackIdentity(ctypes.Structure):
    _c_name_ = "moovex_track_identity"
    _fields_ = [("creation_time", ctypes.c_uint64), ("modification_time", ctypes.c_uint64),
                ("duration", ctypes.c_uint64), ("media_creation_time", ctypes.c_uint64),
                ("media_modification_time", ctypes.c_uint64), ("media_duration", ctypes.c_uint64),
                ("track_id", ctypes.c_uint32), ("flags", ctypes.c_uint32), ("media_time_scale", ctypes.c_uint32),
                ("handler_type", ctypes.c_uint32), ("handler_manufacturer", ctypes.c_uint32),
                ("mac_language", ctypes.c_int32), ("alternate_group", ctypes.c_int16), ("layer", ctypes.c_int16),
                ("volume", ctypes.c_int16), ("language", ctypes.c_uint16), ("iso_language", ctypes.c_char * 4)]


class VideoDescription(ctypes.Structure):
    _c_name_ = "moovex_video_description"
    _fields_ = [("data_format", ctypes.c_uint32), ("width", ctypes.c_int32), ("height", ctypes.c_int32),
                ("depth", ctypes.c_uint32), ("temporal_quality", ctypes.c_uint32),
                ("spatial_quality", ctypes.c_uint32), ("clean_aperture", ctypes.c_uint32 * 8),
                ("pixel_aspect", ctypes.c_uint32 * 2), ("field_count", ctypes.c_uint32),
                ("field_ordering", ctypes.c_uint32), ("has_clean_aperture", ctypes.c_uint8),
                ("has_pixel_aspect", ctypes.c_uint8), ("has_field_handling", ctypes.c_uint8),
                ("reserved", ctypes.c_uint8), ("compressor_name", ctypes.c_char * 128)]


class SoundDescription(ctypes.Structure):
    _c_name_ = "moovex_sound_description"
    _fields_ = [("sample_rate", ctypes.c_uint32), ("format", ctypes.c_uint32), ("data_format", ctypes.c_uint32),
                ("channel_map", ctypes.c_int32 * 6), ("channel_count", ctypes.c_int16),
                ("bits_per_sample", ctypes.c_int16), ("is_pcm", ctypes.c_uint8), ("has_channel_map", ctypes.c_uint8),
                ("reserved", ctypes.c_uint8 * 2)]


class TimecodeDescription(ctypes.Structure):
    _c_name_ = "moovex_timecode_description"
    _fields_ = [("time_scale", ctypes.c_uint32), ("frame_duration", ctypes.c_uint32),
                ("sample_offset", ctypes.c_uint64), ("sample_size", ctypes.c_uint32),
                ("number_of_frames", ctypes.c_uint8), ("drop_frame", ctypes.c_uint8),
                ("has_sample_location", ctypes.c_uint8), ("reserved", ctypes.c_uint8)]


class ExtensionAtom(ctypes.Structure):
    _c_name_ = "moovex_extension_atom"
    _fields_ = [("data", ctypes.POINTER(ctypes.c_uint8)), ("size", ctypes.c_uint64),
                ("description_offset", ctypes.c_uint64), ("type", ctypes.c_uint32), ("container", ctypes.c_uint32)]


class Summary(ctypes.Structure):
    _c_name_ = "moovex_summary"
    _fields_ = [("version", ctypes.c_int32), ("display_height", ctypes.c_int32),
                ("frame_rate_1000", ctypes.c_uint32), ("is_valid_file", ctypes.c_uint8),
                ("has_native_video", ctypes.c_uint8), ("has_native_audio", ctypes.c_uint8),
                ("is_valid_for_importer_mpeg", ctypes.c_uint8), ("has_importer_flag", ctypes.c_uint8),
                ("has_display_height", ctypes.c_uint8), ("has_frame_rate", ctypes.c_uint8),
                ("reserved", ctypes.c_uint8)]


READ_FN = ctypes.CFUNCTYPE(ctypes.c_int32, ctypes.c_void_p, ctypes.c_uint64, ctypes.c_void_p, ctypes.c_uint32,
                           ctypes.POINTER(ctypes.c_uint32))


class Reader(ctypes.Structure):
    _c_name_ = "moovex_reader"
    _fields_ = [("read", READ_FN), ("user", ctypes.c_void_p), ("size", ctypes.c_uint64)]


# Status codes (moovex.h).
STATUS_NAMES = {
    0: "MOOVEX_OK", -1: "MOOVEX_ERR_ARGUMENT", -2: "MOOVEX_ERR_FILE_OPEN", -3: "MOOVEX_ERR_INVALID_MOVIE",
    -4: "MOOVEX_ERR_MOVIE_TOO_LARGE", -5: "MOOVEX_ERR_OUT_OF_MEMORY", -6: "MOOVEX_ERR_IO",
    -7: "MOOVEX_ERR_WRONG_MEDIA_TYPE", -8: "MOOVEX_ERR_NOT_FOUND", -9: "MOOVEX_ERR_UNSUPPORTED_EDIT_LIST",
    -10: "MOOVEX_ERR_UNSUPPORTED_AUDIO_FORMAT", -11: "MOOVEX_ERR_INCOMPLETE_SAMPLE_TABLE",
    -12: "MOOVEX_ERR_UNSUPPORTED", -13: "MOOVEX_ERR_CONTRACT", -14: "MOOVEX_ERR_BUFFER_TOO_SMALL",
    -15: "MOOVEX_ERR_NOT_AVAILABLE", -16: "MOOVEX_ERR_INTERNAL",
}
OK = 0
ERR_BUFFER_TOO_SMALL = -14
ERR_NOT_FOUND = -8
ERR_INCOMPLETE_SAMPLE_TABLE = -11
ERR_IO = -6
ERR_FILE_OPEN = -2
ERR_ARGUMENT = -1

TABLE_FRAMES = 1
TABLE_SAMPLES = 2
TABLE_SAMPLE_RUNS = 3
TABLE_PRESENTATION_TIMES = 4
TABLE_AUDIO_RUNS = 5
TABLE_FRAME_DEPENDENCIES = 6

FRAMES_WHOLE_MEDIA = 1
FRAMES_BY_OUTPUT_TIME = 2


def _candidates() -> List[str]:
    """Where libmoovex is looked for, in order."""
    found: List[str] = []
    explicit = os.environ.get("MOOVEX_LIBRARY")
    if explicit:
        return [explicit]  # asked for exactly this one
    # The library the package was built with (pip install ./python ships it
    # beside this file), then a source checkout: python/moovex/ -> the top
    # of the tree, build/.
    here = Path(__file__).resolve().parent
    if (here / "libmoovex.so.0").exists():
        found.append(str(here / "libmoovex.so.0"))
    for build in (here.parent.parent / "build",):
        for name in ("libmoovex.so", "libmoovex.so.0"):
            if (build / name).exists():
                found.append(str(build / name))
    found.append("libmoovex.so.0")  # installed: the dynamic loader's search path
    system = ctypes.util.find_library("moovex")
    if system:
        found.append(system)
    return found


class SegmentInfo(ctypes.Structure):
    _fields_ = [("fragment_bytes", ctypes.c_uint64), ("fragment_count", ctypes.c_uint32),
                ("segment_type", ctypes.c_uint32), ("reference_count", ctypes.c_uint32),
                ("random_access_count", ctypes.c_uint32), ("damaged", ctypes.c_uint8),
                ("reserved", ctypes.c_uint8 * 7)]


class SegmentReference(ctypes.Structure):
    _fields_ = [("offset", ctypes.c_uint64), ("earliest_time", ctypes.c_uint64), ("size", ctypes.c_uint32),
                ("duration", ctypes.c_uint32), ("time_scale", ctypes.c_uint32), ("reference_id", ctypes.c_uint32),
                ("sap_delta_time", ctypes.c_uint32), ("references_index", ctypes.c_uint8),
                ("starts_with_sap", ctypes.c_uint8), ("sap_type", ctypes.c_uint8), ("reserved", ctypes.c_uint8)]


class RandomAccessPoint(ctypes.Structure):
    _fields_ = [("time", ctypes.c_uint64), ("moof_offset", ctypes.c_uint64), ("track_id", ctypes.c_uint32),
                ("traf_number", ctypes.c_uint32), ("trun_number", ctypes.c_uint32),
                ("sample_number", ctypes.c_uint32)]


def _declare(lib: ctypes.CDLL) -> None:
    p = ctypes.POINTER
    vp = ctypes.c_void_p
    u32, u64, i32, size_t = ctypes.c_uint32, ctypes.c_uint64, ctypes.c_int32, ctypes.c_size_t
    signatures = {
        "moovex_status_name": (ctypes.c_char_p, [c_status]),
        "moovex_status_string": (ctypes.c_char_p, [c_status]),
        "moovex_last_error_detail": (ctypes.c_char_p, []),
        "moovex_version": (ctypes.c_char_p, []),
        "moovex_struct_layout": (c_status, [ctypes.c_char_p, ctypes.c_char_p, p(size_t), p(size_t)]),
        "moovex_open": (c_status, [ctypes.c_char_p, p(vp)]),
        "moovex_open_reader": (c_status, [p(Reader), p(vp)]),
        "moovex_open_memory": (c_status, [vp, u64, p(vp)]),
        "moovex_movie_free": (None, [vp]),
        "moovex_incremental_new": (c_status, [u64, p(vp)]),
        "moovex_incremental_need": (ctypes.c_int, [vp, p(u64), p(u32)]),
        "moovex_incremental_feed": (c_status, [vp, u64, vp, u64]),
        "moovex_incremental_end": (c_status, [vp]),
        "moovex_incremental_fail": (c_status, [vp]),
        "moovex_incremental_finish": (c_status, [vp, p(vp)]),
        "moovex_incremental_free": (None, [vp]),
        "moovex_segments_new": (c_status, [vp, u64, p(vp), p(vp)]),
        "moovex_segments_parse": (c_status, [vp, vp, u64, u64, p(vp), p(SegmentInfo)]),
        "moovex_segments_reference": (c_status, [vp, u32, p(SegmentReference)]),
        "moovex_segments_random_access": (c_status, [vp, u32, p(RandomAccessPoint)]),
        "moovex_segments_free": (None, [vp]),
        "moovex_read_random_access": (c_status, [vp, u64, p(RandomAccessPoint), u64, p(u64)]),
        "moovex_movie_get_fields": (c_status, [vp, p(MovieFields)]),
        "moovex_movie_get_header": (c_status, [vp, p(MovieHeader)]),
        "moovex_movie_get_fragment_info": (c_status, [vp, p(FragmentInfo)]),
        "moovex_track_get_cut": (c_status, [vp, p(TrackCutInfo)]),
        "moovex_movie_user_data": (c_status, [vp, u32, p(u32), vp, u64, p(u64)]),
        "moovex_movie_find_user_data": (c_status, [vp, u32, vp, u64, p(u64)]),
        "moovex_movie_track": (c_status, [vp, u32, p(vp)]),
        "moovex_track_free": (None, [vp]),
        "moovex_track_get_fields": (c_status, [vp, p(TrackFields)]),
        "moovex_track_get_identity": (c_status, [vp, p(TrackIdentity)]),
        "moovex_track_handler_name": (c_status, [vp, ctypes.c_char_p, size_t, p(size_t)]),
        "moovex_track_find_user_data": (c_status, [vp, u32, vp, u64, p(u64)]),
        "moovex_track_sample_description_format": (c_status, [vp, i32, p(u32)]),
        "moovex_track_video_description": (c_status, [vp, i32, p(VideoDescription)]),
        "moovex_track_aperture": (c_status, [vp, i32, p(ctypes.c_float), p(ctypes.c_float)]),
        "moovex_track_sound_description": (c_status, [vp, i32, p(SoundDescription)]),
        "moovex_track_timecode_description": (c_status, [vp, p(TimecodeDescription)]),
        "moovex_track_timecode_source_name": (c_status, [vp, ctypes.c_char_p, size_t, p(size_t)]),
        "moovex_track_timecode_frame_number": (c_status, [vp, ctypes.c_char_p, size_t, p(i32)]),
        "moovex_track_extension_atoms": (c_status, [vp, i32, p(ExtensionAtom), size_t, p(size_t)]),
        "moovex_track_find_extension_atom": (c_status, [vp, i32, u32, p(ExtensionAtom)]),
        "moovex_track_frames": (c_status, [vp, u32, p(vp)]),
        "moovex_track_samples": (c_status, [vp, p(vp)]),
        "moovex_track_sample_capacity": (c_status, [vp, p(u64)]),
        "moovex_track_fill_samples": (c_status, [vp, p(SampleColumns), u64, p(u64)]),
        "moovex_track_sample_columns": (c_status, [vp, p(vp)]),
        "moovex_table_column": (vp, [vp, u32]),
        "moovex_track_sample_runs": (c_status, [vp, p(vp)]),
        "moovex_track_presentation_times": (c_status, [vp, p(vp)]),
        "moovex_track_audio_runs": (c_status, [vp, p(vp)]),
        "moovex_track_frame_dependencies": (c_status, [vp, p(vp)]),
        "moovex_table_free": (None, [vp]),
        "moovex_table_kind": (i32, [vp]),
        "moovex_table_count": (u64, [vp]),
        "moovex_table_entry_size": (size_t, [vp]),
        "moovex_table_data": (vp, [vp]),
        "moovex_table_read": (c_status, [vp, u64, vp, u64, size_t, p(u64)]),
        "moovex_summary_write": (c_status, [ctypes.c_char_p, ctypes.c_int, ctypes.c_int, ctypes.c_int,
                                            ctypes.c_int, i32, u32]),
        "moovex_summary_read": (c_status, [ctypes.c_char_p, size_t, p(Summary)]),
    }
    # The facts calls, where the library has them (an older one does not).
    signatures.update({name: sig for name, sig in FACTS_SIGNATURES.items() if hasattr(lib, name)})
    for name, (restype, argtypes) in signatures.items():
        fn = getattr(lib, name)
        fn.restype = restype
        fn.argtypes = argtypes


# ---- Facts: metadata, geometry, codec parameters, statistics (moovex.h)

class MetadataItem(ctypes.Structure):
    _fields_ = [("key", ctypes.c_char_p), ("path", ctypes.c_char_p), ("text", ctypes.c_char_p),
                ("language", ctypes.c_char_p), ("encoding", ctypes.c_char_p), ("location_name", ctypes.c_char_p),
                ("location_body", ctypes.c_char_p), ("location_notes", ctypes.c_char_p),
                ("data", ctypes.c_void_p), ("size", ctypes.c_uint64), ("moov_offset", ctypes.c_uint64),
                ("integer", ctypes.c_int64), ("total", ctypes.c_int64), ("number", ctypes.c_double),
                ("latitude", ctypes.c_double), ("longitude", ctypes.c_double), ("altitude", ctypes.c_double),
                ("kind", ctypes.c_uint32), ("atom_type", ctypes.c_uint32), ("key_namespace", ctypes.c_uint32),
                ("data_type", ctypes.c_uint32), ("mac_language", ctypes.c_int32), ("location_role", ctypes.c_int32),
                ("user_data_index", ctypes.c_int32), ("country", ctypes.c_uint16), ("text_replaced", ctypes.c_uint8),
                ("has_location", ctypes.c_uint8), ("has_altitude", ctypes.c_uint8), ("reserved", ctypes.c_uint8 * 7)]


class Location(ctypes.Structure):
    _fields_ = [("latitude", ctypes.c_double), ("longitude", ctypes.c_double), ("altitude", ctypes.c_double),
                ("has_altitude", ctypes.c_uint8), ("reserved", ctypes.c_uint8 * 7)]


class MovieFacts(ctypes.Structure):
    _fields_ = [("creation_time", ctypes.c_uint64), ("modification_time", ctypes.c_uint64),
                ("preferred_rate", ctypes.c_double), ("preferred_volume", ctypes.c_double),
                ("duration_seconds", ctypes.c_double), ("matrix", ctypes.c_double * 9),
                ("next_track_id", ctypes.c_uint32), ("reserved", ctypes.c_uint32),
                ("creation_date", ctypes.c_char * 32), ("modification_date", ctypes.c_char * 32)]


class TrackGeometry(ctypes.Structure):
    _fields_ = [("matrix", ctypes.c_double * 9), ("raw_matrix", ctypes.c_int32 * 9), ("coded_width", ctypes.c_int32),
                ("coded_height", ctypes.c_int32), ("pixel_aspect", ctypes.c_uint32 * 2), ("reserved", ctypes.c_uint32),
                ("rotation", ctypes.c_double), ("track_width", ctypes.c_double), ("track_height", ctypes.c_double),
                ("clean_width", ctypes.c_double), ("clean_height", ctypes.c_double),
                ("display_width", ctypes.c_double), ("display_height", ctypes.c_double),
                ("identity", ctypes.c_uint8), ("mirrored", ctypes.c_uint8), ("scaled", ctypes.c_uint8),
                ("reserved2", ctypes.c_uint8 * 5)]


class CodecParameters(ctypes.Structure):
    _fields_ = [("codec_string", ctypes.c_char * 64), ("codec_name", ctypes.c_char * 32),
                ("profile_name", ctypes.c_char * 32), ("level_name", ctypes.c_char * 16),
                ("chroma_format_name", ctypes.c_char * 8), ("primaries_name", ctypes.c_char * 24),
                ("transfer_name", ctypes.c_char * 24), ("matrix_name", ctypes.c_char * 24),
                ("icc", ctypes.c_void_p), ("icc_size", ctypes.c_uint64), ("total_samples", ctypes.c_uint64),
                ("vui_frame_rate", ctypes.c_double), ("mastering_primaries", ctypes.c_double * 6),
                ("mastering_white_point", ctypes.c_double * 2), ("mastering_max_luminance", ctypes.c_double),
                ("mastering_min_luminance", ctypes.c_double)] + [
        (name, ctypes.c_int32 if signed else ctypes.c_uint32) for name, signed in [
            ("format", False), ("configuration", False), ("profile", True), ("level", True), ("tier", True),
            ("constraint_flags", False), ("chroma_format", True), ("bit_depth_luma", True),
            ("bit_depth_chroma", True), ("coded_width", True), ("coded_height", True), ("sar_width", False),
            ("sar_height", False), ("nal_length_size", False), ("colour_source", False),
            ("colour_primaries", True), ("transfer", True), ("matrix", True), ("full_range", True),
            ("max_content_light_level", False), ("max_frame_average_light_level", False),
            ("object_type_indication", True), ("audio_object_type", True), ("channel_configuration", True),
            ("sample_rate", False), ("output_sample_rate", False), ("channels", True), ("output_channels", True),
            ("bits_per_sample", True), ("frames_per_packet", False), ("pre_skip", True),
            ("channel_mapping_family", True), ("max_bitrate", False), ("avg_bitrate", False),
            ("buffer_size", False)]] + [
        (name, ctypes.c_uint8) for name in ["has_colour", "has_mastering_display", "has_content_light_level",
                                            "has_btrt", "sbr", "ps", "lfe", "damaged"]]


class TrackStatistics(ctypes.Structure):
    _fields_ = [("sample_count", ctypes.c_uint64), ("sync_sample_count", ctypes.c_uint64),
                ("total_bytes", ctypes.c_uint64), ("total_duration", ctypes.c_uint64),
                ("duration_seconds", ctypes.c_double), ("average_bit_rate", ctypes.c_double),
                ("peak_bit_rate", ctypes.c_double), ("average_frame_rate", ctypes.c_double),
                ("media_time_scale", ctypes.c_uint32), ("min_sample_duration", ctypes.c_uint32),
                ("max_sample_duration", ctypes.c_uint32), ("max_gop", ctypes.c_uint32),
                ("constant_frame_rate", ctypes.c_uint8), ("complete", ctypes.c_uint8), ("reordered", ctypes.c_uint8),
                ("reserved", ctypes.c_uint8 * 5)]


FACTS_SIGNATURES = {
    "moovex_movie_metadata": (c_status, [ctypes.c_void_p, ctypes.POINTER(ctypes.c_void_p)]),
    "moovex_track_metadata": (c_status, [ctypes.c_void_p, ctypes.POINTER(ctypes.c_void_p)]),
    "moovex_metadata_free": (None, [ctypes.c_void_p]),
    "moovex_metadata_count": (ctypes.c_uint64, [ctypes.c_void_p]),
    "moovex_metadata_get": (c_status, [ctypes.c_void_p, ctypes.c_uint64, ctypes.POINTER(MetadataItem)]),
    "moovex_movie_title": (c_status, [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t,
                                      ctypes.POINTER(ctypes.c_size_t)]),
    "moovex_movie_make": (c_status, [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t,
                                     ctypes.POINTER(ctypes.c_size_t)]),
    "moovex_movie_model": (c_status, [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t,
                                      ctypes.POINTER(ctypes.c_size_t)]),
    "moovex_movie_creation_date": (c_status, [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_size_t,
                                              ctypes.POINTER(ctypes.c_size_t)]),
    "moovex_movie_location": (c_status, [ctypes.c_void_p, ctypes.POINTER(Location)]),
    "moovex_movie_get_facts": (c_status, [ctypes.c_void_p, ctypes.POINTER(MovieFacts)]),
    "moovex_track_get_geometry": (c_status, [ctypes.c_void_p, ctypes.POINTER(TrackGeometry)]),
    "moovex_track_codec_parameters": (c_status, [ctypes.c_void_p, ctypes.c_int32, ctypes.POINTER(CodecParameters)]),
    "moovex_track_get_statistics": (c_status, [ctypes.c_void_p, ctypes.POINTER(TrackStatistics)]),
}


def load() -> ctypes.CDLL:
    """Loads libmoovex: $MOOVEX_LIBRARY, else the one shipped in the package,
    else a build tree beside this package's source, else the installed
    library."""
    errors: List[str] = []
    lib: Optional[ctypes.CDLL] = None
    for candidate in _candidates():
        try:
            lib = ctypes.CDLL(candidate, use_errno=True)  # moovex_open leaves errno as the system's reason
            break
        except OSError as e:
            errors.append(f"{candidate}: {e}")
    if lib is None:
        raise ImportError("moovex: libmoovex not found (install it, or set MOOVEX_LIBRARY to its path): " +
                          "; ".join(errors))
    if not hasattr(lib, "moovex_open"):
        raise ImportError(f"moovex: {lib._name} has no C interface (moovex_open); it is too old")
    _declare(lib)
    _check_layouts(lib)
    return lib


def _c_layout(lib: ctypes.CDLL, struct: str, field: Optional[str]) -> Optional[Tuple[int, int]]:
    offset, size = ctypes.c_size_t(), ctypes.c_size_t()
    status = lib.moovex_struct_layout(struct.encode(), field.encode() if field else None, ctypes.byref(offset),
                                      ctypes.byref(size))
    return (offset.value, size.value) if status == OK else None


def _check_layouts(lib: ctypes.CDLL) -> None:
    """Every struct this module and the table dtypes declare, checked against
    the library's own layout (moovex_struct_layout): a header changed without
    the binding fails the import, instead of reading the wrong bytes."""
    from . import _dtypes
    problems: List[str] = []

    def compare(struct: str, field: Optional[str], offset: int, size: int) -> None:
        theirs = _c_layout(lib, struct, field)
        what = f"{struct}.{field}" if field else struct
        if theirs is None:
            problems.append(f"{what}: unknown to the library")
        elif theirs != (offset, size) and not (field is None and theirs[1] == size):
            problems.append(f"{what}: the library has offset {theirs[0]}, size {theirs[1]}; "
                            f"the binding offset {offset}, size {size}")

    for cls in Structure_classes():
        compare(cls._c_name_, None, 0, ctypes.sizeof(cls))
        for name, _ in cls._fields_:
            descriptor = getattr(cls, name)
            compare(cls._c_name_, name, descriptor.offset, descriptor.size)
    for struct, dtype, renamed in _dtypes.C_TABLE_ENTRIES:
        compare(struct, None, 0, dtype.itemsize)
        for name in dtype.names:
            field_type, offset = dtype.fields[name][:2]
            compare(struct, renamed.get(name, name), offset, field_type.itemsize)
    if problems:
        raise ImportError(f"moovex: the binding does not match {lib._name}: " + "; ".join(problems))


def Structure_classes() -> List[type]:
    """The ctypes structures of this module that name their C struct."""
    return [v for v in globals().values()
            if isinstance(v, type) and issubclass(v, ctypes.Structure) and hasattr(v, "_c_name_")]


lib = load()
