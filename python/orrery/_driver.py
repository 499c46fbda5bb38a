"""liborrery-run, the driver that steps layers, records and moves whole
arrays of records in native code, and its records (include/orrery/run.h).

The driver is found beside the loaded library (or through
$ORRERY_RUN_LIBRARY) and given the library's fifteen exports from the
module handle that ctypes holds, so both always belong together. ctypes
releases the GIL during every call into it: a run of many steps lets other
Python threads work, and runs on distinct layers proceed in parallel.
"""

import ctypes
import os
import sys
import threading

from ._library import OrreryError, declare, load
from ._records import BodyData, CollisionRecord, SimulationParameters

c_int32, c_uint32, c_int64, c_uint64, c_double = (ctypes.c_int32, ctypes.c_uint32, ctypes.c_int64, ctypes.c_uint64,
                                                  ctypes.c_double)
P = ctypes.POINTER

if sys.platform == "win32":
    _NAMES = ("orrery-run.dll",)
else:
    _NAMES = ("liborrery-run.so.1", "liborrery-run.so")

COLLISIONS, KEEP_STEP_START, TIDES = 1, 2, 4
CONTINUE, STOP, CHANGED = 0, 1, 2
ADD_OR_UPDATE, ADD_ONLY, UPDATE_ONLY = 0, 1, 2
READ_KNOWN, READ_ANY = 0, 1


class Library(ctypes.Structure):
    """OrreryRunLibrary: the fifteen exports, filled by the driver."""

    _fields_ = [(name, ctypes.c_void_p) for name in (
        "Ping", "BuildTime", "CreateComputationLayer", "DeleteComputationLayer", "WriteBodyDataToArrays",
        "ReadBodyDataFromArrays", "DeleteBodyFromArrays", "Clear", "DetectCollisions", "Integrate",
        "CalculateAcceleration", "ResolveTidalEffects", "EstimateError", "SwapIntegrationBuffers", "GetLastError")]


class Status(ctypes.Structure):
    _fields_ = [("ok", c_int32), ("stopped", c_int32), ("done", c_int64), ("time", c_double),
                ("where", ctypes.c_char * 48), ("message", ctypes.c_char * 464)]


class State(ctypes.Structure):
    _fields_ = [("time", c_double), ("lastDt", c_double), ("steps", c_int64), ("accelerationCurrent", c_int32),
                ("mostContacts", c_uint32)]


_STATE_LINE = 128


def new_state():
    """A zeroed State alone on a cache line of its own (128 bytes, aligned:
    some CPUs fetch lines in pairs), so that layers stepped on different
    threads never share the line their states are written to."""
    block = (ctypes.c_char * (2 * _STATE_LINE))()
    # from_buffer keeps the block alive as long as the State.
    return State.from_buffer(block, -ctypes.addressof(block) % _STATE_LINE)


class Recording(ctypes.Structure):
    _fields_ = [("every", c_int64), ("ids", P(c_int32)), ("idCount", c_uint32), ("energyCount", c_uint32),
                ("energyIds", P(c_int32)), ("capacity", c_int64), ("count", c_int64), ("time", P(c_double)),
                ("position", P(c_double)), ("velocity", P(c_double)), ("energy", P(c_double)),
                ("Reserved0", c_uint64 * 3)]


COLLISION_CALLBACK = ctypes.CFUNCTYPE(c_int32, ctypes.c_void_p, P(CollisionRecord), c_int32, P(State))
CALLBACK = ctypes.CFUNCTYPE(c_int32, ctypes.c_void_p, P(State))


class Settings(ctypes.Structure):
    _fields_ = [("parameters", P(SimulationParameters)), ("integrator", c_int32), ("options", c_uint32),
                ("dt", c_double), ("onCollisions", COLLISION_CALLBACK), ("recording", P(Recording)),
                ("callback", CALLBACK), ("callbackEvery", c_int64), ("user", ctypes.c_void_p),
                ("collisions", c_int64)]


_lock = threading.Lock()
_driver = None


def candidates(library_path):
    """Where the driver is looked for: $ORRERY_RUN_LIBRARY, beside the
    library, beside this package, then the dynamic loader's own search."""
    explicit = os.environ.get("ORRERY_RUN_LIBRARY")
    if explicit:
        return [explicit]
    places = [os.path.dirname(os.path.abspath(library_path))] if library_path and os.path.sep in library_path else []
    places.append(os.path.dirname(os.path.abspath(__file__)))
    found = [os.path.join(place, name) for place in places for name in _NAMES]
    return [path for path in found if os.path.isfile(path)] + [_NAMES[0]]


def _declare(run):
    V = ctypes.c_void_p
    table = {
        "orrery_run_open_library": [V, P(Library), P(Status)],
        "orrery_run_steps": [P(Library), V, P(Settings), P(State), c_int64, P(Status)],
        "orrery_run_until": [P(Library), V, P(Settings), P(State), c_double, P(Status)],
        "orrery_run_schedule": [c_double, c_double, P(c_int64), P(c_double), P(Status)],
        "orrery_run_sample": [P(Library), V, P(Settings), P(State), P(Status)],
        "orrery_run_look_ahead": [P(Library), V, P(Settings), P(State), c_double, V, c_uint32, c_uint32, P(Status)],
        "orrery_run_energy": [P(Library), V, P(SimulationParameters), V, c_uint32, P(c_double), P(Status)],
        "orrery_run_write_bodies": [P(Library), V, V, c_uint32, c_uint32, c_uint32, P(State), P(Status)],
        "orrery_run_read_bodies": [P(Library), V, V, c_uint32, c_uint32, c_uint32, P(Status)],
    }
    every_result = {name: (c_int32, arguments) for name, arguments in table.items()}
    return declare(run, every_result, "the Orrery driver: it lacks")


class Driver:
    """The loaded driver and the library's table that it calls."""

    def __init__(self, run, table):
        self.run = run
        self.table = table
        self.table_ref = ctypes.byref(table)


def load_driver():
    """The driver, loaded on first use beside the library and kept."""
    global _driver
    lib = load()
    with _lock:
        if _driver is None:
            reasons = []
            for path in candidates(getattr(lib, "_name", None)):
                try:
                    run = ctypes.CDLL(path)
                except OSError as error:
                    reasons.append(str(error))
                    continue
                run = _declare(run)
                table = Library()
                status = Status()
                if not run.orrery_run_open_library(lib._handle, ctypes.byref(table), ctypes.byref(status)):
                    raise OrreryError("the driver cannot use the library: " + status.message.decode("utf-8", "replace"))
                _driver = Driver(run, table)
                break
            else:
                raise OrreryError("cannot load liborrery-run, the driver (set ORRERY_RUN_LIBRARY to its path): " +
                                  "; ".join(reasons))
        return _driver


def raise_status(status, extra=""):
    """The failure a status reports, as the exception the binding raises:
    "<export> failed: <the library's message><extra>"."""
    where = status.where.decode("utf-8", "replace")
    message = status.message.decode("utf-8", "replace")
    raise OrreryError("%s failed: %s%s" % (where, message, extra), where, message)
