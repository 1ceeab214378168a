#!/bin/sh
# SPDX-License-Identifier: Apache-2.0
# Builds moovex, installs it into a temporary prefix, and uses it from there as
# a host application would:
#   1. configure and build the project twice, shared and static (warnings are
#      errors), and install both into one prefix, side by side;
#   2. check the installed layout (include/moovex/ holds the public headers
#      and nothing else, each of which compiles on its own) and the exported
#      symbols;
#   3. build examples/ against the CMake package (find_package(moovex
#      CONFIG)), shared and static;
#   4. build the same host through pkg-config (g++ $(pkg-config --cflags --libs
#      moovex)), shared and static, and with clang++ when it is installed;
#      build the frame-list example of docs/host-guide.md the same way, and a
#      host of the flat include path of 0.1 (moovex-flat);
#   5. build tests/host-project, which adds moovex's tree with add_subdirectory()
#      (shared) and with FetchContent (static), with GoogleTest hidden;
#   6. run them, and the installed moovex-info, on samples/*.mov, or on a
#      movie made with ffmpeg when there are no samples (the run is skipped,
#      with a message, when neither exists). Static hosts must not need
#      libmoovex at run time.
#
#   scripts/ci-consumer.sh            (JOBS=n for parallel builds, default 4;
#                                      KEEP=1 keeps the temporary directory)
set -eu

root="$(cd "$(dirname "$0")/.." && pwd)"
jobs="${JOBS:-4}"
work="$(mktemp -d "${TMPDIR:-/tmp}/moovex-consumer.XXXXXX")"
if [ "${KEEP:-0}" = 1 ]; then
    echo "ci-consumer: keeping $work"
else
    trap 'rm -rf "$work"' EXIT
fi
prefix="$work/prefix"
unset LD_LIBRARY_PATH || true

step() { echo "== ci-consumer: $*"; }
fail() {
    echo "ci-consumer: FAILED: $*" >&2
    exit 1
}
# Runs a command with its output in a log that is shown only when it fails.
logged() {
    log="$work/$1.log"
    shift
    "$@" >"$log" 2>&1 || {
        cat "$log"
        fail "$*"
    }
}

warnings="-Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion -Werror"

# The library only: tests, benchmarks and (static) the tool are not needed.
for kind in shared static; do
    step "build and install moovex ($kind) into $prefix"
    if [ $kind = static ]; then
        options="-DMOOVEX_STATIC=ON -DMOOVEX_BUILD_TOOLS=OFF"
    else
        options=""
    fi
    # shellcheck disable=SC2086 # word splitting of the options is wanted
    logged configure-$kind cmake -S "$root" -B "$work/build-$kind" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMOOVEX_WERROR=ON \
        -DMOOVEX_BUILD_TESTS=OFF -DMOOVEX_BUILD_BENCH=OFF $options -DCMAKE_INSTALL_PREFIX=/nonexistent-configure-time-prefix
    logged build-$kind cmake --build "$work/build-$kind" -j "$jobs"
    # Installed to another prefix than the configured one: the packages must be
    # relocatable.
    logged install-$kind cmake --install "$work/build-$kind" --prefix "$prefix"
done

step "installed layout"
libdir="$(sed -n 's/^libdir=\${prefix}\///p' "$work/build-shared/moovex.pc")"
[ -n "$libdir" ] || fail "no libdir in moovex.pc"
for f in include/moovex/MoovexAPI.h include/moovex/IQTTrack.h include/moovex/MoovexVersion.h \
    include/moovex/Kiln.h include/moovex/tessel.h include/moovex/PlatformExport.h \
    "$libdir/libmoovex.so" "$libdir/libmoovex-platform.so" "$libdir/libmoovex.a" "$libdir/libmoovex-platform.a" \
    "$libdir/pkgconfig/moovex.pc" "$libdir/cmake/moovex/moovexConfig.cmake" \
    "$libdir/cmake/moovex/moovexConfigVersion.cmake" "$libdir/cmake/moovex/moovex-shared-targets.cmake" \
    "$libdir/cmake/moovex/moovex-static-targets.cmake" bin/moovex-info share/doc/moovex/LICENSE; do
    [ -e "$prefix/$f" ] || fail "$f is not installed"
done
soname="$(readelf -d "$prefix/$libdir/libmoovex.so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')"
[ "$soname" = libmoovex.so.0 ] || fail "SONAME is $soname, not libmoovex.so.0"
[ -e "$prefix/$libdir/$soname" ] || fail "SONAME $soname has no file in $libdir"
"$root/scripts/check-exports.sh" "$prefix/$libdir/libmoovex.so"
if ldd "$prefix/bin/moovex-info" | grep -q 'not found'; then
    ldd "$prefix/bin/moovex-info"
    fail "the installed moovex-info does not find its libraries"
