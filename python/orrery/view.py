"""The live view of a layer in the browser: layer.view() (or
orrery.view(layer)) serves the page that orrery-sim --view serves, from a
thread of its own on the loopback, and returns its address.

Frames are copies of the bodies' positions taken between the driver's calls
(after layer.step(), and inside layer.integrate() at the driver's callbacks),
at most a few dozen a second and never more than a small share of the run's
time. The page's pause and speed requests act there too: a paused view holds
the Python thread that integrates until the page resumes. Watching changes
nothing in the run's results.
"""

import hmac
import os
import secrets
import struct
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from . import _records as R

_HERE = os.path.dirname(os.path.abspath(__file__))
# The page's files: beside the package when installed, else in the source tree.
_PAGE_FOLDERS = (os.path.join(_HERE, "page"), os.path.join(_HERE, "..", "..", "tools", "view", "page"))
THREE_FOLDER = os.environ.get("ORRERY_THREE_DIR", "/usr/share/javascript/three")
_TYPES = {".html": "text/html; charset=utf-8", ".js": "text/javascript; charset=utf-8",
          ".css": "text/css; charset=utf-8"}
_SECURITY = {
    "Content-Security-Policy": "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data:; "
                               "connect-src 'self'",
    "X-Content-Type-Options": "nosniff",
    "Cache-Control": "no-store",
    "Referrer-Policy": "no-referrer",
}
_FRAME_INTERVAL = 0.033   # seconds: more frames a second would not be seen
_FRAME_COST_FACTOR = 50.0  # a frame's copy takes at most 1/50 of the run's time
_MOST_BODY = 1024
_MOST_ENERGY_BODIES = 1000  # above, the energy error is not shown (its sum is O(N^2))
# Roles as the page colours them.
ATTRACTOR_ROLE, COLLIDABLE_ROLE, TEST_PARTICLE_ROLE, LOCKED_ROLE = 0, 1, 2, 3


def _page_files():
    for folder in _PAGE_FOLDERS:
        if os.path.isfile(os.path.join(folder, "index.html")):
            return {name: os.path.join(folder, name) for name in ("index.html", "view.js", "view.css")}
    raise FileNotFoundError("the view's page (tools/view/page) is not beside the orrery package")


def roles(flags, mass=None):
    """The page's role of each body, from its flags."""
    import numpy
    flags = numpy.asarray(flags, dtype=numpy.uint32)
    out = numpy.full(flags.shape, TEST_PARTICLE_ROLE, dtype=numpy.uint8)
    out[(flags & R.COLLIDABLE) != 0] = COLLIDABLE_ROLE
    out[(flags & R.ATTRACTOR) != 0] = ATTRACTOR_ROLE
    out[(flags & R.POSITION_LOCKED) != 0] = LOCKED_ROLE
    return out


