#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Builds libcxx_host.cpp with clang++ -stdlib=libc++ against the C interface
# of the libmoovex.so just built (which itself uses the other C++ library),
# runs it on the sample and checks what it prints.
#
#   run-libcxx-host.sh SOURCE INCLUDE_DIR LIB_DIR SAMPLE WORK_DIR
# Exit status 77 (skipped) when clang++ or libc++ is missing.
set -eu
src="$1" include="$2" libdir="$3" sample="$4" work="$5"

if [ -n "${MOOVEX_SANITIZE:-}" ]; then
    # The library then needs its compiler's sanitizer runtime, which a clang
    # and libc++ program does not bring; the plain build runs this test.
    echo "skipped: sanitizer build ($MOOVEX_SANITIZE)"
    exit 77
fi
if ! command -v clang++ >/dev/null 2>&1; then
    echo "skipped: clang++ not found"
    exit 77
fi
if ! echo '#include <string>' | clang++ -stdlib=libc++ -x c++ -fsyntax-only - 2>/dev/null; then
    echo "skipped: libc++ not installed (libc++-dev, libc++abi-dev)"
    exit 77
fi

mkdir -p "$work"
exe="$work/libcxx-host"
clang++ -std=c++17 -stdlib=libc++ -Wall -Wextra -Werror -I"$include" "$src" -o "$exe" \
    -L"$libdir" -lmoovex -Wl,-rpath,"$libdir"
# The host really is a libc++ program.
if ! readelf -d "$exe" | grep -q 'libc++'; then
    echo "libcxx-host does not link libc++" >&2
    exit 1
fi
out="$("$exe" "$sample")"
echo "$out"
echo "$out" | grep -q '^3 tracks'
echo "$out" | grep -q '^track 0: vide'
echo "$out" | grep -q '^track 1: soun'
echo "$out" | grep -q '^track 2: tmcd'
echo "$out" | grep -q '^  frame 0: offset 40, size 2134, duration 512, key$'
