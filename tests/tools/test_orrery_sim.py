"""orrery-sim's summaries on short runs of every scenario, and its answers
to command lines it cannot use."""

import os
import re
import select
import signal
import subprocess
import tempfile
import time
import unittest

SIM = os.environ.get("ORRERY_SIM") or os.path.join(os.path.dirname(__file__), "..", "..", "build", "release",
                                                    "tools", "orrery-sim")
OUTPUT = os.environ.get("ORRERY_TEST_OUTPUT") or tempfile.gettempdir()
NUMBER = r"([-+0-9.eE]+|nan|inf)"


def run(*arguments):
    return subprocess.run([SIM, "--threads", "2", *arguments], capture_output=True, text=True, timeout=120)


def summary(*arguments):
    """The summary lines as {key: text}; fails the test on a non-zero exit."""
    result = run(*arguments)
    if result.returncode != 0:
        raise AssertionError("orrery-sim %s exited %d: %s" % (" ".join(arguments), result.returncode, result.stderr))
    lines = {}
    for line in result.stdout.splitlines():
        key, _, value = line.partition(": ")
        lines.setdefault(key, value)
        lines.setdefault("__all__", []).append(line)
    return lines


def energy_errors(lines):
    final, maximum = re.match(r"final %s, max %s" % (NUMBER, NUMBER), lines["energy error"]).groups()
    return float(final), float(maximum)


