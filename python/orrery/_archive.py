"""Layer.save and Layer.load: a layer in an .npz archive.

The archive holds every body's full record (read back from buffer 0, in
dense order); the state of buffers 1 to 4, read by swapping each with
buffer 0 and back; the order in which the bodies were added; the library's
attractor and collidable lists in their order; the SimulationParameters
record as its 144 bytes; and the layer's time and last step. Loading writes
the bodies back so that the new layer has the same dense order and the same
two lists in the same order (together with the values they fix the rounding
of every sum and the order of the collision records), and the buffers the
same way round.
"""

import ctypes
import math
import zipfile

import numpy as np

from . import _records as R
from ._library import check

FORMAT = 1
_WORKING_BUFFERS = (1, 2, 3, 4)
# What a buffer holds of a body; the angular acceleration is always zero.
_BUFFER_FIELDS = R.FIELD_POSITION | R.FIELD_VELOCITY | R.FIELD_ACCELERATION | R.FIELD_ORIENTATION | \
    R.FIELD_ANGULAR_VELOCITY
_WRITABLE_BUFFER_FIELDS = R.FIELD_POSITION | R.FIELD_VELOCITY | R.FIELD_ORIENTATION | R.FIELD_ANGULAR_VELOCITY


def _swap(layer, a, b):
    # The export itself: the layer's swap() would forget that buffer 0's
    # acceleration is current, and this swap is always undone.
    check(layer._lib.extern_SwapIntegrationBuffers(layer.handle, a, b), "extern_SwapIntegrationBuffers")


def save(layer, path):
    records = layer.read_records(layer._dense.array())
    buffers = np.zeros((len(_WORKING_BUFFERS), len(records)), dtype=R.BODY_DTYPE)
    for row, k in enumerate(_WORKING_BUFFERS):
        _swap(layer, 0, k)
        try:
            layer._read_into(buffers[row], layer._dense.array(), _BUFFER_FIELDS)
        finally:
            _swap(layer, 0, k)
    content = {
        "format": np.array(FORMAT),
        "records": records,
        "buffers": buffers,
        "added": np.array(layer._added.array(), dtype=np.int32),
        "attractors": np.array(layer._attractors.array(), dtype=np.int32),
        "collidables": np.array(layer._collidables.array(), dtype=np.int32),
        "parameters": np.frombuffer(bytes(layer.parameters), dtype=np.uint8),
        "t": np.array(layer.t, dtype=np.float64),
        "last_dt": np.array(np.nan if layer._last_dt is None else layer._last_dt, dtype=np.float64),
        "next_id": np.array(layer._next_id, dtype=np.int64),
    }
    # An open file: numpy would add ".npz" to a name without it.
    with open(path, "wb") as archive:
        np.savez(archive, **content)


# Each entry of the archive: its type ("integer" for any integer type) and
# its shape, "N" standing for the number of saved bodies and None for any
# length.
_ENTRIES = (("format", "integer", ()), ("records", R.BODY_DTYPE, (None,)),
            ("buffers", R.BODY_DTYPE, (len(_WORKING_BUFFERS), "N")), ("added", np.int32, ("N",)),
            ("attractors", np.int32, (None,)), ("collidables", np.int32, (None,)),
            ("parameters", np.uint8, (ctypes.sizeof(R.SimulationParameters),)), ("t", np.float64, ()),
            ("last_dt", np.float64, ()), ("next_id", "integer", ()))


def _entry(archive, path, name, kind, shape, count):
    """One entry, checked for type, byte order, shape and memory order
    before anything is taken from it: the bytes are handed to the library
    as they lie."""
    if name not in archive.files:
        raise ValueError("%s is not an orrery layer archive of format %d: it has no entry %r" % (path, FORMAT, name))
    value = archive[name]
    if kind == "integer":
        if value.dtype.kind not in "iu":
            raise ValueError("%s: entry %r holds %s, not an integer" % (path, name, value.dtype))
    elif value.dtype != np.dtype(kind):
        raise ValueError("%s: entry %r holds %s, not %s" % (path, name, value.dtype, np.dtype(kind)))
    wanted = tuple(count if size == "N" else size for size in shape)
    if len(value.shape) != len(wanted) or any(size is not None and size != have
                                              for size, have in zip(wanted, value.shape)):
        raise ValueError("%s: entry %r has shape %s, not %s" % (path, name, value.shape,
                                                                 tuple("any" if size is None else size
                                                                       for size in wanted)))
    if not value.flags.c_contiguous:
        raise ValueError("%s: entry %r is not stored in C order" % (path, name))
    return value


