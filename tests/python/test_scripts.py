"""The set-up scripts as a user calls them: scripts/install-deps picks the
packages of the presets asked for, scripts/python-wheel answers --help,
fuzz/run builds with CMAKE_BUILD_PARALLEL_LEVEL jobs, and dist/ (where the
docs put wheels) is ignored."""

import os
import subprocess

import pytest

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")


def packages(*presets):
    listed = subprocess.run(["bash", os.path.join(ROOT, "scripts", "install-deps"), "--list", *presets],
                            capture_output=True, text=True, timeout=60)
    assert listed.returncode == 0, listed.stderr
    return set(listed.stdout.split())


PRESETS = ["demo", "python", "release", "debug", "asan", "clang", "tsan", "mpi", "windows", "arm64", "fuzz"]


def test_no_preset_means_every_preset():
    everything = packages()
    assert everything == set().union(*(packages(preset) for preset in PRESETS))


@pytest.mark.parametrize("preset, needs, not_needed", [
    ("demo", {"cmake", "g++", "libtbb-dev", "libgtest-dev"},
     {"wine64", "qemu-user", "libopenmpi-dev", "mono-mcs", "clang", "python3-matplotlib"}),
    ("python", {"python3-venv", "python3-numpy", "python3-build", "python3-wheel"}, {"g++", "mono-mcs"}),
    ("release", {"pkgconf", "dpkg-dev", "mono-mcs", "python3-pytest", "libmpfr-dev"}, {"wine64", "clang"}),
    ("tsan", {"clang", "libclang-rt-14-dev"}, {"wine64", "openmpi-bin"}),
    ("mpi", {"libopenmpi-dev", "openmpi-bin"}, {"wine64"}),
    ("windows", {"wine64", "g++-mingw-w64-x86-64-posix"}, {"qemu-user"}),
    ("arm64", {"qemu-user", "g++-aarch64-linux-gnu"}, {"wine64"}),
])
def test_a_preset_gets_what_it_needs_and_no_more(preset, needs, not_needed):
    chosen = packages(preset)
    assert needs <= chosen and not (not_needed & chosen), sorted(chosen)


def test_demo_installs_for_the_demo_and_test_for_the_release_preset():
    for script, preset in (("demo", "demo"), ("test", "release")):
        with open(os.path.join(ROOT, "scripts", script)) as text:
            assert "scripts/install-deps %s\n" % preset in text.read()


def test_an_unknown_preset_is_refused():
    run = subprocess.run(["bash", os.path.join(ROOT, "scripts", "install-deps"), "--list", "wasm"],
                         capture_output=True, text=True, timeout=60)
    assert run.returncode == 2 and "unknown preset 'wasm'" in run.stderr


@pytest.mark.parametrize("option", ["--help", "-h"])
def test_python_wheel_help(option, tmp_path):
    run = subprocess.run(["bash", os.path.join(ROOT, "scripts", "python-wheel"), option], cwd=str(tmp_path),
                         capture_output=True, text=True, timeout=60)
    assert run.returncode == 0 and "scripts/python-wheel [LIBRARY] [OUTPUT_DIR]" in run.stdout, run.stderr
    assert os.listdir(str(tmp_path)) == []  # not taken as a path: no wheel, no folder


def test_python_wheel_refuses_an_unknown_option():
    run = subprocess.run(["bash", os.path.join(ROOT, "scripts", "python-wheel"), "--output"],
                         capture_output=True, text=True, timeout=60)
    assert run.returncode == 2 and "unknown option --output" in run.stderr


@pytest.mark.parametrize("level, jobs", [("3", "3"), (None, str(len(os.sched_getaffinity(0))))])
def test_fuzz_run_builds_with_the_parallel_level(tmp_path, level, jobs):
    # A stand-in cmake records its arguments and fails the build, so that
    # nothing is configured, built or fuzzed.
    (tmp_path / "cmake").write_text('#!/bin/sh\necho "$@" >> "%s"\n[ "$1" = "--build" ] && exit 7\nexit 0\n'
                                    % (tmp_path / "calls"))
    (tmp_path / "cmake").chmod(0o755)
    environment = dict(os.environ, PATH=str(tmp_path) + os.pathsep + os.environ["PATH"])
    environment.pop("CMAKE_BUILD_PARALLEL_LEVEL", None)
    if level is not None:
        environment["CMAKE_BUILD_PARALLEL_LEVEL"] = level
    run = subprocess.run(["bash", os.path.join(ROOT, "fuzz", "run")], env=environment, capture_output=True,
                         text=True, timeout=60)
    assert run.returncode == 7, run.stderr
    assert (tmp_path / "calls").read_text().splitlines()[-1] == "--build --preset fuzz -j " + jobs


def test_dist_is_ignored():
    if subprocess.run(["git", "-C", ROOT, "rev-parse"], capture_output=True).returncode != 0:
        pytest.skip("not a git checkout")
    ignored = subprocess.run(["git", "-C", ROOT, "check-ignore", "-q", "dist/orrery-1.0.0-py3-none-linux_x86_64.whl"])
    assert ignored.returncode == 0
