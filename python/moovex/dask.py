# SPDX-License-Identifier: Apache-2.0
"""Media libraries too big for one machine, as Dask DataFrames.

Indexing millions of movie files is the work of a distributed engine; this
module hands it moovex's answers as Dask DataFrames that any Dask scheduler
computes, from a laptop's processes to a cluster::

    from dask.distributed import Client
    import moovex.dask

    client = Client("tcp://scheduler:8786")    # or Client() for local processes
    table = moovex.dask.summaries("s3://bucket/media/", storage_options={"anon": False})
    table[table.result != "MOOVEX_OK"].compute()
    frames = moovex.dask.samples(["https://example.com/a.mp4", "/data/b.mov"])

Paths are local files, directories (every movie file below, as
``moovex-info -r`` finds them), glob patterns, or fsspec URLs of any
filesystem fsspec knows (``s3://``, ``gs://``, ``https://``...). A URL is
read through :func:`moovex.open` with fsspec's cache turned off, so each
worker fetches only the atom headers, the moov and the moofs of its files.

Every file is a row of :func:`summaries`, whether it parses or not: a file
that fails has its ``result`` (the status name) and ``reason``. Nothing a
worker computes is moovex's own reading: each value is one the library
answers (the frame rate is the one the summary block takes).
"""

from __future__ import annotations

import os
from typing import Any, Dict, Iterable, List, Optional, Sequence, Union

import numpy as np
import pandas as pd

import dask.dataframe as dd

import moovex

__all__ = ["summaries", "samples", "movie_files", "summary_of", "samples_of", "SUMMARY_COLUMNS"]

#: The extensions of the movie files a directory stands for (as moovex-info -r).
MOVIE_EXTENSIONS = (".mov", ".mp4", ".m4v", ".m4a", ".3gp")

#: Columns of :func:`summaries`, in order, with their dtypes.
SUMMARY_COLUMNS = {
    "file": "object",        # the path or URL as given (or as found below a directory)
    "size": "int64",         # bytes of the file; -1 when it cannot be known
    "result": "object",      # "MOOVEX_OK" or the failure's status name
    "reason": "object",      # "" or what went wrong
    "tracks": "int64",       # track count (0 for a file that failed)
    "duration": "float64",   # seconds: movie duration / movie time scale
    "codec": "object",       # the first video track's description format, else the first track's; "" without
    "fps": "float64",        # first video track: presented frames per second; NaN without one
    "width": "int64",        # first video track's description: width and height; 0 without
    "height": "int64",
}

_SAMPLE_FIELDS = ["offset", "decode_time", "composition_time", "size", "duration", "description_index", "is_sync"]
#: Columns of :func:`samples`, in order, with their dtypes.
SAMPLE_COLUMNS = {"file": "object", "track": "int32", "sample": "int64", "offset": "uint64",
                  "decode_time": "int64", "composition_time": "int64", "size": "uint32", "duration": "uint32",
                  "description_index": "uint32", "is_sync": "bool"}


def _is_url(path: str) -> bool:
    return "://" in path and not path.startswith("file://")


def _fs_and_path(path: str, storage_options: Optional[Dict[str, Any]]):
    import fsspec
    return fsspec.core.url_to_fs(path, **(storage_options or {}))


def movie_files(paths: Union[str, Sequence[str]], storage_options: Optional[Dict[str, Any]] = None) -> List[str]:
    """The files that ``paths`` stand for: a file or URL is itself; a local
    or fsspec directory stands for the movie files below it, and a glob
    pattern for its matches, each sorted."""
    if isinstance(paths, (str, os.PathLike)):
        paths = [paths]
    out: List[str] = []
    for raw in paths:
        path = os.fspath(raw)
        if not _is_url(path) and not any(c in path for c in "*?["):
            local = path[len("file://"):] if path.startswith("file://") else path
            if os.path.isdir(local):
                found = []
                for top, dirs, files in os.walk(local):
                    dirs.sort()
                    found += [os.path.join(top, f) for f in files if f.lower().endswith(MOVIE_EXTENSIONS)]
                out += sorted(found, key=os.fsencode)
            else:
                out.append(path)
            continue
        fs, inner = _fs_and_path(path, storage_options)
        if any(c in inner for c in "*?["):
            matches = sorted(fs.glob(inner))
        elif fs.isdir(inner):
            matches = sorted(p for p in fs.find(inner) if p.lower().endswith(MOVIE_EXTENSIONS))
        else:
            out.append(path)
            continue
        out += [fs.unstrip_protocol(p) for p in matches]
    return out


def _open(path: str, storage_options: Optional[Dict[str, Any]]):
    """(movie, size): a local file by its path, anything else through fsspec."""
    if not _is_url(path):
        local = path[len("file://"):] if path.startswith("file://") else path
        return moovex.open(local), os.path.getsize(local)
    import fsspec
    options = dict(storage_options or {})
    options.setdefault("cache_type", "none")  # only the ranges moovex asks for
    with fsspec.open(path, "rb", **options) as f:
        movie = moovex.open(f)
        size = getattr(f, "size", None)
    return movie, int(size) if size is not None else -1


