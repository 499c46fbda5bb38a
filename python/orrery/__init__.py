"""orrery: a Python binding of liborrery, the gravitational N-body library.

The library is found through $ORRERY_LIBRARY, beside this package, in the
build tree of a source checkout, or by the dynamic loader.
"""

from ._library import OrreryError, candidates
from ._library import load as _load
from ._records import (ATTRACTOR, CHECKS_COLLISIONS, COLLIDABLE, INTEGRATORS, NO_MINIMUM, NONE,
                       ORBIT_DIAGNOSTICS,
                       POSITION_LOCKED, REPULSIVE, ROTATION_LOCKED, BodyData, CollisionRecord, Quaterniond,
                       SimulationParameters, Vector3d)
from .layer import Collision, Layer, integrator_type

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


__all__ = ["ATTRACTOR", "CHECKS_COLLISIONS", "COLLIDABLE", "INTEGRATORS", "NO_MINIMUM", "NONE", "ORBIT_DIAGNOSTICS",
           "POSITION_LOCKED", "REPULSIVE", "ROTATION_LOCKED", "BodyData", "Collision", "CollisionRecord", "Layer",
           "OrreryError", "Quaterniond", "SimulationParameters", "Vector3d", "build_time", "candidates",
           "integrator_type", "library", "ping"]
