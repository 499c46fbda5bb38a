#!/usr/bin/env python3
"""Writes the hand-made seed inputs of the layer call fuzzer into fuzz/corpus/.

Each input is a sequence of calls: an opcode byte (the call, modulo 14), a
layer byte (bit 0: layer 0 or 1), then the call's own bytes, as decoded by
LayerCallFuzzer.cpp. Values: a byte below 0xA0 is the double (b - 80) / 8.
"""
import os

CREATE, DELETE_LAYER, WRITE, READ, DELETE, CLEAR, SWAP, ACCEL, INTEGRATE, COLLIDE, TIDES, ERROR, NULLREC, CLUSTER = range(14)


def d(x):
    """A small double (multiple of 1/8 in -10 .. 9.875)."""
    b = int(round(x * 8)) + 80
    assert 0 <= b < 0xA0
    return [b]


NAN, INF = [0xA2], [0xA4]
ALL = [0x00]  # mask selector: all fields


def idx(i):
    """A buffer index -1 .. 5."""
    return [i + 1]


def body(pos, flags=0, mass=1.0, radius=0.5, group=0xFF):
    out = []
    for v in pos:
        out += d(v)
    out += d(0.25) + d(0) + d(0)          # velocity
    out += d(0) * 3                       # acceleration (ignored)
    out += d(mass) + d(radius) + d(1.5)   # mass, radius, auxiliary
    out += [0]                            # identity orientation
    out += d(0.125) + d(0) + d(0)         # angular velocity
    out += d(0)                           # Roche radius (ignored)
    out += [0, 0, 0, 0]                   # dominant attractor (ignored)
    out += [group]                        # group: < 0xC0 -> group % 3, else none
    out += d(0.5)                         # group gravity scale
    out += [flags]                        # flag selector byte
    out += d(0)                           # minimum periapsis (ignored)
    return out


def params(mode=0):
    return [1] + d(0.01) + d(1.0) + [mode] + d(1.0)


def write(layer, bid, *args, **kw):
    return [WRITE, layer, bid] + ALL + body(*args, **kw)


# Flag selector bits: 1 attractor, 2 position locked, 4 rotation locked,
# 8 checks collisions, 16 collidable, 32 orbit diagnostics, 64 repulsive.
seeds = {}

# Write, read back, delete the first of three, swap buffers there and back.
seeds["store-roundtrip"] = (
    [CREATE, 0, 0]
    + write(0, 10, (0, 0, 0), flags=1)
    + write(0, 20, (1, 0, 0), flags=16)
    + write(0, 30, (2, 0, 0), flags=8)
    + [READ, 0, 30, 0x50, 0x07, 0x01]
    + [DELETE, 0, 10]
    + [SWAP, 0] + idx(0) + idx(1)
    + [SWAP, 0] + idx(1) + idx(0)
    + [CLEAR, 0]
)

# A scene with every integrator, gravity and errors between buffers.
seeds["integrators"] = (
    [CREATE, 0, 0]
    + write(0, 1, (0, 0, 0), flags=1 | 32, mass=8.0)
    + write(0, 2, (4, 0, 0), flags=1, mass=1.0)
    + write(0, 3, (0, 4, 0), flags=2 | 4)
    + [ACCEL, 0] + idx(0) + params()
    + sum(([INTEGRATE, 0, t] + d(0.125) + idx(0) + idx(1) + params() + [ERROR, 0] + idx(0) + idx(1) + [0x11]
           + [SWAP, 0] + idx(0) + idx(1) for t in (1, 2, 3, 4, 6, 7)), [])
    + [INTEGRATE, 0, 5] + d(0.125) + idx(0) + idx(1) + params()
    + [INTEGRATE, 0, 2] + d(0.125) + idx(-1) + idx(5) + params()
)

# Colliding clusters, collisions with capacities 0, 1 and all; tides.
seeds["collisions-tides"] = (
    [CREATE, 1, 0]
    + [CLUSTER, 1, 5] + d(0) + d(0) + d(0) + sum(([40 + k] + body((0, 0, 0), flags=1) + [k]
                                                  for k in range(7)), [])
    + [SWAP, 1] + idx(0) + idx(3)
    + [WRITE, 1, 40, 0x40, 0x01, 0x00] + body((3, 0, 0), flags=1)
    + [COLLIDE, 1] + d(1.0) + [0, 0x11]
    + [COLLIDE, 1] + d(1.0) + [1, 0x11]
    + [COLLIDE, 1] + d(0.0) + [0xC0, 0x11]
    + [COLLIDE, 1] + d(1.0) + [5, 0x10]
    + [TIDES, 1] + d(0.5) + params()
    + [TIDES, 1] + d(0.0) + params()
)

# Bad input: null handles, bad indices, null addresses, NaN and infinities.
seeds["bad-input"] = (
    [READ, 0, 1, 0x00]
    + [WRITE, 1, 1, 0x00] + body((0, 0, 0))
    + [CREATE, 0, 0x80]
    + [CREATE, 0, 0]
    + [WRITE, 0, 2, 0x00] + NAN + INF + NAN + body((0, 0, 0))[3:]
    + [NULLREC, 0, 0x00, 1]
    + [NULLREC, 0, 0x00, 0]
    + [SWAP, 0] + idx(5) + idx(0)
    + [SWAP, 0] + idx(-1) + idx(0)
    + [ACCEL, 0] + idx(5) + params()
    + [ACCEL, 0, 0, 0] + params()
    + [ERROR, 0] + idx(0) + idx(5) + [0x11]
    + [ERROR, 0] + idx(0) + idx(1) + [0x00]
    + [COLLIDE, 0] + NAN + [3, 0x10]
    + [COLLIDE, 0] + INF + [3, 0x01]
    + [INTEGRATE, 0, 0] + NAN + idx(0) + idx(0) + params()
    + [DELETE, 0, 64]
    + [DELETE_LAYER, 0]
    + [DELETE_LAYER, 0]
    + [CLEAR, 0]
)

here = os.path.dirname(os.path.abspath(__file__))
os.makedirs(os.path.join(here, "corpus"), exist_ok=True)
for name, data in seeds.items():
    with open(os.path.join(here, "corpus", name), "wb") as f:
        f.write(bytes(data))
