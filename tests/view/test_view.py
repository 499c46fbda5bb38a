"""orrery-sim --view as a browser and a user meet it: the page drawn by
headless Chromium, the controls acting on the run, the server refusing what
it must, and the run's results untouched by watching."""

import os
import re
import shutil
import socket
import struct
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.error
import urllib.parse
import urllib.request

SIM = os.environ.get("ORRERY_SIM") or os.path.join(os.path.dirname(__file__), "..", "..", "build", "release",
                                                    "tools", "orrery-sim")
OUTPUT = os.environ.get("ORRERY_TEST_OUTPUT") or tempfile.gettempdir()
CHROMIUM = shutil.which("chromium") or shutil.which("chromium-browser")
RING_DT = 2.0 * 3.141592653589793 / 250.0
BACKGROUND = (0x05, 0x07, 0x0d)


class ViewedRun:
    """orrery-sim with --view, its address read from stderr."""

    def __init__(self, *arguments, hold=False):
        command = [SIM, "--threads", "2", "--no-progress", *arguments, "--view"]
        if hold:
            command.append("--view-hold")
        self.process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        line = self.process.stderr.readline()
        match = re.match(r"^view: (http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{32}))$", line.strip())
        if not match:
            self.process.kill()
            raise AssertionError("no view address on stderr: %r" % line)
        self.url, self.port, self.token = match.group(1), int(match.group(2)), match.group(3)
        self.base = "http://127.0.0.1:%d" % self.port

    def get(self, path, token=True, method="GET"):
        """(status, headers, body) of one request."""
        url = self.base + path
        if token:
            url += ("&" if "?" in path else "?") + "token=" + self.token
        request = urllib.request.Request(url, method=method)
        try:
            with urllib.request.urlopen(request, timeout=10) as response:
                return response.status, response.headers, response.read()
        except urllib.error.HTTPError as error:
            return error.code, error.headers, error.read()

    def frame(self, whole=False):
        """(sequence, time, count) of the latest frame; whole: (header, positions)."""
        # Before the first step there is none yet (204).
        for _ in range(100):
            status, _, body = self.get("/frame")
            if status != 204:
                break
            time.sleep(0.1)
        if status != 200:
            raise AssertionError("no frame: status %d" % status)
        header = struct.unpack("<12d", body[:96])
        if whole:
            count = int(header[4])
            return header, struct.unpack("<%df" % (3 * count), body[96:96 + 12 * count])
        return header[0], header[1], int(header[4])

    def frame_when(self, condition, whole=False, seconds=30.0):
        """The first frame for which condition(frame) holds, polled: a new
        frame comes only after the run's next step, which a slow build (the
        sanitizers') may take a while to reach."""
        deadline = time.monotonic() + seconds
        while True:
            frame = self.frame(whole)
            if condition(frame) or time.monotonic() > deadline:
                return frame
            time.sleep(0.05)

    def control(self, **values):
        status, _, _ = self.get("/control?" + urllib.parse.urlencode(values), method="POST")
        if status != 204:
            raise AssertionError("control %s: status %d" % (values, status))

    def raw(self, data):
        """The status line the server answers a raw request with ('' for none)."""
        with socket.create_connection(("127.0.0.1", self.port), timeout=10) as connection:
            connection.sendall(data)
            try:
                answer = connection.recv(4096)
            except (ConnectionResetError, socket.timeout):
                answer = b""
        return answer.split(b"\r\n", 1)[0].decode("latin-1")

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
        try:
            self.process.communicate(timeout=30)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.communicate()


def screenshot(url, path, budget_ms=2500):
    subprocess.run([CHROMIUM, "--headless", "--no-sandbox", "--use-angle=swiftshader", "--enable-unsafe-swiftshader",
                    "--window-size=800,600", "--hide-scrollbars", "--virtual-time-budget=%d" % budget_ms,
                    "--screenshot=" + path, url],
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=60, check=True)
    import matplotlib.image  # Debian's python3-matplotlib reads PNG
    return matplotlib.image.imread(path)


def dom(url, budget_ms=2500):
    result = subprocess.run([CHROMIUM, "--headless", "--no-sandbox", "--use-angle=swiftshader",
                             "--enable-unsafe-swiftshader", "--window-size=800,600",
                             "--virtual-time-budget=%d" % budget_ms, "--dump-dom", url],
                            capture_output=True, text=True, timeout=60, check=True)
    return result.stdout


