"""Physics of a state in NumPy: energy, momenta, the centre of mass, and
Keplerian orbit elements. Every function takes plain arrays (masses of shape
(N,), positions and velocities of shape (N, 3)) in the layer's units; the
Layer methods of the same names pass a layer's bodies in."""

import math
from collections import namedtuple

import numpy as np

OrbitElements = namedtuple("OrbitElements", "a e inc Omega omega M period")
OrbitElements.__doc__ = """Osculating Keplerian elements, one entry per body (arrays of shape (N,)).

a: semi-major axis (negative for an unbound orbit, infinite for a parabolic
one); e: eccentricity; inc: inclination to the x-y plane, 0 to pi; Omega:
longitude of the ascending node; omega: argument of periapsis; M: mean
anomaly (0 to 2 pi for a bound orbit); period: 2 pi sqrt(a^3 / mu) for a
bound orbit, NaN otherwise. Angles in radians. The primary's own entry is
NaN throughout. For an orbit in the x-y plane the node is taken on the x
axis (Omega = 0), for a circular one the periapsis at the node (omega = 0),
so that M still places the body on its orbit."""

# Below this an eccentricity counts as circular, and sin(inc) as zero, for
# the choice of reference directions.
_DEGENERATE = 1e-11


def _as_state(mass, position, velocity):
    mass = np.asarray(mass, dtype=np.float64).reshape(-1)
    position = np.asarray(position, dtype=np.float64).reshape(-1, 3)
    velocity = np.asarray(velocity, dtype=np.float64).reshape(-1, 3)
    if not len(mass) == len(position) == len(velocity):
        raise ValueError("mass, position and velocity need the same number of bodies")
    return mass, position, velocity


def kinetic_energy(mass, velocity):
    """Sum of m v^2 / 2."""
    mass = np.asarray(mass, dtype=np.float64).reshape(-1)
    velocity = np.asarray(velocity, dtype=np.float64).reshape(-1, 3)
    return 0.5 * float(np.sum(mass * np.einsum("ij,ij->i", velocity, velocity)))


def potential_energy(mass, position, G=1.0, softening=None, attractor=None):
    """-G m_i m_j / r over every pair in which at least one body attracts.

    attractor is a boolean mask (default: every body attracts); a pair of two
    bodies that do not attract exerts no force and has no potential, while a
    body in the field of an attractor has its potential counted once.
    softening is the squared length added to r^2, as the library does with
    SofteningMode 2. Costs O(N x attractors).
    """
    mass = np.asarray(mass, dtype=np.float64).reshape(-1)
    position = np.asarray(position, dtype=np.float64).reshape(-1, 3)
    attracts = np.ones(len(mass), dtype=bool) if attractor is None else np.asarray(attractor, dtype=bool)
    eps = 0.0 if softening is None else float(softening)
    total = 0.0
    for a in np.flatnonzero(attracts):
        # Partners: every body after a, and the non-attractors before it
        # (those pairs are not met from the other side).
        partners = np.ones(len(mass), dtype=bool)
        partners[:a + 1] = False
        partners[:a] = ~attracts[:a]
        d = position[partners] - position[a]
        r = np.sqrt(np.einsum("ij,ij->i", d, d) + eps)
        total -= G * mass[a] * float(np.sum(mass[partners] / r))
    return total


def energy(mass, position, velocity, G=1.0, softening=None, attractor=None):
    """Kinetic plus potential energy (see potential_energy)."""
    mass, position, velocity = _as_state(mass, position, velocity)
    return kinetic_energy(mass, velocity) + potential_energy(mass, position, G, softening, attractor)


def momentum(mass, velocity):
    """Total linear momentum, shape (3,)."""
    mass = np.asarray(mass, dtype=np.float64).reshape(-1)
    return np.sum(mass[:, None] * np.asarray(velocity, dtype=np.float64).reshape(-1, 3), axis=0)


def angular_momentum(mass, position, velocity, about=(0.0, 0.0, 0.0)):
    """Total angular momentum about the point `about`, shape (3,)."""
    mass, position, velocity = _as_state(mass, position, velocity)
    return np.sum(mass[:, None] * np.cross(position - np.asarray(about, dtype=np.float64), velocity), axis=0)


def center_of_mass(mass, position, velocity):
    """(position, velocity) of the centre of mass, each of shape (3,)."""
    mass, position, velocity = _as_state(mass, position, velocity)
    total = float(np.sum(mass))
    if not total > 0.0:
        raise ValueError("the centre of mass needs a positive total mass")
    return (np.sum(mass[:, None] * position, axis=0) / total, np.sum(mass[:, None] * velocity, axis=0) / total)


