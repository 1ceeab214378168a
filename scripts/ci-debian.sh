#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Builds the Debian packages from the tree and uses them as a host would. As
# root, on Debian 12 (scripts/install-deps.sh installs what it needs):
#   1. copies the tree (the files git knows) into a temporary directory and
#      runs dpkg-buildpackage -us -uc -b there: libmoovex0, libmoovex-dev,
#      moovex-tools;
#   2. runs lintian on the result, which must report no errors;
#   3. installs the packages with apt-get and checks what they hold;
#   4. builds examples/ against the installed packages, with the CMake package
#      and with pkg-config, shared and static (static programs need no
#      libmoovex at run time), with g++ and clang++, and runs them; compiles
#      every installed header on its own with nothing but pkg-config --cflags;
#   5. runs moovex-info on samples/sample.mov, and man moovex-info when the
#      package holds the manual page;
#   6. purges the packages and checks that none of their files is left.
# The packages are purged on failure too.
#
#   scripts/ci-debian.sh       (JOBS=n for parallel builds, default 4;
#                               KEEP=1 keeps the temporary directory)
set -eu

root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="${JOBS:-4}"
work="$(mktemp -d "${TMPDIR:-/tmp}/moovex-debian.XXXXXX")"
packages="libmoovex0 libmoovex-dev moovex-tools"
apt_options="-y -o DPkg::Lock::Timeout=300"
installed=0

step() { echo "== ci-debian: $*"; }
fail() {
    echo "ci-debian: FAILED: $*" >&2
    exit 1
}
logged() {
    log="$work/$1.log"
    shift
    "$@" >"$log" 2>&1 || {
        cat "$log"
        fail "$*"
    }
}
purge() {
    # shellcheck disable=SC2086 # the lists are split into words on purpose
    DEBIAN_FRONTEND=noninteractive apt-get purge $apt_options $packages
}
cleanup() {
    if [ $installed = 1 ]; then
        echo "ci-debian: purging the packages after a failure" >&2
        purge >/dev/null 2>&1 || true
    fi
    if [ "${KEEP:-0}" = 1 ]; then
        echo "ci-debian: keeping $work"
    else
        rm -rf "$work"
    fi
}
trap cleanup EXIT
unset LD_LIBRARY_PATH PKG_CONFIG_PATH || true

[ "$(id -u)" = 0 ] || fail "installing the packages needs root"
for p in $packages; do
    if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'installed'; then
        fail "$p is installed already; purge it first"
    fi
done

step "dpkg-buildpackage -us -uc -b"
mkdir -p "$work/src/moovex"
(cd "$root" && git ls-files -z --cached --others --exclude-standard) |
    (cd "$root" && tar --null --ignore-failed-read -T - -cf -) | tar -xf - -C "$work/src/moovex"
(cd "$work/src/moovex" && DEB_BUILD_OPTIONS="parallel=$jobs" dpkg-buildpackage -us -uc -b) \
    >"$work/dpkg-buildpackage.log" 2>&1 || {
    cat "$work/dpkg-buildpackage.log"
    fail "dpkg-buildpackage"
}
debs=""
for p in $packages; do
    deb="$(find "$work/src" -maxdepth 1 -name "${p}_*.deb" | head -n 1)"
    [ -n "$deb" ] || fail "no package $p was built"
    debs="$debs $deb"
    dpkg-deb -c "$deb" | sed 's/ -> .*//' | awk '{ print $NF }' | sed 's|^\./|/|' >"$work/$p.contents"
done

step "lintian"
changes="$(ls "$work"/src/*.changes)"
lintian --fail-on error --tag-display-limit 0 "$changes" >"$work/lintian.log" 2>&1 || {
    cat "$work/lintian.log"
    fail "lintian reports errors"
}
if [ -s "$work/lintian.log" ]; then
    echo "lintian (no errors):"
    sed 's/^/    /' "$work/lintian.log"
fi

step "what the packages hold"
grep -q '/usr/lib/.*/libmoovex\.so\.0$' "$work/libmoovex0.contents" || fail "libmoovex0 lacks libmoovex.so.0"
grep -q '/usr/lib/.*/libmoovex-platform\.so\.0$' "$work/libmoovex0.contents" || fail "libmoovex0 lacks libmoovex-platform.so.0"
for f in '/usr/include/moovex/MoovexAPI\.h' '/libmoovex\.a' '/libmoovex-platform\.a' '/libmoovex\.so$' \
    '/cmake/moovex/moovexConfig\.cmake' '/cmake/moovex/moovex-shared-targets\.cmake' \
    '/cmake/moovex/moovex-static-targets\.cmake' '/pkgconfig/moovex\.pc'; do
    grep -q "$f" "$work/libmoovex-dev.contents" || fail "libmoovex-dev lacks $f"
done
grep -q '^/usr/bin/moovex-info$' "$work/moovex-tools.contents" || fail "moovex-tools lacks moovex-info"
if grep '^/usr/include/' "$work/libmoovex-dev.contents" | grep -v '^/usr/include/$' | grep -v '^/usr/include/moovex/'; then
    fail "libmoovex-dev installs headers outside /usr/include/moovex/"
fi

