#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Writes small real movie files, made with ffmpeg, into the directory given:
# seeds for fuzz_parse and fuzz_async that carry what real writers put in a
# moov (B-frame reordering, edit lists, timecode tracks, channel layouts,
# every PCM layout). Also copies samples/*.mov when the tree has them.
# Does nothing (and succeeds) when ffmpeg is missing.
set -eu
out=${1:?usage: make-ffmpeg-seeds.sh <dir>}
root=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$out"

for f in "$root"/samples/*.mov; do
  [ -f "$f" ] && cp "$f" "$out/sample-$(basename "$f")"
done

if ! command -v ffmpeg >/dev/null 2>&1; then
  echo "make-ffmpeg-seeds: ffmpeg not found, no real-file seeds" >&2
  exit 0
fi

v="-f lavfi -i testsrc=size=16x16:rate=24:duration=0.5"
a="-f lavfi -i sine=frequency=440:sample_rate=8000:duration=0.1"
make() {
  name=$1; shift
  # One failing encoder (a build without it) costs one seed, not the corpus.
  ffmpeg -nostdin -hide_banner -loglevel error -y "$@" -f mov "$out/ffmpeg-$name.mov" ||
    echo "make-ffmpeg-seeds: $name not made" >&2
}

make h264-bframes-aac $v $a -c:v libx264 -preset ultrafast -bf 2 -g 6 -c:a aac -b:a 16k
make h264-tc $v -c:v libx264 -preset ultrafast -bf 0 -timecode 01:00:00:00
make mpeg4-sowt $v $a -c:v mpeg4 -c:a pcm_s16le
make prores-in24-tc $v $a -c:v prores -c:a pcm_s24be -timecode 10:00:00:12
make mjpeg-fl32 $v $a -c:v mjpeg -c:a pcm_f32le
make qtrle-alac $v $a -c:v qtrle -c:a alac
make raw-twos $v $a -c:v rawvideo -pix_fmt rgb24 -c:a pcm_s16be
make pcm-5.1 -f lavfi -i "sine=sample_rate=8000:duration=0.1" -af "pan=5.1|c0=c0|c1=c0|c2=c0|c3=c0|c4=c0|c5=c0" -c:a pcm_s16le
make frag-empty-moov-aac $v $a -c:v libx264 -preset ultrafast -bf 2 -g 6 -c:a aac -b:a 16k -movflags frag_keyframe+empty_moov
make frag-every-frame-sowt $v $a -c:v libx264 -preset ultrafast -bf 0 -c:a pcm_s16le -movflags frag_every_frame
make h264-edit-aac -itsoffset 0.25 $v $a -map 0:v -map 1:a -c:v libx264 -preset ultrafast -c:a aac -b:a 16k
