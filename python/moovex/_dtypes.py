# SPDX-License-Identifier: Apache-2.0
"""NumPy dtypes of the table entries: each matches its C struct of moovex.h
byte for byte (native byte order), so the library's tables are viewed in
place. Padding and reserved bytes are left out of the named fields."""

import numpy as np


def _struct(fields, itemsize):
    names = [name for name, _, _ in fields]
    formats = [fmt for _, fmt, _ in fields]
    offsets = [offset for _, _, offset in fields]
    return np.dtype({"names": names, "formats": formats, "offsets": offsets, "itemsize": itemsize})


#: moovex_frame as the library lays it out (24 bytes): what the table holds.
C_FRAME_DTYPE = _struct([("offset", "=u8", 0), ("duration", "=u4", 8), ("size", "=u4", 12),
                         ("is_key_frame", "?", 16), ("output_time", "=u4", 20)], 24)

#: One video frame as :attr:`moovex.Track.frames` gives it: the table's
#: fields, its ``output_time`` (the frame's place on the presented timeline
#: in decoding order, as the frame index counts it) widened to a signed
#: 64-bit time like the sample table's, and ``pts``, the frame's
#: presentation time after the edit list (its sample's entry of
#: ``presentation_times``; NOT_PRESENTED when not known). Times are in the
#: media time scale.
FRAME_DTYPE = np.dtype([("offset", "=u8"), ("duration", "=u4"), ("size", "=u4"), ("is_key_frame", "?"),
                        ("output_time", "=i8"), ("pts", "=i8")])

#: moovex_sample: one sample in decoding order (48 bytes). The sync flag is
#: ``is_key_frame``, as in the frames (``is_sync``, the name of the stss atom,
#: is its alias).
SAMPLE_DTYPE = _struct([("offset", "=u8", 0), ("decode_time", "=i8", 8), ("composition_time", "=i8", 16),
                        ("size", "=u4", 24), ("duration", "=u4", 28), ("description_index", "=u4", 32),
                        ("is_key_frame", "?", 36)], 48)

#: moovex_sample_run: consecutive like samples (56 bytes).
SAMPLE_RUN_DTYPE = _struct([("first_sample", "=u8", 0), ("offset", "=u8", 8), ("decode_time", "=i8", 16),
                            ("composition_offset", "=i8", 24), ("sample_count", "=u4", 32),
                            ("sample_size", "=u4", 36), ("sample_duration", "=u4", 40),
                            ("description_index", "=u4", 44), ("is_key_frame", "?", 48)], 56)

#: Presentation times: int64 per sample.
PRESENTATION_TIME_DTYPE = np.dtype("=i8")

#: moovex_audio_run: a run of uncompressed sound samples (24 bytes).
AUDIO_RUN_DTYPE = _struct([("first_sample", "=u8", 0), ("sample_count", "=u8", 8), ("offset", "=u8", 16)], 24)

#: moovex_frame_dependency: one display position of a reordered track (8 bytes).
FRAME_DEPENDENCY_DTYPE = _struct([("decode_delta", "i1", 0), ("reference_delta1", "i1", 1),
                                  ("reference_delta2", "i1", 2), ("sample_flags", "=u2", 4)], 8)

#: Other names of fields, kept for the names of the atoms and of earlier
#: versions: table[alias] is table[name].
ALIASES = {
    "is_sync": "is_key_frame",  # samples and sample runs (the stss atom's word)
    "dts": "decode_time",       # samples, as moovex-info's JSON calls them
    "cts": "composition_time",
}

#: The table entries as the library lays them out: C struct, dtype, and the
#: C names of fields the dtype names otherwise. Checked against the library
#: when the package loads (moovex_struct_layout).
C_TABLE_ENTRIES = [
    ("moovex_frame", C_FRAME_DTYPE, {}),
    ("moovex_sample", SAMPLE_DTYPE, {"is_key_frame": "is_sync"}),
    ("moovex_sample_run", SAMPLE_RUN_DTYPE, {"is_key_frame": "is_sync"}),
    ("moovex_audio_run", AUDIO_RUN_DTYPE, {}),
    ("moovex_frame_dependency", FRAME_DEPENDENCY_DTYPE, {}),
]
