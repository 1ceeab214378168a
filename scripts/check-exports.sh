#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Checks the dynamic symbol table of libmoovex.so: it must hold the library's
# API and nothing else.
#
#   scripts/check-exports.sh [path/to/libmoovex.so]     (default build/libmoovex.so)
#
# The API is every function declared MOOVEX_API (at the start of a line) in
# Inc/*.h, plus the out-of-line members of QT::BinaryData, plus the C functions
# declared MOOVEX_CAPI (at the start of a line) in capi/moovex.h. The script fails when the library
# exports any other symbol (a template instantiation of the standard library or
# Boost, an internal class), when an API function is missing (a declaration
# without its line in cmake/libmoovex.map), or when the SONAME is missing.
set -eu

root="$(cd "$(dirname "$0")/.." && pwd)"
lib="${1:-$root/build/libmoovex.so}"

if [ ! -f "$lib" ]; then
    echo "check-exports: $lib not found (build first, or pass the library's path)" >&2
    exit 2
fi
for tool in nm c++filt readelf; do
    if ! command -v $tool >/dev/null 2>&1; then
        echo "check-exports: $tool not found (binutils)" >&2
        exit 2
    fi
done

tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# Function names declared MOOVEX_API, one per line: the word before the first '('.
cat "$root"/Inc/*.h | grep '^MOOVEX_API' | sed 's/(.*//' | awk '{ print $NF }' | tr -d '*&' | sort -u >"$tmp/api"
if [ ! -s "$tmp/api" ]; then
    echo "check-exports: found no MOOVEX_API declarations in $root/Inc" >&2
    exit 2
fi

# The C functions, one per line, found the same way.
capi="$root/capi/moovex.h"
: >"$tmp/capi"
if [ -f "$capi" ]; then
    grep '^MOOVEX_CAPI' "$capi" | sed 's/(.*//' | awk '{ print $NF }' | tr -d '*&' | sort -u >"$tmp/capi"
fi

# Demangled names of the defined dynamic symbols (the name is everything after
# the address and the type letter; demangled names contain spaces).
nm -D --defined-only "$lib" | c++filt | sed 's/^[0-9a-fA-F]* [A-Za-z] //' | sort -u >"$tmp/exported"

status=0

# Anything that is neither an API function nor a member of QT::BinaryData.
sed 's/.*/^QT::&(/' "$tmp/api" >"$tmp/allowed"
echo '^QT::BinaryData::' >>"$tmp/allowed"
sed 's/.*/^&$/' "$tmp/capi" >>"$tmp/allowed"
if grep -v -f "$tmp/allowed" "$tmp/exported" >"$tmp/extra"; then
    echo "check-exports: $lib exports symbols outside the API:" >&2
    sed 's/^/    /' "$tmp/extra" >&2
    status=1
fi

# Every API function must be there.
while read -r name; do
    if ! grep -q "^QT::$name(" "$tmp/exported"; then
        echo "check-exports: QT::$name is declared MOOVEX_API but not exported (cmake/libmoovex.map?)" >&2
        status=1
    fi
done <"$tmp/api"

while read -r name; do
    if ! grep -qx "$name" "$tmp/exported"; then
        echo "check-exports: $name is declared MOOVEX_CAPI but not exported (cmake/libmoovex.map?)" >&2
        status=1
    fi
done <"$tmp/capi"

if ! grep -q '^QT::BinaryData::BinaryData(' "$tmp/exported"; then
    echo "check-exports: QT::BinaryData's constructor is not exported" >&2
    status=1
fi

soname="$(readelf -d "$lib" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')"
case "$soname" in
    libmoovex.so.*) ;;
    *) echo "check-exports: SONAME is '$soname', expected libmoovex.so.<major>" >&2; status=1 ;;
esac

if [ $status -eq 0 ]; then
    echo "check-exports: $(wc -l <"$tmp/exported") symbols, all API; SONAME $soname"
fi
exit $status