step "apt-get install ./*.deb"
installed=1
local_debs="$(for d in $debs; do echo "./$(basename "$d")"; done)"
# shellcheck disable=SC2086 # the lists are split into words on purpose
(cd "$work/src" && DEBIAN_FRONTEND=noninteractive apt-get install $apt_options $local_debs) \
    >"$work/install.log" 2>&1 || {
    cat "$work/install.log"
    fail "apt-get install"
}

step "the installed headers, with pkg-config --cflags moovex alone"
"$root/scripts/check-installed-headers.sh" /usr/include || fail "the installed headers"

compilers="g++"
for clang in clang++-14 clang++; do
    if command -v $clang >/dev/null 2>&1; then
        compilers="$compilers $clang"
        break
    fi
done
hosts=""
static_hosts=""
for kind in shared static; do
    step "examples/ with find_package(moovex), $kind"
    [ $kind = static ] && option=-DMOOVEX_STATIC=ON || option=-DMOOVEX_STATIC=OFF
    logged examples-configure-$kind cmake -S "$root/examples" -B "$work/examples-$kind" "$option" \
        -DCMAKE_CXX_FLAGS="-Wall -Wextra -Wpedantic -Werror"
    grep -q "$(echo $kind | tr '[:lower:]' '[:upper:]') libraries" "$work/examples-configure-$kind.log" ||
        fail "the CMake package did not load the $kind libraries"
    logged examples-build-$kind cmake --build "$work/examples-$kind" -j "$jobs"
done
hosts="$work/examples-shared/moovex-frames"
static_hosts="$work/examples-static/moovex-frames"

step "examples/ with pkg-config, shared and static"
for cxx in $compilers; do
    name="$(echo "$cxx" | sed 's/+/x/g')"
    # shellcheck disable=SC2046,SC2086 # word splitting of the flags is wanted
    $cxx -Wall -Wextra -Wpedantic -Werror "$root/examples/moovex-frames.cpp" $(pkg-config --cflags --libs moovex) \
        -o "$work/frames-$name" || fail "$cxx with pkg-config --cflags --libs moovex"
    # shellcheck disable=SC2046,SC2086
    $cxx -Wall -Wextra -Wpedantic -Werror "$root/examples/moovex-frames.cpp" $(pkg-config --cflags moovex) \
        -Wl,-Bstatic $(pkg-config --libs-only-l moovex) -Wl,-Bdynamic $(pkg-config --static --libs-only-other moovex) \
        -o "$work/frames-static-$name" || fail "$cxx static with pkg-config --static"
    hosts="$hosts $work/frames-$name"
    static_hosts="$static_hosts $work/frames-static-$name"
done
for host in $static_hosts; do
    if ldd "$host" 2>&1 | grep -q libmoovex; then
        ldd "$host"
        fail "$host is static but needs libmoovex at run time"
    fi
done
for host in $hosts $static_hosts; do
    echo "-- $(basename "$(dirname "$host")")/$(basename "$host") samples/sample.mov"
    "$host" "$root/samples/sample.mov" >"$work/run.log" 2>&1 || {
        cat "$work/run.log"
        fail "$host on samples/sample.mov"
    }
done

step "moovex-info samples/sample.mov"
[ "$(command -v moovex-info)" = /usr/bin/moovex-info ] || fail "moovex-info is not /usr/bin/moovex-info"
(cd "$root" && moovex-info samples/sample.mov) || fail "moovex-info samples/sample.mov"

page="$(grep '/man1/moovex-info\.1' "$work/moovex-tools.contents" || true)"
if [ -n "$page" ]; then
    step "man moovex-info"
    if [ -e "$page" ]; then
        MANPAGER="cat" man moovex-info >"$work/man.txt" 2>"$work/man.log" || {
            cat "$work/man.log"
            fail "man moovex-info"
        }
    else
        # Minimal images tell dpkg to skip /usr/share/man (path-exclude).
        echo "dpkg left out $page here (path-exclude): reading the page from the package"
        dpkg-deb -x "$(echo "$debs" | tr ' ' '\n' | grep moovex-tools_)" "$work/tools"
        MANPAGER="cat" man -l "$work/tools$page" >"$work/man.txt" 2>"$work/man.log" || {
            cat "$work/man.log"
            fail "man -l $page"
        }
    fi
    grep -q 'moovex-info' "$work/man.txt" || fail "man moovex-info shows no page"
    head -n 5 "$work/man.txt"
else
    echo "ci-debian: moovex-tools has no manual page: man moovex-info skipped"
fi

step "apt-get purge"
logged purge purge
installed=0
for p in $packages; do
    status="$(dpkg-query -W -f='${db:Status-Abbrev}' "$p" 2>/dev/null || true)"
    case "$status" in
        "" | un*) ;;
        *) fail "$p is still known to dpkg after the purge: '$status'" ;;
    esac
done
left=""
for p in $packages; do
    while read -r f; do
        case "$f" in
            */) [ -d "$f" ] && case "$f" in */moovex/ | */libmoovex* | */moovex-tools/) left="$left $f" ;; esac ;;
            *) [ -e "$f" ] || [ -L "$f" ] && left="$left $f" ;;
        esac
    done <"$work/$p.contents"
done
[ -z "$left" ] || fail "left behind after the purge:$left"

step "OK"
