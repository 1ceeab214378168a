#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Installs the test writers and peers that come from the npm registry
# (tests/js: mediabunny and mp4box, run with node) into tests/js/node_modules, at the versions of
# tests/js/package-lock.json. The tests that use them are skipped without
# them. Needs node and npm (scripts/install-deps.sh installs Debian's).
set -eu
root="$(cd "$(dirname "$0")/.." && pwd)"
if ! command -v npm >/dev/null 2>&1; then
    echo "install-test-writers: npm not installed; the tests that need mediabunny will be skipped" >&2
    exit 0
fi
cd "$root/tests/js"
npm ci --no-audit --no-fund --loglevel=error