fi

# Fails unless the program named by $1 has no libmoovex among its libraries.
needs_no_libmoovex() {
    if ldd "$1" 2>&1 | grep -q 'libmoovex'; then
        ldd "$1"
        fail "$(basename "$1") is static but needs libmoovex at run time"
    fi
}

hosts=""
static_hosts=""
for kind in shared static; do
    step "build examples/ with find_package(moovex CONFIG), $kind"
    [ $kind = static ] && static_option=-DMOOVEX_STATIC=ON || static_option=-DMOOVEX_STATIC=OFF
    logged examples-configure-$kind cmake -S "$root/examples" -B "$work/examples-$kind" -DCMAKE_PREFIX_PATH="$prefix" \
        -DCMAKE_CXX_FLAGS="$warnings" "$static_option"
    grep -q "moovex 0.2.0, $(echo $kind | tr '[:lower:]' '[:upper:]') libraries" "$work/examples-configure-$kind.log" ||
        fail "examples: the CMake package did not load the $kind libraries"
    logged examples-build-$kind cmake --build "$work/examples-$kind" -j "$jobs"
    hosts="$hosts $work/examples-$kind/moovex-frames"
done
static_hosts="$work/examples-static/moovex-frames"

step "the CMake package's components"
mkdir -p "$work/components"
cat >"$work/components/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.25)
project(components LANGUAGES CXX)
find_package(moovex 0.2 CONFIG REQUIRED COMPONENTS ${KIND})
if(NOT moovex_LIBRARY_TYPE STREQUAL TYPE)
  message(FATAL_ERROR "asked for ${KIND}, got ${moovex_LIBRARY_TYPE}")
endif()
get_target_property(type moovex::moovex TYPE)
if(NOT type STREQUAL "${TYPE}_LIBRARY")
  message(FATAL_ERROR "moovex::moovex is a ${type}")
endif()
EOF
for kind in shared static; do
    type="$(echo $kind | tr '[:lower:]' '[:upper:]')"
    logged components-$kind cmake -S "$work/components" -B "$work/components/build-$kind" \
        -DCMAKE_PREFIX_PATH="$prefix" -DKIND=$kind -DTYPE="$type"
done
if cmake -S "$work/components" -B "$work/components/build-none" -DCMAKE_PREFIX_PATH="$prefix" -DKIND=dynamic \
    -DTYPE=SHARED >"$work/components-none.log" 2>&1; then
    fail "find_package(moovex COMPONENTS dynamic) succeeded"
fi

step "build the host with pkg-config"
PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig"
export PKG_CONFIG_PATH
[ "$(pkg-config --modversion moovex)" = "$(sed -n 's/^Version: //p' "$work/build-shared/moovex.pc")" ] ||
    fail "pkg-config does not find moovex in $PKG_CONFIG_PATH"
[ "$(pkg-config --variable=license moovex)" = Apache-2.0 ] || fail "moovex.pc names no licence"
pc_libdir="$(pkg-config --variable=libdir moovex)"
"$root/scripts/check-installed-headers.sh" "$prefix/include" || fail "the installed headers"
compilers="g++"
for clang in clang++-14 clang++; do
    if command -v $clang >/dev/null 2>&1; then
        compilers="$compilers $clang"
        break
    fi
done
# The frame-list host shown in docs/host-guide.md, as a reader would copy it.
awk '/^A host that prints a movie.s frame list:/ { found = 1; next }
     found && /^```cpp/ { code = 1; next }
     code && /^```/ { exit }
     code { print }' "$root/docs/host-guide.md" >"$work/guide-frames.cpp"
[ -s "$work/guide-frames.cpp" ] || fail "no frame-list example found in docs/host-guide.md"
for cxx in $compilers; do
    name="$(echo "$cxx" | sed 's/+/x/g')"
    # shellcheck disable=SC2046,SC2086 # word splitting of the flags is wanted
    $cxx $warnings "$root/examples/moovex-frames.cpp" $(pkg-config --cflags --libs moovex) \
        -Wl,-rpath,"$pc_libdir" -o "$work/frames-pc-$name" || fail "$cxx with pkg-config flags"
    # Static, the whole program (-static), and moovex alone between
    # -Wl,-Bstatic and -Wl,-Bdynamic while the C++ runtime stays shared.
    # shellcheck disable=SC2046,SC2086
    $cxx $warnings "$root/examples/moovex-frames.cpp" $(pkg-config --cflags moovex) -static \
        $(pkg-config --static --libs moovex) -o "$work/frames-pc-static-$name" ||
        fail "$cxx -static with pkg-config --static flags"
    # shellcheck disable=SC2046,SC2086
    $cxx $warnings "$root/examples/moovex-frames.cpp" $(pkg-config --cflags moovex) \
        $(pkg-config --libs-only-L moovex) -Wl,-Bstatic $(pkg-config --libs-only-l moovex) -Wl,-Bdynamic \
        $(pkg-config --static --libs-only-other moovex) -o "$work/frames-pc-bstatic-$name" ||
        fail "$cxx -Wl,-Bstatic with pkg-config --static flags"
    # shellcheck disable=SC2046,SC2086
    $cxx $warnings "$work/guide-frames.cpp" $(pkg-config --cflags --libs moovex) \
        -Wl,-rpath,"$pc_libdir" -o "$work/guide-frames-$name" || fail "the example of docs/host-guide.md does not build"
    hosts="$hosts $work/frames-pc-$name $work/guide-frames-$name"
    static_hosts="$static_hosts $work/frames-pc-static-$name $work/frames-pc-bstatic-$name"
