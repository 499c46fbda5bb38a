"""Orbit elements, frames, momentum and energy."""

import math
import os

import numpy as np
import pytest

import orrery
from orrery import physics

DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "data", "outer_solar_system.csv")


def test_the_two_body_example():
    # Two unit masses, G = 1, at x = +-1 moving at +-0.5: each circles the
    # barycentre with mu = 0.25, radius 1, period 4 pi.
    elements = orrery.orbit_elements([1.0, 1.0], [(1, 0, 0), (-1, 0, 0)], [(0, 0.5, 0), (0, -0.5, 0)], G=1.0)
    np.testing.assert_allclose(elements.a, [1.0, 1.0], rtol=1e-14)
    np.testing.assert_allclose(elements.e, [0.0, 0.0], atol=1e-14)
    np.testing.assert_allclose(elements.period, [12.5663704, 12.5663704], rtol=1e-7)
    np.testing.assert_allclose(elements.M, [0.0, math.pi], atol=1e-14)  # at the node, opposite each other


@pytest.mark.parametrize("mass_ratio, speed", [(1.0, 0.6), (0.3, 0.9), (1e-3, 0.8)])
def test_barycentric_periapsis_agrees_with_the_library(mass_ratio, speed):
    # The library's minimum periapsis of a pair is the periapsis of a body's
    # orbit about the pair's barycentre: a (1 - e) of these elements.
    masses = [1.0, mass_ratio]
    position = [(0.0, 0.0, 0.0), (1.0, 0.0, 0.0)]
    velocity = [(0.0, -speed * mass_ratio / (1 + mass_ratio), 0.0), (0.0, speed / (1 + mass_ratio), 0.1)]
    elements = orrery.orbit_elements(masses, position, velocity, G=1.0)
    with orrery.Layer() as layer:
        layer.add_bodies(masses, position, velocity, radius=1e-6, flags=orrery.ATTRACTOR | orrery.ORBIT_DIAGNOSTICS)
        layer.calculate_acceleration()
        periapsis = layer.read_bodies()["minimum_periapsis"]
    assert np.all(elements.e < 1.0)
    np.testing.assert_allclose(periapsis, elements.a * (1.0 - elements.e), rtol=1e-12)


def test_the_outer_solar_system():
    scenario = orrery.read_scenario(DATA)
    elements = orrery.orbit_elements(scenario.mass, scenario.position, scenario.velocity, scenario.G, primary=0)
    jupiter, saturn = scenario.names.index("Jupiter"), scenario.names.index("Saturn")
    assert elements.a[jupiter] == pytest.approx(5.203, rel=0.005)
    assert elements.a[saturn] == pytest.approx(9.537, rel=0.005)
    assert elements.e[jupiter] == pytest.approx(0.0489, rel=0.02)
    assert elements.period[jupiter] == pytest.approx(4332.6, rel=0.002)
    assert all(np.isnan(value[0]) for value in elements)  # the primary itself


def kepler_state(elements, k, mu):
    """Position and velocity back from the elements (Newton on Kepler's equation)."""
    a, e, M = elements.a[k], elements.e[k], elements.M[k]
    E = M
    for _ in range(50):
        E -= (E - e * math.sin(E) - M) / (1 - e * math.cos(E))
    P, Q = physics._perifocal_axes(elements.inc[k], elements.Omega[k], elements.omega[k])
    root = math.sqrt(1 - e * e)
    r = a * (math.cos(E) - e) * P + a * root * math.sin(E) * Q
    speed = math.sqrt(mu * a) / np.linalg.norm(r)
    return r, speed * (-math.sin(E) * P + root * math.cos(E) * Q)


