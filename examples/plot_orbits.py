#!/usr/bin/env python3
"""The outer solar system through the Python binding, in two pictures.

1. outer_solar_system_orbits.png: the osculating orbits of the four giant
   planets and Pluto about the Sun after 250,000 days (Forest-Ruth, dt = 10
   days), with the tracks that the run recorded, seen from above the
   invariable plane.
2. energy_error_by_integrator.png: the relative energy error over 100,000
   days for each of the seven integrators at the same dt.

Usage: plot_orbits.py [OUTPUT_DIR]   (default: the current folder; pass
docs/images to redraw the pictures of the checkout's documentation)
Needs NumPy and matplotlib; finds liborrery like the binding does (set
ORRERY_LIBRARY if it is elsewhere).
"""

import argparse
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "python"))
import orrery  # noqa: E402
import orrery.plot  # noqa: E402


def make_layer(scenario):
    layer = orrery.Layer(G=scenario.G)
    layer.add_bodies(scenario.mass, scenario.position, scenario.velocity)
    layer.move_to_com()  # keeps the system from drifting off
    return layer


def plot_orbits(scenario, out, dt=10.0, days=250_000.0, every=5):
    with make_layer(scenario) as layer:
        record = layer.integrate(days, dt, "forest-ruth", record=orrery.Record(every=every, energy=False))
        ax = orrery.plot.orbits(layer, record=record, names=dict(zip(layer.ids, scenario.names)), plane="invariable")
    ax.set_xlabel("AU")
    ax.set_ylabel("AU")
    ax.set_title("Outer solar system after %d days (Forest-Ruth, dt = %g days)" % (days, dt))
    path = os.path.join(out, "outer_solar_system_orbits.png")
    ax.figure.tight_layout()
    ax.figure.savefig(path)
    orrery.plot.plt.close(ax.figure)
    return path


def plot_energy(scenario, out, dt=10.0, days=100_000.0, every=10):
    ax = None
    for name in orrery.INTEGRATORS:
        with make_layer(scenario) as layer:
            record = layer.integrate(days, dt, name, record=orrery.Record(every=every))
        ax = orrery.plot.energy(record, ax=ax, label=name, time_unit=(365.25, "years"))
    ax.set_title("Outer solar system, every integrator at dt = %g days" % dt)
    ax.legend(fontsize=8, ncol=3, loc="upper center", bbox_to_anchor=(0.5, -0.13))
    path = os.path.join(out, "energy_error_by_integrator.png")
    ax.figure.tight_layout()
    ax.figure.savefig(path)
    orrery.plot.plt.close(ax.figure)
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
    scenario = orrery.read_scenario(args.data)
    began = time.time()
    print(plot_orbits(scenario, args.output, dt=args.dt, days=args.days or 250_000.0))
    print(plot_energy(scenario, args.output, dt=args.dt, days=args.days or 100_000.0))
    print("done in %.1f s" % (time.time() - began))


if __name__ == "__main__":
    main()
