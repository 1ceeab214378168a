#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Installs the package as the README says, into a fresh virtual environment
# that sees Debian's NumPy (--system-site-packages), and runs the README's
# check command with it. --no-index: nothing is fetched. The library comes
# from $MOOVEX_LIBRARY, as it would from the system once installed.
#   run-install-check.sh PYTHON PACKAGE_DIR VENV_DIR SOURCE_DIR
set -eu
python="$1" package="$2" venv="$3" source="$4"
if ! "$python" -c 'import numpy, venv, ensurepip' 2>/dev/null; then
    echo "skipped: $python lacks numpy or venv (python3-numpy, python3-venv)"
    exit 77
fi
rm -rf "$venv"
"$python" -m venv --system-site-packages "$venv"
# Build in a copy: a build writes its egg-info beside the sources.
work="$venv/src"
cp -r "$package" "$work"
rm -rf "$work/build" "$work"/*.egg-info
# The library just built goes into the package (MOOVEX_LIBRARY_FILE), as a
# from-source install would build it (run-source-install-check.sh does).
MOOVEX_LIBRARY_FILE="$MOOVEX_LIBRARY" "$venv/bin/pip" install --quiet --no-build-isolation --no-index "$work"
cd "$source"
out="$("$venv/bin/python3" -c "import moovex; m = moovex.open('samples/sample.mov'); print(m.tracks[0].frames[:3])")"
echo "$out"
case "$out" in
    "[("*) ;;
    *) echo "unexpected output" >&2; exit 1 ;;
esac
# The installed copy is the one that ran, with its type information.
"$venv/bin/python3" -c "import moovex, pathlib; p = pathlib.Path(moovex.__file__); assert '$venv' in str(p), p; assert (p.parent / 'py.typed').exists()"
