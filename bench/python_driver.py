#!/usr/bin/env python3
"""The Python binding on the driver against a C host in the same run:
per-step cost of layer.step(..., steps=N) for the outer solar system, bulk
add, read and update per body, and an ensemble of independent layers on
threads against the same work done in turn (with equal bits). Best and
median of --repeat runs; a shared machine makes them noisy, the ensemble
most of all: the load average is printed with it.

Usage: bench/python_driver.py [--steps 100000] [--bodies 100000 1000000] [--repeat 5]
        [--layers 12] [--ensemble-steps 200000] [--threads 12]
(/usr/bin/python3, with a build/release in the checkout or ORRERY_LIBRARY set)
"""

import argparse
import os
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
sys.path.insert(0, os.path.join(ROOT, "python"))
import orrery  # noqa: E402

C_HOST = os.path.join(ROOT, "build", "release", "bench", "orrery_c_host")


def outer_solar_system(layer):
    scenario = orrery.read_scenario(os.path.join(ROOT, "data", "outer_solar_system.csv"))
    layer.G = scenario.G
    layer.add_bodies(scenario.mass, scenario.position, scenario.velocity)
    return scenario


def c_host(*arguments):
    out = subprocess.run([C_HOST, orrery.library()._name, *map(str, arguments)], check=True, capture_output=True,
                         text=True).stdout
    return [float(v) for v in out.split()]


def cells(values):
    return "best %.3f, median %.3f" % (min(values), statistics.median(values))


def stepping(args):
    print("per step, outer solar system (6 bodies), %d steps of 10 days: microseconds" % args.steps)
    with orrery.Layer() as layer, tempfile.NamedTemporaryFile(suffix=".bin") as file:
        scenario = outer_solar_system(layer)
        layer.read_records().tofile(file.name)
        for name in ("verlet", "forest-ruth"):
            python, c = [], []
            for _ in range(args.repeat):
                with orrery.Layer(G=scenario.G) as run:
                    run.add_bodies(scenario.mass, scenario.position, scenario.velocity)
                    began = time.perf_counter()
                    run.step(name, 10.0, steps=args.steps)
                    python.append((time.perf_counter() - began) / args.steps * 1e6)
                c.append(c_host("steps", file.name, orrery.INTEGRATORS[name], 10.0, args.steps, scenario.G)[0] * 1e6)
            print("  %-12s python %-28s C %-28s ratio of bests %.2f" % (name, cells(python), cells(c),
                                                                        min(python) / min(c)))


def bulk(args):
    print("bulk I/O: microseconds per body")
    rng = np.random.default_rng(1)
    for n in args.bodies:
        python = {"add": [], "read": [], "read (new block)": [], "update": []}
        c = {"add": [], "read": [], "update": []}
        for _ in range(args.repeat):
            mass = rng.uniform(0.0, 1.0, n)
            position = rng.normal(size=(n, 3))
            velocity = rng.normal(size=(n, 3))
            with orrery.Layer() as layer:
                t0 = time.perf_counter()
                layer.add_bodies(mass, position, velocity, radius=1e-3, flags=0)
                t1 = time.perf_counter()
                fresh = layer.read_records()
                t2 = time.perf_counter()
                # Into a block read before, as the C host reads.
                records = fresh
                t5 = time.perf_counter()
                layer.read_records(out=records)
                t6 = time.perf_counter()
                records["Position"] += 1.0
                t3 = time.perf_counter()
                layer.update_records(records, orrery.FIELD_POSITION | orrery.FIELD_VELOCITY)
                t4 = time.perf_counter()
            python["add"].append((t1 - t0) / n * 1e6)
            python["read (new block)"].append((t2 - t1) / n * 1e6)
            python["read"].append((t6 - t5) / n * 1e6)
            python["update"].append((t4 - t3) / n * 1e6)
            add, read, update = c_host("io", n)
            c["add"].append(add * 1e6)
            c["read"].append(read * 1e6)
            c["update"].append(update * 1e6)
        for what in ("add", "read", "read (new block)", "update"):
            base = c[what.split()[0]]
            print("  %8d %-16s python %-28s C %-28s ratio of bests %.2f" % (
                n, what, cells(python[what]), cells(base), min(python[what]) / min(base)))


