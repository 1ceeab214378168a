#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The decoding host of examples/ against ffmpeg.

Movies of many codecs from every writer at hand (ffmpeg, GStreamer,
libquicktime, VLC's muxer, mediabunny) are decoded by moovex-decode, which
takes every demuxing answer from moovex and hands the samples to libavcodec,
and by ffmpeg itself. Per track, whole media (ffmpeg -ignore_editlist 1, the
host's --whole-media) and presented (the edit list applied by both), the
decoded frames must be the same: the same MD5s in the same order, as
`ffmpeg -f framemd5` gives them (with -fps_mode passthrough: the decoded
frames, not a frame-rate conversion of them). Uncompressed sound too: the
sample table lists the packets ffmpeg's demuxer hands out. Where ffmpeg
departs from the edit list the atoms win: it drops the video frame that
began before the edit and is still showing when the edit starts (the host
presents it; its other frames must be ffmpeg's). Writers that are not
installed are skipped; exit 77 (skipped) when ffmpeg is missing.

    decode_example_test.py <moovex-decode> <work directory> [<lqt-write>]
"""
import concurrent.futures
import os
import shutil
import subprocess
import sys
import tempfile

DECODE = sys.argv[1]
WORK = sys.argv[2]
LQT_WRITE = sys.argv[3] if len(sys.argv) > 3 and os.access(sys.argv[3], os.X_OK) else None
HERE = os.path.dirname(os.path.abspath(__file__))
MEDIABUNNY = os.path.join(HERE, "js", "node_modules", "mediabunny")

# Sources: small and short, so that the whole test stays within a minute or
# two on two cores.
VIDEO = ["-f", "lavfi", "-i", "testsrc=size=128x96:rate=25:duration=0.6"]
VIDEO_BIG = ["-f", "lavfi", "-i", "testsrc=size=256x128:rate=25:duration=0.4"]
VIDEO_QCIF = ["-f", "lavfi", "-i", "testsrc=size=176x144:rate=25:duration=0.6"]
VIDEO_DV = ["-f", "lavfi", "-i", "testsrc=size=720x480:rate=30000/1001:duration=0.3"]
SOUND = ["-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=0.6"]
SOUND_8K = ["-f", "lavfi", "-i", "sine=frequency=440:sample_rate=8000:duration=0.6"]
SOUND_44K = ["-f", "lavfi", "-i", "sine=frequency=330:sample_rate=44100:duration=0.6"]
SOUND_51 = ["-f", "lavfi", "-i", "sine=frequency=220:sample_rate=48000:duration=0.6", "-af",
            "aformat=channel_layouts=5.1"]
STEREO = ["-ac", "2"]



def several(source, codecs, media="v"):
    """ffmpeg's arguments for one track of each codec, all from one source."""
    args = list(source)
    for k, codec in enumerate(codecs):
        args += ["-map", "0:0", "-c:%s:%d" % (media, k), codec]
    return args


# (name, writer, recipe). ffmpeg: its output arguments after the sources;
# gst: a gst-launch pipeline before the filesink; lqt: lqt-write's
# arguments; vlc and mediabunny: the ffmpeg recipe of the movie they remux
# (first entry: the source container's extension) and the output format.
MOVIES = [
    # ffmpeg: every codec it writes into mov or mp4 that libavcodec decodes.
    ("ffmpeg-h264-bframes-aac.mov", "ffmpeg", VIDEO + SOUND_44K + ["-c:v", "libx264", "-bf", "3", "-g", "12",
                                                                   "-pix_fmt", "yuv420p", "-c:a", "aac", "-b:a", "96k"]),
    ("ffmpeg-h264-mp3.mp4", "ffmpeg", VIDEO + SOUND + STEREO + ["-c:v", "libx264", "-bf", "2", "-c:a", "libmp3lame"]),
    ("ffmpeg-hevc-ac3.mp4", "ffmpeg", VIDEO + SOUND_51 + ["-c:v", "libx265", "-tag:v", "hvc1", "-x265-params",
                                                          "log-level=none:bframes=2", "-c:a", "ac3"]),
    ("ffmpeg-mpeg4-eac3.mp4", "ffmpeg", VIDEO + SOUND + ["-c:v", "mpeg4", "-bf", "2", "-c:a", "eac3"]),
    ("ffmpeg-vp9-opus.mp4", "ffmpeg", VIDEO + SOUND + STEREO + ["-c:v", "libvpx-vp9", "-deadline", "realtime",
                                                                "-cpu-used", "8", "-c:a", "libopus"]),
    ("ffmpeg-av1-flac.mp4", "ffmpeg", VIDEO + SOUND + ["-c:v", "libsvtav1", "-preset", "12", "-c:a", "flac",
                                                         "-strict", "-2"]),
    ("ffmpeg-mjpeg-alac.mov", "ffmpeg", VIDEO + SOUND + STEREO + ["-c:v", "mjpeg", "-c:a", "alac"]),
    ("ffmpeg-prores-s24le.mov", "ffmpeg", VIDEO + SOUND + ["-c:v", "prores_ks", "-profile:v", "2", "-c:a",
                                                           "pcm_s24le"]),
    ("ffmpeg-dnxhr-s16be.mov", "ffmpeg", VIDEO_BIG + SOUND + ["-c:v", "dnxhd", "-profile:v", "dnxhr_lb", "-pix_fmt",
                                                              "yuv422p", "-c:a", "pcm_s16be"]),
    ("ffmpeg-dv-s16le.mov", "ffmpeg", VIDEO_DV + SOUND + STEREO + ["-c:v", "dvvideo", "-pix_fmt", "yuv411p", "-c:a",
                                                                   "pcm_s16le"]),
    ("ffmpeg-pal8-u8.mov", "ffmpeg", VIDEO + SOUND + ["-vf", "format=pal8", "-c:v", "rawvideo", "-c:a", "pcm_u8"]),
    ("ffmpeg-rgb24-f32le.mov", "ffmpeg", VIDEO + SOUND + ["-c:v", "rawvideo", "-pix_fmt", "rgb24", "-c:a",
                                                          "pcm_f32le"]),
    ("ffmpeg-qtrle-ima4.mov", "ffmpeg", VIDEO + SOUND + STEREO + ["-c:v", "qtrle", "-c:a", "adpcm_ima_qt"]),
    ("ffmpeg-png-mulaw.mov", "ffmpeg", VIDEO + SOUND + ["-c:v", "png", "-c:a", "pcm_mulaw"]),
    ("ffmpeg-v210-alaw.mov", "ffmpeg", VIDEO + SOUND + ["-c:v", "v210", "-c:a", "pcm_alaw"]),
    ("ffmpeg-ffv1-f64be.mov", "ffmpeg", VIDEO + SOUND + ["-c:v", "ffv1", "-c:a", "pcm_f64be"]),
    ("ffmpeg-utvideo-s32le.mov", "ffmpeg", VIDEO + SOUND + ["-c:v", "utvideo", "-c:a", "pcm_s32le"]),
    ("ffmpeg-hap-s16le-51.mov", "ffmpeg", VIDEO + SOUND_51 + ["-c:v", "hap", "-c:a", "pcm_s16le"]),
    ("ffmpeg-cinepak-svq1.mov", "ffmpeg", VIDEO + VIDEO + ["-map", "0", "-map", "1", "-c:v:0", "cinepak",
                                                           "-c:v:1", "svq1"]),
    ("ffmpeg-mpeg2-tiff.mov", "ffmpeg", VIDEO + VIDEO + ["-map", "0", "-map", "1", "-c:v:0", "mpeg2video",
                                                         "-c:v:1", "tiff"]),
    ("ffmpeg-huffyuv-jpeg2000-gif.mov", "ffmpeg", VIDEO + VIDEO + VIDEO + [
        "-map", "0", "-map", "1", "-map", "2", "-c:v:0", "huffyuv", "-c:v:1", "jpeg2000", "-c:v:2", "gif"]),
    ("ffmpeg-h263-mpeg1.mov", "ffmpeg", VIDEO_QCIF + VIDEO_QCIF + ["-map", "0", "-map", "1", "-c:v:0", "h263",
                                                                   "-c:v:1", "mpeg1video"]),
    ("ffmpeg-mpeg2-mp2.mp4", "ffmpeg", VIDEO + SOUND + ["-c:v", "mpeg2video", "-c:a", "mp2"]),
    ("ffmpeg-mp2-mp3.mov", "ffmpeg", SOUND + SOUND + STEREO + ["-map", "0", "-map", "1", "-c:a:0", "mp2", "-c:a:1",
                                                               "libmp3lame"]),
    ("ffmpeg-vorbis-dts-truehd.mp4", "ffmpeg", SOUND + SOUND + SOUND + STEREO + [
        "-map", "0", "-map", "1", "-map", "2", "-c:a:0", "libvorbis", "-c:a:1", "dca", "-c:a:2", "truehd",
        "-strict", "-2"]),
    ("ffmpeg-aac-51.mp4", "ffmpeg", SOUND_51 + ["-c:a", "aac"]),
    ("ffmpeg-cfhd-speedhq-avrp.mov", "ffmpeg", several(VIDEO, ["cfhd", "speedhq", "avrp"])),
    ("ffmpeg-r10k-r210-y41p.mov", "ffmpeg", several(VIDEO, ["r10k", "r210", "y41p"])),
    ("ffmpeg-zlib-zmbv-flashsv.mov", "ffmpeg", several(VIDEO, ["zlib", "zmbv", "flashsv"])),
    ("ffmpeg-magicyuv-jpegls-ljpeg.mov", "ffmpeg", several(VIDEO, ["magicyuv", "jpegls", "ljpeg"])),
    ("ffmpeg-snow-msmpeg4-xvid.mov", "ffmpeg", several(VIDEO, ["snow", "msmpeg4", "libxvid"]) + ["-strict", "-2"]),
    ("ffmpeg-sgi-targa-exr-dpx.mov", "ffmpeg", several(VIDEO, ["sgi", "targa", "exr", "dpx"])),
    ("ffmpeg-rpza-smc-ayuv.mov", "ffmpeg", several(VIDEO, ["rpza", "smc", "ayuv"])),
    ("ffmpeg-x264rgb-v408-v410.mov", "ffmpeg", several(VIDEO, ["libx264rgb", "v408", "v410"])),
    ("ffmpeg-pcm-layouts.mov", "ffmpeg", several(SOUND, ["pcm_s8", "pcm_s24be", "pcm_s32be", "pcm_f32be",
                                                         "pcm_f64le"], "a")),
    ("ffmpeg-rgb24-adpcm-ms-ima-wav.mov", "ffmpeg", several(VIDEO + SOUND, ["rawvideo"]) + [
        "-map", "1", "-c:a:0", "adpcm_ms", "-map", "1", "-c:a:1", "adpcm_ima_wav"]),
    ("ffmpeg-gsm-nellymoser-speex.mov", "ffmpeg", several(SOUND_8K, ["libgsm", "libgsm_ms", "nellymoser",
                                                                     "libspeex"], "a")),
    ("ffmpeg-g722-g726-yamaha.mov", "ffmpeg", several(SOUND_8K, ["g722", "g726", "adpcm_yamaha"], "a") + [
        "-strict", "-2"]),
    ("ffmpeg-fragmented-h264-aac.mp4", "ffmpeg", VIDEO + SOUND + ["-c:v", "libx264", "-bf", "2", "-g", "5", "-c:a",
                                                                  "aac", "-movflags", "frag_keyframe+empty_moov"]),
    ("ffmpeg-fragmented-h264-pcm.mov", "ffmpeg", VIDEO + SOUND + ["-c:v", "libx264", "-g", "5", "-c:a", "pcm_s16le",
                                                                  "-movflags", "frag_keyframe"]),
    # Cut by ffmpeg without decoding (-ss before -i, stream copy): edits that
    # start inside a GOP with B-frames and inside a sound packet.
    ("ffmpeg-cut-h264-aac.mov", "ffmpeg-copy", (["mov"] + VIDEO + SOUND + ["-c:v", "libx264", "-bf", "3", "-g", "10",
                                                                           "-c:a", "aac"], ["-ss", "0.23"])),
    ("ffmpeg-cut-hevc-mp3.mp4", "ffmpeg-copy", (["mov"] + VIDEO + SOUND + STEREO + [
        "-c:v", "libx265", "-x265-params", "log-level=none:bframes=2:keyint=8", "-c:a", "libmp3lame"],
        ["-ss", "0.31"])),
    ("ffmpeg-cut-mjpeg-s16le.mov", "ffmpeg-copy", (["mov"] + VIDEO + SOUND + ["-c:v", "mjpeg", "-c:a",
                                                                              "pcm_s16le"], ["-ss", "0.17"])),
    # Tracks delayed by ffmpeg (-itsoffset, stream copy): an empty edit before
    # the media's, on the sound and on the video.
    ("ffmpeg-delayed-sound.mov", "ffmpeg-copy", (["mov"] + VIDEO + SOUND + ["-c:v", "libx264", "-bf", "2", "-c:a",
                                                                            "pcm_s16le"], ["-itsoffset", "0.2"],
                                                 ["0:v", "1:a"])),
    ("ffmpeg-delayed-video.mov", "ffmpeg-copy", (["mov"] + VIDEO + SOUND + ["-c:v", "libx264", "-bf", "2", "-c:a",
                                                                            "aac"], ["-itsoffset", "0.2"],
                                                 ["1:v", "0:a"])),
    # GStreamer's qtmux and mp4mux.
    ("gst-qtmux-h264-aac.mov", "gst", "videotestsrc num-buffers=15 ! video/x-raw,width=128,height=96,framerate=25/1 "
     "! x264enc bframes=2 ! queue ! mux. audiotestsrc num-buffers=30 ! audio/x-raw,rate=48000 ! avenc_aac ! queue "
     "! mux. qtmux name=mux"),
    ("gst-mp4mux-h264-opus.mp4", "gst", "videotestsrc num-buffers=15 ! video/x-raw,width=128,height=96,"
     "framerate=25/1 ! x264enc ! queue ! mux. audiotestsrc num-buffers=30 ! audio/x-raw,rate=48000 ! opusenc "
     "! queue ! mux. mp4mux name=mux"),
    ("gst-qtmux-jpeg-s16be.mov", "gst", "videotestsrc num-buffers=15 ! video/x-raw,width=128,height=96,"
     "framerate=25/1 ! jpegenc ! queue ! mux. audiotestsrc num-buffers=30 ! audio/x-raw,format=S16BE,rate=44100,"
     "channels=2 ! queue ! mux. qtmux name=mux"),
    ("gst-qtmux-hevc-ac3.mov", "gst", "videotestsrc num-buffers=15 ! video/x-raw,width=128,height=96,"
     "framerate=25/1 ! x265enc ! h265parse ! queue ! mux. audiotestsrc num-buffers=30 ! audio/x-raw,rate=48000 "
     "! avenc_ac3 ! queue ! mux. qtmux name=mux"),
    ("gst-qtmux-prores-s24le.mov", "gst", "videotestsrc num-buffers=15 ! video/x-raw,width=128,height=96,"
     "framerate=25/1 ! avenc_prores_ks ! queue ! mux. audiotestsrc num-buffers=30 ! audio/x-raw,rate=48000 "
     "! audioconvert ! audio/x-raw,format=S24LE ! queue ! mux. qtmux name=mux"),
    ("gst-qtmux-mpeg4-alaw.mov", "gst", "videotestsrc num-buffers=15 ! video/x-raw,width=128,height=96,"
     "framerate=25/1 ! avenc_mpeg4 ! queue ! mux. audiotestsrc num-buffers=30 ! audio/x-raw,rate=48000 "
     "! alawenc ! queue ! mux. qtmux name=mux"),
    ("gst-mp4mux-fragmented-h264-aac.mp4", "gst", "videotestsrc num-buffers=25 ! video/x-raw,width=128,height=96,"
     "framerate=25/1 ! x264enc key-int-max=5 ! queue ! mux. audiotestsrc num-buffers=40 ! audio/x-raw,rate=48000 "
     "! avenc_aac ! queue ! mux. mp4mux name=mux fragment-duration=200"),
    # libquicktime, through the test writer.
    ("lqt-raw-twos-51.mov", "lqt", ["raw", "twos", "12", "channels=6"]),
    ("lqt-dv-rawaudio.mov", "lqt", ["dv", "rawaudio", "8"]),
    ("lqt-mjpa-ima4.mov", "lqt", ["mjpa", "ima4", "12"]),
    ("lqt-png-ulaw.mov", "lqt", ["png", "ulaw", "12"]),
    ("lqt-yuv2-sowt.mov", "lqt", ["yuv2", "sowt", "12"]),
    ("lqt-2vuy-in24.mov", "lqt", ["2vuy", "in24", "12"]),
    ("lqt-v308-fl32.mov", "lqt", ["v308", "fl32", "12"]),
    ("lqt-yuv4-alaw.mov", "lqt", ["yuv4", "alaw", "12"]),
    ("lqt-jpeg-lpcm.mov", "lqt", ["jpeg", "lpcm", "12"]),
    # VLC's muxer remuxing ffmpeg's streams, as mp4 and as mov.
    ("vlc-h264-aac.mp4", "vlc", (["ts"] + VIDEO + SOUND + ["-c:v", "libx264", "-bf", "2", "-c:a", "aac"], "mp4")),
    ("vlc-h264-mp3.mov", "vlc", (["ts"] + VIDEO + SOUND + STEREO + ["-c:v", "libx264", "-c:a", "libmp3lame"],
                                 "mov")),
    ("vlc-hevc-ac3.mp4", "vlc", (["ts"] + VIDEO + SOUND + ["-c:v", "libx265", "-x265-params", "log-level=none",
                                                           "-c:a", "ac3"], "mp4")),
    # mediabunny (node), remuxing Matroska and MP4 movies.
    ("mediabunny-h264-aac.mp4", "mediabunny", (["mkv"] + VIDEO + SOUND + ["-c:v", "libx264", "-bf", "2", "-c:a",
                                                                          "aac"], "mp4")),
    ("mediabunny-vp9-opus.mp4", "mediabunny", (["webm"] + VIDEO + SOUND + ["-c:v", "libvpx-vp9", "-deadline",
                                                                           "realtime", "-cpu-used", "8", "-c:a",
                                                                           "libopus"], "mp4")),
    ("mediabunny-fragmented-h264-aac.mp4", "mediabunny", (["mkv"] + VIDEO + SOUND + [
        "-c:v", "libx264", "-bf", "2", "-g", "5", "-c:a", "aac"], "mp4-fragmented")),
    ("mediabunny-h264-pcm.mov", "mediabunny", (["mkv"] + VIDEO + SOUND + ["-c:v", "libx264", "-c:a", "pcm_s16le"],
                                               "mov")),
]


def run(argv, **kwargs):
    return subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, **kwargs)


def have(tool):
    return shutil.which(tool) is not None


def ffmpeg_write(path, recipe):
    r = run(["ffmpeg", "-y", "-hide_banner", "-loglevel", "error", "-nostdin"] + recipe + [path])
    return r.returncode == 0, r.stderr


def gst_write(path, pipeline):
    r = run(["gst-launch-1.0", "-q"] + pipeline.split() + ["!", "filesink", "location=" + path])
    return r.returncode == 0, r.stderr


def ffmpeg_copy_write(path, recipe):
    """ffmpeg's movie, remuxed by ffmpeg with copy_args before its input: from
    a point inside it (the edit list starts where the cut does, inside a GOP
    and inside a sound packet), or delayed (an empty edit first)."""
    source_recipe, copy_args = recipe[:2]
    # With a third entry, the source is opened twice, the second time after
    # copy_args, and the streams mapped are those the entry names.
    maps = recipe[2] if len(recipe) > 2 else None
    with tempfile.TemporaryDirectory(dir=WORK) as d:
        source = os.path.join(d, "in." + source_recipe[0])
        ok, err = ffmpeg_write(source, source_recipe[1:])
        if not ok:
            return ok, err
        if maps is None:
            return ffmpeg_write(path, copy_args + ["-i", source, "-map", "0", "-c", "copy"])
        args = ["-i", source] + copy_args + ["-i", source]
        for m in maps:
            args += ["-map", m]
        return ffmpeg_write(path, args + ["-c", "copy"])


def vlc_write(path, recipe):
    source_recipe, mux = recipe
    # VLC refuses to run as root: its muxer runs as nobody in a directory
    # of its own.
    with tempfile.TemporaryDirectory(dir=WORK) as d:
        os.chmod(d, 0o777)
        source = os.path.join(d, "in." + source_recipe[0])
        ok, err = ffmpeg_write(source, source_recipe[1:])
        if not ok:
            return ok, err
        out = os.path.join(d, "out." + mux)
        argv = ["cvlc", "-q", source, "--sout", "#std{access=file,mux=%s,dst=%s}" % (mux, out), "vlc://quit"]
        if os.geteuid() == 0:
            argv = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"] + argv
        r = run(argv, env=dict(os.environ, HOME=d))
        if not os.path.exists(out) or os.path.getsize(out) == 0:
            return False, "vlc wrote nothing: " + r.stderr
        shutil.copyfile(out, path)
    return True, ""


def mediabunny_write(path, recipe):
    source_recipe, fmt = recipe
    with tempfile.TemporaryDirectory(dir=WORK) as d:
        source = os.path.join(d, "in." + source_recipe[0])
        ok, err = ffmpeg_write(source, source_recipe[1:])
        if not ok:
            return ok, err
        r = run(["node", os.path.join(HERE, "js", "mediabunny-remux.mjs"), source, path, fmt],
                cwd=os.path.join(HERE, "js"))
        return r.returncode == 0 and os.path.exists(path), r.stderr


WRITERS = {
    "ffmpeg": (lambda: True, ffmpeg_write),
    "ffmpeg-copy": (lambda: True, ffmpeg_copy_write),
    "gst": (lambda: have("gst-launch-1.0"), gst_write),
    "lqt": (lambda: LQT_WRITE is not None, lambda path, args: (run([LQT_WRITE, path] + args).returncode == 0, "")),
    "vlc": (lambda: have("cvlc") and (os.geteuid() != 0 or have("setpriv")), vlc_write),
    "mediabunny": (lambda: have("node") and os.path.isdir(MEDIABUNNY), mediabunny_write),
}


def make(name, writer, recipe):
    """The movie in the work directory, written unless it is there."""
    path = os.path.join(WORK, "decode-" + name)
    if os.path.exists(path) and os.path.getsize(path) > 0:
        return path, None
    available, write = WRITERS[writer]
    if not available():
        return None, "skipped: %s not installed" % writer
    part = path + ".part" + os.path.splitext(name)[1]
    ok, err = write(part, recipe)
    if not ok:
        # ffmpeg is required; the other writers are optional peers, whose own
        # failure (a version that cannot write this) is no fault of the host.
        verdict = "FAILED" if writer.startswith("ffmpeg") else "skipped"
        return None, "%s: %s could not write it: %s" % (verdict, writer, err.strip()[:300])
    os.replace(part, path)
    return path, None


def ours(path, whole):
    """Per track: the codec line's fields, the frames' MD5s and times, or why
    it was not decoded."""
    r = run([DECODE] + (["--whole-media"] if whole else []) + [path])
    if r.returncode != 0:
        raise RuntimeError("moovex-decode failed on %s: %s" % (path, r.stderr))
    tracks = {}
    for line in r.stdout.splitlines():
        index, kind, rest = (line.split(" ", 2) + [""])[:3]
        t = tracks.setdefault(int(index), {"frames": [], "times": [], "codec": None, "skip": None})
        if kind == "codec":
            t["codec"] = rest.split()
        elif kind == "frame":
            md5, time = rest.split()
            t["frames"].append(md5)
            t["times"].append(int(time))
        elif kind == "skip":
            t["skip"] = rest
    return tracks


def theirs(path, whole, tracks):
    """ffmpeg's frame MD5s for each decoded track."""
    with tempfile.TemporaryDirectory(dir=WORK) as d:
        argv = ["ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin"]
        if whole:
            argv += ["-ignore_editlist", "1"]
        argv += ["-i", path]
        outputs = {}
        for index, t in sorted(tracks.items()):
            if not t["codec"]:
                continue
            media, _, pcm = t["codec"]
            out = os.path.join(d, "%d.txt" % index)
            argv += ["-map", "0:%d" % index]
            # Every decoded frame as it comes: no frame-rate conversion, which
            # would drop and repeat frames of movies whose rate ffmpeg guesses.
            argv += ["-c:v", "rawvideo", "-fps_mode", "passthrough"] if media == "v" else ["-c:a", pcm]
            argv += ["-f", "framemd5", out]
            outputs[index] = out
        if not outputs:
            return {}
        r = run(argv)
        if r.returncode != 0:
            raise RuntimeError("ffmpeg failed on %s: %s" % (path, r.stderr))
        result = {}
        for index, out in outputs.items():
            with open(out) as f:
                result[index] = [line.split(",")[-1].strip() for line in f.read().splitlines()
                                 if line and not line.startswith("#")]
        return result


def check(movie):
    name, writer, recipe = movie
    path, note = make(name, writer, recipe)
    if path is None:
        return [name + ": " + note], note.startswith("FAILED")
    lines, failed = [], False
    for whole in (True, False):
        mode = "whole" if whole else "presented"
        mine = ours(path, whole)
        if not mine:
            lines.append("%s %s: FAILED: no track decoded" % (name, mode))
            failed = True
        reference = theirs(path, whole, mine)
        for index, t in sorted(mine.items()):
            label = "%s track %d %s" % (name, index, mode)
            if t["skip"]:
                lines.append("%s: FAILED: not decoded (%s)" % (label, t["skip"]))
                failed = True
                continue
            if not t["codec"]:
                lines.append("%s: FAILED: no frame decoded" % label)
                failed = True
                continue
            media, codec = t["codec"][0], t["codec"][1]
            expected = reference.get(index) or []
            frames = t["frames"]
            # ffmpeg drops the video frame that began before the edit and is
            # showing when it starts; the edit presents it, from its start.
            early = (not whole and media == "v" and len(frames) == len(expected) + 1 and t["times"][0] < 0 and
                     frames[1:] == expected)
            same = (expected == frames or early) and len(frames) > 0
            if early:
                what = "%d frames, the same; ffmpeg drops the first, showing at the edit's start" % len(frames)
            elif same:
                what = "%d frames, the same" % len(frames)
            else:
                first = next((i for i, (a, b) in enumerate(zip(frames, expected)) if a != b),
                             min(len(frames), len(expected)))
                what = "%d frames, ffmpeg %d, first difference at frame %d" % (len(frames), len(expected), first)
            lines.append("%s (%s): %s%s" % (label, codec, "" if same else "FAILED: ", what))
            failed |= not same
    return lines, failed


def main():
    if not have("ffmpeg"):
        print("ffmpeg not installed: skipped")
        return 77
    os.makedirs(WORK, exist_ok=True)
    only = os.environ.get("MOOVEX_DECODE_ONLY")  # a name fragment, to run a few movies
    movies = [m for m in MOVIES if not only or only in m[0]]
    jobs = max(1, min(8, os.cpu_count() or 2))
    failed = False
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        for lines, bad in pool.map(check, movies):
            for line in lines:
                print("decode_example: " + line)
            failed |= bad
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
