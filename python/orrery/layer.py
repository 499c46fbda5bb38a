"""A computation layer as a Python object."""

import contextlib
import ctypes
import functools
import itertools
import math
import operator
import threading
from collections import namedtuple

from . import _driver as D
from . import _records as R
from ._library import OrreryError, check, load
from ._mirror import Ids

try:
    import numpy as _np
except ImportError:  # the binding works with plain sequences too
    _np = None

Collision = namedtuple("Collision", "body_a body_b enter_time exit_time")
Collision.__doc__ = "A contact during the last step; times from its start, in the unit of dt."


class _Stop:
    """What an integrate() callback returns to end the run after the current step."""

    def __repr__(self):
        return "orrery.STOP"


STOP = _Stop()

# Layer.step and Layer.integrate are runs of the driver (liborrery-run),
# which keeps to the stepping protocol of docs/stepping.md; the layer keeps
# the driver's state of it (time, whether buffer 0's acceleration is
# current) beside the handle. The step's start always moves into buffer 3,
# so that collisions() can look at the last step.
_CURRENT = 0
# The adaptive integrator: one call covers any span in its own substeps.
_ADAPTIVE = {8}
# A failed call of it is split in halves down to this fraction of the span.
_SHORTEST_CALL = 2.0 ** -30

_RECORD_SIZE = ctypes.sizeof(R.BodyData)
_VECTOR_WIDTH = {"Position": 3, "Velocity": 3, "Acceleration": 3, "Orientation": 4, "AngularVelocity": 3,
                 "AngularAcceleration": 3, "TidalVector": 3}

# read_bodies() keys and the record fields behind them.
_COLUMNS = {"id": "BodyId", "mass": "Mass", "radius": "Radius", "flags": "Flags", "position": "Position",
            "velocity": "Velocity", "acceleration": "Acceleration", "angular_velocity": "AngularVelocity",
            "orientation": "Orientation", "dominant_attractor": "DominantAttractor",
            "shortest_period_partner": "ShortestPeriodPartner", "roche_radius": "RocheRadius",
            "minimum_periapsis": "MinimumPeriapsis", "tidal_vector": "TidalVector",
            "tidal_change_rate": "TidalChangeRate", "group": "Group", "group_gravity_scale": "GroupGravityScale",
            "auxiliary_value": "AuxiliaryValue"}

# update_bodies() keywords: the record field and the mask bit that writes it.
_WRITABLE = {"position": ("Position", R.FIELD_POSITION), "velocity": ("Velocity", R.FIELD_VELOCITY),
             "orientation": ("Orientation", R.FIELD_ORIENTATION),
             "angular_velocity": ("AngularVelocity", R.FIELD_ANGULAR_VELOCITY), "mass": ("Mass", R.FIELD_MASS),
             "radius": ("Radius", R.FIELD_RADIUS), "auxiliary_value": ("AuxiliaryValue", R.FIELD_AUXILIARY_VALUE),
             "flags": ("Flags", R.FIELD_FLAGS), "group": ("Group", R.FIELD_GROUP),
             "group_gravity_scale": ("GroupGravityScale", R.FIELD_GROUP)}
_INTEGER_FIELDS = {"BodyId": "int32", "Flags": "uint32", "Group": "uint32", "DominantAttractor": "uint32",
                   "ShortestPeriodPartner": "uint32"}


def integrator_type(integrator):
    """The IntegratorType for a name such as "forest-ruth" (ints pass through)."""
    if isinstance(integrator, int):
        return integrator
    if not isinstance(integrator, str):
        raise TypeError("integrator must be a name (%s) or an IntegratorType number, got %r"
                        % (", ".join(R.INTEGRATORS), integrator))
    try:
        return R.INTEGRATORS[integrator]
    except KeyError:
        raise ValueError("unknown integrator %r (known: %s)" % (integrator, ", ".join(R.INTEGRATORS))) from None


def _known_integrators(kind):
    """What to add to the library's refusal of an integrator number."""
    return " (integrator %r; valid: %s)" % (kind, ", ".join("%s=%d" % item for item in R.INTEGRATORS.items()))


def _time_step(dt, what="dt"):
    """dt as a float, or ValueError unless it is finite and positive."""
    value = float(dt)
    if not (math.isfinite(value) and value > 0.0):
        raise ValueError("%s must be a finite number above 0, got %r" % (what, dt))
    return value


def whole_count(value, what):
    """value as an int, or ValueError unless it is a whole number of at least 1."""
    count = int(value)
    if count != value or count < 1:
        raise ValueError("%s must be a whole number of at least 1, got %r" % (what, value))
    return count


def schedule(duration, dt):
    """(steps, length of the last step) that cover `duration` with steps of
    dt, the last one shortened (or stretched by at most a millionth of dt)
    so that the run ends exactly at the end, as orrery-sim --time does: the
    driver's orrery_run_schedule."""
    steps, last = ctypes.c_int64(0), ctypes.c_double(0.0)
    status = D.Status()
    if not D.load_driver().run.orrery_run_schedule(float(duration), float(dt), ctypes.byref(steps), ctypes.byref(last),
                                                   ctypes.byref(status)):
        raise ValueError("%r / %r: %s" % (duration, dt, status.message.decode()))
    return steps.value, last.value


def _body_id_or_none(word):
    """A uint32 BodyId field as the signed BodyId, None for NONE."""
    return None if word == R.NONE else ctypes.c_int32(word).value


_ID_LOW, _ID_HIGH = -2 ** 31, 2 ** 31 - 1


# -1 is NONE cut to 32 bits: a body of that id would read, as a dominant
# attractor or a shortest-period partner, the same as "no body".
_NONE_AS_ID = -1


def _out_of_range(value):
    if value in (R.NONE, _NONE_AS_ID):
        return ValueError("BodyId %d is orrery.NONE, which stands for \"no body\" in the diagnostics, not a "
                          "body's id: choose another id" % value)
    return ValueError("BodyId %d is outside the 32-bit signed range [%d, %d]" % (value, _ID_LOW, _ID_HIGH))


