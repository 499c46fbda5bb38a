"""Pictures of a layer and of a recorded run (matplotlib).

Without a display (no DISPLAY or WAYLAND_DISPLAY, no MPLBACKEND) the Agg
backend is selected before pyplot is first imported, so scripts draw into
files on a server as well.
"""

import os
import sys

import matplotlib

if ("matplotlib.pyplot" not in sys.modules and not os.environ.get("MPLBACKEND")
        and not os.environ.get("DISPLAY") and not os.environ.get("WAYLAND_DISPLAY")):
    matplotlib.use("Agg")

import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

from . import physics  # noqa: E402


def _axes(ax, size):
    if ax is not None:
        return ax
    _, ax = plt.subplots(figsize=size, dpi=120)
    return ax


def _projection(plane, bodies):
    """Two unit vectors spanning the picture's plane, and the axis labels."""
    if isinstance(plane, str) and plane == "invariable":
        normal = physics.angular_momentum(bodies["mass"], bodies["position"], bodies["velocity"])
        normal = normal / np.linalg.norm(normal)
        first = np.cross([0.0, 0.0, 1.0], normal)
        if np.linalg.norm(first) < 1e-12:
            first = np.array([1.0, 0.0, 0.0])
        first /= np.linalg.norm(first)
        return first, np.cross(normal, first), ("in the invariable plane", "")
    u, w = plane
    basis = np.eye(3)
    return basis[u], basis[w], ("xyz"[u], "xyz"[w])


def orbits(layer, primary="heaviest", record=None, names=None, ax=None, plane=(0, 1)):
    """Draw every body's osculating orbit about `primary`, and where it is.

    primary: a BodyId, "heaviest" (the default) or None for the barycentre.
    record: a Record whose tracks are drawn too (dotted), about the same
    centre. names: {BodyId: label} for the legend. plane: the two
    coordinates shown ((0, 1), the default, is the x-y plane) or
    "invariable", the plane normal to the total angular momentum. Returns
    the matplotlib Axes.
    """
    bodies = layer.read_bodies()
    ids = [int(i) for i in bodies["id"]]
    if isinstance(primary, str) and primary == "heaviest":
        primary = ids[int(np.argmax(bodies["mass"]))] if ids else None
    elements = layer.orbit_elements(primary)
    if primary is None:
        centre = physics.center_of_mass(bodies["mass"], bodies["position"], bodies["velocity"])[0]
    else:
        centre = bodies["position"][ids.index(int(primary))]
    first, second, labels = _projection(plane, bodies)
    names = names or {}
    recorded = record.ids.tolist() if record is not None and len(record) else []
    ax = _axes(ax, (7, 7))
    for k, body_id in enumerate(ids):
        label = names.get(body_id, "body %d" % body_id)
        if primary is not None and body_id == int(primary):
            ax.plot(0.0, 0.0, "o", ms=8, color="#f2b600", label=label)
            continue
        colour = "C%d" % (k % 10)
        points = physics.orbit_points(elements, k)
        if points is not None:
            ax.plot(points @ first, points @ second, lw=0.9, color=colour, label=label)
            label = None
        if body_id in recorded:
            track = record.position[:, recorded.index(body_id)]
            if primary is not None and int(primary) in recorded:
                track = track - record.position[:, recorded.index(int(primary))]  # about the primary as it moved
            else:
                track = track - centre
            ax.plot(track @ first, track @ second, lw=0.6, ls=":", color=colour)
        here = bodies["position"][k] - centre
        ax.plot(here @ first, here @ second, "o", ms=4, color=colour, label=label)
    ax.set_xlabel(labels[0])
    ax.set_ylabel(labels[1])
    ax.set_aspect("equal", adjustable="datalim")
    ax.grid(alpha=0.3)
    ax.legend(loc="upper right", fontsize=8)
    ax.set_title("osculating orbits at t = %g" % layer.t)
    return ax


def energy(record, ax=None, label=None, time_unit=(1.0, "t")):
    """Draw the relative energy error |E - E0| / |E0| of a Record against
    time, on a log scale; time_unit = (length, name) sets the time axis, e.g.
    (365.25, "years") for a run in days. Returns the matplotlib Axes."""
    if not record.with_energy or len(record) < 2:
        raise ValueError("energy() needs a Record with energy and at least two samples")
    ax = _axes(ax, (8, 5))
    error = record.relative_energy_error()[1:]
    # An exact zero would vanish from a log axis.
    error = np.where(error > 0.0, error, np.nan)
    ax.plot(record.t[1:] / time_unit[0], error, lw=0.9, label=label)
    ax.set_yscale("log")
    ax.set_xlabel(time_unit[1])
    ax.set_ylabel("|E - E0| / |E0|")
    ax.grid(alpha=0.3, which="both")
    if label is not None:
        ax.legend(fontsize=8)
    return ax
