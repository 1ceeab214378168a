#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# The decoding host of examples/ against ffmpeg: an H.264 movie with B-frames
# and AAC sound, decoded by libavcodec from moovex's answers (Annex B from
# avcC, ADTS from esds), must give the frames and samples that
#   ffmpeg -i movie.mov -f framemd5 -c:a pcm_f32le
# gives: the same MD5s, in the same order, as many. Exit 77 (skipped) when
# ffmpeg is missing.
#
#   decode_example_test.sh <moovex-decode> <work directory>
set -eu
decode=$1
work=$2
command -v ffmpeg >/dev/null 2>&1 || { echo "ffmpeg not installed: skipped"; exit 77; }
mkdir -p "$work"
movie=$work/decode-h264-bframes-aac.mov
if [ ! -s "$movie" ]; then
    ffmpeg -y -hide_banner -loglevel error -nostdin \
        -f lavfi -i testsrc=size=320x240:rate=25:duration=2 \
        -f lavfi -i sine=frequency=440:sample_rate=44100:duration=2 \
        -c:v libx264 -bf 3 -g 25 -pix_fmt yuv420p -c:a aac -b:a 96k "$movie.part.mov"
    mv "$movie.part.mov" "$movie"
fi

ours=$work/decode-ours.txt
theirs=$work/decode-theirs.txt
"$decode" "$movie" >"$ours"
# framemd5 lines: stream, dts, pts, duration, size, hash. Stream 0 is the
# video, 1 the sound, as in the movie's track order.
ffmpeg -hide_banner -loglevel error -nostdin -i "$movie" -f framemd5 -c:a pcm_f32le - |
    awk -F', *' '!/^#/ { print ($1 == 0 ? "v" : "a"), $6 }' >"$theirs"

status=0
for kind in v a; do
    grep "^$kind " "$ours" >"$work/decode-ours-$kind.txt" || true
    grep "^$kind " "$theirs" >"$work/decode-theirs-$kind.txt" || true
    a=$(wc -l <"$work/decode-ours-$kind.txt")
    b=$(wc -l <"$work/decode-theirs-$kind.txt")
    if [ "$a" -eq 0 ] || [ "$a" -ne "$b" ]; then
        echo "decode_example: $kind: $a frames decoded, ffmpeg gives $b"
        status=1
    elif ! cmp -s "$work/decode-ours-$kind.txt" "$work/decode-theirs-$kind.txt"; then
        echo "decode_example: $kind: the frames differ from ffmpeg's"
        status=1
    else
        echo "decode_example: $kind: $a frames, the same as ffmpeg's"
    fi
done
exit $status
