# SPDX-License-Identifier: Apache-2.0
"""Builds the moovex package with the library inside it.

``pip install ./python`` (from the top of a moovex source tree) builds
libmoovex with CMake and ships it in the package, so neither root nor an
installed library is needed. Where the library is installed already (the
Debian packages, ``cmake --install``), and no source tree is at hand, the
package uses that one. Set MOOVEX_SOURCE_DIR to build from a source tree
elsewhere, MOOVEX_LIBRARY_FILE to ship a library already built, or
MOOVEX_USE_INSTALLED=1 to ship none and load the installed library.

pip builds a wheel, which needs the ``wheel`` package in the Python that runs
pip (with --no-build-isolation, that Python's own): Debian's python3 with
python3-venv, python3-pip, python3-setuptools, python3-wheel and
python3-numpy has it all.
"""

import ctypes.util
import glob
import os
import shutil
import subprocess
import sys
from pathlib import Path

HERE = Path(__file__).resolve().parent

try:
    import wheel  # noqa: F401 - pip's "bdist_wheel" command comes from it
except ImportError:
    sys.exit("moovex: this Python cannot build a wheel: it has no 'wheel' package.\n"
             f"  Python: {sys.executable}\n"
             "  Use Debian's python3 (apt-get install python3-venv python3-pip python3-setuptools python3-wheel "
             "python3-numpy),\n  or install 'wheel' into this Python first.")

from setuptools import setup  # noqa: E402
from setuptools.command.build_py import build_py  # noqa: E402
from setuptools.dist import Distribution  # noqa: E402

LIBRARIES = ("libmoovex.so.0", "libmoovex-platform.so.0")


def _source_dir():
    explicit = os.environ.get("MOOVEX_SOURCE_DIR")
    candidate = Path(explicit).resolve() if explicit else HERE.parent
    top = candidate / "CMakeLists.txt"
    if top.exists() and "project(moovex" in top.read_text(errors="replace"):
        return candidate
    if explicit:
        sys.exit(f"moovex: MOOVEX_SOURCE_DIR={explicit} is no moovex source tree (no CMakeLists.txt of moovex)")
    return None


def _require(program, debian):
    if shutil.which(program) is None:
        sys.exit(f"moovex: building libmoovex needs {program}, which is not installed "
                 f"(Debian: apt-get install {debian}).\n"
                 "  Or install libmoovex first and set MOOVEX_USE_INSTALLED=1.")


def _build_library(source, work):
    """libmoovex and its platform library, built and installed into work/stage."""
    _require("cmake", "cmake")
    if not any(shutil.which(cxx) for cxx in (os.environ.get("CXX", "c++"), "c++", "g++", "clang++")):
        _require("c++", "g++")
    build, stage = work / "cmake", work / "stage"
    jobs = str(max(1, min(os.cpu_count() or 1, 8)))
    configure = ["cmake", "-S", str(source), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                 "-DMOOVEX_BUILD_TESTS=OFF", "-DMOOVEX_BUILD_TOOLS=OFF", "-DMOOVEX_BUILD_BENCH=OFF"]
    for step in (configure, ["cmake", "--build", str(build), "--target", "moovex", "-j", jobs],
                 ["cmake", "--install", str(build), "--prefix", str(stage)]):
        print("moovex:", " ".join(step), flush=True)
        if subprocess.run(step).returncode != 0:
            sys.exit("moovex: building libmoovex failed (the command above); CMake needs a C++17 compiler and "
                     "Boost's headers (Debian: apt-get install cmake g++ libboost-dev)")
    found = {}
    for name in LIBRARIES:
        paths = glob.glob(str(stage / "**" / name), recursive=True)
        if not paths:
            sys.exit(f"moovex: the build made no {name}")
        found[name] = Path(paths[0]).resolve()
    return found


class BuildWithLibrary(build_py):
    """build_py, then the library copied into the package beside _capi.py."""

    def run(self):
        super().run()
        target = Path(self.build_lib) / "moovex"
        prebuilt = os.environ.get("MOOVEX_LIBRARY_FILE")
        if prebuilt:
            # A library already built: it and the platform library beside it.
            lib = Path(prebuilt).resolve()
            files = {LIBRARIES[0]: lib, LIBRARIES[1]: (Path(prebuilt).parent / LIBRARIES[1]).resolve()}
        elif os.environ.get("MOOVEX_USE_INSTALLED") == "1":
            files = {}
        else:
            source = _source_dir()
            if source is None:
                if ctypes.util.find_library("moovex"):
                    print("moovex: no source tree here; the installed libmoovex will be used", flush=True)
                    files = {}
                else:
                    sys.exit("moovex: no moovex source tree beside this package and no installed libmoovex.\n"
                             "  Run pip install ./python from the top of the moovex source tree, set "
                             "MOOVEX_SOURCE_DIR, or install libmoovex first.")
            else:
                build_temp = Path(self.get_finalized_command("build").build_temp)
                files = _build_library(source, build_temp.resolve() / "moovex-library")
        for name, path in files.items():
            if not path.exists():
                sys.exit(f"moovex: {path} is missing")
            shutil.copy2(path, target / name)


class BinaryDistribution(Distribution):
    """The wheel holds a shared library: it is for this platform only."""

    def has_ext_modules(self):
        return True


setup(cmdclass={"build_py": BuildWithLibrary}, distclass=BinaryDistribution)
