"""examples/plot_orbits.py runs and writes both pictures (where matplotlib is)."""

import os
import subprocess
import sys
import tempfile
import unittest

try:
    import matplotlib  # noqa: F401
    import numpy  # noqa: F401
    PLOTTING = True
except ImportError:
    PLOTTING = False

EXAMPLES = os.environ.get("ORRERY_EXAMPLES") or os.path.join(os.path.dirname(__file__), "..", "..", "examples")
OUTPUT = os.path.join(os.environ.get("ORRERY_TEST_OUTPUT") or os.getcwd(), "example-images")


@unittest.skipUnless(PLOTTING, "matplotlib and NumPy are not installed")
class PlotOrbitsTest(unittest.TestCase):
    def test_writes_both_pictures(self):
        for name in ("outer_solar_system_orbits.png", "energy_error_by_integrator.png"):
            if os.path.exists(os.path.join(OUTPUT, name)):
                os.remove(os.path.join(OUTPUT, name))
        # A shorter run than the default keeps the test to a few seconds.
        result = subprocess.run([sys.executable, os.path.join(EXAMPLES, "plot_orbits.py"), OUTPUT, "--days", "20000"],
                                capture_output=True, text=True, timeout=120)
        self.assertEqual(result.returncode, 0, result.stderr)
        for name in ("outer_solar_system_orbits.png", "energy_error_by_integrator.png"):
            with self.subTest(picture=name):
                with open(os.path.join(OUTPUT, name), "rb") as picture:
                    data = picture.read()
                self.assertTrue(data.startswith(b"\x89PNG\r\n\x1a\n"))
                self.assertGreater(len(data), 10000)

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


if __name__ == "__main__":
    unittest.main()
