#!/bin/sh
# Installs everything moovex needs to build and test on Debian 12, as root:
# the compilers (g++ 12 and clang 14 with its sanitizer and fuzzer runtimes),
# CMake, GoogleTest, Google Benchmark, Boost headers, and ffmpeg/ffprobe with
# libavformat, which the real-file tests and benchmarks use as peers and
# oracles; libc++ for the test host that links only the C interface; and
# Python 3 with NumPy, pytest, pip and setuptools for the Python package.
# Debian packages only.
set -eu

PACKAGES="g++ cmake make libgtest-dev libboost-dev ffmpeg libavformat-dev pkg-config clang libclang-rt-14-dev clang-tidy clang-format libbenchmark-dev libc++-dev libc++abi-dev python3 python3-numpy python3-pytest python3-pip python3-setuptools python3-venv python3-wheel"

# The Debian package build and its checks (debian/, scripts/ci-debian.sh):
# debhelper, lintian, man-db for man, the package's build dependencies, and
# git, through which scripts/check-spdx.sh lists the sources.
PACKAGES="$PACKAGES debhelper lintian man-db rapidjson-dev git"

if [ "${1:-}" = "--print" ]; then
    echo "$PACKAGES"
    exit 0
fi

apt-get update
# shellcheck disable=SC2086  # the list is split into words on purpose
DEBIAN_FRONTEND=noninteractive apt-get install -y $PACKAGES
