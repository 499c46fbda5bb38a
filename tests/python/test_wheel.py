"""scripts/python-wheel builds a wheel that carries the library, and the
wheel installs into a venv (with the system's site packages, as the docs
describe) whose Python imports orrery with no hint where the library is."""

import glob
import importlib.util
import os
import subprocess
import sys
import zipfile

import pytest

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
LIBRARY = os.environ.get("ORRERY_LIBRARY") or os.path.join(ROOT, "build", "release", "liborrery.so.1")

pytestmark = pytest.mark.skipif(importlib.util.find_spec("build") is None or importlib.util.find_spec("venv") is None
                                or importlib.util.find_spec("ensurepip") is None,
                                reason="needs python3-build and python3-venv")


def without_checkout(environment):
    """The environment less ORRERY_LIBRARY and PYTHONPATH, which point into
    the checkout."""
    return {key: value for key, value in environment.items() if key not in ("ORRERY_LIBRARY", "PYTHONPATH")}


def install_wheel(python, wheel, caller_environment):
    """Installs the wheel with the venv's pip, away from the caller's
    PYTHONPATH and ORRERY_LIBRARY; returns pip's output, and fails with it
    unless pip installed orrery into the venv."""
    installed = subprocess.run([python, "-m", "pip", "install", "--no-index", "--no-deps", "--force-reinstall", wheel],
                               env=without_checkout(caller_environment), capture_output=True, text=True, timeout=300)
    output = installed.stdout + installed.stderr
    assert installed.returncode == 0, "pip install %s failed:\n%s" % (wheel, output)
    assert "Successfully installed orrery" in installed.stdout, "pip installed no orrery:\n%s" % output
    return output


def test_wheel_carries_the_library_and_installs_into_a_venv(tmp_path):
    built = subprocess.run(["bash", os.path.join(ROOT, "scripts", "python-wheel"), LIBRARY, str(tmp_path / "dist")],
                           env=dict(os.environ, PYTHON=sys.executable), capture_output=True, text=True, timeout=300)
    assert built.returncode == 0, built.stderr
    (wheel,) = glob.glob(str(tmp_path / "dist" / "*.whl"))
    assert built.stdout.strip() == wheel
    assert os.path.basename(wheel).endswith("-py3-none-linux_x86_64.whl")
    with zipfile.ZipFile(wheel) as archive:
        names = archive.namelist()
        assert "orrery/liborrery.so.1" in names and "orrery/layer.py" in names
        assert "orrery/liborrery-run.so.1" in names
        with open(LIBRARY, "rb") as library:
            assert archive.read("orrery/liborrery.so.1") == library.read()

    # A stale orrery.egg-info on the caller's PYTHONPATH (what an in-tree
    # `pip install ./python` used to leave in python/) made pip answer
    # "already installed" and install nothing. The install and the import
    # below see neither PYTHONPATH nor ORRERY_LIBRARY, so it cannot.
    stale = tmp_path / "stale"
    (stale / "orrery.egg-info").mkdir(parents=True)
    (stale / "orrery.egg-info" / "PKG-INFO").write_text("Metadata-Version: 2.1\nName: orrery\nVersion: 1.0.0\n")
    caller = dict(os.environ, PYTHONPATH=os.pathsep.join(filter(None, [str(stale), os.environ.get("PYTHONPATH")])))

    venv = tmp_path / "venv"
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", str(venv)], check=True, timeout=300)
    python = str(venv / "bin" / "python")
    installed = install_wheel(python, wheel, caller)
    site = os.path.realpath(str(venv))

    # Neither ORRERY_LIBRARY nor PYTHONPATH: the package and the library both
    # come from the venv. From the scratch folder, so the checkout is not found.
    script = ("import orrery, os\n"
              "print(os.path.realpath(orrery.__file__))\n"
              "print(os.path.realpath(orrery.library()._name))\n"
              "print(orrery.ping(-7))\n"
              "layer = orrery.Layer()\n"
              "layer.add_bodies([1.0, 1e-3], [(0, 0, 0), (1, 0, 0)], [(0, 0, 0), (0, 1, 0)])\n"
              "layer.step('verlet', 0.01, steps=10)\n"
              "print(os.path.realpath(orrery._driver.load_driver().run._name))\n")
    run = subprocess.run([python, "-c", script], cwd=str(tmp_path), env=without_checkout(caller), capture_output=True, text=True,
                         timeout=120)
    assert run.returncode == 0, "the installed wheel does not import:\n%s\npip said:\n%s" % (run.stderr, installed)
    package, library, answer, driver = run.stdout.split()
    assert package.startswith(site) and library.startswith(site), run.stdout
    assert library.endswith("liborrery.so.1") and answer == "-7"
    assert driver.startswith(site) and driver.endswith("liborrery-run.so.1"), run.stdout
