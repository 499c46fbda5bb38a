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
    records = layer.read_records(layer._dense)
    buffers = np.zeros((len(_WORKING_BUFFERS), len(records)), dtype=R.BODY_DTYPE)
    for row, k in enumerate(_WORKING_BUFFERS):
        _swap(layer, 0, k)
        try:
            layer._read_into(buffers[row], layer._dense, _BUFFER_FIELDS)
        finally:
            _swap(layer, 0, k)
    content = {
        "format": np.array(FORMAT),
        "records": records,
        "buffers": buffers,
        "added": np.array(layer._added, dtype=np.int32),
        "attractors": np.array(layer._attractors, dtype=np.int32),
        "collidables": np.array(layer._collidables, dtype=np.int32),
        "parameters": np.frombuffer(bytes(layer.parameters), dtype=np.uint8),
        "t": np.array(layer.t, dtype=np.float64),
        "last_dt": np.array(np.nan if layer._last_dt is None else layer._last_dt, dtype=np.float64),
        "next_id": np.array(layer._next_id, dtype=np.int64),
    }
    # An open file: numpy would add ".npz" to a name without it.
    with open(path, "wb") as archive:
        np.savez(archive, **content)


def load(cls, path):
    with np.load(path, allow_pickle=False) as archive:
        if "format" not in archive.files or int(archive["format"]) != FORMAT:
            raise ValueError("%s is not an orrery layer archive of format %d" % (path, FORMAT))
        records = archive["records"]
        buffers = archive["buffers"]
        if records.dtype != R.BODY_DTYPE or buffers.dtype != R.BODY_DTYPE:
            raise ValueError("%s holds body records of another layout" % path)
        if buffers.shape != (len(_WORKING_BUFFERS), len(records)):
            raise ValueError("%s holds buffers of another shape" % path)
        added = archive["added"].tolist()
        attractors = archive["attractors"].tolist()
        collidables = archive["collidables"].tolist()
        parameters = archive["parameters"].tobytes()
        t = float(archive["t"])
        last_dt = float(archive["last_dt"])
        next_id = int(archive["next_id"])
    if sorted(added) != sorted(records["BodyId"].tolist()):
        raise ValueError("%s: the order of adding does not list the saved bodies" % path)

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
        layer._added = added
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
