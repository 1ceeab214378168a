#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Installs the npm packages the real-file tests use as peers (mp4box and
# mediabunny, run with node) into tests/node/node_modules. The tests that
# need them are skipped when node or the packages are missing.
set -eu
here="$(cd "$(dirname "$0")" && pwd)"
if ! command -v npm >/dev/null 2>&1; then
    echo "install-npm-peers: npm not found; the tests that run the npm peers will be skipped" >&2
    exit 0
fi
cd "$here"
npm install --no-audit --no-fund --no-package-lock --loglevel=error