def shown(page, name):
    match = re.search(r'id="%s"[^>]*>([^<]*)<' % name, page)
    return match.group(1) if match else None


class OutputTest(unittest.TestCase):
    def test_output_is_the_same_with_and_without_the_view(self):
        # The ring steps one call at a time; the outer solar system takes
        # many steps a call, which the view cuts into shorter calls.
        cases = {"ring": ["--scenario", "ring", "--bodies", "800", "--steps", "300", "--every", "7"],
                 "outer-solar-system": ["--steps", "5000", "--every", "333"]}
        for name, arguments in cases.items():
            with self.subTest(scenario=name):
                results = []
                for view in (False, True):
                    path = os.path.join(OUTPUT, "view-output-%s-%d.csv" % (name, view))
                    command = [SIM, "--threads", "2", "--no-progress", *arguments, "--output", path]
                    if view:
                        command.append("--view")
                    run = subprocess.run(command, capture_output=True, text=True, timeout=120)
                    self.assertEqual(run.returncode, 0, run.stderr)
                    self.assertEqual(run.stderr.startswith("view: http://127.0.0.1:"), view, run.stderr)
                    with open(path, "rb") as file:
                        trajectory = file.read()
                    summary = [line for line in run.stdout.splitlines() if not line.startswith("wall time:")]
                    results.append((trajectory, summary))
                self.assertGreater(len(results[0][0]), 1000)
                self.assertEqual(results[0][0], results[1][0])  # byte for byte
                self.assertEqual(results[0][1], results[1][1])

    def test_command_line(self):
        for arguments, message in ((["--view-hold"], "--view-hold needs --view"),
                                   (["--view", "70000"], "--view must lie between 0 and 65535"),
                                   (["--view=x"], "--view needs a whole number")):
            with self.subTest(arguments=arguments):
                run = subprocess.run([SIM, "--steps", "1", *arguments], capture_output=True, text=True, timeout=60)
                self.assertEqual(run.returncode, 2)
                self.assertIn(message, run.stderr)

    def test_view_on_a_given_port_and_hold(self):
        with socket.socket() as probe:
            probe.bind(("127.0.0.1", 0))
            port = probe.getsockname()[1]
        run = subprocess.Popen([SIM, "--threads", "2", "--no-progress", "--steps", "20", "--view", str(port),
                                "--view-hold"], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        try:
            self.assertTrue(run.stderr.readline().startswith("view: http://127.0.0.1:%d/?token=" % port))
            self.assertIn("serving until interrupted", run.stderr.readline())
            # The run is over and the last frame is still served.
            self.assertIsNone(run.poll())
            with socket.create_connection(("127.0.0.1", port), timeout=5):
                pass
            run.send_signal(2)
            self.assertEqual(run.wait(timeout=30), 0)
            self.assertIn("steps to t = ", run.stdout.read())
        finally:
            if run.poll() is None:
                run.kill()
            run.wait()
            run.stdout.close()
            run.stderr.close()


class WatchedRing(unittest.TestCase):
    """One viewed run of the ring for the whole class, held to a speed."""
    bodies = 0
    speed = 0

    @classmethod
    def setUpClass(cls):
        cls.sim = ViewedRun("--scenario", "ring", "--bodies", str(cls.bodies), "--steps", "100000")
        cls.sim.control(speed=cls.speed)

    @classmethod
    def tearDownClass(cls):
        cls.sim.stop()


class ServerTest(WatchedRing):
    bodies = 20000
    speed = 200

    def test_page_and_frames(self):
        status, headers, page = self.sim.get("/")
        self.assertEqual(status, 200)
        self.assertIn(b"three.min.js?token=" + self.sim.token.encode(), page)
        self.assertIn("default-src 'self'", headers["Content-Security-Policy"])
        sequence, _, count = self.sim.frame()
        self.assertGreater(sequence, 0)
        self.assertLessEqual(count, 20002)
        # A client that has the latest frame gets no body.
        status, _, body = self.sim.get("/frame?after=%d" % self.sim.frame()[0])
        self.assertIn(status, (200, 204))
        if status == 204:
            self.assertEqual(body, b"")

    def test_follow_moves_the_origin_to_the_body(self):
        # The moon (second in the frame): its position becomes the origin,
        # taken in double, the others relative to it.
        header, positions = self.sim.frame(whole=True)
        self.assertEqual(header[6], -1.0)
        self.assertEqual(header[7:10], (0.0, 0.0, 0.0))
        self.sim.control(follow=1)
        try:
            header, positions = self.sim.frame_when(lambda frame: frame[0][6] == 1.0, whole=True)
            self.assertEqual(header[6], 1.0)
            self.assertEqual(positions[3:6], (0.0, 0.0, 0.0))
            centre = header[7:10]
            self.assertGreater(sum(c * c for c in centre), 0.0)
            # The planet, at the centre of mass's side, seen from the moon.
            self.assertAlmostEqual(positions[0], -centre[0], places=4)
        finally:
            self.sim.control(follow=-1)

    def test_requests_refused(self):
        token = "token=" + self.sim.token
        cases = {
            "no token": ("/", False, 403),
            "no token, frame": ("/frame", False, 403),
            "wrong token": ("/?token=" + "0" * 32, False, 403),
            "short token": ("/?token=" + self.sim.token[:-1], False, 403),
            "not a page file": ("/index.html.bak", True, 404),
            "a folder": ("/page/", True, 404),
        }
        for name, (path, with_token, expected) in cases.items():
            with self.subTest(case=name):
                status, _, body = self.sim.get(path, token=with_token)
                self.assertEqual(status, expected)
                self.assertNotIn(b"<html", body)
        for path in ("/../../../../etc/passwd", "/..%2f..%2fetc%2fpasswd", "/%2e%2e/%2e%2e/etc/passwd",
                     "/../view.js"):
            with self.subTest(path=path):
                status = self.sim.raw(b"GET %s?%s HTTP/1.1\r\nHost: x\r\n\r\n" % (path.encode(), token.encode()))
                self.assertRegex(status, r"^HTTP/1\.1 4\d\d")

    def test_oversized_requests_refused(self):
        token = self.sim.token.encode()
        cases = {
            "a header line of 64 KiB": b"GET /?token=%s HTTP/1.1\r\nHost: x\r\nX-Big: %s\r\n\r\n" % (token, b"a" * 65536),
            "a URI of 64 KiB": b"GET /?token=%s&pad=%s HTTP/1.1\r\nHost: x\r\n\r\n" % (token, b"a" * 65536),
            "500 headers": b"GET /?token=%s HTTP/1.1\r\nHost: x\r\n%s\r\n" % (
                token, b"".join(b"X-%d: 1\r\n" % k for k in range(500))),
            "a body of 1 MiB": b"POST /control?token=%s HTTP/1.1\r\nHost: x\r\nContent-Length: 1048576\r\n\r\n%s" % (
                token, b"a" * 65536),
        }
        for name, request in cases.items():
            with self.subTest(case=name):
                status = self.sim.raw(request)
                self.assertNotRegex(status, r"^HTTP/1\.1 2\d\d")
        # The server still answers afterwards.
        self.assertEqual(self.sim.get("/")[0], 200)

    def test_many_clients_never_stall_the_run(self):
        # Twenty clients at once for at most three seconds: five read frames
        # as fast as they can, five ask for frames and hang up after the
        # first kilobyte, five open a request and never finish it, five ask
        # for a frame and never read it. The run goes on throughout.
        deadline = time.monotonic() + 3.0
        failures = []
        sockets = []

        def reader(closes):
            for _ in range(200):
                if time.monotonic() > deadline:
                    return
                try:
                    if closes:  # a tab closed while its frame is on the way
                        with socket.create_connection(("127.0.0.1", self.sim.port), timeout=5) as connection:
                            connection.sendall(b"GET /frame?token=%s HTTP/1.1\r\nHost: x\r\n\r\n"
                                               % self.sim.token.encode())
                            connection.recv(1000)
                    else:
                        self.sim.get("/frame")
                except OSError as error:
                    failures.append(error)

        for _ in range(5):
            half = socket.create_connection(("127.0.0.1", self.sim.port), timeout=5)
            half.sendall(b"GET /frame?token=" + self.sim.token.encode())
            sockets.append(half)
        for _ in range(5):
            stalled = socket.create_connection(("127.0.0.1", self.sim.port), timeout=5)
            stalled.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            stalled.sendall(b"GET /frame?token=%s HTTP/1.1\r\nHost: x\r\n\r\n" % self.sim.token.encode())
            sockets.append(stalled)
        _, before, _ = self.sim.frame()
        self.sim.control(speed=0)
        started = time.monotonic()
        readers = [threading.Thread(target=reader, args=(k % 2 == 1,)) for k in range(10)]
        for thread in readers:
            thread.start()
        times = []
        while time.monotonic() < deadline:
            time.sleep(0.5)
            process_time = open("/proc/%d/stat" % self.sim.process.pid).read().split()[13]
            times.append(int(process_time))
        for thread in readers:
            thread.join(timeout=10)
        elapsed = time.monotonic() - started
        self.sim.control(speed=200)
        for connection in sockets:
            connection.close()
        # The run kept computing the whole time (its CPU time kept rising).
        self.assertTrue(all(b > a for a, b in zip(times, times[1:])), times)
        self.assertLess(elapsed, 15.0)
        self.assertEqual(failures, [])
        self.assertEqual(self.sim.process.poll(), None)
        _, after, _ = self.sim.frame_when(lambda frame: frame[1] > before)
        self.assertGreater(after, before)


@unittest.skipIf(CHROMIUM is None, "no chromium: the browser tests need Debian's chromium (scripts/install-deps)")
class BrowserTest(WatchedRing):
    bodies = 4000
    speed = 100

    def off_background(self, image):
        import numpy
        pixels = (image[:, :, :3] * 255).round().astype(int)
        return numpy.any(numpy.abs(pixels - numpy.array(BACKGROUND)) > 24, axis=2)

    def test_bodies_drawn_and_moving(self):
        first = screenshot(self.sim.url, os.path.join(OUTPUT, "view-ring-1.png"))
        time.sleep(1.0)
        second = screenshot(self.sim.url, os.path.join(OUTPUT, "view-ring-2.png"))
        # The ring lies right of the panel; there, many pixels are bodies.
        drawn = self.off_background(first)[:, 260:]
        self.assertGreater(drawn.sum(), 2000)
        self.assertLess(drawn.sum(), 0.5 * drawn.size)
        self.assertGreater(abs(first[:, 260:] - second[:, 260:]).sum(), 100.0)

    def test_pause_stops_the_time_and_resume_goes_on(self):
        self.sim.control(pause=1)
        try:
            # Paused once the step under way has ended: two frames 0.3 s apart
            # show the same time.
            before = self.sim.frame()[1]
            for _ in range(100):
                time.sleep(0.3)
                now = self.sim.frame()[1]
                if now == before:
                    break
                before = now
            page = dom(self.sim.url)
            self.assertEqual(shown(page, "state"), "paused")
            self.assertEqual(shown(page, "pause"), "resume")
            time.sleep(1.0)
            again = dom(self.sim.url)
            self.assertEqual(shown(page, "time"), shown(again, "time"))
            self.assertEqual(float(shown(again, "time")), float("%.6g" % before))
            self.assertEqual(self.sim.frame()[1], before)
        finally:
            self.sim.control(pause=0)
        self.assertGreater(self.sim.frame_when(lambda frame: frame[1] > before)[1], before)

    def test_speed_limits_the_run(self):
        self.sim.control(speed=50)
        try:
            time.sleep(0.3)
            _, start, _ = self.sim.frame()
            time.sleep(1.5)
            _, end, _ = self.sim.frame()
            steps = (end - start) / RING_DT
            # At most 50 steps a second (and a frame's worth of slack).
            self.assertLess(steps, 1.5 * 50 + 20)
            self.assertGreater(steps, 5)
        finally:
            self.sim.control(speed=100)

    def test_page_shows_the_run(self):
        page = dom(self.sim.url)
        self.assertEqual(shown(page, "state"), "running")
        self.assertGreater(int(shown(page, "count")), 3000)
        self.assertGreater(float(shown(page, "time")), 0.0)
        self.assertRegex(shown(page, "energy"), r"^\d\.\d{3}e[-+]\d+$")

    def test_page_names_no_external_url(self):
        for path in ("/", "/view.js", "/view.css"):
            with self.subTest(path=path):
                status, _, body = self.sim.get(path)
                self.assertEqual(status, 200)
                self.assertIsNone(re.search(rb"(https?:)?//[a-z0-9.-]+\.[a-z]{2,}", body, re.I))
        # Every script and style the page loads is its server's own.
        _, _, page = self.sim.get("/")
        for reference in re.findall(rb'(?:src|href)="([^"]*)"', page):
            self.assertNotRegex(reference.decode(), r"^([a-z]+:|//)")
            self.assertEqual(self.sim.get("/" + reference.decode().split("?")[0])[0], 200)


if __name__ == "__main__":
    unittest.main()
