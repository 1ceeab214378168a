#!/bin/sh
# Builds moovex, installs it into a temporary prefix, and uses it from there as
# a host application would:
#   1. configure and build the project (warnings are errors), install it;
#   2. check the installed layout and the exported symbols;
#   3. build examples/ against the CMake package (find_package(moovex CONFIG));
#   4. build the same host through pkg-config (g++ $(pkg-config --cflags --libs
#      moovex)), and with clang++ when it is installed; build the frame-list
#      example of docs/host-guide.md the same way;
#   5. run them, and the installed moovex-info, on samples/*.mov, or on a
#      movie made with ffmpeg when there are no samples (the run is skipped,
#      with a message, when neither exists).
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
fail() { echo "ci-consumer: FAILED: $*" >&2; exit 1; }

warnings="-Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wno-sign-conversion -Werror"

step "build and install moovex into $prefix"
cmake -S "$root" -B "$work/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DMOOVEX_WERROR=ON -DMOOVEX_BUILD_TESTS=OFF \
    -DCMAKE_INSTALL_PREFIX=/nonexistent-configure-time-prefix >"$work/configure.log" 2>&1 ||
    { cat "$work/configure.log"; fail "configure"; }
cmake --build "$work/build" -j "$jobs" >"$work/build.log" 2>&1 || { cat "$work/build.log"; fail "build"; }
# Installed to another prefix than the configured one: the packages must be
# relocatable.
cmake --install "$work/build" --prefix "$prefix" >"$work/install.log" 2>&1 ||
    { cat "$work/install.log"; fail "install"; }

step "installed layout"
libdir="$(sed -n 's/^libdir=\${prefix}\///p' "$work/build/moovex.pc")"
[ -n "$libdir" ] || fail "no libdir in moovex.pc"
for f in include/moovex/MoovexAPI.h include/moovex/IQTTrack.h include/moovex/MoovexVersion.h \
    include/moovex/Kiln.h include/moovex/tessel.h include/moovex/PlatformExport.h \
    "$libdir/libmoovex.so" "$libdir/libmoovex-platform.so" "$libdir/pkgconfig/moovex.pc" \
    "$libdir/cmake/moovex/moovexConfig.cmake" "$libdir/cmake/moovex/moovexConfigVersion.cmake" \
    "$libdir/cmake/moovex/moovexTargets.cmake" bin/moovex-info; do
    [ -e "$prefix/$f" ] || fail "$f is not installed"
done
soname="$(readelf -d "$prefix/$libdir/libmoovex.so" | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')"
[ -e "$prefix/$libdir/$soname" ] || fail "SONAME $soname has no file in $libdir"
"$root/scripts/check-exports.sh" "$prefix/$libdir/libmoovex.so"
if ldd "$prefix/bin/moovex-info" | grep -q 'not found'; then
    ldd "$prefix/bin/moovex-info"
    fail "the installed moovex-info does not find its libraries"
fi

step "build examples/ with find_package(moovex CONFIG)"
cmake -S "$root/examples" -B "$work/examples" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_FLAGS="$warnings" \
    >"$work/examples-configure.log" 2>&1 || { cat "$work/examples-configure.log"; fail "configure examples"; }
cmake --build "$work/examples" -j "$jobs" >"$work/examples-build.log" 2>&1 ||
    { cat "$work/examples-build.log"; fail "build examples"; }
hosts="$work/examples/moovex-frames"

step "build the host with pkg-config"
PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig"
export PKG_CONFIG_PATH
[ "$(pkg-config --modversion moovex)" = "$(sed -n 's/^Version: //p' "$work/build/moovex.pc")" ] ||
    fail "pkg-config does not find moovex in $PKG_CONFIG_PATH"
pc_libdir="$(pkg-config --variable=libdir moovex)"
# shellcheck disable=SC2046,SC2086 # word splitting of the flags is wanted
g++ -std=c++17 $warnings "$root/examples/moovex-frames.cpp" $(pkg-config --cflags --libs moovex) \
    -Wl,-rpath,"$pc_libdir" -o "$work/moovex-frames-pc" || fail "g++ with pkg-config flags"
hosts="$hosts $work/moovex-frames-pc"
# The frame-list host shown in docs/host-guide.md, as a reader would copy it.
awk '/^A host that prints a movie.s frame list:/ { found = 1; next }
     found && /^```cpp/ { code = 1; next }
     code && /^```/ { exit }
     code { print }' "$root/docs/host-guide.md" >"$work/guide-frames.cpp"
[ -s "$work/guide-frames.cpp" ] || fail "no frame-list example found in docs/host-guide.md"
# shellcheck disable=SC2046,SC2086
g++ -std=c++17 $warnings "$work/guide-frames.cpp" $(pkg-config --cflags --libs moovex) \
    -Wl,-rpath,"$pc_libdir" -o "$work/guide-frames" || fail "the example of docs/host-guide.md does not build"
hosts="$hosts $work/guide-frames"
for clang in clang++-14 clang++; do
    if command -v $clang >/dev/null 2>&1; then
        # shellcheck disable=SC2046,SC2086
        $clang -std=c++17 $warnings "$root/examples/moovex-frames.cpp" $(pkg-config --cflags --libs moovex) \
            -Wl,-rpath,"$pc_libdir" -o "$work/moovex-frames-clang" || fail "$clang with pkg-config flags"
        hosts="$hosts $work/moovex-frames-clang"
        break
    fi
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
    for host in $hosts; do
        echo "-- $(basename "$host") $(basename "$m")"
        "$host" "$m" || fail "$(basename "$host") on $m"
    done
done

step "OK"
