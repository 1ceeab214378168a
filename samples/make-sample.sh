#!/bin/bash
# SPDX-License-Identifier: Apache-2.0
# Regenerates samples/sample.mov with Debian's ffmpeg: two seconds of H.264
# video with B-frames (libx264), 16-bit PCM stereo sound at 16 kHz, and a timecode
# track starting at 01:00:00:00, in a QuickTime movie. Small on purpose.
set -euo pipefail
cd "$(dirname "$0")"
ffmpeg -y -hide_banner -loglevel error -nostdin \
  -f lavfi -i "testsrc=size=160x120:rate=25:duration=2" \
  -f lavfi -i "sine=frequency=440:sample_rate=16000:duration=2" \
  -map 0:v -map 1:a \
  -c:v libx264 -preset medium -profile:v main -bf 2 -g 25 -pix_fmt yuv420p -crf 30 \
  -c:a pcm_s16le -ac 2 \
  -timecode 01:00:00:00 \
  -fflags +bitexact -flags:v +bitexact -flags:a +bitexact \
  -metadata title="moovex sample" \
  sample.mov
ls -l sample.mov
