#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Checks that the C++ sources follow .clang-format.
#
#   scripts/check-format.sh            check every tracked .h/.cpp file
#   scripts/check-format.sh --fix      reformat them in place
#   scripts/check-format.sh FILE...    check only the files given
#
# Uses $CLANG_FORMAT, else clang-format-14, else clang-format. Exits 1 and
# names the files that differ from the formatter's output.
set -eu

cd "$(dirname "$0")/.."

fix=0
if [ "${1:-}" = "--fix" ]; then
    fix=1
    shift
fi

tool="${CLANG_FORMAT:-}"
if [ -z "$tool" ]; then
    for candidate in clang-format-14 clang-format; do
        if command -v "$candidate" >/dev/null 2>&1; then tool=$candidate; break; fi
    done
fi
if [ -z "$tool" ]; then
    echo "check-format: clang-format not found (set CLANG_FORMAT)" >&2
    exit 2
fi

if [ $# -eq 0 ]; then
    set -- $(git ls-files '*.h' '*.cpp')
fi

if [ $fix -eq 1 ]; then
    "$tool" -i --style=file "$@"
    exit 0
fi

status=0
for f in "$@"; do
    if ! "$tool" --style=file --dry-run --Werror "$f" >/dev/null 2>&1; then
        echo "needs formatting: $f"
        status=1
    fi
done
if [ $status -ne 0 ]; then
    echo "check-format: run scripts/check-format.sh --fix (or clang-format -i) on the files above" >&2
fi
exit $status