def _as_body_id(value):
    """value as a BodyId (an int in the int32 range), or TypeError/ValueError:
    ctypes and NumPy would cut a larger number down to another body's id."""
    number = operator.index(value)
    if not _ID_LOW <= number <= _ID_HIGH or number == _NONE_AS_ID:
        raise _out_of_range(number)
    return number


def _checked_ids(values):
    """BodyIds as an int32 array (with NumPy) or a list of ints, each checked
    to be in range before any is cut to 32 bits."""
    if _np is not None:
        ids = _np.asarray(values)
        if ids.dtype == _np.int32:
            ids = ids.reshape(-1)
            if (ids == _NONE_AS_ID).any():
                raise _out_of_range(_NONE_AS_ID)
            return ids
        if ids.size and ids.dtype.kind in "iu":
            wide = ids.reshape(-1).astype(_np.int64) if ids.dtype != _np.uint64 else ids.reshape(-1)
            outside = (wide < _ID_LOW) | (wide > _ID_HIGH) | (wide == _NONE_AS_ID)
            if outside.any():
                raise _out_of_range(int(wide[_np.argmax(outside)]))
            return wide.astype(_np.int32)
        if ids.size == 0:
            return _np.zeros(0, dtype=_np.int32)
        return _np.asarray([_as_body_id(v) for v in ids.reshape(-1).tolist()], dtype=_np.int32)
    return [_as_body_id(v) for v in values]


def _record_block(records, what, copy=True):
    """records as one block of BodyData records in the library's layout,
    which the driver reads as count * 264 bytes from its address: a NumPy
    array must be one-dimensional, of BODY_DTYPE (little-endian, as
    read_records() returns); a strided or reversed view is copied into a
    contiguous block (copy=False refuses it: an out= block is written)."""
    if _np is None or not isinstance(records, _np.ndarray):
        if isinstance(records, ctypes.Array) and records._type_ is R.BodyData:
            return records
        raise TypeError("%s must be an array of BodyData records (with NumPy, of orrery.BODY_DTYPE), got %s"
                        % (what, type(records).__name__))
    if records.dtype != R.BODY_DTYPE or records.ndim != 1:
        byte_order = " (another byte order)" if records.dtype.newbyteorder("=") == R.BODY_DTYPE else ""
        raise ValueError("%s must be a one-dimensional array of orrery.BODY_DTYPE, got shape %s of %s%s"
                         % (what, records.shape, records.dtype, byte_order))
    if not records.flags.c_contiguous:
        if not copy:
            raise ValueError("%s must be a contiguous block of records, not a strided or reversed view" % what)
        return _np.ascontiguousarray(records)
    return records


# -- record arrays, with NumPy or as ctypes arrays -------------------------
def _new_records(n):
    """n zeroed BodyData records in one block: a NumPy record array, or a
    ctypes array without NumPy."""
    return _np.zeros(n, dtype=R.BODY_DTYPE) if _np is not None else (R.BodyData * n)()


def _address(records):
    return records.ctypes.data if _np is not None else ctypes.addressof(records)


def _put(records, field, values, count, what):
    """Store `values` (one value for all, or one per record) into a field."""
    width = _VECTOR_WIDTH.get(field)
    if _np is not None:
        array = _np.asarray(values, dtype=_INTEGER_FIELDS.get(field, "float64"))
        expected = (count, width) if width else (count,)
        if array.shape != expected and not (width is None and array.ndim == 0):
            if width:
                raise ValueError("%s needs %d rows of %d numbers" % (what, count, width))
            raise ValueError("%s needs %d values, got shape %s" % (what, count, array.shape))
        records[field] = array
        return
    kind = int if field in _INTEGER_FIELDS else float
    if width:
        rows = [tuple(float(v) for v in row) for row in values]
        if len(rows) != count or any(len(row) != width for row in rows):
            raise ValueError("%s needs %d rows of %d numbers" % (what, count, width))
        make = R.Vector3d if width == 3 else R.Quaterniond
        for record, row in zip(records, rows):
            setattr(record, field, make(*row))
        return
    if isinstance(values, (int, float)):
        column = [kind(values)] * count
    else:
        column = [kind(v) for v in values]
        if len(column) != count:
            raise ValueError("%s needs %d values, got %d" % (what, count, len(column)))
    for record, value in zip(records, column):
        setattr(record, field, value)


def _take(records, field):
    """A field of every record: a NumPy view, or a list without NumPy."""
    if _np is not None:
        return records[field]
    width = _VECTOR_WIDTH.get(field)
    if width == 3:
        return [(r.x, r.y, r.z) for r in (getattr(record, field) for record in records)]
    if width == 4:
        return [(r.x, r.y, r.z, r.w) for r in (getattr(record, field) for record in records)]
    return [getattr(record, field) for record in records]


def _distinct(column):
    """Whether a column of BodyIds holds each value once."""
    if _np is None:
        return len(set(column)) == len(column)
    ids = _np.asarray(column)
    if len(ids) < 2:
        return True
    low, high = int(ids.min()), int(ids.max())
    if high - low < 4 * len(ids) + 1024:
        # Linear in the count: mark each id's slot, then count the slots.
        seen = _np.zeros(high - low + 1, dtype=bool)
        seen[ids - ids.dtype.type(low)] = True
        return int(_np.count_nonzero(seen)) == len(ids)
    return not (_np.diff(_np.sort(ids)) == 0).any()


def _ids_of(values):
    """BodyIds as a list of ints, each checked to be in the int32 range."""
    return [_as_body_id(i) for i in (values.tolist() if hasattr(values, "tolist") else values)]


_serials = itertools.count()

# What check_values refuses: (field, BodyDataFields bit, what it must be).
_VALUE_RULES = (("Position", R.FIELD_POSITION, "finite"), ("Velocity", R.FIELD_VELOCITY, "finite"),
                ("Orientation", R.FIELD_ORIENTATION, "finite"),
                ("AngularVelocity", R.FIELD_ANGULAR_VELOCITY, "finite"), ("Mass", R.FIELD_MASS, "finite, >= 0"),
                ("Radius", R.FIELD_RADIUS, "finite, >= 0"), ("GroupGravityScale", R.FIELD_GROUP, "finite"))


