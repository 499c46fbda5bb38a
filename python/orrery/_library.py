"""Finding and loading liborrery, and the fifteen exports' prototypes."""

import ctypes
import os
import threading

from ._records import BodyData, CollisionRecord, SimulationParameters

import sys

# The file names the library goes by: orrery.dll on Windows.
_NAMES = ("orrery.dll",) if sys.platform == "win32" else ("liborrery.so.1", "liborrery.so")
_SONAME = _NAMES[0]
_lock = threading.Lock()
_library = None


class OrreryError(RuntimeError):
    """A failure of the library, or of finding and loading it.

    ``export`` names the export that failed (None for a failure of the
    binding itself) and ``message`` holds the library's own text.
    """

    def __init__(self, text, export=None, message=None):
        super().__init__(text)
        self.export = export
        self.message = message if message is not None else text


def candidates():
    """The paths tried, in order: $ORRERY_LIBRARY, beside the package, the
    build tree of a source checkout, then the dynamic loader's own search."""
    found = []
    explicit = os.environ.get("ORRERY_LIBRARY")
    if explicit:
        return [explicit]
    here = os.path.dirname(os.path.abspath(__file__))
    for name in _NAMES:
        found.append(os.path.join(here, name))
    checkout = os.path.dirname(os.path.dirname(here))
    for preset in ("release", "clang", "debug"):
        found.append(os.path.join(checkout, "build", preset, _SONAME))
    return [path for path in found if os.path.isfile(path)] + [_SONAME]


def _declare(lib):
    c_void_p, c_int32, c_uint32, c_double = ctypes.c_void_p, ctypes.c_int32, ctypes.c_uint32, ctypes.c_double
    P = ctypes.POINTER
    table = {
        "Ping": (c_int32, [c_int32]),
        "extern_BuildTime": (ctypes.c_char_p, []),
        "extern_CreateComputationLayer": (c_void_p, [ctypes.c_uint8]),
        "extern_DeleteComputationLayer": (c_int32, [c_void_p]),
        "extern_WriteBodyDataToArrays": (c_int32, [c_void_p, P(BodyData), c_uint32]),
        "extern_ReadBodyDataFromArrays": (c_int32, [c_void_p, P(BodyData), c_uint32]),
        "extern_DeleteBodyFromArrays": (c_int32, [c_void_p, c_int32]),
        "extern_Clear": (c_int32, [c_void_p]),
        "extern_DetectCollisions": (c_int32, [c_void_p, c_double, P(CollisionRecord), c_uint32, P(c_int32)]),
        "extern_Integrate": (c_int32, [c_void_p, c_int32, c_double, c_int32, c_int32, P(SimulationParameters)]),
        "extern_CalculateAcceleration": (c_int32, [c_void_p, c_int32, P(SimulationParameters)]),
        "extern_ResolveTidalEffects": (c_int32, [c_void_p, c_double, P(SimulationParameters)]),
        "extern_EstimateError": (c_int32, [c_void_p, c_uint32, c_uint32, P(c_double), P(c_int32)]),
        "extern_SwapIntegrationBuffers": (c_int32, [c_void_p, c_uint32, c_uint32]),
        # c_char_p as the result type: ctypes copies the text into a bytes
        # object at once, and never frees the library's storage.
        "extern_GetLastError": (ctypes.c_char_p, []),
    }
    return declare(lib, table, "an Orrery library: it lacks the export")


def declare(module, table, what):
    """Gives each function of a loaded module its prototype, from a table of
    name: (result type, argument types); fails naming the first one missing."""
    for name, (result, arguments) in table.items():
        try:
            function = getattr(module, name)
        except AttributeError:
            raise OrreryError("%s is not %s %s" % (module._name, what, name)) from None
        function.restype = result
        function.argtypes = arguments
    return module


def load():
    """The loaded library (loaded on first use and kept)."""
    global _library
    with _lock:
        if _library is None:
            reasons = []
            for path in candidates():
                try:
                    lib = ctypes.CDLL(path)
                except OSError as error:
                    reasons.append(str(error))
                    continue
                _library = _declare(lib)
                break
            else:
                raise OrreryError("cannot load liborrery (set ORRERY_LIBRARY to its path): " + "; ".join(reasons))
        return _library


def check(result, export):
    """Raise the library's own message when a layer export returned 0."""
    if result == 0:
        message = load().extern_GetLastError().decode("utf-8", "replace")
        raise OrreryError("%s failed: %s" % (export, message), export, message)
    return result
