#!/usr/bin/env python3
"""Writes the hand-made seed inputs of the paths fuzzer into fuzz/paths-corpus/.

Each input is one scene, as decoded by PathsFuzzer.cpp: the body count, four
scales (positions, velocities, masses, radii), G, the softening mode and
softening, then per body three position values, three velocity values, the
mass, the radius, a flags byte, a group byte and a group-scale byte, then the
edits. Here every scale is 1 and every value is exact: a small multiple of
1/8 or a raw double.
"""
import os
import random
import struct

ONE = [120, 0]                 # a scale of exactly 1
ATTRACTOR, NOT_ATTRACTOR = 0x00, 0x01
CHECKS, COLLIDABLE, DIAGNOSTICS, REPULSIVE = 0x02, 0x04, 0x08, 0x30
NO_GROUP = 0xFF


def v(x):
    """A value: a multiple of 1/8 in -11 .. 10.875 as such, any other raw."""
    if -11 <= x < 11 and (x * 8).is_integer():
        return [int(x * 8) + 88, 0]
    return [0xF0] + list(struct.pack("<d", x))


def scene(bodies, mode=0, softening=0.0, G=1.0, edits=()):
    """bodies: (position, velocity, mass, radius, flags[, group, scale byte])."""
    out = [len(bodies) - 1] + ONE * 4
    out += [0x00] if G == 1.0 else [0x80] + ONE + v(G)
    out += [0x00 if mode == 2 else 0x02]
    out += ONE + v(softening)
    for b in bodies:
        position, velocity, mass, radius, flags = b[:5]
        group = b[5] if len(b) > 5 else NO_GROUP
        scale = b[6] if len(b) > 6 else 0x00
        for x in list(position) + list(velocity) + [mass, radius]:
            out += v(x)
        out += [flags, group, scale]
    out += [len(edits)]
    for what, which in edits:
        out += [what, which]
    return bytes(out)


seeds = {}
rest = (0.0, 0.0, 0.0)

# The Roche bound's squares overflow while no Roche radius is known yet.
seeds["roche-overflow-first"] = scene([
    ((0.0, 0.0, 0.0), rest, 1e100, 1.0, DIAGNOSTICS),
    ((1e55, 0.0, 0.0), rest, 1e100, 1.0, DIAGNOSTICS)])
# ... and once one is known: a finite but wrong minimum.
seeds["roche-overflow-later"] = scene([
    ((0.0, 0.0, 0.0), rest, 1e90, 1.0, DIAGNOSTICS),
    ((2e64, 0.0, 0.0), rest, 1e90, 1.0, DIAGNOSTICS),
    ((-4e64, 0.0, 0.0), rest, 1e100, 1.0, DIAGNOSTICS)])
# The pull bound with a subnormal squared separation: the partner that pulls
# hardest (by 1e-9) comes two chunks of the vector path after the one that
# sets its threshold.
dB = 1.2345678e-158
dA = dB * 1e-3 * (1 - 1e-9)
seeds["pull-subnormal"] = scene(
    [((0.0, 0.0, 0.0), rest, 1e40, 1e-45, DIAGNOSTICS),
     ((dA, 0.0, 0.0), rest, 1e43, 1e-45, ATTRACTOR)] +
    [((1.0 + k, 1.0, 1.0), rest, 0.0, 1e-45, ATTRACTOR) for k in range(30)] +
    [((0.0, 0.0, dB), rest, 1e40, 1e-45, ATTRACTOR)])

# A bound cluster of equal masses, some moving, every body with diagnostics.
rng = random.Random(2027)
cluster = []
for k in range(40):
    position = tuple(rng.randrange(-40, 40) / 8 for _ in range(3))
    velocity = tuple(rng.randrange(-4, 4) / 8 for _ in range(3))
    cluster.append((position, velocity, 1.0, 0.125, DIAGNOSTICS | (COLLIDABLE if k % 3 else CHECKS)))
seeds["cluster"] = scene(cluster)
# The same softened, with groups (one of scale 0), repulsive bodies and
# deletions and rewrites.
grouped = [b + ((k % 3), 0x90 if k % 5 == 0 else 0x96) for k, b in enumerate(cluster)]  # scale 0 or 1.5
grouped[5] = (grouped[5][0], grouped[5][1], 2.0, 0.5, DIAGNOSTICS | REPULSIVE, 1, 0x90)
seeds["softened-groups"] = scene(grouped, mode=2, softening=0.25, edits=((1, 3), (0x08, 7), (1, 0)))
# Special values among the bodies: infinities, NaN, zero and negative masses,
# subnormal separations, coincident bodies.
specials = [
    ((0.0, 0.0, 0.0), rest, 1.0, 0.0, DIAGNOSTICS | CHECKS | COLLIDABLE),
    ((0.0, 0.0, 0.0), rest, 1.0, 0.0, DIAGNOSTICS | COLLIDABLE),
    ((5e-324, 0.0, 0.0), rest, 1e300, 1e-300, DIAGNOSTICS),
    ((float("inf"), 0.0, 0.0), (1.0, 0.0, 0.0), 1.0, 1.0, DIAGNOSTICS | COLLIDABLE),
    ((1.0, float("nan"), 0.0), rest, 1.0, 1.0, DIAGNOSTICS | CHECKS),
    ((2.0, 0.0, 0.0), (0.0, 1.0, 0.0), 0.0, 0.5, DIAGNOSTICS),
    ((3.0, 0.0, 0.0), (0.0, 1.0, 0.0), -1.0, 0.5, DIAGNOSTICS | REPULSIVE),
    ((4.0, 0.0, 0.0), rest, float("inf"), -0.5, DIAGNOSTICS | COLLIDABLE | CHECKS),
    ((1e154, 1e154, 0.0), rest, 1e100, 1e154, DIAGNOSTICS | COLLIDABLE),
    ((-1e-160, 0.0, 0.0), rest, 1e-100, 1e-170, DIAGNOSTICS | CHECKS)]
seeds["specials"] = scene(specials, G=6.6743e-11)

here = os.path.dirname(os.path.abspath(__file__))
folder = os.path.join(here, "paths-corpus")
os.makedirs(folder, exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)
