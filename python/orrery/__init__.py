"""orrery: a Python binding of liborrery, the gravitational N-body library.

The library is found through $ORRERY_LIBRARY, beside this package, in the
build tree of a source checkout, or by the dynamic loader. NumPy brings bulk
record I/O, recording, save and load, and the physics helpers;
orrery.plot (imported on first use) needs matplotlib.
"""

from ._library import OrreryError, candidates
from ._library import load as _load
from ._records import (ATTRACTOR, BODY_DTYPE, CHECKS_COLLISIONS, COLLIDABLE, COLLISION_DTYPE, FIELD_ALL,
                       INTEGRATORS, NO_MINIMUM, NONE, ORBIT_DIAGNOSTICS, POSITION_LOCKED, REPULSIVE, ROTATION_LOCKED,
                       BodyData, CollisionRecord, Quaterniond, SimulationParameters, Vector3d)
from ._records import (FIELD_ACCELERATION, FIELD_ANGULAR_ACCELERATION, FIELD_ANGULAR_VELOCITY,
                       FIELD_AUXILIARY_VALUE, FIELD_DOMINANT_ATTRACTOR, FIELD_FLAGS, FIELD_GROUP, FIELD_MASS,
                       FIELD_ORIENTATION, FIELD_POSITION, FIELD_RADIUS, FIELD_ROCHE_RADIUS,
                       FIELD_SHORTEST_PERIOD_PARTNER, FIELD_VELOCITY)
from .ensemble import run_many
from .layer import STOP, Collision, Layer, integrator_type
from .view import view

try:
    from .physics import (OrbitElements, angular_momentum, center_of_mass, energy, momentum, orbit_elements,
                          orbit_points)
    from .record import Record
    from .scenario import Scenario, read_scenario
except ImportError:  # no NumPy
    pass

__version__ = "1.0.0"


def build_time():
    """When the loaded library was built, "Mmm dd yyyy hh:mm:ss"."""
    return _load().extern_BuildTime().decode("ascii")


def ping(value):
    """The library's Ping: returns value when the library is loaded."""
    return _load().Ping(value)


def library():
    """The ctypes handle of the loaded library, with its prototypes declared."""
    return _load()


def __getattr__(name):
    # orrery.plot imports matplotlib, so only when it is asked for.
    if name == "plot":
        import importlib
        return importlib.import_module(".plot", __name__)
    raise AttributeError("module 'orrery' has no attribute %r" % name)


__all__ = ["ATTRACTOR", "BODY_DTYPE", "CHECKS_COLLISIONS", "COLLIDABLE", "COLLISION_DTYPE", "FIELD_ACCELERATION",
           "FIELD_ALL", "FIELD_ANGULAR_ACCELERATION", "FIELD_ANGULAR_VELOCITY", "FIELD_AUXILIARY_VALUE",
           "FIELD_DOMINANT_ATTRACTOR", "FIELD_FLAGS", "FIELD_GROUP", "FIELD_MASS", "FIELD_ORIENTATION",
           "FIELD_POSITION", "FIELD_RADIUS", "FIELD_ROCHE_RADIUS", "FIELD_SHORTEST_PERIOD_PARTNER", "FIELD_VELOCITY",
           "INTEGRATORS", "NO_MINIMUM", "NONE", "ORBIT_DIAGNOSTICS", "POSITION_LOCKED", "REPULSIVE", "ROTATION_LOCKED",
           "STOP", "BodyData", "Collision", "CollisionRecord", "Layer", "OrbitElements", "OrreryError", "Quaterniond",
           "Record", "Scenario", "SimulationParameters", "Vector3d", "angular_momentum", "build_time", "candidates",
           "center_of_mass", "energy", "integrator_type", "library", "momentum", "orbit_elements", "orbit_points",
           "ping", "read_scenario", "run_many", "view"]
