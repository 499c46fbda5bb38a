"""The records and constants of include/orrery/orrery.h, declared once.

tests/python/test_records.py holds every size and offset here against the
header's static assertions.
"""

import ctypes

try:
    import numpy as _np
except ImportError:  # the records work without NumPy; the dtypes need it
    _np = None

c_int32 = ctypes.c_int32
c_uint32 = ctypes.c_uint32
c_double = ctypes.c_double


class Vector3d(ctypes.Structure):
    _fields_ = [("x", c_double), ("y", c_double), ("z", c_double)]


class Quaterniond(ctypes.Structure):
    """An orientation, the scalar part last; identity (0, 0, 0, 1)."""

    _fields_ = [("x", c_double), ("y", c_double), ("z", c_double), ("w", c_double)]


class BodyData(ctypes.Structure):
    """One body, 264 bytes."""

    _fields_ = [
        ("BodyId", c_int32),
        ("Reserved0", c_uint32),
        ("Position", Vector3d),
        ("Velocity", Vector3d),
        ("Acceleration", Vector3d),
        ("Mass", c_double),
        ("Radius", c_double),
        ("AuxiliaryValue", c_double),
        ("Orientation", Quaterniond),
        ("AngularVelocity", Vector3d),
        ("AngularAcceleration", Vector3d),
        ("RocheRadius", c_double),
        ("DominantAttractor", c_uint32),
        ("ShortestPeriodPartner", c_uint32),
        ("Group", c_uint32),
        ("Reserved1", c_uint32),
        ("GroupGravityScale", c_double),
        ("Flags", c_uint32),
        ("Reserved2", c_uint32),
        ("MinimumPeriapsis", c_double),
        ("TidalVector", Vector3d),
        ("TidalChangeRate", c_double),
    ]


class SimulationParameters(ctypes.Structure):
    """Global settings, 144 bytes; the library reads four fields."""

    _fields_ = [
        ("Softening", c_double),
        ("GravitationalConstant", c_double),
        ("SofteningMode", c_int32),
        ("Reserved0", c_uint32),
        ("TidalRateScale", c_double),
        ("HostReserved", ctypes.c_uint8 * 112),
    ]


class CollisionRecord(ctypes.Structure):
    """One contact, 24 bytes; times from the start of the step."""

    _fields_ = [
        ("BodyA", c_int32),
        ("BodyB", c_int32),
        ("EnterTime", c_double),
        ("ExitTime", c_double),
    ]


# BodyDataFields
FIELD_POSITION = 1
FIELD_VELOCITY = 2
FIELD_ACCELERATION = 4
FIELD_ORIENTATION = 8
FIELD_ANGULAR_VELOCITY = 16
FIELD_ANGULAR_ACCELERATION = 32
FIELD_MASS = 256
FIELD_RADIUS = 512
FIELD_AUXILIARY_VALUE = 1024
FIELD_FLAGS = 2048
FIELD_GROUP = 4096
FIELD_DOMINANT_ATTRACTOR = 8192
FIELD_SHORTEST_PERIOD_PARTNER = 16384
FIELD_ROCHE_RADIUS = 32768
FIELD_ALL = 65535

# BodyFlags
ATTRACTOR = 1
POSITION_LOCKED = 4
ROTATION_LOCKED = 8
CHECKS_COLLISIONS = 16
COLLIDABLE = 32
ORBIT_DIAGNOSTICS = 256
REPULSIVE = 512

# "No body" and "no group" in uint32 fields (ORRERY_NONE).
NONE = 0xFFFFFFFF

# The Roche radius and minimum periapsis of a body for which no partner
# qualified: the largest finite double.
NO_MINIMUM = 1.7976931348623157e308

# IntegratorType by the names orrery-sim uses.
INTEGRATORS = {
    "euler": 1,
    "symplectic-euler": 2,
    "verlet": 3,
    "midpoint": 4,
    "forest-ruth": 6,
    "extended-forest-ruth": 7,
    "gauss-radau": 8,
    "wisdom-holman": 9,
}


def _numpy_type(ctype):
    """The little-endian NumPy type of one ctypes field type."""
    if ctype in (Vector3d, Quaterniond):
        return ("<f8", (len(ctype._fields_),))
    if issubclass(ctype, ctypes.Array):
        return (_numpy_type(ctype._type_), (ctype._length_,))
    return {c_int32: "<i4", c_uint32: "<u4", c_double: "<f8", ctypes.c_uint8: "u1"}[ctype]


def numpy_dtype(record):
    """The NumPy structured dtype of a ctypes record: same names, offsets and
    size, so that an array of it is an array of the records byte for byte."""
    names = [name for name, _ in record._fields_]
    return _np.dtype({"names": names,
                      "formats": [_numpy_type(ctype) for _, ctype in record._fields_],
                      "offsets": [getattr(record, name).offset for name in names],
                      "itemsize": ctypes.sizeof(record)})


BODY_DTYPE = numpy_dtype(BodyData) if _np is not None else None
COLLISION_DTYPE = numpy_dtype(CollisionRecord) if _np is not None else None
