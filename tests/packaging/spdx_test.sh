#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# scripts/add-spdx.sh and scripts/check-spdx.sh on a small repository of
# their own: which files get the line, where it goes (after "#!" and a Python
# coding line), that file modes survive, that a second run changes nothing,
# and that the check fails, naming the file, when a line is missing.
#
#   tests/packaging/spdx_test.sh     (a CTest test: spdx-scripts)
set -eu

root="$(cd "$(dirname "$0")/../.." && pwd)"
work="$(mktemp -d "${TMPDIR:-/tmp}/moovex-spdx-test.XXXXXX")"
trap 'rm -rf "$work"' EXIT
fail() {
    echo "spdx_test: FAILED: $*" >&2
    exit 1
}

repo="$work/repo"
mkdir -p "$repo/scripts" "$repo/src" "$repo/docs" "$repo/.ci" "$repo/build"
cp "$root/scripts/add-spdx.sh" "$root/scripts/check-spdx.sh" "$repo/scripts/"
cd "$repo"
git init -q .
printf 'build/\n' >.gitignore
printf '// A C++ file.\nint f();\n' >src/f.cpp
printf '#pragma once\n' >src/f.h
printf '// SPDX-License-Identifier: Apache-2.0\n// Has it already.\n' >src/done.cpp
printf 'cmake_minimum_required(VERSION 3.25)\n' >CMakeLists.txt
printf '#!/bin/sh\necho hello\n' >src/tool.sh
chmod 755 src/tool.sh
printf '#!/usr/bin/env python3\n# -*- coding: utf-8 -*-\nprint(1)\n' >src/tool.py
printf '#!/usr/bin/env bash\nset -e\n' >.ci/run
chmod 755 .ci/run
printf '' >src/empty.cpp
printf '# A document.\n' >docs/guide.md
printf 'Some data\n' >src/data.txt
printf 'int ignored;\n' >build/ignored.cpp

if scripts/check-spdx.sh >"$work/check.out" 2>&1; then
    fail "check-spdx passed on files without the line"
fi
grep -q 'src/f.cpp' "$work/check.out" || fail "check-spdx does not name src/f.cpp"
if grep -q 'done.cpp\|guide.md\|data.txt\|ignored.cpp' "$work/check.out"; then
    fail "check-spdx names a file that has the line or is no source"
fi

scripts/add-spdx.sh >/dev/null
scripts/check-spdx.sh >/dev/null || fail "check-spdx fails after add-spdx"

expect() {
    # $1 file, $2 expected content (printf format)
    # shellcheck disable=SC2059 # the expectation is a format on purpose
    printf "$2" >"$work/expected"
    cmp -s "$work/expected" "$1" || {
        echo "--- $1:" >&2
        cat "$1" >&2
        fail "$1 is not as expected"
    }
}
expect src/f.cpp '// SPDX-License-Identifier: Apache-2.0\n// A C++ file.\nint f();\n'
expect src/f.h '// SPDX-License-Identifier: Apache-2.0\n#pragma once\n'
expect src/done.cpp '// SPDX-License-Identifier: Apache-2.0\n// Has it already.\n'
expect CMakeLists.txt '# SPDX-License-Identifier: Apache-2.0\ncmake_minimum_required(VERSION 3.25)\n'
expect src/tool.sh '#!/bin/sh\n# SPDX-License-Identifier: Apache-2.0\necho hello\n'
expect src/tool.py '#!/usr/bin/env python3\n# -*- coding: utf-8 -*-\n# SPDX-License-Identifier: Apache-2.0\nprint(1)\n'
expect .ci/run '#!/usr/bin/env bash\n# SPDX-License-Identifier: Apache-2.0\nset -e\n'
expect src/empty.cpp '// SPDX-License-Identifier: Apache-2.0\n'
expect docs/guide.md '# A document.\n'
expect build/ignored.cpp 'int ignored;\n'
if [ ! -x src/tool.sh ] || [ ! -x .ci/run ]; then fail "add-spdx lost the executable bit"; fi

find . -path ./.git -prune -o -type f -print | sort | xargs md5sum >"$work/before"
[ -z "$(scripts/add-spdx.sh)" ] || fail "a second add-spdx run changed files"
find . -path ./.git -prune -o -type f -print | sort | xargs md5sum >"$work/after"
cmp -s "$work/before" "$work/after" || fail "a second add-spdx run changed files"

# A line in the wrong place does not count.
printf 'int g();\n// SPDX-License-Identifier: Apache-2.0\n' >src/g.cpp
if scripts/check-spdx.sh >/dev/null 2>&1; then
    fail "check-spdx accepted the line below the first code line"
fi
echo "spdx_test: OK"
