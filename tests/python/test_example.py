"""The example scripts run and write their pictures (where matplotlib is)."""

import os
import subprocess
import sys

import pytest

pytest.importorskip("matplotlib")
pytest.importorskip("numpy")

EXAMPLES = os.environ.get("ORRERY_EXAMPLES") or os.path.join(os.path.dirname(__file__), "..", "..", "examples")


def run(script, *arguments, cwd):
    result = subprocess.run([sys.executable, os.path.join(EXAMPLES, script), *arguments], cwd=cwd,
                            capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    return result.stdout

    def test_writes_into_the_current_folder_by_default(self):
        # Never over the checkout's docs/images: without OUTPUT_DIR the
        # pictures land where the script is run.
        images = os.path.join(EXAMPLES, "..", "docs", "images")
        before = {name: os.stat(os.path.join(images, name)).st_mtime_ns for name in os.listdir(images)} \
            if os.path.isdir(images) else {}
        with tempfile.TemporaryDirectory() as folder:
            result = subprocess.run([sys.executable, os.path.join(EXAMPLES, "plot_orbits.py"), "--days", "2000"],
                                    capture_output=True, text=True, timeout=120, cwd=folder)
            self.assertEqual(result.returncode, 0, result.stderr)
            self.assertEqual(sorted(os.listdir(folder)),
                             ["energy_error_by_integrator.png", "outer_solar_system_orbits.png"])
        after = {name: os.stat(os.path.join(images, name)).st_mtime_ns for name in before}
        self.assertEqual(before, after)


def assert_picture(path):
    with open(path, "rb") as picture:
        data = picture.read()
    assert data.startswith(b"\x89PNG\r\n\x1a\n") and len(data) > 10000, path


def test_plot_orbits_writes_both_pictures_where_it_is_told(tmp_path):
    # A shorter run than the default keeps the test to a few seconds.
    out = run("plot_orbits.py", str(tmp_path / "images"), "--days", "20000", cwd=str(tmp_path))
    for name in ("outer_solar_system_orbits.png", "energy_error_by_integrator.png"):
        assert_picture(tmp_path / "images" / name)
        assert str(tmp_path / "images" / name) in out


def test_plot_orbits_writes_into_the_current_folder_by_default(tmp_path):
    # Never over the checkout's docs/images: without OUTPUT_DIR the pictures
    # land where the script is run.
    images = os.path.join(EXAMPLES, "..", "docs", "images")
    before = {name: os.stat(os.path.join(images, name)).st_mtime_ns for name in os.listdir(images)} \
        if os.path.isdir(images) else {}
    run("plot_orbits.py", "--days", "2000", cwd=str(tmp_path))
    assert sorted(os.listdir(tmp_path)) == ["energy_error_by_integrator.png", "outer_solar_system_orbits.png"]
    assert {name: os.stat(os.path.join(images, name)).st_mtime_ns for name in before} == before


def test_the_workflow_resumes_bit_for_bit(tmp_path):
    out = run("workflow.py", cwd=str(tmp_path))
    assert "resumed run equals the uninterrupted one bit for bit: True" in out
    assert "Jupiter: a = 5.20" in out
    for name in ("workflow_orbits.png", "workflow_energy.png"):
        assert_picture(tmp_path / name)
    assert os.path.getsize(tmp_path / "outer_solar_system.npz") > 0
