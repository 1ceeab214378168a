# SPDX-License-Identifier: Apache-2.0
"""The answers of Python's three opens for each file given, one line per open,
in the form parse_parity_test.cpp renders the C++ and C answers:

    parity_answers.py PYTHON_PACKAGE_DIR FILE...

prints, for each FILE, "open ANSWER", "open_bytes ANSWER" and
"open_reader ANSWER", where ANSWER is "ok ts=... dur=... moov=...
frag=fragmented/count/bytes/damaged tracks=type:presented:media duration;..."
or "refused STATUS"."""

import io
import sys

sys.path.insert(0, sys.argv[1])
import moovex  # noqa: E402


def answer(opener):
    try:
        movie = opener()
    except moovex.MoovexError as e:
        return f"refused {e.status}"
    f = movie.fragment_info
    tracks = ";".join(f"{t.media_type}:{t.edit_sample_count}:{t.duration_in_media_time_scale}" for t in movie.tracks)
    return (f"ok ts={movie.time_scale} dur={movie.duration} moov={movie.moov_size} "
            f"frag={int(f.fragmented)}/{f.fragment_count}/{f.fragment_bytes}/{int(f.damaged)} tracks={tracks}")


for path in sys.argv[2:]:
    with open(path, "rb") as f:
        data = f.read()
    print("open", answer(lambda: moovex.open(path)))
    print("open_bytes", answer(lambda: moovex.open_bytes(data)))
    print("open_reader", answer(lambda: moovex.open_reader(io.BytesIO(data))))
