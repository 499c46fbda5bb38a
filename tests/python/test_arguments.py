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


def test_the_diagnostics_are_none_until_a_force_evaluation():
    with orrery.Layer() as layer:
        layer.add_bodies(ids=[0, 1], mass=[1.0, 1e-3], position=[(0, 0, 0), (1, 0, 0)],
                         velocity=[(0, 0, 0), (0, 1, 0)], flags=orrery.ATTRACTOR | orrery.ORBIT_DIAGNOSTICS)
        diagnostics = ("dominant_attractor", "shortest_period_partner", "roche_radius", "minimum_periapsis")
        assert [layer.body(1)[key] for key in diagnostics] == [None] * 4  # not "dominated by body 0"
        layer.step("verlet", 0.01)
        assert layer.body(1)["dominant_attractor"] == 0 and layer.body(1)["roche_radius"] > 0.0
        # A body added later waits for the next evaluation; the others keep theirs.
        layer.add_bodies(ids=[2], mass=[1e-6], position=[(2, 0, 0)], velocity=[(0, 0.7, 0)],
                         flags=orrery.ATTRACTOR | orrery.ORBIT_DIAGNOSTICS)
        assert layer.body(2)["dominant_attractor"] is None and layer.body(1)["dominant_attractor"] == 0
        layer.calculate_acceleration()
        assert layer.body(2)["dominant_attractor"] == 0


@pytest.mark.parametrize("call, error, message", [
    (lambda layer: layer.add_bodies(mass=[1.0], position=[(0, 0, 0)], velocity=[(0, 0, 0)], ids=[orrery.NONE]),
     ValueError, r"BodyId 4294967295 is orrery.NONE, which stands for \"no body\""),
    (lambda layer: layer.add_bodies(mass=[1.0], position=[(0, 0, 0)], velocity=[(0, 0, 0)], ids=[-1]),
     ValueError, r"BodyId -1 is orrery.NONE, which stands for \"no body\""),
    (lambda layer: layer.remove_body(-1), ValueError, r"BodyId -1 is orrery.NONE"),
    (lambda layer: layer.add_bodies(1.0, [0, 0, 0], [0, 0, 0]), TypeError,
     r"mass must be a sequence of one mass per body, got the single number 1.0 \(for one body: mass=\[m\]"),
    (lambda layer: layer.step(5, 0.01), orrery.OrreryError,
     "Unknown integrator type 5 .*valid: euler=1, symplectic-euler=2, verlet=3, midpoint=4, forest-ruth=6"),
    (lambda layer: layer.integrate(1.0, 0.01, 9), orrery.OrreryError,
     r"Unknown integrator type 9 \(integrator 9; valid: .*gauss-radau=8\)"),
    (lambda layer: layer.integrate_buffers(5, 0.01), orrery.OrreryError,
     r"extern_Integrate failed: This integrator type is not supported .* \(integrator 5; valid: euler=1"),
    (lambda layer: layer.step(3.0, 0.01), TypeError, "integrator must be a name"),
])
def test_mistakes_are_named_with_what_was_given(call, error, message):
    with orrery.Layer() as layer:
        two_bodies(layer)
        before = state(layer)
        with pytest.raises(error, match=message):
            call(layer)
        assert state(layer) == before and layer.ids == [4, 9]


BAD_VALUES = [("position", [(0, 0, 0), (math.nan, 0, 0)], "Position", "finite"),
              ("velocity", [(0, 0, 0), (0, math.inf, 0)], "Velocity", "finite"),
              ("orientation", [(0, 0, 0, 1), (0, 0, 0, math.nan)], "Orientation", "finite"),
              ("angular_velocity", [(0, 0, 0), (0, 0, -math.inf)], "AngularVelocity", "finite"),
              ("mass", [1.0, -1e-3], "Mass", "finite, >= 0"), ("mass", [math.inf, 1.0], "Mass", "finite, >= 0"),
              ("radius", [0.1, -0.01], "Radius", "finite, >= 0"),
              ("group_gravity_scale", [1.0, math.nan], "GroupGravityScale", "finite")]


@pytest.mark.parametrize("keyword, values, field, rule", BAD_VALUES)
def test_values_that_would_poison_a_step_are_refused_naming_the_body(keyword, values, field, rule):
    given = dict(ids=[4, 9], mass=[1.0, 1e-3], position=[(0, 0, 0), (1, 0, 0)], velocity=[(0, 0, 0), (0, 1, 0)])
    given[keyword] = values
    bad = 1 if keyword != "mass" or values[1] < 0 else 0
    with orrery.Layer() as layer:
        with pytest.raises(ValueError, match=r"body %d \(record %d\): %s must be %s, got" %
                           (given["ids"][bad], bad, field, rule)):
            layer.add_bodies(**given)
        assert len(layer) == 0
        two_bodies(layer)
        with pytest.raises(ValueError, match="body %d .*%s must be" % (given["ids"][bad], field)):
            layer.update_bodies([4, 9], **{keyword: values})
        # Off, the values go in as the C interface takes them.
    with orrery.Layer(check_values=False) as layer:
        layer.add_bodies(**given)
        assert len(layer) == 2
