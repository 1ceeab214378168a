# SPDX-License-Identifier: Apache-2.0
"""moovex.Segments on ffmpeg's -f dash output: the initialisation segment
once, each chunk on its own, and the samples of the chunks, in order, are
those of the concatenated file; their sidx references lead to their moofs."""

import shutil
import subprocess

import numpy as np
import pytest

import moovex


@pytest.fixture(scope="module")
def dash(tmp_path_factory):
    if not shutil.which("ffmpeg"):
        pytest.skip("ffmpeg not installed")
    out = tmp_path_factory.mktemp("dash")
    subprocess.run(["ffmpeg", "-y", "-hide_banner", "-loglevel", "error", "-nostdin", "-f", "lavfi", "-i",
                    "testsrc=size=96x64:rate=25:duration=6", "-c:v", "mpeg4", "-g", "25", "-f", "dash",
                    "-seg_duration", "2", str(out / "out.mpd")], check=True)
    init = (out / "init-stream0.m4s").read_bytes()
    chunks = [p.read_bytes() for p in sorted(out.glob("chunk-stream0-*.m4s"))]
    assert len(chunks) >= 3
    return init, chunks


def test_segments_give_the_samples_of_the_concatenated_file(dash):
    init, chunks = dash
    whole = moovex.open_bytes(init + b"".join(chunks)).tracks[0].samples
    with moovex.Segments(init) as segments:
        assert segments.init.track_count == 1
        parts, position = [], len(init)
        for chunk in chunks:
            movie, info = segments.parse(chunk, position)
            assert info.fragment_count == 1 and not info.damaged and info.segment_type == "msdh"
            assert [r.offset for r in info.references] == [position + chunk.index(b"moof") - 4]
            parts.append(movie.tracks[0].samples)
            position += len(chunk)
        assert np.array_equal(np.concatenate(parts), whole)
        # Offsets within the segment: the last chunk's samples lie in it.
        movie, _ = segments.parse(chunks[-1])
        assert movie.tracks[0].samples["offset"].max() < len(chunks[-1])


def test_errors(dash):
    init, chunks = dash
    with pytest.raises(moovex.InvalidMovieError):
        moovex.Segments(chunks[0])  # no moov: no initialisation segment
    with pytest.raises(moovex.InvalidMovieError):
        moovex.read_random_access(chunks[0][:64])
