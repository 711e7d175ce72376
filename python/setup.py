"""Builds the compiled module _kvr with the project's own CMake build (the
repository around this folder), so pip installs exactly what the main build
makes: `pip install --no-build-isolation ./python`, offline, with the Debian
packages of scripts/deps.sh python. KVR_BUILD_DIR names a configured build
of the project to build the module in instead of a fresh one (CI reuses its
main build so)."""

import os
import pathlib
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = pathlib.Path(__file__).resolve().parent
SOURCE = HERE.parent


class CMakeExtension(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        if not (SOURCE / "CMakeLists.txt").is_file() or not (SOURCE / "include" / "kvr.h").is_file():
            sys.exit("kvr: build from the repository's python/ folder (the library's sources lie around it)")
        jobs = os.environ.get("JOBS", str(os.cpu_count() or 1))
        if os.environ.get("KVR_BUILD_DIR"):
            build = pathlib.Path(os.environ["KVR_BUILD_DIR"]).resolve()
        else:
            build = pathlib.Path(self.build_temp).resolve() / "cmake"
            subprocess.run(["cmake", "-S", str(SOURCE), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
                            "-DKVR_BUILD_PYTHON=ON", "-DKVR_BUILD_TESTS=OFF", "-DKVR_BUILD_BENCHMARKS=OFF",
                            "-DKVR_BUILD_TOOLS=OFF", "-DPython_EXECUTABLE=" + sys.executable], check=True)
        subprocess.run(["cmake", "--build", str(build), "--target", "kvr_python", "-j", jobs], check=True)
        built = next((build / "python" / "kvr").glob("_kvr*.so"))
        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


setup(ext_modules=[CMakeExtension("kvr._kvr")], cmdclass={"build_ext": CMakeBuild})
