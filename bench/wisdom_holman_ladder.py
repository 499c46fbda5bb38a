#!/usr/bin/python3
"""Ladders of the outer solar system benchmark (WisdomHolmanBench.cpp).

Runs orrery_bench's BM_OuterSolarSystemLadder on one core (or reads its JSON
output) and, per method and span, interpolates the ladder of steps in
log-log to the time at which the largest |dE/E| reaches 1e-9 and 1e-11,
then gives each method's time as a fraction of extended Forest-Ruth's.

    bench/wisdom_holman_ladder.py build/release/bench/orrery_bench [core]
    bench/wisdom_holman_ladder.py results.json
"""
import json
import math
import subprocess
import sys
from collections import defaultdict

TARGETS = (1e-9, 1e-11)


def load(argument, core):
    if argument.endswith(".json"):
        with open(argument) as f:
            return json.load(f)
    output = subprocess.run(["taskset", "-c", core, argument, "--benchmark_filter=BM_OuterSolarSystemLadder",
                             "--benchmark_repetitions=3", "--benchmark_format=json"],
                            check=True, capture_output=True, text=True).stdout
    return json.loads(output)


def ladders(results):
    """(type, factors, fixed calls, span, stages, kept) -> sorted [(step, median ms, error)].

    Type 9's ladders are of one splitting (SABA stages), corrector and
    purity each: either one map step a call (fraction 1), the call's dt
    varied, or calls of a fixed length, the map step's fraction of the
    shortest Kepler period varied (the step then given as that fraction)."""
    runs = defaultdict(list)
    for b in results["benchmarks"]:
        if b.get("run_type") != "iteration" or not b["name"].startswith("BM_OuterSolarSystemLadder"):
            continue
        fraction = b.get("fraction", 1.0)
        key = (int(b["type"]), int(b["factors"]), int(b["span"]), b["dt"], fraction, int(b.get("stages", 1)),
               int(b.get("kept", 0)))
        runs[key].append((b["real_time"], b["energy_error"]))
    table = defaultdict(list)
    for (kind, factors, span, dt, fraction, stages, kept), samples in runs.items():
        times = sorted(t for t, _ in samples)
        fixed = kind == 9 and fraction < 1.0
        step = fraction if fixed else dt
        nine = kind == 9
        key = (kind, factors if nine else -1, fixed, span, stages if nine else 1, kept if nine else 0)
        table[key].append((step, times[len(times) // 2], samples[0][1]))
    for rungs in table.values():
        rungs.sort()
    return table


def time_to(rungs, target):
    """Interpolated time at which the error reaches target, or None."""
    for (dt0, t0, e0), (dt1, t1, e1) in zip(rungs, rungs[1:]):
        if e0 <= target <= e1 and e0 > 0 and e1 > e0:
            w = math.log(target / e0) / math.log(e1 / e0)
            return math.exp(math.log(t0) + w * (math.log(t1) - math.log(t0)))
    return None


def name(kind, factors, fixed, stages, kept):
    if kind != 9:
        return {7: "type 7", 8: "type 8"}[kind]
    return "type 9, %s, %d-factor corrector, %s, %s" % (
        "SABA_%d" % stages if stages > 1 else "drift-kick-drift", factors,
        "not pure (mapped state kept)" if kept else "pure",
        "100-day calls, step = fraction of the shortest period" if fixed else "one map step a call")


def main():
    results = load(sys.argv[1], sys.argv[2] if len(sys.argv) > 2 else "1")
    table = ladders(results)
    for span in sorted({k[3] for k in table}):
        print("\n== over %g days ==" % span)
        reference = {t: time_to(table[(7, -1, False, span, 1, 0)], t) for t in TARGETS}
        for key in sorted(k for k in table if k[3] == span):
            print("%s:" % name(key[0], key[1], key[2], key[4], key[5]))
            for dt, ms, error in table[key]:
                print("    %s %8.3g  %9.3f ms  max |dE/E| %.3g" % ("h/P" if key[2] else "dt", dt, ms, error))
            for target in TARGETS:
                t = time_to(table[key], target)
                if t is None:
                    print("    to %.0e: not bracketed by the ladder" % target)
                elif reference[target]:
                    print("    to %.0e: %.3f ms, %.3f of type 7's %.3f ms" % (target, t, t / reference[target],
                                                                            reference[target]))


if __name__ == "__main__":
    main()
