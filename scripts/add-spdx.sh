#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Puts the licence line at the top of every source file that lacks it: the
# first line, or after the "#!" line (and a Python coding line) where there is
# one. Which files count, and the comment style of each, come from
# scripts/check-spdx.sh. Running it again changes nothing.
#
#   scripts/add-spdx.sh        (prints the files it changed)
set -eu

root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

list="$(mktemp)"
trap 'rm -f "$list" "$list.new"' EXIT
scripts/check-spdx.sh --list-missing >"$list"

while read -r style f; do
    line="$style SPDX-License-Identifier: Apache-2.0"
    awk -v line="$line" '
        !done && NR == 1 && /^#!/ { print; next }
        !done && NR <= 2 && /^#.*coding[:=]/ { print; next }
        !done { print line; done = 1 }
        { print }
        END { if (!done) print line }' "$f" >"$list.new"
    # Keeps the file's mode (executable scripts stay executable).
    cat "$list.new" >"$f"
    echo "add-spdx: $f"
done <"$list"