def _float_column(field):
    return R.BODY_DTYPE.fields[field][1] // 8 if R.BODY_DTYPE is not None else None


# The record as 33 doubles: the checked vectors lie in one run of columns,
# Position to AngularVelocity (with the acceleration and the auxiliary
# value among them), the mass and radius side by side.
_VECTORS = (_float_column("Position"), _float_column("AngularVelocity") + 3) if _np is not None else None
_MASS_RADIUS = _float_column("Mass")
_SCALE = _float_column("GroupGravityScale")


def _plainly_good(records):
    """True when no value that check_values looks at can be bad: one sum per
    record (a NaN or infinity anywhere makes it non-finite) instead of a pass
    per field. False only means "look closer": the sum also takes the
    acceleration and auxiliary value, and may overflow. Its order of
    additions does not matter: only whether it is finite is used."""
    if _np is None or not isinstance(records, _np.ndarray) or not records.flags.c_contiguous:
        return False
    doubles = records.view(_np.float64).reshape(len(records), R.BODY_DTYPE.itemsize // 8)
    # A product with ones: the same sums, in one pass that NumPy hands to BLAS.
    total = doubles[:, _VECTORS[0]:_VECTORS[1]] @ _np.ones(_VECTORS[1] - _VECTORS[0])
    total += doubles[:, _SCALE]
    if not _np.isfinite(total).all():
        return False
    return len(records) == 0 or doubles[:, _MASS_RADIUS:_MASS_RADIUS + 2].min() >= 0.0


def _check_values(records, fields, ids):
    """ValueError naming the first body (in block order) and field whose
    value would poison a step, among the fields that `fields` writes."""
    if _plainly_good(records):
        return
    for field, bit, rule in _VALUE_RULES:
        if not fields & bit:
            continue
        if _np is not None:
            column = records[field]
            good = _np.isfinite(column)
            if column.ndim > 1:
                good = good.all(axis=1)
            if rule != "finite":
                good &= column >= 0.0
            if good.all():
                continue
            at = int(_np.argmin(good))
            value = column[at].tolist()
        else:
            values = _take(records, field)
            bad = [k for k, v in enumerate(values)
                   if not all(math.isfinite(x) and (rule == "finite" or x >= 0.0)
                              for x in (v if isinstance(v, tuple) else (v,)))]
            if not bad:
                continue
            at, value = bad[0], values[bad[0]]
        raise ValueError("body %d (record %d): %s must be %s, got %r" % (int(ids[at]), at, field, rule, value))


def _exclusive(method):
    """A layer operation that holds the layer while it runs: a layer serves
    one thread at a time (calls on one layer never overlap in the library),
    and a run's own callback, on the running thread, may use it."""
    @functools.wraps(method)
    def exclusive(self, *arguments, **keywords):
        with self._held():
            return method(self, *arguments, **keywords)
    return exclusive


class Layer:
    """A computation layer of liborrery, with the host's settings and time.

    Use it as a context manager (or call close()) to delete the layer::

        with orrery.Layer(G=1.0) as layer:
            layer.add_bodies(mass=[1.0, 1e-3], position=[(0, 0, 0), (1, 0, 0)],
                             velocity=[(0, 0, 0), (0, 1, 0)])
            record = layer.integrate(10.0, 0.01, "forest-ruth", record=orrery.Record(every=10))
            bodies = layer.read_bodies()

    G, softening (a squared length added to r^2; None selects the contact
    clamp at the sum of the radii) and tidal_rate_scale fill the
    SimulationParameters record that every force evaluation receives.

    The layer mirrors the library's order of bodies (dense indices), of
    attractors and of collidable bodies, which fix the order of every sum
    and of the collision records; save() stores it and load() rebuilds it.
    This holds as long as the layer is changed through these methods only.

    A layer serves one thread at a time: a call from a second thread while
    a run (or any other call) is under way raises OrreryError. During a run
    the layer is busy: its callback may change the bodies, but close(), a
    nested step() or integrate() of the same layer are refused.

    check_values (on by default) refuses bodies with a position, velocity,
    orientation or angular velocity that is not finite, or a mass or radius
    that is negative or not finite, naming the first bad body and field: one
    NaN body makes every body NaN after a step. The C interface does not
    check; Layer(check_values=False) skips it here too.
    """

    def __init__(self, G=1.0, softening=None, tidal_rate_scale=1.0, check_values=True):
        self._lock = threading.RLock()
        self._running = False
        self._serial = next(_serials)
        self.check_values = bool(check_values)
        self._lib = load()
        self._driver = D.load_driver()
        self._state = D.new_state()
        self.parameters = R.SimulationParameters()
        self.G = G
        self.softening = softening
        self.parameters.TidalRateScale = tidal_rate_scale
        self._forget_bodies()
        self.t = 0.0
        self._stop_asked = False  # whether a callback of the last run returned STOP
        handle = self._lib.extern_CreateComputationLayer(0)
        if not handle:
            message = self._lib.extern_GetLastError().decode("utf-8", "replace")
            raise OrreryError("extern_CreateComputationLayer failed: " + message, "extern_CreateComputationLayer",
                              message)
        self._handle = ctypes.c_void_p(handle)
        self._view = None

    def _forget_bodies(self):
        self._added = Ids()        # BodyIds in the order they were added
        self._dense = Ids()        # BodyIds by dense index, as the library keeps them
        self._index_map = None     # BodyId -> dense index, built when first needed
        self._attractors = Ids()   # the library's attractor list, in its order
        self._collidables = Ids()  # the library's collidable list, in its order
        self._next_id = 0
        self._removals = 0      # counts removals, so that a Record sees bodies leave
        self._accelerations_current = False
        self._stepped = False
        self._unevaluated = []  # BodyIds (in blocks) added since the last force evaluation

    def _evaluated(self):
        """A force evaluation filled every body's orbit diagnostics."""
        self._unevaluated = []
    # -- the driver's state of the run ---------------------------------------
    @property
    def t(self):
        """The layer's time: advanced by step() and integrate()."""
        return self._state.time

    @t.setter
    def t(self, value):
        self._state.time = float(value)

    @property
    def _accelerations_current(self):
        return bool(self._state.accelerationCurrent)

    @_accelerations_current.setter
    def _accelerations_current(self, value):
        self._state.accelerationCurrent = 1 if value else 0

    @property
    def _last_dt(self):
        return self._state.lastDt if self._stepped else None

    @_last_dt.setter
    def _last_dt(self, value):
        self._state.lastDt = 0.0 if value is None else float(value)

    def _ids_array(self):
        """layer.ids as an int32 array (valid until the bodies change)."""
        return self._added.array()

    @property
    def _index(self):
        """BodyId -> dense index. Built on first use, not by every add: a
        dict entry per body would cost more than the library's own add."""
        if self._index_map is None:
            dense = self._dense.tolist()
            self._index_map = dict(zip(dense, range(len(dense))))
        return self._index_map

    def _set_order(self, added):
        """The order of adding, as an archive gives it."""
        self._added = Ids(added)

    # -- settings ---------------------------------------------------------
    @property
    def G(self):
        return self.parameters.GravitationalConstant

    @G.setter
    def G(self, value):
        self.parameters.GravitationalConstant = float(value)
        self._accelerations_current = False

    @property
    def softening(self):
        return self.parameters.Softening if self.parameters.SofteningMode == 2 else None

    @softening.setter
    def softening(self, value):
        self.parameters.SofteningMode = 0 if value is None else 2
        self.parameters.Softening = 0.0 if value is None else float(value)
        self._accelerations_current = False

    # -- lifetime ---------------------------------------------------------
    @property
    def handle(self):
        if self._handle is None:
            raise OrreryError("the layer is closed")
        return self._handle

    @_exclusive
    def close(self):
        """Delete the layer; later calls raise OrreryError. Refused inside a
        run of the layer (its callback): return orrery.STOP there and close
        once integrate() has returned."""
        if getattr(self, "_running", False):
            raise OrreryError("close() inside a run of this layer: the run still steps it; return orrery.STOP "
                              "from the callback and close the layer once integrate() returns")
        if getattr(self, "_view", None) is not None:
            self._view.close()
            self._view = None
        if getattr(self, "_handle", None) is not None:
            check(self._lib.extern_DeleteComputationLayer(self._handle), "extern_DeleteComputationLayer")
            self._handle = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __del__(self):
        try:
            if getattr(self, "_lock", None) is not None:
                self.close()
        except Exception:
            pass

    def __len__(self):
        return len(self._dense)

    @property
    def ids(self):
        """The BodyIds in the layer, in the order they were added."""
        return self._added.tolist()

    # -- whole blocks of records, one driver call each ----------------------
    def _write(self, records, count, fields, mode):
        """Write records 0..count-1 of the block in one driver call, stopping
        at the first failure; returns (how many were written, the failed
        status or None), for the caller to mirror, then raise."""
        status = D.Status()
        ok = self._driver.run.orrery_run_write_bodies(self._driver.table_ref, self.handle, _address(records), count,
                                                      fields, mode, ctypes.byref(self._state), ctypes.byref(status))
        return status.done, (None if ok else status)

    def _read_into(self, records, ids, fields):
        """Read the bodies `ids` (all in the layer) into the block `records`."""
        if ids is not None:
            _put(records, "BodyId", ids if _np is not None and hasattr(ids, "dtype") else _ids_of(ids),
                 len(records), "ids")
        status = D.Status()
        if not self._driver.run.orrery_run_read_bodies(self._driver.table_ref, self.handle, _address(records),
                                                       len(records), fields, D.READ_KNOWN, ctypes.byref(status)):
            if status.where == b"orrery_run_read_bodies":
                raise ValueError(status.message.decode())
            D.raise_status(status)

    @_exclusive
    def add_records(self, records):
        """Add new bodies from a block of BodyData records (a NumPy array of
        BODY_DTYPE): every writable field is taken, whatever a mask says."""
        records = _record_block(records, "records")
        ids = _take(records, "BodyId")
        ids = ids.copy() if _np is not None else ids
        n = len(ids)
        if not _distinct(ids):
            raise ValueError("ids must be new and distinct; use update_bodies to change known bodies")
        if self.check_values:
            _check_values(records, R.FIELD_ALL, ids)
        flags = _take(records, "Flags")
        # Into an empty layer every id is new: the driver need not look each
        # one up first.
        done, failed = self._write(records, n, R.FIELD_ALL, D.ADD_ONLY if len(self._dense) else D.ADD_OR_UPDATE)
        if failed is not None and failed.where == b"orrery_run_write_bodies":
            raise ValueError("ids must be new and distinct; use update_bodies to change known bodies (%s)"
                             % failed.message.decode())
        # What was written before a failure is in the layer: mirror it.
        start = len(self._dense)
        written, flags = ids[:done], flags[:done]
        self._dense.extend(written)
        self._added.extend(written)
        if self._index_map is not None:
            self._index_map.update(zip(_ids_of(written), range(start, start + done)))
        if _np is not None:
            flags = _np.ascontiguousarray(flags)  # one pass over the records, then two over this
            self._attractors.extend(written[(flags & R.ATTRACTOR) != 0])
            self._collidables.extend(written[(flags & R.COLLIDABLE) != 0])
        else:
            self._attractors.extend([i for i, f in zip(written, flags) if f & R.ATTRACTOR])
            self._collidables.extend([i for i, f in zip(written, flags) if f & R.COLLIDABLE])
        if done:
            self._next_id = max(self._next_id, int(written.max() if _np is not None else max(written)) + 1)
            self._unevaluated.append(written)
        self._accelerations_current = False
        if failed is not None:
            D.raise_status(failed)

    @_exclusive
    def update_records(self, records, fields):
        """Write the field groups selected by `fields` (BodyDataFields bits)
        of known bodies from a block of BodyData records."""
        records = _record_block(records, "records")
        column = _take(records, "BodyId")
        n = len(column)
        # Every body of the layer in its order (a block from read_records()):
        # known and distinct, nothing to check.
        whole = _np is not None and n == len(self._added) and _np.array_equal(column, self._ids_array())
        if not whole and not _distinct(column):
            raise ValueError("ids must be distinct")
        if self.check_values:
            _check_values(records, int(fields), column)
        old_flags = None
        ids = None
        if fields & R.FIELD_FLAGS:
            ids = _ids_of(column)
            if any(i not in self._index for i in ids):
                raise ValueError("unknown BodyIds %s" % [i for i in ids if i not in self._index][:5])
            before = _new_records(n)
            self._read_into(before, ids, 0)  # the flags always come back
            old_flags = [int(f) for f in _take(before, "Flags")]
        # The driver refuses, writing nothing, when a BodyId is unknown.
        done, failed = self._write(records, n, int(fields), D.ADD_OR_UPDATE if whole else D.UPDATE_ONLY)
        if failed is not None and failed.where == b"orrery_run_write_bodies":
            raise ValueError("unknown BodyIds: %s" % failed.message.decode())
        if old_flags is not None:
            self._mirror_flag_changes(ids[:done], old_flags, [int(f) for f in _take(records, "Flags")])
        self._accelerations_current = False
        if failed is not None:
            D.raise_status(failed)

    def _mirror_flag_changes(self, ids, old_flags, new_flags):
        # A body whose bit goes on joins the end of its list, in call order;
        # one whose bit goes off leaves it, the others keeping their order.
        for bit, members in ((R.ATTRACTOR, self._attractors), (R.COLLIDABLE, self._collidables)):
            changed = [(i, new & bit) for i, old, new in zip(ids, old_flags, new_flags) if (old ^ new) & bit]
            leaving = {i for i, on in changed if not on}
            if leaving:
                members.remove_all(leaving)
            members.extend([i for i, on in changed if on])

    # -- bodies -----------------------------------------------------------
    def add_bodies(self, mass, position, velocity, ids=None, radius=0.0, flags=R.ATTRACTOR, angular_velocity=None,
                   orientation=None, group=R.NONE, group_gravity_scale=1.0, auxiliary_value=0.0):
        """Add bodies; returns their BodyIds.

        mass is a sequence of N numbers, position and velocity N rows of three
        (NumPy arrays of shape (N, 3) or lists of tuples). ids default to the
        integers after the largest BodyId added so far. radius, flags, group,
        group_gravity_scale and auxiliary_value take one value for all or one
        per body; flags default to ATTRACTOR. Orientation defaults to the
        identity (0, 0, 0, 1), angular velocity to zero.
        """
        if isinstance(mass, (int, float)) or (hasattr(mass, "ndim") and mass.ndim == 0):
            raise TypeError("mass must be a sequence of one mass per body, got the single number %r (for one body: "
                            "mass=[m], position=[(x, y, z)], velocity=[(vx, vy, vz)])" % (mass,))
        masses = mass.reshape(-1) if hasattr(mass, "reshape") else [float(m) for m in mass]
        n = len(masses)
        records = _new_records(n)
        ids = range(self._next_id, self._next_id + n) if ids is None else _checked_ids(ids)
        _put(records, "BodyId", ids, n, "ids")
        _put(records, "Mass", masses, n, "mass")
        _put(records, "Position", position, n, "position")
        _put(records, "Velocity", velocity, n, "velocity")
        if angular_velocity is not None:
            _put(records, "AngularVelocity", angular_velocity, n, "angular_velocity")
        if orientation is None and _np is not None:
            records["Orientation"] = (0.0, 0.0, 0.0, 1.0)
        elif orientation is None:
            _put(records, "Orientation", [(0.0, 0.0, 0.0, 1.0)] * n, n, "orientation")
        else:
            _put(records, "Orientation", orientation, n, "orientation")
        _put(records, "Radius", radius, n, "radius")
        _put(records, "Flags", flags, n, "flags")
        _put(records, "Group", group, n, "group")
        _put(records, "GroupGravityScale", group_gravity_scale, n, "group_gravity_scale")
        _put(records, "AuxiliaryValue", auxiliary_value, n, "auxiliary_value")
        self.add_records(records)
        added = _take(records, "BodyId")
        return added.copy() if _np is not None else list(added)

    def update_bodies(self, ids, **values):
        """Overwrite the given fields of known bodies; the others stay.

        Keywords: position, velocity, orientation, angular_velocity, mass,
        radius, auxiliary_value, flags, group, group_gravity_scale, each one
        value for all or one per body (rows for the vectors). group and
        group_gravity_scale are written together: the one not given keeps
        its value.
        """
        unknown = set(values) - set(_WRITABLE)
        if unknown:
            raise TypeError("update_bodies() got unknown fields %s" % sorted(unknown))
        ids = _ids_of(ids)
        n = len(ids)
        if any(i not in self._index for i in ids):
            raise ValueError("unknown BodyIds %s" % [i for i in ids if i not in self._index][:5])
        records = _new_records(n)
        # Start from the bodies' own group values: the record carries the
        # group and its scale together, and only one of them may be given.
        self._read_into(records, ids, R.FIELD_GROUP)
        fields = 0
        for key, value in values.items():
            if value is None:
                continue
            field, bit = _WRITABLE[key]
            _put(records, field, value, n, key)
            fields |= bit
        self.update_records(records, fields)

    def read_records(self, ids=None, fields=R.FIELD_ALL, out=None):
        """The bodies' records from buffer 0 in one block (with NumPy a
        record array of BODY_DTYPE), in the order of ids (default: layer.ids).

        out: a block of as many records (BODY_DTYPE, contiguous) to read
        into and return instead of a new one, e.g. the same block at every
        sample of a long run: a fresh block of a million records costs more
        to allocate and touch than the read itself."""
        if ids is None:
            ids = self._ids_array()
        else:
            ids = _ids_of(ids)
            unknown = [i for i in ids if i not in self._index]
            if unknown:
                raise ValueError("unknown BodyId %d" % unknown[0])
        if out is None:
            records = _new_records(len(ids))
        else:
            records = _record_block(out, "out", copy=False)
            if len(out) != len(ids):
                raise ValueError("out must be a contiguous block of %d records of BODY_DTYPE, got %d"
                                 % (len(ids), len(out)))
        self._read_into(records, ids, fields)
        return records

    def read_bodies(self, ids=None):
        """The bodies' current values (buffer 0) as a dict of columns.

        Keys: id, mass, radius, flags, position, velocity, acceleration,
        angular_velocity, orientation, dominant_attractor,
        shortest_period_partner, roche_radius, minimum_periapsis,
        tidal_vector, tidal_change_rate, group, group_gravity_scale,
        auxiliary_value. With NumPy each is a view into one record array
        (vectors of shape (N, 3), orientations (N, 4)); without, a list.
        Where a diagnostic found nothing the columns hold NONE (BodyIds) and
        NO_MINIMUM (Roche radius, minimum periapsis); body() gives None.
        """
        records = self.read_records(ids)
        return {key: _take(records, field) for key, field in _COLUMNS.items()}

    def body(self, body_id):
        """One body's values as a dict of Python numbers, the "none" values
        given as None: dominant_attractor and shortest_period_partner when
        they are NONE, roche_radius and minimum_periapsis when they are
        NO_MINIMUM (nothing qualified, or no diagnostics for this body),
        group when the body is in none. Keys as in read_bodies. The four
        diagnostics are None, too, until a force evaluation (a step, or
        calculate_acceleration) has computed them for this body."""
        body_id = _as_body_id(body_id)
        columns = self.read_bodies([body_id])
        values = {}
        for key, column in columns.items():
            value = column[0]
            if hasattr(value, "__len__"):
                values[key] = tuple(float(v) for v in value)
            else:
                values[key] = value.item() if hasattr(value, "item") else value
        for key in ("dominant_attractor", "shortest_period_partner"):
            values[key] = _body_id_or_none(values[key])
        for key in ("roche_radius", "minimum_periapsis"):
            values[key] = None if values[key] == R.NO_MINIMUM else values[key]
        values["group"] = None if values["group"] == R.NONE else values["group"]
        if any(body_id in block for block in self._unevaluated):
            for key in ("dominant_attractor", "shortest_period_partner", "roche_radius", "minimum_periapsis"):
                values[key] = None
        return values

    def remove_body(self, body_id):
        """Delete one body (the body with the last dense index takes its place)."""
        body_id = _as_body_id(body_id)
        check(self._lib.extern_DeleteBodyFromArrays(self.handle, body_id), "extern_DeleteBodyFromArrays")
        at = self._index.pop(body_id, None)
        if at is not None:
            last = self._dense.pop()
            if last != body_id:
                self._dense[at] = last
                self._index[last] = at
            self._added.remove(body_id)
            for members in (self._attractors, self._collidables):
                members.remove(body_id)
            self._removals += 1
        # The body moved into the gap leaves its acceleration behind.
        self._accelerations_current = False

    def clear(self):
        """Delete every body."""
        check(self._lib.extern_Clear(self.handle), "extern_Clear")
        removals = self._removals + 1
        self._forget_bodies()
        self._removals = removals

    # -- the exports, one to one ------------------------------------------
    def calculate_acceleration(self, buffer=0):
        check(self._lib.extern_CalculateAcceleration(self.handle, buffer, ctypes.byref(self.parameters)),
              "extern_CalculateAcceleration")
        self._evaluated()
        if buffer == _CURRENT:
            self._accelerations_current = True

    def integrate_buffers(self, integrator, dt, source=0, destination=1):
        """One extern_Integrate call, dt passed as given; no buffer handling
        and no time kept (see step and integrate)."""
        kind = integrator_type(integrator)
        try:
            check(self._lib.extern_Integrate(self.handle, kind, float(dt), source, destination,
                                             ctypes.byref(self.parameters)), "extern_Integrate")
        except OrreryError as error:
            if kind not in R.INTEGRATORS.values():
                raise OrreryError(str(error) + _known_integrators(kind), error.export, error.message) from None
            raise
        self._evaluated()
        if destination == _CURRENT:
            self._accelerations_current = False

    def swap(self, a, b):
        check(self._lib.extern_SwapIntegrationBuffers(self.handle, a, b), "extern_SwapIntegrationBuffers")
        if _CURRENT in (a, b) and a != b:
            self._accelerations_current = False

    def estimate_error(self, a, b):
        """(largest distance between a body's positions in buffers a and b,
        the BodyId where it occurs or None)."""
        error = ctypes.c_double(0.0)
        body = ctypes.c_int32(-1)
        check(self._lib.extern_EstimateError(self.handle, a, b, ctypes.byref(error), ctypes.byref(body)),
              "extern_EstimateError")
        return error.value, (None if body.value == -1 else body.value)

    # -- runs of the driver -------------------------------------------------
    def _settings(self, kind, dt):
        settings = D.Settings()
        settings.parameters = ctypes.pointer(self.parameters)
        settings.integrator = kind
        settings.options = D.KEEP_STEP_START
        settings.dt = dt
        return settings

    def _run(self, function, settings, argument):
        """One driver run; raises what stopped it, its steps kept. The layer
        is busy meanwhile (see close())."""
        status = D.Status()
        self._running = True
        try:
            ok = function(self._driver.table_ref, self.handle, ctypes.byref(settings), ctypes.byref(self._state),
                          argument, ctypes.byref(status))
        finally:
            self._running = False
        if status.done:
            self._stepped = True
            self._evaluated()
        if not ok and not status.stopped:
            extra = ""
            if settings.integrator not in R.INTEGRATORS.values():
                extra = _known_integrators(settings.integrator)
            elif status.done:
                extra = " (after %d steps of this run, which are kept: layer.t = %r)" % (status.done, self.t)
            D.raise_status(status, extra)
        return status

    def _not_running(self, what):
        if self._running:
            raise OrreryError("%s inside a run of the same layer (from its callback) is refused: the run is "
                              "stepping the layer; return orrery.STOP and call it once the run has returned" % what)

    def step(self, integrator, dt, steps=1):
        """Advance the bodies by `steps` steps of dt with the named integrator;
        layer.t advances to t + steps * dt.

        One call into the driver, which follows the stepping protocol of
        docs/stepping.md and keeps the step's start in buffer 3 for
        collisions(); the GIL is released while it runs.
        """
        self._not_running("step()")
        kind = integrator_type(integrator)
        dt = _time_step(dt)
        self._run(self._driver.run.orrery_run_steps, self._settings(kind, dt), whole_count(steps, "steps"))
        if self._view is not None:
            self._view.after(self, steps)

    def view(self, port=0, address="127.0.0.1"):
        """Serve a live 3D view of the bodies in the browser (orrery.view) and
        return its address, "http://127.0.0.1:PORT/?token=TOKEN"; in Jupyter
        the page shows inline. Frames are taken between driver calls; the
        page's pause and speed act there. close() stops it."""
        from .view import View
        if self._view is not None:
            self._view.close()
        self._view = View(self, port=port, address=address)
        return self._view

    def integrate(self, t_end, dt=None, integrator="forest-ruth", record=None, callback=None, every=None,
                  collisions=None, tides=False):
        """Integrate from layer.t to exactly t_end in steps of dt, the last
        step shortened to land on t_end (as orrery-sim --time does); returns
        the Record, if one is given.

        With "gauss-radau", which takes as many substeps inside each call as
        its error control needs, dt may be left out: the whole span is then
        one call, and a call that fails (too many substeps, or a substep
        below its floor, as in a close encounter) is split into halves, down
        to 2^-30 of the span, so that what succeeds is kept; if even that
        fails, the error says how far the run got (layer.t). Given, dt is
        the interval of the calls (with Record(every=1) one sample per call);
        it does not change the accuracy.

        record: a Record, which samples the state at the start (when it is
        empty), every record.every steps and at the end. callback(layer) is
        called after every `every` steps (default: the record's, else 1) and
        after the last; it may change the layer, and stops the run by
        returning orrery.STOP (or raising). After step k of the call, layer.t
        is t + k dt; after the last, exactly t_end. The whole run is one
        call into the driver, which releases the GIL except in the callback.

        collisions: on_contacts(layer, contacts), called after every step in
        which bodies touched, with that step's Collision tuples (as
        collisions() gives them); it may remove bodies, and stops the run as
        callback does. tides=True resolves the tidal effects after every
        step (read them in a callback, or after the run, with read_bodies).
        """
        self._not_running("integrate()")
        t_end = float(t_end)
        kind = integrator_type(integrator)
        if not math.isfinite(t_end) or t_end < self.t:
            raise ValueError("t_end must be a finite time not before layer.t = %r, got %r" % (self.t, t_end))
        if dt is None and kind in _ADAPTIVE:
            if t_end == self.t:
                return record
            return self._integrate_in_calls(t_end, kind, dict(record=record, callback=callback, every=every,
                                                              collisions=collisions, tides=tides))
        if dt is None:
            raise ValueError("dt is needed by the fixed-step integrators (only \"gauss-radau\" may leave it out)")
        dt = _time_step(dt)
        stride = whole_count(every, "every") if every is not None else (record.every if record is not None else 1)
        if t_end == self.t:
            return record
        steps, _ = schedule(t_end - self.t, dt)
        settings = self._settings(kind, dt)
        with record._claim(self) if record is not None else contextlib.nullcontext():
            return self._integrate(settings, t_end, steps, record, callback, stride, collisions, tides)

    def _integrate_in_calls(self, t_end, kind, options):
        """An adaptive run to t_end in one call, split where a call fails:
        each failed call is halved, and after a success the calls grow back."""
        start = self.t
        length = t_end - start
        shortest = length * _SHORTEST_CALL
        while self.t < t_end:
            end = t_end if self.t + length >= t_end else self.t + length
            try:
                self.integrate(end, end - self.t, kind, **options)
                if self._stop_asked:
                    break
            except OrreryError as error:
                if error.export != "extern_Integrate":
                    raise
                if length > shortest:
                    length /= 2.0
                    continue
                raise OrreryError("%s; integrate() got from t = %r to %r of t_end = %r in calls that keep what "
                                  "succeeded: a call of %r from there failed" % (error, start, self.t, t_end, length),
                                  error.export, error.message) from None
            length *= 2.0
        return options["record"]

    def _integrate(self, settings, t_end, steps, record, callback, stride, collisions, tides):
        if record is not None:
            record.reserve(steps // record.every + 2)
            if len(record) == 0:
                record._take_sample(self)
            settings.recording = ctypes.pointer(record._recording(self))
        failure = []
        if self._view is not None:
            # The view's frames, pause and speed, between the driver's steps:
            # every 16 steps, or at the caller's callbacks.
            view, user = self._view, callback
            if user is None:
                stride = 16

            def callback(layer):
                view.after(layer, stride)
                return user(layer) if user is not None else None

        self._stop_asked = False

        def host(function, *arguments):
            """The driver's reply to a call of the host's function."""
            self._stepped = True  # collisions() looks at the step just taken
            try:
                before = (len(self._added), self._removals)
                reply = function(self, *arguments)
                self._stop_asked |= reply is STOP
                changed = (len(self._added), self._removals) != before
                if record is not None and changed:
                    record._refresh_energy_ids(self)
                return (D.STOP if reply is STOP else D.CONTINUE) | (D.CHANGED if changed else 0)
            except BaseException as error:  # raised again once the driver has stopped
                failure.append(error)
                return D.STOP

        if callback is not None:
            settings.callback = D.CALLBACK(lambda _user, _state: host(callback))
            settings.callbackEvery = stride
        if collisions is not None:
            settings.onCollisions = D.COLLISION_CALLBACK(lambda _user, records, count, _state: host(
                collisions, [Collision(r.BodyA, r.BodyB, r.EnterTime, r.ExitTime) for r in records[:count]]))
            settings.options |= D.COLLISIONS
        if tides:
            settings.options |= D.TIDES
        try:
            self._run(self._driver.run.orrery_run_until, settings, t_end)
        finally:
            if record is not None:
                record._finish_run()
            if self._view is not None:
                self._view.publish(self, 0)  # the run's end
        if failure:
            raise failure[0]
        return record

    def collisions(self, dt=None, capacity=None):
        """The contacts during the last step, as Collision tuples.

        dt defaults to the last step's. Bodies take part by their flags:
        CHECKS_COLLISIONS bodies look for COLLIDABLE ones.
        """
        if not self._stepped:
            raise OrreryError("collisions() looks at the last step: call step() first")
        dt = self._last_dt if dt is None else _time_step(dt)
        size = capacity if capacity is not None else max(16, len(self._dense))
        while True:
            records = (R.CollisionRecord * size)()
            count = ctypes.c_int32(0)
            check(self._lib.extern_DetectCollisions(self.handle, dt, records, size, ctypes.byref(count)),
                  "extern_DetectCollisions")
            # A full array may have dropped records: look again with more room
            # (detection changes nothing in the layer).
            if count.value < size or capacity is not None:
                break
            size *= 2
        return [Collision(r.BodyA, r.BodyB, r.EnterTime, r.ExitTime) for r in records[:count.value]]

    def tides(self, dt):
        """Resolve tidal effects (from buffer 0) and return {BodyId: tidal
        change rate} for the attractors; the vectors are in read_bodies()."""
        check(self._lib.extern_ResolveTidalEffects(self.handle, _time_step(dt), ctypes.byref(self.parameters)),
              "extern_ResolveTidalEffects")
        bodies = self.read_bodies()
        return {int(i): float(rate) for i, flags, rate in zip(bodies["id"], bodies["flags"],
                                                               bodies["tidal_change_rate"]) if flags & R.ATTRACTOR}

    # -- physics of the current state ---------------------------------------
    def energy(self):
        """Kinetic plus potential energy computed here from the read-back
        state: every pair in which a body attracts, with the potential of
        the library's force when softening is set and of the plain 1/r
        otherwise (the contact clamp, groups and repulsion are not modelled).
        O(N x attractors)."""
        bodies = self.read_bodies()
        mass, position, velocity = bodies["mass"], bodies["position"], bodies["velocity"]
        if _np is not None:
            from . import physics
            return physics.energy(mass, position, velocity, self.G, self.softening,
                                  (bodies["flags"] & R.ATTRACTOR) != 0)
        eps = self.softening or 0.0
        attracts = [bool(f & R.ATTRACTOR) for f in bodies["flags"]]
        kinetic = sum(0.5 * m * (v[0] ** 2 + v[1] ** 2 + v[2] ** 2) for m, v in zip(mass, velocity))
        potential = 0.0
        for i in range(len(mass)):
            for j in range(i + 1, len(mass)):
                if attracts[i] or attracts[j]:
                    d = [position[j][k] - position[i][k] for k in range(3)]
                    potential -= self.G * mass[i] * mass[j] / math.sqrt(d[0] ** 2 + d[1] ** 2 + d[2] ** 2 + eps)
        return kinetic + potential

    def momentum(self):
        """Total linear momentum (NumPy, shape (3,))."""
        from . import physics
        bodies = self.read_bodies()
        return physics.momentum(bodies["mass"], bodies["velocity"])

    def angular_momentum(self, about=(0.0, 0.0, 0.0)):
        """Total angular momentum about a point (NumPy, shape (3,))."""
        from . import physics
        bodies = self.read_bodies()
        return physics.angular_momentum(bodies["mass"], bodies["position"], bodies["velocity"], about)

    def center_of_mass(self):
        """(position, velocity) of the centre of mass (NumPy)."""
        from . import physics
        bodies = self.read_bodies()
        return physics.center_of_mass(bodies["mass"], bodies["position"], bodies["velocity"])

    def move_to_com(self):
        """Shift every body so that the centre of mass rests at the origin."""
        records = self.read_records(fields=R.FIELD_POSITION | R.FIELD_VELOCITY | R.FIELD_MASS)
        from . import physics
        centre, drift = physics.center_of_mass(records["Mass"], records["Position"], records["Velocity"])
        records["Position"] -= centre
        records["Velocity"] -= drift
        self.update_records(records, R.FIELD_POSITION | R.FIELD_VELOCITY)

    def orbit_elements(self, primary=None):
        """Orbit elements of every body (in the order of layer.ids) about the
        body with BodyId `primary`, or about the barycentre (None); see
        orrery.orbit_elements."""
        from . import physics
        bodies = self.read_bodies()
        index = None
        if primary is not None:
            if int(primary) not in self._index:
                raise ValueError("unknown BodyId %d" % int(primary))
            index = self._added.find(int(primary))
        return physics.orbit_elements(bodies["mass"], bodies["position"], bodies["velocity"], self.G, index)

    # -- save and restore ---------------------------------------------------
    def save(self, path):
        """Write everything the exports can read back, and the layer's own
        state, to an .npz archive at `path` (see Layer.load)."""
        from . import _archive
        _archive.save(self, path)

    @contextlib.contextmanager
    def _held(self):
        """Hold the layer for a block of calls, as each operation does."""
        if not self._lock.acquire(blocking=False):
            raise OrreryError("the layer is in use by another thread (a run, or another call): a layer serves one "
                              "thread at a time; give each thread its own layer")
        try:
            yield self
        finally:
            self._lock.release()

    @classmethod
    def load(cls, path):
        """A new layer from an archive of Layer.save, its accelerations
        computed once: stepping on gives, bit for bit, the steps that the
        saved layer would have taken (see docs/python.md for what does not
        cross a save)."""
        from . import _archive
        return _archive.load(cls, path)


# Every operation that reaches the library holds the layer while it runs.
for _name in ("update_bodies", "read_records", "read_bodies", "body", "remove_body", "clear",
              "calculate_acceleration", "integrate_buffers", "swap", "estimate_error", "step", "integrate",
              "collisions", "tides", "energy", "momentum", "angular_momentum", "center_of_mass", "move_to_com",
              "orbit_elements", "save"):
    setattr(Layer, _name, _exclusive(getattr(Layer, _name)))
del _name
