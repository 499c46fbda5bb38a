"""orrery.plot draws what it is given, and picks Agg without a display."""

import os
import subprocess
import sys

import pytest

matplotlib = pytest.importorskip("matplotlib")

import numpy as np  # noqa: E402

import orrery  # noqa: E402
import orrery.plot  # noqa: E402


def planets(layer):
    layer.add_bodies(ids=[5, 6, 7], mass=[1.0, 1e-3, 0.0], position=[(0, 0, 0), (1, 0, 0), (0, 3, 0)],
                     velocity=[(0, 0, 0), (0, 1, 0), (-2, 0, 0)])  # 7 is unbound


def test_orbits_draws_each_bound_orbit_and_every_body():
    with orrery.Layer() as layer:
        planets(layer)
        record = layer.integrate(1.0, 0.01, "verlet", record=orrery.Record(every=5))
        ax = orrery.plot.orbits(layer, record=record, names={5: "star", 6: "planet"})
        labels = [line.get_label() for line in ax.get_lines()]
        assert labels[0] == "star" and "planet" in labels and "body 7" in labels
        # The planet's ellipse is a closed curve of radius about 1 about the star.
        (ellipse,) = [line for line in ax.get_lines() if line.get_label() == "planet"]
        radius = np.hypot(*ellipse.get_data())
        assert np.allclose(radius, 1.0, atol=0.01)
        # Star, ellipse + track + position of the planet, track + position of 7.
        assert len(ax.get_lines()) == 6
        orrery.plot.plt.close(ax.figure)


def test_energy_draws_the_relative_error():
    with orrery.Layer() as layer:
        planets(layer)
        record = layer.integrate(1.0, 0.01, "forest-ruth", record=orrery.Record(every=10))
    ax = orrery.plot.energy(record, label="forest-ruth", time_unit=(0.5, "half units"))
    (line,) = ax.get_lines()
    x, y = line.get_data()
    np.testing.assert_allclose(x, record.t[1:] / 0.5)
    np.testing.assert_array_equal(y, record.relative_energy_error()[1:])
    assert ax.get_yscale() == "log" and ax.get_xlabel() == "half units"
    orrery.plot.plt.close(ax.figure)
    with pytest.raises(ValueError, match="needs a Record with energy"):
        orrery.plot.energy(orrery.Record(energy=False))


def test_agg_without_a_display():
    environment = {key: value for key, value in os.environ.items()
                   if key not in ("DISPLAY", "WAYLAND_DISPLAY", "MPLBACKEND")}
    result = subprocess.run([sys.executable, "-c", "import orrery.plot, matplotlib; print(matplotlib.get_backend())"],
                            env=environment, capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip().lower() == "agg"