class ScenarioTest(unittest.TestCase):
    def test_outer_solar_system(self):
        # 20,000 days: four and a half revolutions of Jupiter.
        lines = summary("--steps", "2000")
        self.assertIn("outer-solar-system, 6 bodies", lines["scenario"])
        self.assertLess(energy_errors(lines)[1], 1e-7)
        linear, angular = map(float, re.match(r"linear %s, angular %s" % (NUMBER, NUMBER),
                                              lines["momentum drift"]).groups())
        self.assertLess(linear, 1e-12)
        self.assertLess(angular, 1e-12)
        period, revolutions = re.match(r"([0-9.]+) days over (\d+) revolutions", lines["Jupiter period"]).groups()
        self.assertEqual(int(revolutions), 4)
        self.assertAlmostEqual(float(period), 4332.6, delta=4332.6 * 1e-3)
        self.assertEqual(lines["collisions"], "0")

    def test_energy_error_falls_with_the_order(self):
        # Figure eight over one period (6.3259 time units) with every
        # integrator: the bound follows from the order at dt = T/1000.
        bounds = {"euler": 0.5, "symplectic-euler": 1e-2, "verlet": 1e-4, "midpoint": 1e-4,
                  "forest-ruth": 1e-7, "extended-forest-ruth": 1e-7, "gauss-radau": 1e-12}
        for integrator, bound in bounds.items():
            with self.subTest(integrator=integrator):
                lines = summary("--scenario", "figure-eight", "--integrator", integrator, "--steps", "1000")
                self.assertLess(energy_errors(lines)[1], bound)

    def test_halving_dt_with_a_fourth_order_method(self):
        errors = []
        for steps in ("500", "1000"):
            lines = summary("--scenario", "figure-eight", "--integrator", "forest-ruth", "--steps", steps,
                            "--dt", str(6.32591398 / int(steps)))
            errors.append(energy_errors(lines)[1])
        self.assertGreater(errors[0] / errors[1], 16 * 0.6)

    def test_figure_eight_returns_after_one_period(self):
        lines = summary("--scenario", "figure-eight", "--integrator", "extended-forest-ruth", "--time", "7")
        position, velocity = map(float, re.match(r"position %s, velocity %s" % (NUMBER, NUMBER),
                                                 lines["return after period 1"]).groups())
        # The initial values have eight digits; the return is as close as they allow.
        self.assertLess(position, 1e-6)
        self.assertLess(velocity, 1e-6)
        self.assertNotIn("return after period 2", lines)

    def test_ring_particles_hit_the_moon(self):
        lines = summary("--scenario", "ring", "--bodies", "5000", "--steps", "250")
        self.assertIn("ring, 5002 bodies", lines["scenario"])
        seen, absorbed, left = map(int, re.match(r"(\d+), particles absorbed by the moon (\d+), (\d+) bodies left",
                                                 lines["collisions"]).groups())
        self.assertGreater(seen, 0)
        self.assertEqual(absorbed, seen)  # one moon: one contact per particle
        self.assertEqual(left, 5002 - absorbed)
        self.assertLess(energy_errors(lines)[1], 1e-6)

    def test_cluster(self):
        lines = summary("--scenario", "cluster", "--bodies", "256", "--steps", "16", "--seed", "3")
        self.assertIn("cluster, 256 bodies", lines["scenario"])
        self.assertLess(energy_errors(lines)[1], 1e-5)
        linear = float(re.match(r"linear %s" % NUMBER, lines["momentum drift"]).group(1))
        self.assertLess(linear, 1e-12)

    def test_seed_makes_the_cluster(self):
        a = summary("--scenario", "cluster", "--bodies", "64", "--steps", "4", "--seed", "5")["energy error"]
        b = summary("--scenario", "cluster", "--bodies", "64", "--steps", "4", "--seed", "5")["energy error"]
        c = summary("--scenario", "cluster", "--bodies", "64", "--steps", "4", "--seed", "6")["energy error"]
        self.assertEqual(a, b)
        self.assertNotEqual(a, c)

    def test_tides(self):
        # The data file has no radii; the program gives the six bodies theirs.
        lines = summary("--steps", "10", "--tides")
        rates = re.match(r"^Sun (\S+), Jupiter (\S+), .*\(largest (\S+) over 6 attractors\)$",
                         lines["tidal change rate"])
        self.assertIsNotNone(rates, lines["tidal change rate"])
        self.assertGreater(float(rates.group(3)), 0.0)

    def test_thread_count(self):
        # The library runs one thread per CPU of the affinity mask: --threads
        # keeps that many CPUs of the mask the program was given (all of them
        # if it asks for more, and the summary says so), a narrower mask from
        # the parent narrows it too, and OMP_NUM_THREADS no longer applies.
        cpus = len(os.sched_getaffinity(0))
        first = {min(os.sched_getaffinity(0))}
        environment = {k: v for k, v in os.environ.items() if k != "OMP_NUM_THREADS"}
        cases = [
            (["--threads", "1"], {}, None, r"threads 1 \(--threads\)$"),
            (["--threads", "2"], {"OMP_NUM_THREADS": "5"}, None, r"threads %d \(--threads\)$" % min(2, cpus)),
            (["--threads", "4096"], {}, None,
             r"threads %d \(--threads 4096 asks for more than the %d CPUs this process may run on\)$" % (cpus, cpus)),
            ([], {"OMP_NUM_THREADS": "5"}, None, r"threads %d \(one per CPU this process may run on\)$" % cpus),
            ([], {}, None, r"threads %d \(one per CPU this process may run on\)$" % cpus),
            ([], {}, first, r"threads 1 \(one per CPU this process may run on\)$"),
            (["--threads", "3"], {}, first, r"threads 1 \(--threads 3 asks for more than the 1 CPU this process may run on\)$"),
        ]
        for arguments, variables, mask, expected in cases:
            with self.subTest(arguments=arguments, variables=variables, mask=mask):
                result = subprocess.run([SIM, "--steps", "2", *arguments], capture_output=True, text=True,
                                        timeout=120, env=dict(environment, **variables),
                                        preexec_fn=(lambda: os.sched_setaffinity(0, mask)) if mask else None)
                self.assertEqual(result.returncode, 0, result.stderr)
                library = [line for line in result.stdout.splitlines() if line.startswith("library: ")]
                self.assertRegex(library[0], expected)


