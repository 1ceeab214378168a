#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Runs clang-tidy (.clang-tidy) over the project's sources, with the compile
# flags of a configured build.
#
#   scripts/check-tidy.sh [BUILD_DIR] [FILE...]     (default build/; all sources)
#
# BUILD_DIR must hold compile_commands.json (the top CMakeLists.txt turns it
# on; configure first: cmake -S . -B build). Uses $CLANG_TIDY, else
# clang-tidy-14, else clang-tidy; JOBS=n runs n at a time (default 4). Exits 1
# when any check fires (.clang-tidy makes every warning an error).
set -eu

root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
build="${1:-build}"
[ $# -gt 0 ] && shift
jobs="${JOBS:-4}"

if [ ! -f "$build/compile_commands.json" ]; then
    echo "check-tidy: $build/compile_commands.json not found (configure the build first)" >&2
    exit 2
fi
tool="${CLANG_TIDY:-}"
if [ -z "$tool" ]; then
    for candidate in clang-tidy-14 clang-tidy; do
        if command -v "$candidate" >/dev/null 2>&1; then tool=$candidate; break; fi
    done
fi
if [ -z "$tool" ]; then
    echo "check-tidy: clang-tidy not found (set CLANG_TIDY)" >&2
    exit 2
fi

if [ $# -eq 0 ]; then
    # Every project source in the compilation database.
    set -- $(sed -n 's/^ *"file": "\(.*\)",*$/\1/p' "$build/compile_commands.json" |
        grep -E "^$root/(Src|Platform|capi|tools|tests|examples)/" | sort -u)
fi

log="$(mktemp)"
trap 'rm -f "$log"' EXIT
status=0
printf '%s\n' "$@" | xargs -P "$jobs" -n 1 "$tool" -p "$build" --quiet >"$log" 2>&1 || status=1
# clang-tidy prints "N warnings generated" for system headers it filtered out;
# show the findings only.
grep -v -E '^[0-9]+ warnings? (and [0-9]+ errors? )?generated\.$|^Suppressed [0-9]+ warnings|^Use -header-filter|^$' \
    "$log" || true
if [ $status -ne 0 ]; then
    echo "check-tidy: findings above" >&2
else
    echo "check-tidy: $# files clean"
fi
exit $status