done

step "the flat include path of 0.1 (deprecated, this release only)"
sed 's|#include <moovex/\(.*\)>|#include "\1"|' "$root/examples/moovex-frames.cpp" >"$work/flat-frames.cpp"
grep -q '#include "MoovexAPI.h"' "$work/flat-frames.cpp" || fail "flat-frames.cpp"
# shellcheck disable=SC2046,SC2086
g++ $warnings "$work/flat-frames.cpp" $(pkg-config --cflags --libs moovex-flat) -Wl,-rpath,"$pc_libdir" \
    -o "$work/flat-frames" || fail "a host of the flat include path with pkg-config moovex-flat"
hosts="$hosts $work/flat-frames"
mkdir -p "$work/flat-cmake"
cp "$work/flat-frames.cpp" "$work/flat-cmake/"
cat >"$work/flat-cmake/CMakeLists.txt" <<'EOF'
cmake_minimum_required(VERSION 3.25)
project(flat LANGUAGES CXX)
set(MOOVEX_FLAT_INCLUDES ON)
find_package(moovex 0.2 CONFIG REQUIRED)
add_executable(flat-frames-cmake flat-frames.cpp)
target_link_libraries(flat-frames-cmake PRIVATE moovex::moovex)
EOF
logged flat-cmake-configure cmake -S "$work/flat-cmake" -B "$work/flat-cmake/build" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_CXX_FLAGS="$warnings"
grep -q 'Deprecation Warning' "$work/flat-cmake-configure.log" || fail "MOOVEX_FLAT_INCLUDES is not deprecated"
logged flat-cmake-build cmake --build "$work/flat-cmake/build"
hosts="$hosts $work/flat-cmake/build/flat-frames-cmake"

step "tests/host-project: moovex inside a host's tree, without GoogleTest"
logged host-project-configure cmake -S "$root/tests/host-project" -B "$work/host-project" -DMOOVEX_SOURCE_DIR="$root" \
    -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_CXX_FLAGS="$warnings"
logged host-project-build cmake --build "$work/host-project" -j "$jobs"
hosts="$hosts $work/host-project/host"
step "tests/host-project: moovex through FetchContent, static (BUILD_SHARED_LIBS=OFF)"
logged host-fetch-configure cmake -S "$root/tests/host-project" -B "$work/host-fetch" -DMOOVEX_SOURCE_DIR="$root" \
    -DHOST_FETCHCONTENT=ON -DBUILD_SHARED_LIBS=OFF -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON -DCMAKE_CXX_FLAGS="$warnings"
logged host-fetch-build cmake --build "$work/host-fetch" -j "$jobs"
static_hosts="$static_hosts $work/host-fetch/host"

for host in $static_hosts; do
    needs_no_libmoovex "$host"
done

step "run the hosts"
movies=""
for m in "$root"/samples/*.mov; do
    [ -f "$m" ] && movies="$movies $m"
done
if [ -z "$movies" ]; then
    if command -v ffmpeg >/dev/null 2>&1; then
        echo "no samples/*.mov: making a movie with ffmpeg"
        ffmpeg -v error -y -f lavfi -i testsrc=duration=1:size=160x120:rate=25 \
            -f lavfi -i sine=frequency=440:duration=1 -c:v mpeg4 -g 10 -c:a pcm_s16le -f mov "$work/made.mov" ||
            fail "ffmpeg could not make a movie"
        movies="$work/made.mov"
    else
        echo "ci-consumer: no samples/*.mov and no ffmpeg: skipping the run step"
    fi
fi
for m in $movies; do
    echo "-- installed moovex-info $(basename "$m")"
    "$prefix/bin/moovex-info" "$m" >/dev/null || fail "the installed moovex-info on $m"
    for host in $hosts $static_hosts; do
        echo "-- $(basename "$host") $(basename "$m")"
        "$host" "$m" >"$work/run.log" 2>&1 || {
            cat "$work/run.log"
            fail "$(basename "$host") on $m"
        }
    done
done

step "OK"
