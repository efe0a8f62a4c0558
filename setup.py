"""pip install --no-build-isolation . : builds the Python module netrel with CMake (the engine
library behind pybind11, Debian's packages only, nothing downloaded) and installs it.

In a virtual environment that sees Debian's setuptools and wheel:
    python3 -m venv --system-site-packages .venv
    .venv/bin/pip install --no-build-isolation --no-index .
"""

import glob
import os
import re
import shutil
import subprocess

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = os.path.dirname(os.path.abspath(__file__))


def version():
    with open(os.path.join(ROOT, "src", "platform", "Version.h"), encoding="utf-8") as header:
        return re.search(r'NetrelVersion = "([^"]+)"', header.read()).group(1)


class CMakeBuild(build_ext):
    """Builds the module with the project's CMake, as scripts/build-python.sh does."""

    def build_extension(self, ext):
        build = os.path.join(ROOT, "build-python")
        subprocess.check_call([
            "cmake", "-S", ROOT, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
            "-DNETREL_PYTHON=ON", "-DNETREL_WINDOW=OFF", "-DNETREL_CLI=OFF",
            "-DNETREL_TESTS=OFF", "-DNETREL_BENCH=OFF", "-DPython_EXECUTABLE=/usr/bin/python3"])
        subprocess.check_call(["cmake", "--build", build, "-j", str(os.cpu_count() or 1),
                               "--target", "netrel_python"])
        built = glob.glob(os.path.join(build, "python", "netrel*.so"))
        if len(built) != 1:
            raise RuntimeError(f"expected one built module in {build}/python, found {built}")
        target = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(built[0], target)
        # The plot module, which draws the report's curve, beside the module that loads it.
        shutil.copyfile(os.path.join(build, "libnetrel_plot.so"),
                        os.path.join(os.path.dirname(target), "libnetrel_plot.so"))


setup(
    name="netrel",
    version=version(),
    description="Network reliability: exact and estimated all-, two- and K-terminal reliability",
    ext_modules=[Extension("netrel", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    zip_safe=False,
)
