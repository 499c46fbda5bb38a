#!/usr/bin/env python3
"""Bulk body I/O of the Python binding: microseconds per body to add N bodies
from NumPy arrays (Layer.add_bodies), to add N prebuilt records
(Layer.add_records, as BM_BodyStoreAdd/bodies:N/refill:0 adds them in C: one
export call per body into a new layer) with the value check on and off, to
read them all back (Layer.read_bodies), and to update positions and
velocities of known bodies (Layer.update_records). Each figure is the best and the median of --repeat
runs; a shared machine makes them noisy.

Usage: bench/python_io.py [--bodies 100000 1000000] [--repeat 5]
(/usr/bin/python3, with ORRERY_LIBRARY set or a build/release in the checkout)
"""

import argparse
import os
import statistics
import sys
import time

import numpy as np

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "python"))
import orrery  # noqa: E402


def measure(n, rng):
    mass = rng.uniform(0.0, 1.0, n)
    position = rng.normal(size=(n, 3))
    velocity = rng.normal(size=(n, 3))
    with orrery.Layer() as layer:
        began_bodies = time.perf_counter()
        layer.add_bodies(mass, position, velocity, radius=1e-3, flags=0)
        added = time.perf_counter()
        bodies = layer.read_bodies()
        read = time.perf_counter()
        records = layer.read_records(fields=orrery.FIELD_ALL)
        records["Position"] += 1.0
        began_update = time.perf_counter()
        layer.update_records(records, orrery.FIELD_POSITION | orrery.FIELD_VELOCITY)
        updated = time.perf_counter()
        assert bodies["position"].tobytes() == position.tobytes()
    # The records of BM_BodyStoreAdd: collidable, every field set.
    prebuilt = np.zeros(n, dtype=orrery.BODY_DTYPE)
    prebuilt["BodyId"] = np.arange(n)
    prebuilt["Position"] = rng.uniform(-100, 100, (n, 3))
    prebuilt["Velocity"] = rng.uniform(-1, 1, (n, 3))
    prebuilt["Orientation"] = (0.0, 0.0, 0.0, 1.0)
    prebuilt["Mass"] = rng.uniform(0.5, 1.5, n)
    prebuilt["Radius"] = 0.01
    prebuilt["Group"] = orrery.NONE
    prebuilt["GroupGravityScale"] = 1.0
    prebuilt["Flags"] = orrery.COLLIDABLE
    records_added = []
    for check in (True, False):
        with orrery.Layer(check_values=check) as layer:
            began = time.perf_counter()
            layer.add_records(prebuilt)
            records_added.append((time.perf_counter() - began) / n * 1e6)
    return [(added - began_bodies) / n * 1e6, *records_added, (read - added) / n * 1e6,
            (updated - began_update) / n * 1e6]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bodies", type=int, nargs="+", default=[100_000, 1_000_000])
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args()
    rng = np.random.default_rng(1)
    print("library: %s, built %s" % (orrery.library()._name, orrery.build_time()))
    print("%10s  %-26s %-26s %-26s %-26s %-26s" % ("bodies", "add (us/body)", "add_records (us/body)",
                                                  "add_records unchecked", "read (us/body)", "update (us/body)"))
    for n in args.bodies:
        runs = [measure(n, rng) for _ in range(args.repeat)]
        cells = []
        for column in zip(*runs):
            cells.append("best %.3f, median %.3f" % (min(column), statistics.median(column)))
        print("%10d  %-26s %-26s %-26s %-26s %-26s" % (n, *cells))


if __name__ == "__main__":
    main()