class View(str):
    """The view's address (a str), with the server behind it; in Jupyter it
    shows the page inline."""

    def __new__(cls, layer, port=0, address="127.0.0.1"):
        token = secrets.token_hex(16)
        files = {}
        for name, path in _page_files().items():
            with open(path, "rb") as file:
                files["/" if name == "index.html" else "/" + name] = (
                    file.read().replace(b"__TOKEN__", token.encode()), _TYPES[os.path.splitext(name)[1]])
        for name, path in (("/three.min.js", "build/three.min.js"),
                           ("/OrbitControls.js", "examples/js/controls/OrbitControls.js")):
            with open(os.path.join(THREE_FOLDER, path), "rb") as file:
                files[name] = (file.read(), _TYPES[".js"])
        server = ThreadingHTTPServer((address, port), _Handler)
        server.daemon_threads = True
        host = "[%s]" % address if ":" in address else address
        url = "http://%s:%d/?token=%s" % (host, server.server_address[1], token)
        self = super().__new__(cls, url)
        self.url = url
        self.port = server.server_address[1]
        self.token = token
        self._files = files
        self._server = server
        self._lock = threading.Lock()
        self._control = threading.Condition()
        self._frame = None
        self._sequence = 0
        self._last = 0.0
        self._next = 0.0
        self._steps = 0
        self._last_steps = 0
        self._rate = 0.0
        self._paused = False
        self._speed = 0.0
        self._follow = -1
        self._pace_from = None
        self._closed = False
        self._energy0 = None
        server.view = self
        self._thread = threading.Thread(target=server.serve_forever, name="orrery-view", daemon=True)
        self._thread.start()
        self.publish(layer, 0)
        return self

    def _repr_html_(self):
        return '<iframe src="%s" width="100%%" height="480" style="border:0"></iframe>' % self.url

    # -- the run's side -------------------------------------------------------
    def after(self, layer, steps):
        """After a driver call that took `steps` steps: a frame when due, then
        the page's pause and speed."""
        self._steps += steps
        now = time.monotonic()
        if now >= self._next and now - self._last >= _FRAME_INTERVAL:
            self.publish(layer, 0)
            self._next = time.monotonic() + (time.monotonic() - now) * _FRAME_COST_FACTOR
        self._pace()

    def publish(self, layer, steps):
        """Takes a frame of the layer now."""
        import numpy
        self._steps += steps
        records = layer.read_records(fields=R.FIELD_POSITION | R.FIELD_MASS)
        # Positions from the followed body, taken in double: float32 keeps
        # their digits where the user looks closely.
        follow = self._follow if 0 <= self._follow < len(records) else -1
        exact = numpy.asarray(records["Position"], dtype=float).reshape(len(records), 3)
        centre = tuple(exact[follow]) if follow >= 0 else (0.0, 0.0, 0.0)
        positions = numpy.ascontiguousarray(exact - numpy.array(centre), dtype="<f4")
        error = float("nan")
        if numpy.count_nonzero(records["Mass"]) <= _MOST_ENERGY_BODIES:
            energy = layer.energy()
            if self._energy0 is None:
                self._energy0 = energy
            if self._energy0 != 0.0:
                error = abs((energy - self._energy0) / self._energy0)
        now = time.monotonic()
        with self._lock:
            if self._frame is not None and now > self._last:
                latest = (self._steps - self._last_steps) / (now - self._last)
                self._rate = latest if self._rate == 0.0 else 0.7 * self._rate + 0.3 * latest
            self._sequence += 1
            header = struct.pack("<12d", self._sequence, layer.t, error, self._rate, len(records), 0.0, follow,
                                 *centre, 0.0, 0.0)
            self._frame = header + positions.tobytes() + roles(records["Flags"]).tobytes()
            self._last = now
            self._last_steps = self._steps

    def _pace(self):
        with self._control:
            if self._paused:
                self._control.wait_for(lambda: not self._paused or self._closed)
                self._pace_from = None
            if self._speed <= 0.0 or self._closed:
                self._pace_from = None
                return
            if self._pace_from is None:
                self._pace_from = (self._steps, time.monotonic())
                return
            steps, start = self._pace_from
            due = start + (self._steps - steps) / self._speed
            speed = self._speed
            self._control.wait_for(lambda: self._closed or self._paused or self._speed != speed,
                                   timeout=max(0.0, due - time.monotonic()))

    def set_paused(self, paused):
        with self._control:
            self._paused = bool(paused)
            self._control.notify_all()

    def set_speed(self, steps_per_second):
        with self._control:
            speed = float(steps_per_second)
            self._speed = min(speed, 1e9) if speed > 0.0 and speed == speed else 0.0
            self._pace_from = None
            self._control.notify_all()

    def close(self):
        """Stops serving; a paused run goes on."""
        with self._control:
            self._closed = True
            self._control.notify_all()
        if self._thread.is_alive():
            self._server.shutdown()
        self._server.server_close()


class _Handler(BaseHTTPRequestHandler):
    server_version = "orrery-view"
    protocol_version = "HTTP/1.1"
    timeout = 5  # a slow client holds only its own thread, and not for long

    def log_message(self, *arguments):  # quiet: the user's notebook is not a server log
        pass

    def _answer(self, status, body=b"", kind="text/plain", extra=()):
        self.send_response(status)
        for key, value in list(_SECURITY.items()) + list(extra):
            self.send_header(key, value)
        self.send_header("Content-Type", kind)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if body and self.command != "HEAD":
            self.wfile.write(body)

    def _admitted(self):
        view = self.server.view
        path, _, query = self.path.partition("?")
        parameters = urllib.parse.parse_qs(query)
        given = parameters.get("token", [""])[0]
        if not hmac.compare_digest(given.encode(), view.token.encode()):
            self._answer(403, b"forbidden: this view needs its token\n")
            return None
        length = self.headers.get("Content-Length", "0")
        if not length.isdigit() or int(length) > _MOST_BODY:
            self.close_connection = True
            self._answer(413)
            return None
        if int(length):
            self.rfile.read(int(length))
        return view, path, parameters

    def do_GET(self):
        admitted = self._admitted()
        if admitted is None:
            return
        view, path, parameters = admitted
        if path == "/frame":
            with view._lock:
                frame, sequence, rate = view._frame, view._sequence, view._rate
            extra = [("X-Orrery-Paused", "1" if view._paused else "0"), ("X-Orrery-Speed", repr(view._speed)),
                     ("X-Orrery-Steps-Per-Second", repr(rate))]
            if frame is None or parameters.get("after", [""])[0] == str(sequence):
                self._answer(204, extra=extra)
            else:
                self._answer(200, frame, "application/octet-stream", extra)
            return
        if path in view._files:
            body, kind = view._files[path]
            self._answer(200, body, kind)
            return
        self._answer(404, b"not found\n")

    def do_POST(self):
        admitted = self._admitted()
        if admitted is None:
            return
        view, path, parameters = admitted
        if path != "/control":
            self._answer(404, b"not found\n")
            return
        try:
            if "pause" in parameters:
                view.set_paused(parameters["pause"][0] == "1")
            if "speed" in parameters:
                view.set_speed(float(parameters["speed"][0]))
            if "follow" in parameters:
                view._follow = max(-1, int(parameters["follow"][0]))
        except ValueError:
            self._answer(400)
            return
        self._answer(204)


def view(layer, port=0, address="127.0.0.1"):
    """layer.view(): serves the live view of layer; returns its address."""
    return layer.view(port=port, address=address)
