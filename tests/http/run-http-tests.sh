#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# The HTTP tests of moovex-info against Debian's nginx; exit 77 (skipped)
# without nginx, pytest or an HTTP-enabled moovex-info.
#   run-http-tests.sh PYTHON TESTS_DIR      (MOOVEX_INFO, MOOVEX_GENMOVIE in the environment)
set -eu
python="$1" tests="$2"
if ! command -v nginx >/dev/null 2>&1 && [ ! -x /usr/sbin/nginx ]; then
    echo "skipped: nginx is not installed"
    exit 77
fi
if ! "$python" -c 'import pytest' 2>/dev/null; then
    echo "skipped: $python lacks pytest"
    exit 77
fi
if ! "$MOOVEX_INFO" --help | grep -q 'http://'; then
    echo "skipped: $MOOVEX_INFO was built without libcurl"
    exit 77
fi
cd "$tests"
exec "$python" -m pytest -q -p no:cacheprovider "$tests"
