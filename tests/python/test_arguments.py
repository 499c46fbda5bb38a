"""What the binding refuses before calling the library, and how it hands
back the library's "none" values."""

import math

import pytest

import orrery


def two_bodies(layer):
    layer.add_bodies(ids=[4, 9], mass=[1.0, 1e-3], position=[(0, 0, 0), (1, 0, 0)], velocity=[(0, 0, 0), (0, 1, 0)],
                     radius=0.01)


def state(layer):
    bodies = layer.read_bodies()
    return [bodies[key].tobytes() for key in ("position", "velocity", "orientation")]


BAD_DT = [0.0, -0.0, -0.1, math.nan, math.inf, -math.inf]


@pytest.mark.parametrize("dt", BAD_DT)
@pytest.mark.parametrize("call", [
    lambda layer, dt: layer.step("verlet", dt),
    lambda layer, dt: layer.step("forest-ruth", dt, steps=3),
    lambda layer, dt: layer.tides(dt),
    lambda layer, dt: layer.collisions(dt),
], ids=["step", "steps", "tides", "collisions"])
def test_a_time_step_must_be_finite_and_positive(call, dt):
    with orrery.Layer() as layer:
        two_bodies(layer)
        layer.step("verlet", 0.01)  # so that collisions() has a step to look at
        before = state(layer)
        with pytest.raises(ValueError, match="dt must be a finite number above 0"):
            call(layer, dt)
        assert state(layer) == before


@pytest.mark.parametrize("steps", [0, -1, 2.5])
def test_steps_must_be_a_whole_number_of_at_least_one(steps):
    with orrery.Layer() as layer:
        two_bodies(layer)
        before = state(layer)
        with pytest.raises(ValueError, match="steps must be a whole number of at least 1"):
            layer.step("verlet", 0.01, steps=steps)
        assert state(layer) == before


def test_none_values_come_back_as_none():
    with orrery.Layer() as layer:
        two_bodies(layer)
        layer.calculate_acceleration()
        # Index 0 gets diagnostics, but the pair's barycentre lies within its
        # radius, so it has no orbit about it; index 1 has no OrbitDiagnostics
        # flag, so no diagnostics at all. The raw arrays hold the constants.
        first, second = layer.body(4), layer.body(9)
        assert first["dominant_attractor"] == 9 and first["roche_radius"] > 0.0
        assert first["shortest_period_partner"] is None and first["minimum_periapsis"] is None
        assert second["dominant_attractor"] is None and second["shortest_period_partner"] is None
        assert second["roche_radius"] is None and second["minimum_periapsis"] is None
        assert first["group"] is None
        raw = layer.read_bodies()
        assert raw["dominant_attractor"].tolist() == [9, orrery.NONE]
        assert raw["minimum_periapsis"][1] == orrery.NO_MINIMUM
        with pytest.raises(ValueError, match="unknown BodyId 5"):
            layer.body(5)
