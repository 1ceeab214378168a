#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Installs everything moovex needs to build and test on Debian 12, as root:
# the compilers (g++ 12 and clang 14 with its sanitizer and fuzzer runtimes),
# CMake, GoogleTest, Google Benchmark, Boost headers, and ffmpeg/ffprobe with
# libavformat, which the real-file tests and benchmarks use as peers and
# oracles, and libavcodec, with which the decoding example host decodes;
# GStreamer (gst-launch-1.0 with qtmux, mp4mux, x264enc, x265enc, avenc_aac)
# and libquicktime (its library and tools), VLC's stream output (vlc-bin,
# vlc-plugin-base) and mediabunny (from npm, run with Debian's node: see
# scripts/install-test-writers.sh, which this script runs last) write the
# other writers' movies of the real-file tests; RapidJSON (moovex-info's JSON and the tests' reader);
# Chromium, in which a test opens moovex-info's HTML report; libc++ for the
# test host that links only the C interface; Python 3 with NumPy, pytest, pip
# and setuptools for the Python package; fsspec (with aiohttp for its HTTP
# files), whose files the package's stream tests open, and Dask with
# distributed and pandas for moovex.dask and its cluster test; libcurl,
# with which moovex-info reads URLs, and nginx, the HTTP server its tests
# start; exiftool and MediaInfo, oracles of the metadata and codec
# parameter tests, and Node.js with npm, which run the npm peers that
# scripts/install-test-writers.sh installs. Debian packages only. Each
# group is a line of its own.
set -eu

PACKAGES="g++ cmake make libgtest-dev libboost-dev ffmpeg libavformat-dev libavcodec-dev libavutil-dev pkg-config clang libclang-rt-14-dev clang-tidy clang-format libbenchmark-dev"
PACKAGES="$PACKAGES python3-gi gir1.2-gstreamer-1.0 gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-ugly gstreamer1.0-plugins-bad gstreamer1.0-libav"
PACKAGES="$PACKAGES libquicktime-dev quicktime-utils"
PACKAGES="$PACKAGES vlc-bin vlc-plugin-base"
PACKAGES="$PACKAGES rapidjson-dev chromium"
PACKAGES="$PACKAGES libc++-dev libc++abi-dev python3 python3-numpy python3-pytest python3-pip python3-setuptools python3-venv python3-wheel"
PACKAGES="$PACKAGES python3-fsspec python3-aiohttp python3-dask python3-distributed python3-pandas"
# AES for the Python check of protected movies against ffmpeg's decryption.
PACKAGES="$PACKAGES python3-cryptography"
PACKAGES="$PACKAGES libcurl4-openssl-dev nginx"
PACKAGES="$PACKAGES libimage-exiftool-perl mediainfo"
# jq: the examples of docs/moovex-info.md, run as written (tests/docs_test.cpp).
PACKAGES="$PACKAGES jq"

# The Debian package build and its checks (debian/, scripts/ci-debian.sh):
# debhelper, lintian, man-db for man, the package's build dependencies, and
# git, through which scripts/check-spdx.sh lists the sources.
PACKAGES="$PACKAGES debhelper lintian man-db rapidjson-dev libcurl4-openssl-dev git"

if [ "${1:-}" = "--print" ]; then
    echo "$PACKAGES"
    exit 0
fi

apt-get update
# shellcheck disable=SC2086  # the list is split into words on purpose
DEBIAN_FRONTEND=noninteractive apt-get install -y $PACKAGES
# Node.js with npm: Debian's, unless a node with its own npm is installed
# already (a nodejs package from elsewhere conflicts with Debian's npm).
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
    DEBIAN_FRONTEND=noninteractive apt-get install -y nodejs npm
fi

# The writers from the npm registry, into tests/js/node_modules.
"$(dirname "$0")/install-test-writers.sh"
