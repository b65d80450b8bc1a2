"""Builds the extension trelvik._core with the project's CMake build.

Only the extension's target is built, into build/python-wheel (or the folder
in TRELVIK_CMAKE_BUILD_DIR); the package's Python modules come from
python/trelvik. CMAKE_ARGS adds configure arguments.
"""

import os
import pathlib
import shlex
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).resolve().parent


class CMakeExtension(Extension):
    def __init__(self, name):
        super().__init__(name, sources=[])


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build_dir = pathlib.Path(os.environ.get("TRELVIK_CMAKE_BUILD_DIR",
                                                ROOT / "build" / "python-wheel"))
        configure = ["cmake", "-S", str(ROOT), "-B", str(build_dir),
                     "-DCMAKE_BUILD_TYPE=Release", "-DTRELVIK_BUILD_MEX=OFF",
                     "-DTRELVIK_BUILD_BENCH=OFF", "-DPython_EXECUTABLE=" + sys.executable]
        configure += shlex.split(os.environ.get("CMAKE_ARGS", ""))
        subprocess.run(configure, check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", "4")
        subprocess.run(["cmake", "--build", str(build_dir), "-j", jobs, "--target",
                        "trelvik_python_core"], check=True)
        built = build_dir / "python" / "trelvik" / pathlib.Path(self.get_ext_filename(
            ext.name)).name
        target = pathlib.Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        self.copy_file(str(built), str(target))


setup(
    version=(ROOT / "VERSION").read_text().strip(),
    packages=["trelvik"],
    package_dir={"": "python"},
    ext_modules=[CMakeExtension("trelvik._core")],
    cmdclass={"build_ext": CMakeBuild},
    zip_safe=False,
)
