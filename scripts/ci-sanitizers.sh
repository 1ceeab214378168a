#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Builds and runs the test suite under the sanitizers, each in its own build
# directory:
#   AddressSanitizer + UndefinedBehaviorSanitizer: the whole suite (ctest);
#   ThreadSanitizer: the whole suite too, in one process: it takes seconds,
#   and the tests that start threads (names with Thread, Concurrency, Async
#   or Stress) are not the only ones whose code runs on several threads.
#
#   MOOVEX_SAN_BUILD    parent of the build directories (default: <tree>/build-san)
#   MOOVEX_TSAN_FILTER  gtest filter for the ThreadSanitizer run (default: all;
#                       '*Thread*:*Concurren*:*Async*:*Stress*' picks the
#                       threading tests alone)
#   JOBS                build and test parallelism (default: 2)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
base=${MOOVEX_SAN_BUILD:-$root/build-san}
jobs=${JOBS:-2}
tsan_filter=${MOOVEX_TSAN_FILTER:-*}

start=$(date +%s)

echo "ci-sanitizers: address,undefined"
cmake -S "$root" -B "$base/asan" -DMOOVEX_SANITIZE=address,undefined -DMOOVEX_WERROR=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$base/asan" -j"$jobs"
(
  cd "$base/asan"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:strict_string_checks=1 \
  UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --output-on-failure -j"$jobs"
)
# The Python binding's read callback with misbehaving streams, at length:
# the interpreter is not built with the sanitizers, so their runtimes are
# preloaded, and an overrun of the library's buffer is a crash here. It
# must run, not be skipped.
echo "ci-sanitizers: Python stream reader under address,undefined"
cxx=$(sed -n 's/^CMAKE_CXX_COMPILER:[A-Z]*=//p' "$base/asan/CMakeCache.txt")
preload="$("$cxx" -print-file-name=libasan.so):$("$cxx" -print-file-name=libubsan.so)"
if ! /usr/bin/python3 -c 'import numpy, pytest' 2>/dev/null; then
  echo "ci-sanitizers: python3 with numpy and pytest is needed for the reader run" >&2
  exit 1
fi
MOOVEX_LIBRARY="$base/asan/libmoovex.so" MOOVEX_READER_ROUNDS=400 LD_PRELOAD="$preload" \
  ASAN_OPTIONS=detect_leaks=0:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  /usr/bin/python3 -m pytest -q -p no:cacheprovider "$root/python/tests/test_reader.py"
echo "ci-sanitizers: address,undefined done after $(( $(date +%s) - start ))s"

echo "ci-sanitizers: thread ($tsan_filter)"
cmake -S "$root" -B "$base/tsan" -DMOOVEX_SANITIZE=thread -DMOOVEX_WERROR=ON \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$base/tsan" -j"$jobs" --target moovex-tests
# ThreadSanitizer's runtime cannot map its shadow memory with the address
# randomisation of recent kernels; run without it where setarch can.
norandom=""
if setarch "$(uname -m)" -R true 2>/dev/null; then norandom="setarch $(uname -m) -R"; fi
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  $norandom "$base/tsan/tests/moovex-tests" --gtest_filter="$tsan_filter"
echo "ci-sanitizers: all done after $(( $(date +%s) - start ))s"
