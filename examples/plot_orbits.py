#!/usr/bin/env python3
"""The outer solar system through the Python binding, in two pictures.

1. outer_solar_system_orbits.png: the orbits of the four giant planets and
   Pluto about the Sun over 250,000 days (Forest-Ruth, dt = 10 days), seen
   from above the invariable plane.
2. energy_error_by_integrator.png: the relative energy error over 100,000
   days for each of the six integrators at the same dt.

Usage: plot_orbits.py [OUTPUT_DIR]   (default: the current folder; pass
docs/images to redraw the pictures of the checkout's documentation)
Needs NumPy and matplotlib; finds liborrery like the binding does (set
ORRERY_LIBRARY if it is elsewhere).
"""

import argparse
import os
import sys
import time

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "python"))
import orrery  # noqa: E402

INTEGRATORS = ["euler", "symplectic-euler", "verlet", "midpoint", "forest-ruth", "extended-forest-ruth"]


def read_scenario(path):
    """Names, masses, positions, velocities and G of a scenario CSV."""
    names, rows, G = [], [], None
    with open(path) as lines:
        for line in lines:
            line = line.strip()
            if not line:
                continue
            if line.startswith("#"):
                if G is None and "G = " in line:
                    G = float(line.split("G = ", 1)[1].split()[0])
                continue
            fields = line.split(",")
            if fields[0] == "name":
                continue
            names.append(fields[0])
            rows.append([float(v) for v in fields[1:8]])
    data = np.array(rows)
    return names, data[:, 0], data[:, 1:4], data[:, 4:7], G


def make_layer(scenario):
    names, mass, position, velocity, G = scenario
    # The centre-of-mass frame keeps the system from drifting off.
    total = mass.sum()
    position = position - (mass[:, None] * position).sum(axis=0) / total
    velocity = velocity - (mass[:, None] * velocity).sum(axis=0) / total
    layer = orrery.Layer(G=G)
    layer.add_bodies(mass=mass, position=position, velocity=velocity)
    return layer


def invariable_plane(scenario):
    """Two unit vectors spanning the plane normal to the total angular momentum."""
    _, mass, position, velocity, _ = scenario
    normal = np.sum(mass[:, None] * np.cross(position, velocity), axis=0)
    normal /= np.linalg.norm(normal)
    e1 = np.cross([0.0, 0.0, 1.0], normal)
    e1 /= np.linalg.norm(e1)
    return e1, np.cross(normal, e1)


def plot_orbits(scenario, out, dt=10.0, days=250_000.0, every=5):
    names = scenario[0]
    e1, e2 = invariable_plane(scenario)
    track = []
    with make_layer(scenario) as layer:
        for _ in range(int(days / dt / every)):
            layer.step("forest-ruth", dt, steps=every)
            p = layer.read_bodies()["position"]
            track.append(p - p[0])  # about the Sun
    track = np.array(track)
    fig, ax = plt.subplots(figsize=(7.5, 7.5), dpi=120)
    colours = ["#e8a33d", "#c9b37e", "#5fb7c9", "#3f6fd1", "#8a6f9e"]
    for k, name in enumerate(names[1:], start=1):
        x, y = track[:, k] @ e1, track[:, k] @ e2
        ax.plot(x, y, lw=0.8, color=colours[(k - 1) % len(colours)], label=name)
        ax.plot(x[-1], y[-1], "o", ms=4, color=colours[(k - 1) % len(colours)])
    ax.plot(0, 0, "o", color="#f2c300", ms=8, label=names[0])
    ax.set_aspect("equal")
    ax.set_xlabel("AU")
    ax.set_ylabel("AU")
    ax.set_title("Outer solar system, %d days (Forest-Ruth, dt = %g days)" % (days, dt))
    ax.legend(loc="upper right", fontsize=8)
    ax.grid(alpha=0.3)
    fig.tight_layout()
    path = os.path.join(out, "outer_solar_system_orbits.png")
    fig.savefig(path)
    plt.close(fig)
    return path


def plot_energy(scenario, out, dt=10.0, days=100_000.0, every=10):
    fig, ax = plt.subplots(figsize=(8, 5.6), dpi=120)
    for name in INTEGRATORS:
        times, errors = [], []
        with make_layer(scenario) as layer:
            e0 = layer.energy()
            for k in range(1, int(days / dt / every) + 1):
                layer.step(name, dt, steps=every)
                times.append(k * every * dt)
                errors.append(abs((layer.energy() - e0) / e0))
        errors = np.array(errors)
        # Exact conservation at a sample would vanish on a log axis.
        errors[errors == 0.0] = np.nan
        ax.plot(np.array(times) / 365.25, errors, lw=0.9, label=name)
    ax.set_yscale("log")
    ax.set_xlabel("years")
    ax.set_ylabel("relative energy error |E - E0| / |E0|")
    ax.set_title("Outer solar system, every integrator at dt = %g days" % dt)
    ax.legend(fontsize=8, ncol=3, loc="upper center", bbox_to_anchor=(0.5, -0.13))
    ax.grid(alpha=0.3, which="both")
    fig.tight_layout()
    path = os.path.join(out, "energy_error_by_integrator.png")
    fig.savefig(path)
    plt.close(fig)
    return path


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("output", nargs="?", default=os.curdir,
                        help="directory for the two PNG files (default: the current folder)")
    parser.add_argument("--data", default=os.path.join(HERE, "..", "data", "outer_solar_system.csv"),
                        help="the scenario CSV (default: data/outer_solar_system.csv)")
    parser.add_argument("--dt", type=float, default=10.0, help="time step in days (default 10)")
    parser.add_argument("--days", type=float, default=None,
                        help="length of both runs in days (default 250000 for the orbits, 100000 for the energy)")
    args = parser.parse_args()
    os.makedirs(args.output, exist_ok=True)
    scenario = read_scenario(args.data)
    began = time.time()
    orbit_days = args.days if args.days is not None else 250_000.0
    energy_days = args.days if args.days is not None else 100_000.0
    print(plot_orbits(scenario, args.output, dt=args.dt, days=orbit_days))
    print(plot_energy(scenario, args.output, dt=args.dt, days=energy_days))
    print("done in %.1f s" % (time.time() - began))


if __name__ == "__main__":
    main()
