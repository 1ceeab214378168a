#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# pip install ./python as a user would do it: not root, in a fresh virtual
# environment of Debian's Python, with no libmoovex installed or on the
# loader's path. The package builds the library from the source tree with
# CMake and ships it; the installed package then opens the sample with the
# library inside it. Run as root, the check runs as nobody in a copy of the
# tree (the parts the library's build needs) that nobody owns.
#   run-source-install-check.sh PYTHON SOURCE_DIR WORK_DIR
set -eu
python="$1" source="$2" work="$3"
if ! "$python" -c 'import numpy, venv, ensurepip, wheel, setuptools' 2>/dev/null; then
    echo "skipped: $python lacks numpy, venv, wheel or setuptools (python3-numpy python3-venv python3-wheel)"
    exit 77
fi
rm -rf "$work"
mkdir -p "$work/src"
for part in CMakeLists.txt cmake Inc Src Platform capi python samples moovex.pc.in LICENSE; do
    cp -r "$source/$part" "$work/src/"
done
rm -rf "$work/src/python/build" "$work/src/python"/*.egg-info
as=""
if [ "$(id -u)" = 0 ]; then
    chown -R nobody:nogroup "$work"
    as="setpriv --reuid=nobody --regid=nogroup --clear-groups --"
fi
# A clean environment: no MOOVEX_LIBRARY, no LD_LIBRARY_PATH, no preload.
$as env -i PATH=/usr/bin:/bin HOME="$work" LANG=C.UTF-8 sh -eu -c '
    work="$1" python="$2"
    test "$(id -u)" != 0
    cd "$work/src"
    "$python" -m venv --system-site-packages "$work/venv"
    "$work/venv/bin/pip" install --quiet --no-build-isolation --no-index ./python
    cd /
    "$work/venv/bin/python3" -c "
import moovex
lib = moovex._capi.lib._name
assert lib.startswith(\"$work/venv/\"), lib  # the library shipped in the package
m = moovex.open(\"$work/src/samples/sample.mov\")
print(m.tracks[0].frames[:3])
"
' sh "$work" "$python"