@pytest.mark.parametrize("r, v", [
    ((1.0, 0.2, 0.3), (-0.1, 0.9, 0.25)),    # inclined and eccentric
    ((0.0, 2.0, 0.0), (0.0, 0.0, 0.7071)),   # polar, circular for mu = 1
    ((1.5, -0.5, 0.0), (0.3, 0.6, 0.0)),     # in the x-y plane
    ((1.0, 0.0, 0.0), (0.0, -1.1, 0.0)),     # in the plane, retrograde
    ((1.0, 0.0, 0.0), (0.0, 1.0, 0.0)),      # circular in the plane
    ((-0.3, 0.4, -1.2), (0.5, 0.4, 0.1)),    # below the plane
])
def test_elements_give_the_state_back(r, v):
    # A massless body about a unit mass (mu = 1, G = 1) at rest away from the origin.
    origin, drift = np.array([3.0, -1.0, 2.0]), np.array([0.1, 0.2, -0.3])
    elements = orrery.orbit_elements([1.0, 0.0], [origin, origin + r], [drift, drift + v], G=1.0, primary=0)
    assert 0.0 <= elements.e[1] < 1.0 and 0.0 <= elements.inc[1] <= math.pi
    assert 0.0 <= elements.M[1] < 2 * math.pi
    position, velocity = kepler_state(elements, 1, 1.0)
    np.testing.assert_allclose(position, r, atol=1e-12)
    np.testing.assert_allclose(velocity, v, atol=1e-12)


def test_an_unbound_orbit():
    elements = orrery.orbit_elements([1.0, 0.0], [(0, 0, 0), (1, 0, 0)], [(0, 0, 0), (0, 2.0, 0)], primary=0)
    assert elements.e[1] == pytest.approx(3.0) and elements.a[1] == pytest.approx(-0.5)
    assert np.isnan(elements.period[1]) and elements.M[1] == pytest.approx(0.0, abs=1e-15)


def test_layer_orbit_elements_name_the_primary_by_its_id():
    with orrery.Layer(G=1.0) as layer:
        layer.add_bodies(ids=[7, 3], mass=[0.0, 1.0], position=[(1, 0, 0), (0, 0, 0)], velocity=[(0, 1, 0), (0, 0, 0)])
        elements = layer.orbit_elements(primary=3)
        assert elements.a[0] == pytest.approx(1.0) and np.isnan(elements.a[1])
        with pytest.raises(ValueError, match="unknown BodyId 5"):
            layer.orbit_elements(primary=5)


def test_move_to_com_and_the_momenta():
    scenario = orrery.read_scenario(DATA)
    with orrery.Layer(G=scenario.G) as layer:
        layer.add_bodies(scenario.mass, scenario.position, scenario.velocity)
        centre, drift = layer.center_of_mass()
        # About the centre of mass: L - M R x V.
        moment_before = layer.angular_momentum() - scenario.mass.sum() * np.cross(centre, drift)
        layer.move_to_com()
        centre, drift = layer.center_of_mass()
        np.testing.assert_allclose(centre, 0.0, atol=1e-15)
        np.testing.assert_allclose(layer.momentum(), 0.0, atol=1e-18)
        # The angular momentum about the centre of mass does not change.
        np.testing.assert_allclose(layer.angular_momentum(), moment_before, rtol=1e-12)
        e0 = layer.energy()
        layer.integrate(4332.6, 10.0, "forest-ruth")
        assert abs(layer.energy() / e0 - 1) < 1e-8
        np.testing.assert_allclose(layer.momentum(), 0.0, atol=1e-18)


def test_energy_counts_each_pair_with_an_attractor_once():
    G, m_star, m1, m2 = 2.0, 3.0, 0.5, 0.25
    position = np.array([(0, 0, 0), (2, 0, 0), (0, 4, 0)], dtype=float)
    velocity = np.array([(0, 0, 0), (0, 1, 0), (1, 0, 0)], dtype=float)
    kinetic = 0.5 * (m1 * 1.0 + m2 * 1.0)
    # Only the star attracts: the two light bodies have no potential between them.
    expected = kinetic - G * m_star * m1 / 2.0 - G * m_star * m2 / 4.0
    mass = [m_star, m1, m2]
    assert orrery.energy(mass, position, velocity, G, attractor=[True, False, False]) == pytest.approx(expected)
    everyone = expected - G * m1 * m2 / math.sqrt(20.0)
    assert orrery.energy(mass, position, velocity, G) == pytest.approx(everyone)
    with orrery.Layer(G=G) as layer:
        layer.add_bodies(mass, position, velocity, flags=[orrery.ATTRACTOR, 0, 0])
        assert layer.energy() == pytest.approx(expected)
        layer.softening = 1.0
        assert layer.energy() == pytest.approx(kinetic - G * m_star * (m1 / math.sqrt(5.0) + m2 / math.sqrt(17.0)))
