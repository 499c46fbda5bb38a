"""The binding end to end: bodies in and out, the stepping protocol, and
every failure surfacing as an exception with the library's message."""

import math
import os
import subprocess
import sys
import unittest

import orrery
from orrery import layer as layer_module

try:
    import numpy
except ImportError:
    numpy = None


def circular_pair(layer, mass_ratio=1e-3):
    """A light body on a circular orbit of radius 1 about a heavy one, in the
    centre-of-mass frame; returns the period."""
    M, m = 1.0, mass_ratio
    v = math.sqrt(layer.G * (M + m))  # relative speed at separation 1
    layer.add_bodies(mass=[M, m],
                     position=[(-m / (M + m), 0.0, 0.0), (M / (M + m), 0.0, 0.0)],
                     velocity=[(0.0, -v * m / (M + m), 0.0), (0.0, v * M / (M + m), 0.0)])
    return 2.0 * math.pi / math.sqrt(layer.G * (M + m))


def as_lists(value):
    return value.tolist() if hasattr(value, "tolist") else list(value)


class RoundTripTest(unittest.TestCase):
    def check_round_trip(self):
        with orrery.Layer() as layer:
            ids = layer.add_bodies(
                ids=[10, 20, 30], mass=[1.0, 2.5, 0.0], position=[(1, 2, 3), (-4, 5.5, 6), (0, 0, 1e-300)],
                velocity=[(0.1, 0.2, 0.3), (0, 0, 0), (7, 8, 9)], radius=[0.5, 0.25, 0.0],
                flags=[orrery.ATTRACTOR, orrery.ATTRACTOR | orrery.COLLIDABLE, orrery.CHECKS_COLLISIONS],
                angular_velocity=[(0, 0, 1), (0, 1, 0), (1, 0, 0)],
                orientation=[(0, 0, 0, 1), (0, 0, math.sin(0.5), math.cos(0.5)), (0.5, 0.5, 0.5, 0.5)])
            self.assertEqual(as_lists(ids), [10, 20, 30])
            bodies = layer.read_bodies()
            self.assertEqual(as_lists(bodies["id"]), [10, 20, 30])
            self.assertEqual(as_lists(bodies["mass"]), [1.0, 2.5, 0.0])
            self.assertEqual(as_lists(bodies["radius"]), [0.5, 0.25, 0.0])
            self.assertEqual(as_lists(bodies["flags"]), [1, 33, 16])
            self.assertEqual([tuple(p) for p in as_lists(bodies["position"])], [(1, 2, 3), (-4, 5.5, 6), (0, 0, 1e-300)])
            self.assertEqual([tuple(v) for v in as_lists(bodies["velocity"])], [(0.1, 0.2, 0.3), (0, 0, 0), (7, 8, 9)])
            self.assertEqual(tuple(as_lists(bodies["orientation"])[1]), (0, 0, math.sin(0.5), math.cos(0.5)))
            self.assertEqual(tuple(as_lists(bodies["angular_velocity"])[2]), (1, 0, 0))

            layer.update_bodies([20], position=[(9, 9, 9)], mass=[3.0])
            again = layer.read_bodies([20, 10])
            self.assertEqual(tuple(as_lists(again["position"])[0]), (9, 9, 9))
            self.assertEqual(as_lists(again["mass"]), [3.0, 1.0])
            self.assertEqual(tuple(as_lists(again["velocity"])[0]), (0, 0, 0))  # not selected, kept

            layer.remove_body(10)
            self.assertEqual(sorted(layer.ids), [20, 30])
            self.assertEqual(as_lists(layer.read_bodies()["mass"]), [3.0, 0.0])
            layer.clear()
            self.assertEqual(len(layer), 0)
            self.assertEqual(as_lists(layer.read_bodies()["id"]), [])
            return bodies

    @unittest.skipIf(numpy is None, "NumPy is not installed")
    def test_with_numpy(self):
        bodies = self.check_round_trip()
        self.assertEqual(bodies["position"].shape, (3, 3))
        self.assertEqual(bodies["orientation"].shape, (3, 4))

    def test_with_plain_sequences(self):
        saved = layer_module._np
        layer_module._np = None
        try:
            bodies = self.check_round_trip()
        finally:
            layer_module._np = saved
        self.assertIsInstance(bodies["position"], list)

    def test_energy_without_numpy(self):
        # -1/2 G M m / r for the circular pair, whichever path computes it.
        energies = []
        for np_module in (layer_module._np, None):
            saved = layer_module._np
            layer_module._np = np_module
            try:
                with orrery.Layer(G=1.5) as layer:
                    circular_pair(layer, mass_ratio=0.25)
                    energies.append(layer.energy())
            finally:
                layer_module._np = saved
        for energy in energies:
            self.assertAlmostEqual(energy, -0.5 * 1.5 * 1.0 * 0.25 / 1.0, places=14)

    def test_numpy_arrays_go_in(self):
        if numpy is None:
            self.skipTest("NumPy is not installed")
        with orrery.Layer() as layer:
            layer.add_bodies(mass=numpy.ones(4), position=numpy.arange(12.0).reshape(4, 3),
                             velocity=numpy.zeros((4, 3)), radius=numpy.float64(0.1))
            bodies = layer.read_bodies()
            numpy.testing.assert_array_equal(bodies["position"], numpy.arange(12.0).reshape(4, 3))
            numpy.testing.assert_array_equal(bodies["radius"], [0.1] * 4)