def _open(path):
    try:
        archive = np.load(path, allow_pickle=False)
    except (ValueError, EOFError, zipfile.BadZipFile) as error:
        raise ValueError("%s is not an orrery layer archive (an .npz file written by Layer.save): %s"
                         % (path, error)) from None
    if not isinstance(archive, np.lib.npyio.NpzFile):
        raise ValueError("%s is not an orrery layer archive (an .npz file written by Layer.save): it holds one "
                         "array" % path)
    return archive


def _distinct_members(path, name, ids, bodies):
    """ids (a list) name distinct saved bodies, or ValueError naming the first that does not."""
    seen = set()
    for i in ids:
        if i not in bodies:
            raise ValueError("%s: entry %r names BodyId %d, which is not among the saved records" % (path, name, i))
        if i in seen:
            raise ValueError("%s: entry %r names BodyId %d twice" % (path, name, i))
        seen.add(i)


def load(cls, path):
    with _open(path) as archive:
        format_entry = _entry(archive, path, "format", "integer", (), 0)
        if int(format_entry) != FORMAT:
            raise ValueError("%s is not an orrery layer archive of format %d" % (path, FORMAT))
        records = _entry(archive, path, "records", R.BODY_DTYPE, (None,), 0)
        entries = {name: _entry(archive, path, name, kind, shape, len(records)) for name, kind, shape in _ENTRIES}
    added = entries["added"].tolist()
    attractors = entries["attractors"].tolist()
    collidables = entries["collidables"].tolist()
    buffers = entries["buffers"]
    parameters = entries["parameters"].tobytes()
    t = float(entries["t"])
    last_dt = float(entries["last_dt"])
    next_id = int(entries["next_id"])
    saved = records["BodyId"].tolist()
    bodies = set(saved)
    if len(bodies) != len(saved):
        raise ValueError("%s: entry 'records' holds a BodyId twice" % path)
    _distinct_members(path, "added", added, bodies)
    _distinct_members(path, "attractors", attractors, bodies)
    _distinct_members(path, "collidables", collidables, bodies)
    if not math.isfinite(t):
        raise ValueError("%s: entry 't' is %r, not a finite time" % (path, t))
    if not (np.isnan(last_dt) or (math.isfinite(last_dt) and last_dt > 0.0)):
        raise ValueError("%s: entry 'last_dt' is %r, neither NaN (no step) nor a step length" % (path, last_dt))

    layer = cls()
    try:
        ctypes.memmove(ctypes.addressof(layer.parameters), parameters, ctypes.sizeof(layer.parameters))
        at = {int(i): k for k, i in enumerate(records["BodyId"].tolist())}
        # Bodies enter in dense order without the two list bits, which are
        # then set list by list, each in its saved order: a body joins the
        # end of a list when its bit goes on.
        flags = records["Flags"]
        staged = records.copy()
        staged["Flags"] = flags & ~np.uint32(R.ATTRACTOR | R.COLLIDABLE)
        layer.add_records(staged)
        for ids, bit in ((attractors, R.ATTRACTOR), (collidables, R.COLLIDABLE)):
            if not ids:
                continue
            rows = np.array([at[i] for i in ids], dtype=np.int64)
            staged["Flags"][rows] |= np.uint32(bit)
            layer.update_records(staged[rows], R.FIELD_FLAGS)
        if not np.array_equal(staged["Flags"], flags):
            raise ValueError("%s: the attractor and collidable lists do not match the bodies' flags" % path)
        layer._set_order(added)
        layer._next_id = next_id
        layer.t = t

        # Each working buffer is filled through buffer 0. Its acceleration
        # cannot be written, only computed at the buffer's own positions;
        # a buffer that held no acceleration keeps its zeros.
        for saved, k in zip(buffers, _WORKING_BUFFERS):
            _swap(layer, 0, k)
            layer.update_records(saved, _WRITABLE_BUFFER_FIELDS)
            if np.any(saved["Acceleration"] != 0.0):
                check(layer._lib.extern_CalculateAcceleration(layer.handle, 0, ctypes.byref(layer.parameters)),
                      "extern_CalculateAcceleration")
            _swap(layer, 0, k)
        layer.calculate_acceleration(0)
        if not np.isnan(last_dt):
            layer._last_dt = last_dt
            layer._stepped = True
    except BaseException:
        layer.close()
        raise
    return layer