def _first_video(movie) -> Optional[Any]:
    return next((t for t in movie.tracks if t.media_type == "vide"), None)


def summary_of(path: str, storage_options: Optional[Dict[str, Any]] = None) -> Dict[str, Any]:
    """The summary row of one file (a dict of :data:`SUMMARY_COLUMNS`)."""
    row: Dict[str, Any] = {"file": path, "size": -1, "result": "MOOVEX_OK", "reason": "", "tracks": 0,
                           "duration": float("nan"), "codec": "", "fps": float("nan"), "width": 0, "height": 0}
    try:
        movie, row["size"] = _open(path, storage_options)
    except moovex.MoovexError as e:
        row.update(result=e.name, reason=str(e))
        try:
            if _is_url(path):
                fs, inner = _fs_and_path(path, storage_options)
                row["size"] = int(fs.size(inner))
            else:
                row["size"] = os.path.getsize(path[len("file://"):] if path.startswith("file://") else path)
        except (OSError, TypeError, ValueError):
            pass
        return row
    except OSError as e:
        row.update(result="MOOVEX_ERR_FILE_OPEN", reason=f"{type(e).__name__}: {e}")
        return row
    with movie:
        row["tracks"] = movie.track_count
        row["duration"] = movie.duration / movie.time_scale if movie.time_scale else float("nan")
        video = _first_video(movie)
        first = video or (movie.tracks[0] if movie.track_count else None)
        if first is not None and first.sample_description_count:
            try:
                row["codec"] = first.sample_description_format(0)
            except moovex.MoovexError:
                pass
        if video is not None:
            # The summary block's frame rate: presented frames over the
            # presented duration, in the movie's time scale.
            if video.edit_duration:
                row["fps"] = video.edit_sample_count * movie.time_scale / video.edit_duration
            try:
                d = video.video_description(0)
                row["width"], row["height"] = d.width, d.height
            except moovex.MoovexError:
                pass
    return row


def _summary_frame(paths: Sequence[str], storage_options: Optional[Dict[str, Any]]) -> pd.DataFrame:
    rows = [summary_of(p, storage_options) for p in paths]
    return pd.DataFrame(rows, columns=list(SUMMARY_COLUMNS)).astype(SUMMARY_COLUMNS)


def samples_of(path: str, storage_options: Optional[Dict[str, Any]] = None) -> pd.DataFrame:
    """Every sample of every track of one file, in decoding order per track
    (the columns of :data:`SAMPLE_COLUMNS`); empty for a file that fails or a
    library without the sample table."""
    parts = []
    try:
        movie, _ = _open(path, storage_options)
    except (moovex.MoovexError, OSError):
        return _empty_samples()
    with movie:
        for track in movie.tracks:
            try:
                table = track.samples
            except moovex.MoovexError:
                continue
            frame = pd.DataFrame({name: table[name] for name in _SAMPLE_FIELDS})
            frame.insert(0, "sample", np.arange(len(table), dtype=np.int64))
            frame.insert(0, "track", np.int32(track.index))
            frame.insert(0, "file", path)
            parts.append(frame)
    if not parts:
        return _empty_samples()
    return pd.concat(parts, ignore_index=True).astype(SAMPLE_COLUMNS)


def _empty_samples() -> pd.DataFrame:
    return pd.DataFrame({c: pd.Series(dtype=t) for c, t in SAMPLE_COLUMNS.items()})


def _batches(items: List[str], size: int) -> List[List[str]]:
    return [items[i:i + size] for i in range(0, len(items), size)] or [[]]


def summaries(paths_or_urls: Union[str, Iterable[str]], storage_options: Optional[Dict[str, Any]] = None,
              files_per_partition: int = 64) -> dd.DataFrame:
    """A Dask DataFrame with one row per file (:data:`SUMMARY_COLUMNS`), in
    the order of the files; ``files_per_partition`` files make a
    partition (one task)."""
    files = movie_files(list(paths_or_urls) if not isinstance(paths_or_urls, str) else paths_or_urls,
                        storage_options)
    meta = _summary_frame([], None)
    return dd.from_map(_summary_frame, _batches(files, max(1, files_per_partition)), storage_options=storage_options,
                       meta=meta, label="moovex-summaries", enforce_metadata=False)


def samples(paths_or_urls: Union[str, Iterable[str]], storage_options: Optional[Dict[str, Any]] = None) -> dd.DataFrame:
    """A Dask DataFrame of every sample of every track, one partition per
    file (:data:`SAMPLE_COLUMNS`)."""
    files = movie_files(list(paths_or_urls) if not isinstance(paths_or_urls, str) else paths_or_urls,
                        storage_options)
    return dd.from_map(samples_of, files or [""], storage_options=storage_options, meta=_empty_samples(),
                       label="moovex-samples", enforce_metadata=False)
