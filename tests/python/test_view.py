"""layer.view(): the live view served from Python, its frames between driver
calls, its pause acting on integrate(), and results untouched by watching."""

import os
import shutil
import struct
import subprocess
import threading
import time
import urllib.error
import urllib.request

import numpy as np
import pytest

import orrery

CHROMIUM = shutil.which("chromium") or shutil.which("chromium-browser")
# The browser is no part of the tested build: not under a sanitizer's
# runtime preloaded for this interpreter.
BROWSER_ENVIRONMENT = {key: value for key, value in os.environ.items()
                       if key not in ("LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS")}


def ring(layer, particles=300):
    # A star, a planet and a ring of test particles that check for collisions.
    angle = np.linspace(0.0, 2.0 * np.pi, particles, endpoint=False)
    radius = 2.0 + 0.3 * np.sin(7 * angle)
    position = [(0, 0, 0), (1.0, 0, 0)] + [(r * np.cos(a), r * np.sin(a), 0.0) for r, a in zip(radius, angle)]
    velocity = [(0, 0, 0), (0, 1.0, 0)] + [(-np.sin(a) / np.sqrt(r), np.cos(a) / np.sqrt(r), 0.0)
                                            for r, a in zip(radius, angle)]
    layer.add_bodies(mass=[1.0, 1e-3], position=position[:2], velocity=velocity[:2], radius=0.01,
                     flags=orrery.ATTRACTOR | orrery.COLLIDABLE)
    layer.add_bodies(mass=[0.0] * particles, position=position[2:], velocity=velocity[2:],
                     flags=orrery.CHECKS_COLLISIONS)


def state(layer):
    records = layer.read_records()
    return records["Position"].tobytes() + records["Velocity"].tobytes()


def get(url, path="/frame", token=True, method="GET"):
    base, _, query = url.partition("/?")
    address = base + path + ("?" + query if token else "")
    try:
        with urllib.request.urlopen(urllib.request.Request(address, method=method), timeout=10) as response:
            return response.status, response.read()
    except urllib.error.HTTPError as error:
        return error.code, error.read()


def frame(url):
    status, body = get(url)
    assert status == 200
    header = struct.unpack("<12d", body[:96])
    count = int(header[4])
    positions = np.frombuffer(body, "<f4", 3 * count, 96).reshape(count, 3)
    roles = np.frombuffer(body, np.uint8, count, 96 + 12 * count)
    return header, positions, roles


def test_watching_changes_no_bit():
    results = []
    for watched in (False, True):
        with orrery.Layer() as layer:
            ring(layer)
            if watched:
                url = layer.view()
                assert url.startswith("http://127.0.0.1:") and "/?token=" in url
            layer.integrate(2.0, 0.01, "forest-ruth")
            layer.step("verlet", 0.01, steps=30)
            results.append((state(layer), layer.t))
    assert results[0] == results[1]


def test_frames_roles_and_refusals():
    with orrery.Layer() as layer:
        ring(layer, particles=50)
        layer.update_bodies([0], flags=orrery.ATTRACTOR | orrery.POSITION_LOCKED)
        url = layer.view()
        header, positions, roles = frame(url)
        assert header[1] == 0.0 and header[4] == 52
        np.testing.assert_array_equal(positions, layer.read_records()["Position"].astype("<f4"))
        assert roles.tolist() == [3, 0] + [2] * 50  # locked, attractor, test particles
        layer.integrate(1.0, 0.01)
        header, _, _ = frame(url)
        assert header[1] == 1.0  # the run's end is always shown
        # Following the planet: it is the origin, the others relative to it.
        request = urllib.request.Request(url.replace("/?", "/control?") + "&follow=1", method="POST")
        urllib.request.urlopen(request, timeout=10).close()
        layer.step("verlet", 0.01)
        time.sleep(0.05)
        layer.step("verlet", 0.01)
        header, positions, _ = frame(url)
        exact = layer.read_records()["Position"]
        assert header[6] == 1 and header[7:10] == tuple(exact[1])
        np.testing.assert_array_equal(positions, (exact - exact[1]).astype("<f4"))
        assert get(url, "/", token=False)[0] == 403
        assert get(url.replace("token=", "token=0"), "/")[0] == 403
        assert get(url, "/../view.py")[0] == 404
        status, page = get(url, "/")
        assert status == 200 and url.split("token=")[1].encode() in page
        assert get(url, "/three.min.js")[0] == 200
        assert "<iframe src=\"%s\"" % url in url._repr_html_()
        assert orrery.view(layer) != url  # a new view, a new token


def test_pause_holds_integrate_until_resumed():
    with orrery.Layer() as layer:
        ring(layer, particles=20)
        url = layer.view()
        assert get(url, "/control", method="POST")[0] == 204
        urllib.request.urlopen(urllib.request.Request(url.replace("/?", "/control?") + "&pause=1", method="POST"))
        done = threading.Event()
        worker = threading.Thread(target=lambda: (layer.integrate(5.0, 0.01), done.set()))
        worker.start()
        try:
            time.sleep(0.5)
            assert not done.is_set()
            held = frame(url)[0][1]
            time.sleep(0.3)
            assert frame(url)[0][1] == held < 5.0
        finally:
            urllib.request.urlopen(urllib.request.Request(url.replace("/?", "/control?") + "&pause=0", method="POST"))
        worker.join(timeout=30)
        assert done.is_set() and layer.t == 5.0


@pytest.mark.skipif(CHROMIUM is None, reason="no chromium: the browser test needs Debian's chromium")
def test_browser_draws_the_layer(tmp_path):
    import matplotlib.image
    with orrery.Layer() as layer:
        ring(layer, particles=2000)
        url = layer.view()
        path = str(tmp_path / "view.png")
        subprocess.run([CHROMIUM, "--headless", "--no-sandbox", "--use-angle=swiftshader",
                        "--enable-unsafe-swiftshader", "--window-size=800,600", "--virtual-time-budget=2500",
                        "--screenshot=" + path, url], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                       timeout=60, check=True, env=BROWSER_ENVIRONMENT)
        pixels = (matplotlib.image.imread(path)[:, 260:, :3] * 255).round()
        drawn = np.any(np.abs(pixels - np.array([0x05, 0x07, 0x0d])) > 24, axis=2)
        assert 500 < drawn.sum() < 0.5 * drawn.size