def orbit_elements(mass, position, velocity, G=1.0, primary=None):
    """The Keplerian elements of every body (an OrbitElements of arrays).

    primary=k (an index into the arrays): each body's orbit relative to body
    k, with mu = G (m_k + m_i), as for heliocentric elements. primary=None:
    each body's orbit about the barycentre of all bodies, as a two-body orbit
    with the rest of the system lumped at its own barycentre: mu = G m_r^3 /
    M^2, m_r being the mass of the rest and M the total. For two bodies this
    is the library's own barycentric orbit of a pair.
    """
    mass, position, velocity = _as_state(mass, position, velocity)
    n = len(mass)
    if primary is None:
        total = float(np.sum(mass))
        centre, drift = center_of_mass(mass, position, velocity)
        r, v = position - centre, velocity - drift
        rest = total - mass
        mu = G * rest ** 3 / total ** 2
        skip = np.zeros(n, dtype=bool)
    else:
        k = int(primary)
        if not -n <= k < n:
            raise ValueError("primary %d is not an index of the %d bodies" % (k, n))
        r, v = position - position[k], velocity - velocity[k]
        mu = G * (mass[k] + mass)
        skip = np.arange(n) == k % n
    with np.errstate(divide="ignore", invalid="ignore"):
        elements = _elements(r, v, np.asarray(mu, dtype=np.float64))
    return OrbitElements(*(np.where(skip, np.nan, value) for value in elements))


def _elements(r, v, mu):
    distance = np.linalg.norm(r, axis=1)
    speed2 = np.einsum("ij,ij->i", v, v)
    h = np.cross(r, v)
    h_norm = np.linalg.norm(h, axis=1)
    e_vec = np.cross(v, h) / mu[:, None] - r / distance[:, None]
    e = np.linalg.norm(e_vec, axis=1)
    a = 1.0 / (2.0 / distance - speed2 / mu)
    inc = np.arccos(np.clip(h[:, 2] / h_norm, -1.0, 1.0))

    # The node line, z x h; along x when the orbit lies in the x-y plane.
    node = np.stack([-h[:, 1], h[:, 0], np.zeros(len(h))], axis=1)
    node_norm = np.linalg.norm(node, axis=1)
    flat = node_norm <= _DEGENERATE * h_norm
    node = np.where(flat[:, None], [1.0, 0.0, 0.0], node / np.where(flat, 1.0, node_norm)[:, None])
    Omega = np.where(flat, 0.0, np.mod(np.arctan2(node[:, 1], node[:, 0]), 2.0 * math.pi))

    # Angles within the orbital plane are measured from the node towards the
    # direction of motion: w = h/|h| x node completes the in-plane basis.
    w_hat = h / h_norm[:, None]
    towards = np.cross(w_hat, node)
    circular = e <= _DEGENERATE
    omega = np.where(circular, 0.0, np.mod(np.arctan2(np.einsum("ij,ij->i", e_vec, towards),
                                                      np.einsum("ij,ij->i", e_vec, node)), 2.0 * math.pi))
    # True anomaly: the body's angle from periapsis.
    latitude = np.arctan2(np.einsum("ij,ij->i", r, towards), np.einsum("ij,ij->i", r, node))
    f = latitude - omega

    bound = e < 1.0
    root = np.sqrt(np.abs(1.0 - e * e))
    E = np.arctan2(root * np.sin(f), e + np.cos(f))
    M_bound = np.mod(E - e * np.sin(E), 2.0 * math.pi)
    F = 2.0 * np.arctanh(np.sqrt(np.abs((e - 1.0) / (e + 1.0))) * np.tan(f / 2.0))
    M_unbound = e * np.sinh(F) - F
    M = np.where(bound, M_bound, M_unbound)
    period = np.where(bound & (a > 0.0), 2.0 * math.pi * np.sqrt(np.abs(a) ** 3 / mu), np.nan)
    return a, e, inc, Omega, omega, M, period


def orbit_points(elements, index, samples=361):
    """Points of one body's osculating ellipse (shape (samples, 3)), relative
    to what the elements were taken about; None for an unbound orbit."""
    a, e = float(elements.a[index]), float(elements.e[index])
    if not (a > 0.0 and 0.0 <= e < 1.0):
        return None
    E = np.linspace(0.0, 2.0 * math.pi, samples)
    P, Q = _perifocal_axes(float(elements.inc[index]), float(elements.Omega[index]), float(elements.omega[index]))
    return (a * (np.cos(E) - e))[:, None] * P + (a * math.sqrt(1.0 - e * e) * np.sin(E))[:, None] * Q


def _perifocal_axes(inc, Omega, omega):
    """Unit vectors towards periapsis (P) and 90 degrees ahead of it (Q)."""
    cO, sO, co, so, ci, si = math.cos(Omega), math.sin(Omega), math.cos(omega), math.sin(omega), math.cos(inc), \
        math.sin(inc)
    P = np.array([cO * co - sO * so * ci, sO * co + cO * so * ci, so * si])
    Q = np.array([-cO * so - sO * co * ci, -sO * so + cO * co * ci, co * si])
    return P, Q
