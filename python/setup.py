"""Everything about the package is in pyproject.toml; this only marks a wheel
that carries liborrery and liborrery-run (copied into orrery/ before the build) as one for
this platform, since the library inside it is native code.

setuptools' scratch files (the egg-info and build/) go to a temporary folder,
removed when the build ends, so that `pip install ./python` leaves the source
tree as it was: an orrery.egg-info left beside the package would make pip
take the source tree for an installed orrery wherever python/ is on the path."""

import atexit
import glob
import os
import shutil
import tempfile

from setuptools import setup
from setuptools.dist import Distribution

try:
    from wheel.bdist_wheel import bdist_wheel
except ImportError:  # no wheel package: nothing to mark
    bdist_wheel = None

HERE = os.path.dirname(os.path.abspath(__file__))
SCRATCH = tempfile.mkdtemp(prefix="orrery-setup-")
atexit.register(shutil.rmtree, SCRATCH, True)
options = {"options": {"egg_info": {"egg_base": SCRATCH}, "build": {"build_base": os.path.join(SCRATCH, "build")}}}
if bdist_wheel is not None and glob.glob(os.path.join(HERE, "orrery", "liborrery.so*")):

    class NativeDistribution(Distribution):
        """Native code inside: the files install where platform files go."""

        def has_ext_modules(self):
            return True

    class PlatformWheel(bdist_wheel):
        """py3-none-<platform>: any Python 3 (the binding is ctypes), one platform."""

        def get_tag(self):
            return "py3", "none", super().get_tag()[2]

    options.update({"distclass": NativeDistribution, "cmdclass": {"bdist_wheel": PlatformWheel}})

setup(**options)
