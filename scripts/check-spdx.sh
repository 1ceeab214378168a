#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Every source file of the tree starts with its licence line:
#   // SPDX-License-Identifier: Apache-2.0     (C, C++)
#   # SPDX-License-Identifier: Apache-2.0      (shell, CMake, Python)
# as its first line, or right after a "#!" line (and a Python coding line).
#
#   scripts/check-spdx.sh                 fails, listing the files without it
#   scripts/check-spdx.sh --list-missing  only lists them (scripts/add-spdx.sh)
#   scripts/check-spdx.sh --list          lists every file that needs the line,
#                                         with its comment style
#
# Which files count as source is decided here, in source_files(), and nowhere
# else: the files git knows (tracked, or new and not ignored) whose names say
# C/C++ (.h .hpp .c .cc .cpp), CMake (CMakeLists.txt, .cmake, .cmake.in),
# shell (.sh) or Python (.py), and extensionless files that start with a
# shell or Python "#!" line (.ci/run). Everything else (documents, data,
# samples, the linker map, debian/ metadata) is not checked.
set -eu

root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"

LICENSE_ID="Apache-2.0"

# Prints "<style> <path>" for every source file; style is // or #.
source_files() {
    git ls-files --cached --others --exclude-standard -z | tr '\0' '\n' | sort -u | while IFS= read -r f; do
        if [ ! -f "$f" ] || [ -L "$f" ]; then continue; fi
        case "${f##*/}" in
            *.h | *.hpp | *.c | *.cc | *.cpp) echo "// $f" ;;
            CMakeLists.txt | *.cmake | *.cmake.in | *.sh | *.py) echo "# $f" ;;
            *.*) ;;
            *)
                case "$(head -n 1 "$f" 2>/dev/null)" in
                    '#!'*sh* | '#!'*python*) echo "# $f" ;;
                esac
                ;;
        esac
    done
}

# Whether a file carries the line where it belongs: line 1, or line 2 after a
# "#!" line, or line 3 after "#!" and a Python coding line.
has_line() {
    awk -v id="SPDX-License-Identifier: $LICENSE_ID" '
        NR == 1 && /^#!/ { next }
        NR <= 2 && /^#.*coding[:=]/ { next }
        { found = index($0, id) > 0 && ($0 ~ "^(//|#) "); exit }
        END { exit found ? 0 : 1 }' "$1"
}

missing() {
    source_files | while read -r style f; do
        has_line "$f" || echo "$style $f"
    done
}

if ! git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    echo "check-spdx: $root is not a git checkout" >&2
    exit 2
fi

case "${1:-}" in
    --list) source_files ;;
    --list-missing) missing ;;
    "")
        out="$(missing)"
        if [ -n "$out" ]; then
            echo "check-spdx: these files lack the line 'SPDX-License-Identifier: $LICENSE_ID' at the top" >&2
            echo "(scripts/add-spdx.sh adds it):" >&2
            echo "$out" | sed 's/^[^ ]* /    /' >&2
            exit 1
        fi
        echo "check-spdx: $(source_files | wc -l) source files, all with their SPDX line"
        ;;
    *)
        echo "usage: scripts/check-spdx.sh [--list | --list-missing]" >&2
        exit 2
        ;;
esac
