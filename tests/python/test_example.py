"""examples/plot_orbits.py runs and writes both pictures (where matplotlib is)."""

import os
import subprocess
import sys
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


if __name__ == "__main__":
    unittest.main()