class OutputTest(unittest.TestCase):
    def test_trajectory_file(self):
        path = os.path.join(OUTPUT, "figure-eight-trajectory.csv")
        lines = summary("--scenario", "figure-eight", "--steps", "25", "--every", "10", "--output", path)
        self.assertIn("wall time", lines)
        with open(path) as csv:
            rows = csv.read().splitlines()
        self.assertEqual(rows[0], "time,body,x,y,z,vx,vy,vz")
        # Frames at steps 0, 10, 20 and the last, 25; three bodies each.
        self.assertEqual(len(rows), 1 + 4 * 3)
        first = rows[1].split(",")
        self.assertEqual(first[:2], ["0", "body1"])
        self.assertEqual(float(first[2]), 0.97000436)  # written with every digit
        self.assertAlmostEqual(float(rows[-1].split(",")[0]), 25 * 6.32591398 / 1000, places=12)
        self.assertFalse(os.path.exists(path + ".tmp"))

    def test_interrupted_run_leaves_no_file(self):
        # Ctrl-C (SIGINT), kill (SIGTERM) and a closed terminal (SIGHUP) while
        # the trajectory is being written: neither FILE nor FILE.tmp remains,
        # and the program ends by the signal.
        for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            with self.subTest(signal=number.name):
                path = os.path.join(OUTPUT, "interrupted-run-%s.csv" % number.name)
                for leftover in (path, path + ".tmp"):
                    if os.path.exists(leftover):
                        os.remove(leftover)
                process = subprocess.Popen([SIM, "--threads", "2", "--scenario", "cluster", "--bodies", "64",
                                            "--steps", "100000000", "--every", "1", "--output", path],
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                try:
                    deadline = time.monotonic() + 60
                    while not (os.path.exists(path + ".tmp") and os.path.getsize(path + ".tmp") > 0):
                        self.assertIsNone(process.poll(), "orrery-sim ended before it was interrupted")
                        self.assertLess(time.monotonic(), deadline, "no FILE.tmp after 60 s")
                        time.sleep(0.05)
                    process.send_signal(number)
                    self.assertEqual(process.wait(timeout=60), -number)
                finally:
                    if process.poll() is None:
                        process.kill()
                        process.wait()
                self.assertFalse(os.path.exists(path + ".tmp"))
                self.assertFalse(os.path.exists(path))

    def long_run(self, stderr, *extra):
        # A run that would take hours; each test ends it once it has seen enough.
        process = subprocess.Popen([SIM, "--threads", "2", "--scenario", "cluster", "--bodies", "256",
                                    "--steps", "100000000", *extra], stdout=subprocess.DEVNULL, stderr=stderr)

        def end():
            if process.poll() is None:
                process.kill()
            process.wait()
            if process.stderr is not None:
                process.stderr.close()
        self.addCleanup(end)
        return process

    def test_progress_bar_on_a_terminal(self):
        master, slave = os.openpty()
        self.addCleanup(os.close, master)
        self.long_run(slave)
        os.close(slave)
        seen = b""
        deadline = time.monotonic() + 60
        while b"ETA" not in seen.rpartition(b"\r")[2] or not seen.endswith(b"\033[K"):
            self.assertLess(time.monotonic(), deadline, "no progress bar after 60 s: %r" % seen[-200:])
            seen += os.read(master, 4096)
        bar = seen.rpartition(b"\r")[2].decode()
        self.assertRegex(bar, r"^\[[#.]{30}\]  +\d+%  \d+/100000000 steps  \d+ steps/s  ETA "
                              r"(\d+ h \d\d min|\d+ min \d\d s|\d+ s)\033\[K$")

    def test_progress_lines_in_a_log(self):
        # stderr is a pipe, as in a batch job's log: a line every 5 s.
        process = self.long_run(subprocess.PIPE)
        began = time.monotonic()
        ready, _, _ = select.select([process.stderr], [], [], 30)
        self.assertTrue(ready, "no progress line after 30 s")
        line = process.stderr.readline().decode()
        self.assertGreater(time.monotonic() - began, 4.0)
        self.assertRegex(line, r"^progress: \d+% \(\d+/100000000 steps\), [0-9.e+]+ steps/s, ETA "
                               r"(\d+ h \d\d min|\d+ min \d\d s|\d+ s)\n$")
        # --no-progress: nothing at all.
        quiet = self.long_run(subprocess.PIPE, "--no-progress")
        time.sleep(6)
        quiet.kill()
        self.assertEqual(quiet.stderr.read(), b"")

    def test_failed_run_leaves_no_file(self):
        path = os.path.join(OUTPUT, "failed-run.csv")
        for leftover in (path, path + ".tmp"):
            if os.path.exists(leftover):
                os.remove(leftover)
        result = run("--steps", "5", "--output", path, "--library", "/nonexistent/liborrery.so")
        self.assertEqual(result.returncode, 1)
        self.assertFalse(os.path.exists(path))
        self.assertFalse(os.path.exists(path + ".tmp"))


    def test_closed_pipe_leaves_no_temporary_file(self):
        # orrery-sim ... --output FILE | true: the reader is gone before the
        # summary. The trajectory is in place before the summary is written,
        # and SIGPIPE during the run removes FILE.tmp.
        path = os.path.join(OUTPUT, "closed-pipe.csv")
        for leftover in (path, path + ".tmp"):
            if os.path.exists(leftover):
                os.remove(leftover)
        process = subprocess.Popen([SIM, "--threads", "2", "--scenario", "figure-eight", "--steps", "25",
                                    "--every", "10", "--output", path], stdout=subprocess.PIPE,
                                   stderr=subprocess.DEVNULL)
        process.stdout.close()
        self.assertEqual(process.wait(timeout=120), -signal.SIGPIPE)
        self.assertFalse(os.path.exists(path + ".tmp"))
        with open(path) as csv:
            rows = csv.read().splitlines()
        self.assertEqual(len(rows), 1 + 4 * 3)  # every frame, the last included

    def test_failed_commit_prints_no_summary(self):
        # FILE.tmp is a link to /dev/full: the frames fit in the buffer, so
        # the write fails only when the file is flushed at the end of the run.
        with tempfile.TemporaryDirectory() as directory:
            path = os.path.join(directory, "full.csv")
            os.symlink("/dev/full", path + ".tmp")
            result = run("--scenario", "figure-eight", "--steps", "5", "--output", path)
            self.assertEqual(result.returncode, 1)
            self.assertEqual(result.stdout, "")
            self.assertRegex(result.stderr, r"^orrery-sim: cannot write .*/full.csv.tmp: No space left on device\n$")
            self.assertFalse(os.path.exists(path))
            self.assertFalse(os.path.lexists(path + ".tmp"))


class CommandLineErrorTest(unittest.TestCase):
    def setUp(self):
        self.directory = tempfile.TemporaryDirectory()
        self.addCleanup(self.directory.cleanup)

    def write(self, name, text):
        path = os.path.join(self.directory.name, name)
        with open(path, "w") as f:
            f.write(text)
        return path

    def test_errors(self):
        no_g = self.write("no_g.csv", "name,mass,x,y,z,vx,vy,vz\nA,1,0,0,0,0,0,0\nB,1e-3,1,0,0,0,1,0\n")
        bad_number = self.write("bad.csv", "# G = 1\nname,mass,x,y,z,vx,vy,vz\nA,1,0,0,0,0,0,0\nB,heavy,1,0,0,0,1,0\n")
        short_row = self.write("short.csv", "# G = 1\nname,mass,x,y,z,vx,vy,vz\nA,1,0,0\n")
        no_radius = self.write("no_radius.csv", "# G = 1\nname,mass,x,y,z,vx,vy,vz,radius\nA,1,0,0,0,0,0,0\n")
        bad_radius = self.write("bad_radius.csv", "# G = 1\nname,mass,x,y,z,vx,vy,vz,radius\nA,1,0,0,0,0,0,0,-1\n")
        bad_header = self.write("bad_header.csv", "# G = 1\nname,mass,x,y,z,vx,vy,vz,size\nA,1,0,0,0,0,0,0,1\n")
        huge = self.write("huge.csv", "# G = 1\nname,mass,x,y,z,vx,vy,vz\nA,1,1e400,0,0,0,0,0\n")
        # Two bodies at one point, and two so close that the first step's
        # pull sends them off beyond the largest double.
        coincident = self.write("coincident.csv", "# G = 1\nname,mass,x,y,z,vx,vy,vz\nA,1,0,0,0,0,0,0\nB,1,0,0,0,0,0,0\n")
        close = self.write("close.csv", "# G = 1\nname,mass,x,y,z,vx,vy,vz\nA,1,0,0,0,0,0,0\nB,1,1e-150,0,0,0,0,0\n")
        cases = [
            (["--scenario", "nebula"], 2, r'unknown scenario "nebula" \(known: outer-solar-system, figure-eight'),
            (["--integrator", "rk4"], 2, r'unknown integrator "rk4" \(known: euler, symplectic-euler, verlet'),
            (["--dt", "fast"], 2, r'--dt needs a finite number, not "fast"'),
            (["--dt", "0"], 2, r"--dt must be greater than 0"),
            (["--steps", "1e3"], 2, r'--steps needs a whole number, not "1e3"'),
            (["--steps", "10", "--time", "5"], 2, r"give --steps or --time, not both"),
            (["--scenario", "ring", "--scenario-file", no_g], 2, r"give --scenario or --scenario-file, not both"),
            (["--threads", "0"], 2, r"--threads must lie between 1 and"),
            (["--bodies", "10"], 2, r"--bodies applies only to the ring and cluster scenarios"),
            (["--warp"], 2, r"unknown option --warp"),
            (["--output"], 2, r"--output needs a value"),
            (["--scenario-file", "/nonexistent.csv"], 1,
             r"cannot read the scenario file /nonexistent.csv: No such file or directory$"),
            (["--scenario-file", self.directory.name], 1, r"cannot read the scenario file .*: Is a directory$"),
            (["--scenario-file", no_g], 1,
             r'the scenario file .*/no_g.csv gives no G \(a comment "G = \.\.\."\): pass --G'),
            (["--scenario-file", bad_number], 1, r'.*/bad.csv:4: the mass "heavy" is not a finite number'),
            (["--scenario-file", short_row], 1,
             r".*/short.csv:3: expected the 8 columns of the header, found 4"),
            (["--scenario-file", no_radius], 1, r".*/no_radius.csv:3: expected the 9 columns of the header, found 8"),
            (["--scenario-file", bad_radius], 1, r".*/bad_radius.csv:3: the radius must not be negative"),
            (["--scenario-file", bad_header], 1,
             r".*/bad_header.csv:2: the header must be name,mass,x,y,z,vx,vy,vz with an optional ,radius"),
            (["--library", "/nonexistent/liborrery.so"], 1, r"cannot load the library: .*/nonexistent/liborrery.so"),
            (["--library", "libm.so.6"], 1, r"libm.so.6 is not an Orrery library: it lacks the export Ping"),
            (["--output", "/nonexistent/out.csv"], 1, r"cannot write /nonexistent/out.csv"),
            # Refused before the run, not after it when the rename fails.
            (["--output", self.directory.name, "--steps", "100000000"], 1, r"cannot write .*: Is a directory$"),
            (["--scenario-file", huge], 1, r'.*/huge.csv:3: the x "1e400" is not a finite number'),
            (["--scenario-file", coincident, "--dt", "0.1", "--steps", "10"], 1,
             r"the energy is -inf at t = 0: bodies that meet need radii"),
            (["--scenario-file", close, "--dt", "0.1", "--steps", "10"], 1, r"the energy is inf at t = 0.1: "),
        ]
        for arguments, status, message in cases:
            with self.subTest(arguments=arguments):
                result = run(*arguments)
                self.assertEqual(result.returncode, status)
                self.assertEqual(result.stdout, "")
                # One line, prefixed, no trace.
                self.assertRegex(result.stderr, r"^orrery-sim: " + message + r"[^\n]*\n$")

    def test_scenario_file_with_g_comment(self):
        pair = self.write("pair.csv", "# two bodies\n# G = 1.0\nname,mass,x,y,z,vx,vy,vz\n"
                                      "heavy,1,0,0,0,0,0,0\nlight,1e-3,1,0,0,0,1,0\n")
        lines = summary("--scenario-file", pair, "--steps", "100")
        self.assertIn("2 bodies, G = 1", lines["scenario"])
        self.assertLess(energy_errors(lines)[1], 1e-9)
        # G from the command line wins over the comment.
        self.assertIn("G = 2", summary("--scenario-file", pair, "--steps", "10", "--G", "2")["scenario"])

    def test_scenario_file_as_users_write_it(self):
        # A UTF-8 byte-order mark, numbers with a plus sign or below the
        # smallest double, and massless test particles, which attract nothing:
        # two attractors of four bodies.
        path = os.path.join(self.directory.name, "particles.csv")
        with open(path, "w", encoding="utf-8-sig") as f:
            f.write("# G = 1\nname,mass,x,y,z,vx,vy,vz,radius\n"
                    "heavy,1,0,0,0,0,0,0,0.1\n"
                    "light,1e-3,+1,0,0,0,+1,0,0.01\n"
                    "p1,0,+0.001,2,1e-400,-1,0,0,0.001\n"
                    "p2,0.0,-3,0,0,0,-0.5,0,0.001\n")
        lines = summary("--scenario-file", path, "--steps", "10", "--tides")
        self.assertIn("4 bodies, G = 1", lines["scenario"])
        self.assertRegex(lines["tidal change rate"], r"^heavy \S+, light \S+ \(largest \S+ over 2 attractors\)$")

    def test_radius_column_feeds_the_tides(self):
        # Two attractors 1 apart (G = 1): the tidal change rate of a body of
        # radius R and mass m from a partner of mass M grows with R; without
        # the column both bodies have radius 0 and measure nothing.
        header = "# G = 1\nname,mass,x,y,z,vx,vy,vz"
        bodies = [("heavy", "1", "0", "0.1"), ("light", "1e-3", "1", "0.01")]
        with_radius = self.write("with_radius.csv", header + ",radius\n" + "".join(
            "%s,%s,%s,0,0,0,%s,0,%s\n" % (name, mass, x, "0" if name == "heavy" else "1", radius)
            for name, mass, x, radius in bodies))
        without = self.write("without_radius.csv", header + "\n" + "".join(
            "%s,%s,%s,0,0,0,%s,0\n" % (name, mass, x, "0" if name == "heavy" else "1")
            for name, mass, x, _ in bodies))
        pattern = r"^heavy (\S+), light (\S+) \(largest"
        heavy, light = map(float, re.match(pattern, summary("--scenario-file", with_radius, "--steps", "10",
                                                             "--tides")["tidal change rate"]).groups())
        self.assertGreater(heavy, 0.0)
        self.assertGreater(light, 0.0)
        heavy, light = map(float, re.match(pattern, summary("--scenario-file", without, "--steps", "10",
                                                             "--tides")["tidal change rate"]).groups())
        self.assertEqual((heavy, light), (0.0, 0.0))

    def test_help(self):
        result = run("--help")
        self.assertEqual(result.returncode, 0)
        self.assertIn("usage: orrery-sim", result.stdout)


if __name__ == "__main__":
    unittest.main()