class ErrorTest(unittest.TestCase):
    def test_library_message_reaches_the_exception(self):
        with orrery.Layer() as layer:
            with self.assertRaises(orrery.OrreryError) as caught:
                layer.integrate_buffers(5, 0.1)
            self.assertEqual(caught.exception.export, "extern_Integrate")
            self.assertEqual(caught.exception.message,
                             "This integrator type is not supported by the managed computation layer")
            self.assertIn("extern_Integrate failed", str(caught.exception))
            # The layer is still usable after a failure.
            circular_pair(layer)
            layer.step("verlet", 0.01)

    def test_host_side_mistakes(self):
        with orrery.Layer() as layer:
            with self.assertRaises(ValueError):
                layer.step("runge-kutta", 0.1)
            with self.assertRaises(ValueError):
                layer.add_bodies(mass=[1.0, 2.0], position=[(0, 0, 0)], velocity=[(0, 0, 0), (0, 0, 0)])
            layer.add_bodies(ids=[1], mass=[1.0], position=[(0, 0, 0)], velocity=[(0, 0, 0)])
            with self.assertRaises(ValueError):
                layer.add_bodies(ids=[1], mass=[1.0], position=[(0, 0, 0)], velocity=[(0, 0, 0)])
            with self.assertRaises(orrery.OrreryError):
                layer.collisions()  # no step yet: no interval to look at
        with self.assertRaises(orrery.OrreryError):
            layer.read_bodies()  # closed

    def test_unloadable_library(self):
        environment = dict(os.environ, ORRERY_LIBRARY="/nonexistent/liborrery.so")
        script = ("import orrery\n"
                  "try:\n    orrery.Layer()\n"
                  "except orrery.OrreryError as e:\n    print('OrreryError:', e)\n")
        result = subprocess.run([sys.executable, "-c", script], env=environment, capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("OrreryError: cannot load liborrery", result.stdout)
        self.assertIn("/nonexistent/liborrery.so", result.stdout)


class CoresTest(unittest.TestCase):
    """The library runs on the CPUs of the process's affinity mask, which is
    how a host bounds it: the threads it starts stay within the mask and are
    no more than the mask has CPUs."""

    SCRIPT = ("import os, sys, orrery\n"
              "keep = sorted(os.sched_getaffinity(0))[:int(sys.argv[1])]\n"
              "os.sched_setaffinity(0, keep)\n"
              "with orrery.Layer() as layer:\n"
              "    n = 4000\n"
              "    layer.add_bodies(mass=[1.0] * n, position=[(i, (7 * i) % 11, (3 * i) % 5) for i in range(n)],\n"
              "                     velocity=[(0, 0, 0)] * n)\n"
              "    for _ in range(20):\n"
              "        layer.calculate_acceleration()\n"
              "    tasks = [int(t) for t in os.listdir('/proc/self/task')]\n"
              "    print(len(tasks), all(os.sched_getaffinity(t) <= set(keep) for t in tasks))\n")

    def threads_with(self, cpus):
        result = subprocess.run([sys.executable, "-c", self.SCRIPT, str(cpus)], capture_output=True, text=True,
                                timeout=120)
        self.assertEqual(result.returncode, 0, result.stderr)
        count, inside = result.stdout.split()
        return int(count), inside == "True"

    def test_threads_stay_within_the_affinity_mask(self):
        available = len(os.sched_getaffinity(0))
        if available < 3:
            self.skipTest("needs at least three CPUs")
        for cpus in (1, 2):
            count, inside = self.threads_with(cpus)
            self.assertLessEqual(count, cpus, "%d CPUs" % cpus)
            self.assertTrue(inside, "%d CPUs" % cpus)
        # The same scene on the whole mask does use more threads, so the
        # bounds above are the mask's doing.
        count, _ = self.threads_with(available)
        self.assertGreater(count, 2)


class SteppingTest(unittest.TestCase):
    # Position error after one period of a circular orbit with 1000 steps; the
    # bounds sit a decade or so above what each method's order gives, so a
    # broken protocol (a stale acceleration, a wrong buffer) fails them.
    BOUNDS = {"euler": 1.0, "symplectic-euler": 1e-1, "verlet": 1e-3, "midpoint": 1e-3,
              "forest-ruth": 1e-8, "extended-forest-ruth": 1e-8, "gauss-radau": 1e-12,
              "wisdom-holman": 1e-12}

    def test_one_period_of_a_circular_orbit(self):
        for name, bound in self.BOUNDS.items():
            with self.subTest(integrator=name), orrery.Layer() as layer:
                period = circular_pair(layer)
                start = as_lists(layer.read_bodies()["position"])[1]
                e0 = layer.energy()
                layer.step(name, period / 1000, steps=1000)
                end = as_lists(layer.read_bodies()["position"])[1]
                self.assertLess(math.dist(start, end), bound)
                self.assertLess(abs(layer.energy() / e0 - 1.0), bound)

    def test_gauss_radau_integrates_a_span_in_one_call(self):
        # Without dt the whole span is one call; in calls of a tenth of it
        # the result is as accurate, and the layer's time lands on t_end.
        for dt in (None, 0.1):
            with self.subTest(dt=dt), orrery.Layer() as layer:
                period = circular_pair(layer)
                start = as_lists(layer.read_bodies()["position"])[1]
                layer.integrate(period, None if dt is None else dt * period, integrator="gauss-radau")
                self.assertEqual(layer.t, period)
                self.assertLess(math.dist(start, as_lists(layer.read_bodies()["position"])[1]), 1e-12)
        with orrery.Layer() as layer, self.assertRaises(ValueError):
            circular_pair(layer)
            layer.integrate(1.0, integrator="forest-ruth")  # a fixed-step method needs its dt

    def test_halving_dt_shows_the_order(self):
        # The energy error of one period falls by 2^order when dt halves.
        for name, order in (("verlet", 2), ("midpoint", 2), ("forest-ruth", 4)):
            errors = []
            for steps in (200, 400):
                with orrery.Layer() as layer:
                    period = circular_pair(layer)
                    start = as_lists(layer.read_bodies()["position"])[1]
                    layer.step(name, period / steps, steps=steps)
                    errors.append(math.dist(start, as_lists(layer.read_bodies()["position"])[1]))
            with self.subTest(integrator=name):
                self.assertGreater(errors[0] / errors[1], 2 ** order * 0.7)
                self.assertLess(errors[0] / errors[1], 2 ** order * 1.4)

    def test_estimate_error_compares_the_step_start_and_end(self):
        with orrery.Layer() as layer:
            period = circular_pair(layer)
            before = as_lists(layer.read_bodies()["position"])
            layer.step("forest-ruth", period / 100)
            after = as_lists(layer.read_bodies()["position"])
            distance, body = layer.estimate_error(0, 3)  # buffer 3 holds the start of the step
            moved = [math.dist(a, b) for a, b in zip(before, after)]
            self.assertEqual(body, layer.ids[moved.index(max(moved))])
            self.assertAlmostEqual(distance, max(moved), delta=1e-15)
            self.assertEqual(layer.estimate_error(0, 0), (0.0, None))


class CollisionAndTideTest(unittest.TestCase):
    def test_head_on_contact_times(self):
        # Without gravity the bodies move on straight lines: A from x = -1 at
        # speed 1 towards B at rest at x = 1.25; radii 0.25 each, so contact
        # begins when the gap is 0.5 (t = 1.75) and ends at t = 2.75.
        with orrery.Layer(G=0.0) as layer:
            layer.add_bodies(ids=[7, 8], mass=[1.0, 1.0], position=[(-1, 0, 0), (1.25, 0, 0)],
                             velocity=[(1, 0, 0), (0, 0, 0)], radius=0.25,
                             flags=[orrery.CHECKS_COLLISIONS, orrery.COLLIDABLE])
            layer.step("symplectic-euler", 1.0)
            self.assertEqual(layer.collisions(), [])
            layer.step("symplectic-euler", 1.0)
            (hit,) = layer.collisions()
            self.assertEqual((hit.body_a, hit.body_b), (7, 8))
            self.assertAlmostEqual(hit.enter_time, 0.75, places=12)  # measured from the step's start
            self.assertAlmostEqual(hit.exit_time, 1.75, places=12)

    def test_tides_of_two_attractors(self):
        # Partner at distance r on the x axis: the entry along x is
        # 4 G m_i m_j R_i / r^3; the first call's rate is its size over dt.
        with orrery.Layer(G=2.0, tidal_rate_scale=1.0) as layer:
            layer.add_bodies(ids=[1, 2], mass=[3.0, 5.0], position=[(0, 0, 0), (2, 0, 0)],
                             velocity=[(0, 0, 0), (0, 0, 0)], radius=[0.5, 0.1])
            rates = layer.tides(0.5)
            expected = 4 * 2.0 * 3.0 * 5.0 * 0.5 / 8.0
            self.assertAlmostEqual(rates[1], expected / 0.5, places=12)
            self.assertAlmostEqual(as_lists(layer.read_bodies([1])["tidal_vector"])[0][0], expected, places=12)
            self.assertEqual(layer.tides(0.5)[1], 0.0)  # nothing moved


if __name__ == "__main__":
    unittest.main()