def ensemble(args):
    print("ensemble: %d layers x 6 bodies x %d steps (Forest-Ruth); load average before: %s" % (
        args.layers, args.ensemble_steps, " ".join("%.1f" % v for v in os.getloadavg())))
    dt = 10.0
    t_end = args.ensemble_steps * dt

    def layers():
        made = []
        for k in range(args.layers):
            layer = orrery.Layer()
            scenario = outer_solar_system(layer)
            layer.update_bodies(layer.ids, velocity=scenario.velocity * (1.0 + 1e-4 * k))
            made.append(layer)
        return made

    sequential, threaded = [], []
    reference = None
    for _ in range(args.repeat):
        alone = layers()
        began = time.perf_counter()
        for layer in alone:
            layer.integrate(t_end, dt, "forest-ruth")
        sequential.append(time.perf_counter() - began)
        together = layers()
        began = time.perf_counter()
        orrery.run_many(together, t_end, dt, "forest-ruth", threads=args.threads)
        threaded.append(time.perf_counter() - began)
        bits = [layer.read_records()["Position"].tobytes() for layer in alone]
        assert bits == [layer.read_records()["Position"].tobytes() for layer in together], "bits differ"
        reference = reference or bits
        assert bits == reference
        for layer in alone + together:
            layer.close()
    print("  sequential %s s; %d threads %s s; speed-up of bests %.2f, of medians %.2f; equal bits" % (
        cells(sequential), args.threads, cells(threaded), min(sequential) / min(threaded),
        statistics.median(sequential) / statistics.median(threaded)))
    # What the machine allows: the same work as 12 C-host processes side by
    # side (nothing shared) against one of them alone.
    with tempfile.NamedTemporaryFile(suffix=".bin") as file, orrery.Layer() as layer:
        scenario = outer_solar_system(layer)
        layer.read_records().tofile(file.name)
        command = [C_HOST, orrery.library()._name, "steps", file.name, "6", "10", str(args.ensemble_steps),
                   repr(scenario.G)]
        alone = min(float(subprocess.run(command, check=True, capture_output=True, text=True).stdout)
                    for _ in range(args.repeat))
        side_by_side = []
        for _ in range(args.repeat):
            processes = [subprocess.Popen(command, stdout=subprocess.PIPE, text=True) for _ in range(args.layers)]
            side_by_side.append(max(float(p.communicate()[0]) for p in processes))
        print("  the machine's bound: %d C-host processes side by side take %.2f us a step each, one alone %.2f: "
              "a speed-up of at most %.2f" % (args.layers, min(side_by_side) * 1e6, alone * 1e6,
                                              args.layers * alone / min(side_by_side)))
    print("  load average after: %s" % " ".join("%.1f" % v for v in os.getloadavg()))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--steps", type=int, default=100_000)
    parser.add_argument("--bodies", type=int, nargs="+", default=[100_000, 1_000_000])
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--layers", type=int, default=12)
    parser.add_argument("--ensemble-steps", type=int, default=200_000)
    parser.add_argument("--threads", type=int, default=12)
    parser.add_argument("--only", choices=["steps", "bulk", "ensemble"])
    args = parser.parse_args()
    # The CPUs this process may run on (taskset, sched_setaffinity), which
    # are the library's threads, not the machine's count.
    usable = len(os.sched_getaffinity(0)) if hasattr(os, "sched_getaffinity") else os.cpu_count()
    print("library: %s, built %s; %d CPUs this process may use (of %d)"
          % (orrery.library()._name, orrery.build_time(), usable, os.cpu_count()))
    for name, part in (("steps", stepping), ("bulk", bulk), ("ensemble", ensemble)):
        if args.only in (None, name):
            part(args)


if __name__ == "__main__":
    main()
