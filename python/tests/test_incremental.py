# SPDX-License-Identifier: Apache-2.0
"""moovex.Incremental: a movie fed in random-sized pieces (1 byte to 1 MiB),
in the order of the file or from each range asked for, gives the answers of
the whole-file open; moov-first, moov-last and fragmented."""

import random
import shutil
import subprocess

import pytest

import moovex


def answers(movie):
    out = [movie.track_count, movie.moov_size, movie.duration, movie.fragment_info.fragment_count]
    for track in movie.tracks:
        out.append((track.media_type, track.samples.tobytes()))
    return out


@pytest.fixture(scope="module")
def movies(tmp_path_factory, sample):
    found = {"sample (moov last)": sample}
    if shutil.which("ffmpeg"):
        out = tmp_path_factory.mktemp("incremental")
        source = ["-f", "lavfi", "-i", "testsrc=size=64x48:rate=25:duration=2", "-c:v", "mpeg4", "-g", "10"]
        for name, flags in (("faststart.mp4", ["-movflags", "+faststart"]),
                            ("fragmented.mp4", ["-movflags", "frag_keyframe+empty_moov"])):
            subprocess.run(["ffmpeg", "-y", "-hide_banner", "-loglevel", "error", "-nostdin", *source, *flags,
                            str(out / name)], check=True)
            found[name] = out / name
    return found


def piece_sizes(seed):
    rng = random.Random(seed)
    return lambda: int(2 ** rng.uniform(0, 20))  # 1 byte to 1 MiB, log-uniform


def feed(data, in_order, size_of):
    parse = moovex.Incremental(len(data))
    position = 0
    while parse.need:
        offset, _ = parse.need
        start = position if in_order else offset
        if start >= len(data):
            parse.end()
            continue
        piece = data[start:start + size_of()]
        parse.feed(start, piece)
        position = start + len(piece)
    return parse.finish()


def test_pieces_of_every_size_give_the_whole_file_answers(movies):
    for name, path in movies.items():
        data = path.read_bytes()
        expected = answers(moovex.open(path))
        for in_order in (True, False):
            for seed in range(8):
                assert answers(feed(data, in_order, piece_sizes(seed))) == expected, (name, in_order, seed)
        # One byte at a time, from each range asked for.
        assert answers(feed(data, False, lambda: 1)) == expected, name


def test_a_cut_download_and_a_failed_one(sample):
    data = sample.read_bytes()
    parse = moovex.Incremental(len(data))
    parse.feed(0, data[:len(data) - 100])
    assert parse.need is not None
    with pytest.raises(moovex.MoovexError) as e:
        parse.finish()  # not done yet
    assert e.value.name == "MOOVEX_ERR_ARGUMENT"
    parse.end()
    assert parse.need is None
    with pytest.raises(moovex.InvalidMovieError):
        parse.finish()
    failed = moovex.Incremental(len(data))
    failed.fail()
    with pytest.raises(moovex.MoovexError) as e:
        failed.finish()
    assert e.value.name == "MOOVEX_ERR_IO"
