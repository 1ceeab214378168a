#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Runs the Python package's pytest suite; exit 77 (skipped) without NumPy or pytest.
#   run-pytest.sh PYTHON TESTS_DIR
set -eu
python="$1" tests="$2"
if ! "$python" -c 'import numpy, pytest' 2>/dev/null; then
    echo "skipped: $python lacks numpy or pytest (python3-numpy, python3-pytest)"
    exit 77
fi
exec "$python" -m pytest -q -p no:cacheprovider "$tests"
