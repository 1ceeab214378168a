#!/bin/sh
# Installs everything moovex needs to build and test on Debian 12, as root:
# the compilers (g++ 12 and clang 14 with its sanitizer and fuzzer runtimes),
# CMake, GoogleTest, Google Benchmark, Boost headers, and ffmpeg/ffprobe with
# libavformat, which the real-file tests and benchmarks use as peers and
# oracles; GStreamer's tools and plugins (qtmux, mp4mux, x264enc, avenc_aac),
# whose fragmented movies the real-file tests read. Debian packages only.
set -eu

PACKAGES="g++ cmake make libgtest-dev libboost-dev ffmpeg libavformat-dev pkg-config clang libclang-rt-14-dev clang-tidy clang-format libbenchmark-dev gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-ugly gstreamer1.0-libav"

if [ "${1:-}" = "--print" ]; then
    echo "$PACKAGES"
    exit 0
fi

apt-get update
# shellcheck disable=SC2086  # the list is split into words on purpose
DEBIAN_FRONTEND=noninteractive apt-get install -y $PACKAGES
