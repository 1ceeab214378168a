# SPDX-License-Identifier: Apache-2.0
"""One fresh-process figure of moovex-bench that runs outside C++.

    python3 peer-child.py python-samples FILE
    python3 peer-child.py python-columns FILE
    python3 peer-child.py qtdemux FILE
    python3 peer-child.py none FILE

Prints the line moovex-bench's children print ("ok MS PART CPU FAULTS PEAK
DIGEST HUGE HELD") or "na". Imports and library loading happen before the clock
starts, as the C++ children time their job after the dynamic loader.

python-samples: moovex.open(FILE) and the .samples array of every track
(the C interface's table, viewed by NumPy); HELD is the arrays' bytes.

none: the bare interpreter with moovex and NumPy imported, whose peak RSS
the Python figures are read above.

python-columns: moovex.open(FILE) and the .sample_columns of every track
(one NumPy array per field, the library's columns viewed in place); HELD is
the arrays' bytes.

qtdemux: GStreamer's filesrc ! qtdemux ! queue ! fakesink (no decoder
anywhere; every pad qtdemux adds is linked to a queue and fakesink of its own), brought to PAUSED, so
qtdemux reads the moov and every fakesink prerolls its first buffer, then a
flushing key-unit seek to the last second of the movie, which needs the
index of every stream; timed until every sink has prerolled again.
"""
import resource
import sys
import time


def peak_kib():
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return -1


def cpu_ms():
    r = resource.getrusage(resource.RUSAGE_SELF)
    return (r.ru_utime + r.ru_stime) * 1e3


def faults():
    return resource.getrusage(resource.RUSAGE_SELF).ru_minflt


def anon_huge_kib():
    try:
        with open("/proc/self/smaps_rollup") as f:
            for line in f:
                if line.startswith("AnonHugePages:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return -1


def none(_path):
    import moovex  # noqa: F401
    import numpy  # noqa: F401
    t0, c0, f0 = time.perf_counter(), cpu_ms(), faults()
    t1, c1, f1 = time.perf_counter(), cpu_ms(), faults()
    return (t1 - t0) * 1e3, 0.0, c1 - c0, f1 - f0, 0, None, 0


def python_samples(path):
    import moovex
    import numpy  # noqa: F401  (loaded before the clock, as the module does)
    t0, c0, f0 = time.perf_counter(), cpu_ms(), faults()
    movie = moovex.open(path)
    total = 0
    tables = []
    for track in movie.tracks:
        table = track.samples
        total += len(table)
        tables.append(table)
    t1, c1, f1 = time.perf_counter(), cpu_ms(), faults()
    return (t1 - t0) * 1e3, 0.0, c1 - c0, f1 - f0, total, (movie, tables), sum(t.nbytes for t in tables)


def python_columns(path):
    import moovex
    import numpy  # noqa: F401
    t0, c0, f0 = time.perf_counter(), cpu_ms(), faults()
    movie = moovex.open(path)
    total = 0
    tables = []
    for track in movie.tracks:
        columns = track.sample_columns
        total += len(columns["offset"])
        tables.append(columns)
    t1, c1, f1 = time.perf_counter(), cpu_ms(), faults()
    held = sum(a.nbytes for columns in tables for a in columns.values())
    return (t1 - t0) * 1e3, 0.0, c1 - c0, f1 - f0, total, (movie, tables), held


def qtdemux(path):
    try:
        import gi
        gi.require_version("Gst", "1.0")
        from gi.repository import Gst
    except (ImportError, ValueError):  # no GObject introspection of GStreamer here
        return None
    Gst.init(None)
    if Gst.ElementFactory.find("qtdemux") is None:
        return None
    import threading
    state = threading.Condition()
    sinks = []       # one fakesink per pad qtdemux adds
    prerolled = set()
    no_more_pads = [False]

    def on_preroll(sink, _buffer, _pad):
        with state:
            prerolled.add(sink.get_name())
            state.notify_all()

    def pad_added(_element, pad):
        sink = Gst.ElementFactory.make("fakesink")
        sink.set_property("sync", False)
        sink.set_property("signal-handoffs", True)
        sink.connect("preroll-handoff", on_preroll)
        # A queue of its own, so that a sink waiting in preroll does not
        # stop qtdemux's one streaming thread before every stream has a buffer.
        queue = Gst.ElementFactory.make("queue")
        pipeline.add(queue)
        pipeline.add(sink)
        queue.link(sink)
        sink.sync_state_with_parent()
        queue.sync_state_with_parent()
        pad.link(queue.get_static_pad("sink"))
        with state:
            sinks.append(sink)

    def on_no_more_pads(_element):
        with state:
            no_more_pads[0] = True
            state.notify_all()

    def wait_prerolled():
        # Every stream's sink has a buffer: qtdemux has read what it needs.
        with state:
            if not state.wait_for(lambda: no_more_pads[0] and len(prerolled) == len(sinks), timeout=120):
                raise RuntimeError("qtdemux: no preroll")

    t0, c0, f0 = time.perf_counter(), cpu_ms(), faults()
    pipeline = Gst.Pipeline.new()
    src = Gst.ElementFactory.make("filesrc")
    src.set_property("location", path)
    demux = Gst.ElementFactory.make("qtdemux")
    demux.connect("pad-added", pad_added)
    demux.connect("no-more-pads", on_no_more_pads)
    pipeline.add(src)
    pipeline.add(demux)
    src.link(demux)
    pipeline.set_state(Gst.State.PAUSED)
    wait_prerolled()
    t_preroll = time.perf_counter()
    ok, duration = pipeline.query_duration(Gst.Format.TIME)
    if ok and duration > Gst.SECOND:
        with state:
            prerolled.clear()
        if pipeline.seek_simple(Gst.Format.TIME, Gst.SeekFlags.FLUSH | Gst.SeekFlags.KEY_UNIT, duration - Gst.SECOND):
            wait_prerolled()
    t1, c1, f1 = time.perf_counter(), cpu_ms(), faults()
    return (t1 - t0) * 1e3, (t_preroll - t0) * 1e3, c1 - c0, f1 - f0, 0, pipeline, 0


def main():
    what, path = sys.argv[1], sys.argv[2]
    jobs = {"python-samples": python_samples, "python-columns": python_columns, "qtdemux": qtdemux, "none": none}
    result = jobs[what](path) if what in jobs else None
    if result is None:
        print("na")
        return 0
    ms, part, cpu, flt, digest, keep, held = result
    print("ok %.4f %.4f %.4f %d %d %d %d %d" % (ms, part, cpu, flt, peak_kib(), digest, anon_huge_kib(), held))
    sys.stdout.flush()
    if hasattr(keep, "set_state"):
        keep.set_state(1)  # Gst.State.NULL: the pipeline's threads end before the interpreter does
    return 0


if __name__ == "__main__":
    sys.exit(main())
