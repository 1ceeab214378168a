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
