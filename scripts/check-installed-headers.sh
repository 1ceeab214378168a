#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Checks an installed moovex include tree as a host sees it:
#   - everything lies under include/moovex/, and none of the implementation's
#     headers (ByteSpan.h, QTMooVAtom.h, QTTrack.h, KilnObject.h) is there;
#   - each installed header is one of the tree's (Inc/, Platform/, capi/);
#   - each compiles on its own, included as <moovex/NAME.h>, with nothing but
#     the flags of pkg-config --cflags moovex and -Wall -Wextra -Wpedantic
#     -Werror, with g++ and with clang++ when it is installed; the C
#     interface <moovex/moovex.h> also as C99 with pkg-config --cflags moovex-c.
#
#   scripts/check-installed-headers.sh INCLUDEDIR     (PKG_CONFIG_PATH must find
#                                                      the matching moovex.pc)
set -eu

root="$(cd "$(dirname "$0")/.." && pwd)"
includedir="${1:?usage: check-installed-headers.sh INCLUDEDIR}"
work="$(mktemp -d "${TMPDIR:-/tmp}/moovex-headers.XXXXXX")"
trap 'rm -rf "$work"' EXIT
status=0
fail() {
    echo "check-installed-headers: $*" >&2
    status=1
}

cflags="$(pkg-config --cflags moovex)" || {
    echo "check-installed-headers: pkg-config does not find moovex" >&2
    exit 2
}
[ "$(pkg-config --variable=includedir moovex | xargs realpath)" = "$(realpath "$includedir")" ] ||
    fail "pkg-config's moovex.pc belongs to $(pkg-config --variable=includedir moovex), not to $includedir"

others="$(find "$includedir" -path "$includedir/moovex" -prune -o ! -path "$includedir" -print | grep moovex || true)"
[ -z "$others" ] || fail "moovex files outside include/moovex/: $others"
for internal in ByteSpan.h QTMooVAtom.h QTTrack.h KilnObject.h; do
    [ ! -e "$includedir/moovex/$internal" ] || fail "the internal header $internal is installed"
done

headers="$(cd "$includedir/moovex" && find . -type f | sed 's|^\./||' | sort)"
[ -n "$headers" ] || fail "no headers in $includedir/moovex"
compilers="g++"
for clang in clang++-14 clang++; do
    if command -v $clang >/dev/null 2>&1; then
        compilers="$compilers $clang"
        break
    fi
done
for h in $headers; do
    case "$h" in
        moovex.h) source="$root/capi/moovex.h" ;;
        *)
            source=""
            for candidate in "$root/Inc/$h" "$root/Platform/$h"; do
                if [ -z "$source" ] && [ -f "$candidate" ]; then source="$candidate"; fi
            done
            ;;
    esac
    if [ -z "$source" ] || ! cmp -s "$source" "$includedir/moovex/$h"; then
        fail "$h is not a header of the tree (Inc/, Platform/, capi/)"
    fi
    printf '#include <moovex/%s>\n' "$h" >"$work/check.cpp"
    # The C interface compiles as C too, with the flags of moovex-c.
    if [ "$h" = moovex.h ]; then
        cp "$work/check.cpp" "$work/check.c"
        # shellcheck disable=SC2046 # word splitting of the flags is wanted
        cc -std=c99 -Wall -Wextra -Wpedantic -Werror $(pkg-config --cflags moovex-c) -c "$work/check.c" \
            -o "$work/check.o" || fail "<moovex/$h> does not compile as C with pkg-config --cflags moovex-c"
    fi
    for cxx in $compilers; do
        # shellcheck disable=SC2086 # word splitting of the flags is wanted
        $cxx -Wall -Wextra -Wpedantic -Werror $cflags -c "$work/check.cpp" -o "$work/check.o" ||
            fail "<moovex/$h> does not compile on its own with $cxx and pkg-config --cflags moovex"
    done
done

[ $status -ne 0 ] || echo "check-installed-headers: $(echo "$headers" | wc -l) headers in $includedir/moovex, each stands alone"
exit $status
