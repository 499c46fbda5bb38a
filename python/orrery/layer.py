"""A computation layer as a Python object."""

import ctypes
import math
from collections import namedtuple

from . import _records as R
from ._library import OrreryError, check, load

try:
    import numpy as _np
except ImportError:  # the binding works with plain sequences too
    _np = None

Collision = namedtuple("Collision", "body_a body_b enter_time exit_time")
Collision.__doc__ = "A contact during the last step; times from its start, in the unit of dt."

# The buffers of the stepping protocol (docs/host-program.md): 0 is the state
# that bodies are written to and read from, the integrator writes into 1,
# collision detection takes the start of the step from 3, the midpoint
# integrator uses 4 as scratch.
_CURRENT, _NEXT, _STEP_START = 0, 1, 3

# Integrators that read the source buffer's acceleration, and those of them
# that leave a current one behind (velocity Verlet).
_READS_SOURCE_ACCELERATION = {1, 3, 4}
_LEAVES_CURRENT_ACCELERATION = {2, 3}


def integrator_type(integrator):
    """The IntegratorType for a name such as "forest-ruth" (ints pass through)."""
    if isinstance(integrator, int):
        return integrator
    try:
        return R.INTEGRATORS[integrator]
    except KeyError:
        raise ValueError("unknown integrator %r (known: %s)" % (integrator, ", ".join(R.INTEGRATORS))) from None


def _time_step(dt, what="dt"):
    """dt as a float, or ValueError unless it is finite and positive."""
    value = float(dt)
    if not (math.isfinite(value) and value > 0.0):
        raise ValueError("%s must be a finite number above 0, got %r" % (what, dt))
    return value


def _step_count(steps):
    """steps as an int, or ValueError unless it is a whole number of at least 1."""
    count = int(steps)
    if count != steps or count < 1:
        raise ValueError("steps must be a whole number of at least 1, got %r" % (steps,))
    return count


def _body_id_or_none(word):
    """A uint32 BodyId field as the signed BodyId, None for NONE."""
    return None if word == R.NONE else ctypes.c_int32(word).value


def _rows(values, count, width, what):
    """values as `count` rows of `width` floats; None gives zeros."""
    if values is None:
        return [(0.0,) * width] * count
    rows = [tuple(float(v) for v in row) for row in values]
    if len(rows) != count or any(len(row) != width for row in rows):
        raise ValueError("%s needs %d rows of %d numbers" % (what, count, width))
    return rows


def _column(values, count, what, kind=float):
    """values as `count` numbers; a single number is used for every body."""
    if values is None:
        return None
    if isinstance(values, (int, float)) or (_np is not None and _np.isscalar(values)):
        return [kind(values)] * count
    column = [kind(v) for v in values]
    if len(column) != count:
        raise ValueError("%s needs %d values, got %d" % (what, count, len(column)))
    return column


class Layer:
    """A computation layer of liborrery, with the host's settings.

    Use it as a context manager (or call close()) to delete the layer::

        with orrery.Layer(G=1.0) as layer:
            layer.add_bodies(mass=[1.0, 1e-3], position=[(0, 0, 0), (1, 0, 0)],
                             velocity=[(0, 0, 0), (0, 1, 0)])
            layer.step("forest-ruth", 0.01, steps=100)
            bodies = layer.read_bodies()

    G, softening (a squared length added to r^2; None selects the contact
    clamp at the sum of the radii) and tidal_rate_scale fill the
    SimulationParameters record that every force evaluation receives.
    """

    def __init__(self, G=1.0, softening=None, tidal_rate_scale=1.0):
        self._lib = load()
        self.parameters = R.SimulationParameters()
        self.G = G
        self.softening = softening
        self.parameters.TidalRateScale = tidal_rate_scale
        self._ids = []
        self._known = set()
        self._accelerations_current = False
        self._stepped = False
        self._last_dt = None
        handle = self._lib.extern_CreateComputationLayer(0)
        if not handle:
            message = self._lib.extern_GetLastError().decode("utf-8", "replace")
            raise OrreryError("extern_CreateComputationLayer failed: " + message, "extern_CreateComputationLayer",
                              message)
        self._handle = ctypes.c_void_p(handle)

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

    def close(self):
        """Delete the layer; later calls raise OrreryError."""
        if getattr(self, "_handle", None) is not None:
            check(self._lib.extern_DeleteComputationLayer(self._handle), "extern_DeleteComputationLayer")
            self._handle = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __del__(self):
        try:
            self.close()
        except Exception:
            pass

    def __len__(self):
        return len(self._ids)

    @property
    def ids(self):
        """The BodyIds in the layer, in the order they were added."""
        return list(self._ids)

    # -- bodies -----------------------------------------------------------
    def add_bodies(self, mass, position, velocity, ids=None, radius=0.0, flags=R.ATTRACTOR, angular_velocity=None,
                   orientation=None, group=R.NONE, group_gravity_scale=1.0, auxiliary_value=0.0):
        """Add bodies; returns their BodyIds.

        mass is a sequence of N numbers, position and velocity N rows of three
        (NumPy arrays of shape (N, 3) or lists of tuples). ids default to the
        next free integers. radius, flags, group, group_gravity_scale and
        auxiliary_value take one value for all or one per body; flags default
        to ATTRACTOR. Orientation defaults to the identity (0, 0, 0, 1).
        """
        masses = [float(m) for m in mass]
        n = len(masses)
        positions = _rows(position, n, 3, "position")
        velocities = _rows(velocity, n, 3, "velocity")
        spins = _rows(angular_velocity, n, 3, "angular_velocity")
        turns = _rows(orientation, n, 4, "orientation") if orientation is not None else [(0.0, 0.0, 0.0, 1.0)] * n
        if ids is None:
            start = max(self._known) + 1 if self._known else 0
            ids = list(range(start, start + n))
        ids = _column(ids, n, "ids", int)
        radii = _column(radius, n, "radius")
        flag_words = _column(flags, n, "flags", int)
        groups = _column(group, n, "group", int)
        scales = _column(group_gravity_scale, n, "group_gravity_scale")
        auxiliary = _column(auxiliary_value, n, "auxiliary_value")
        if len(set(ids)) != n or self._known.intersection(ids):
            raise ValueError("ids must be new and distinct; use update_bodies to change known bodies")
        body = R.BodyData()
        for k in range(n):
            body.BodyId = ids[k]
            body.Position = R.Vector3d(*positions[k])
            body.Velocity = R.Vector3d(*velocities[k])
            body.Mass = masses[k]
            body.Radius = radii[k]
            body.AuxiliaryValue = auxiliary[k]
            body.Orientation = R.Quaterniond(*turns[k])
            body.AngularVelocity = R.Vector3d(*spins[k])
            body.Group = groups[k]
            body.GroupGravityScale = scales[k]
            body.Flags = flag_words[k]
            check(self._lib.extern_WriteBodyDataToArrays(self.handle, ctypes.byref(body), R.FIELD_ALL),
                  "extern_WriteBodyDataToArrays")
            self._ids.append(ids[k])
            self._known.add(ids[k])
        self._accelerations_current = False
        return _np.array(ids, dtype=_np.int32) if _np is not None else list(ids)

    def update_bodies(self, ids, position=None, velocity=None, mass=None, radius=None, flags=None):
        """Overwrite the given fields of known bodies (the others stay)."""
        ids = [int(i) for i in ids]
        n = len(ids)
        unknown = [i for i in ids if i not in self._known]
        if unknown:
            raise ValueError("unknown BodyIds %s" % unknown[:5])
        fields = 0
        positions = velocities = None
        if position is not None:
            positions, fields = _rows(position, n, 3, "position"), fields | R.FIELD_POSITION
        if velocity is not None:
            velocities, fields = _rows(velocity, n, 3, "velocity"), fields | R.FIELD_VELOCITY
        masses = _column(mass, n, "mass")
        radii = _column(radius, n, "radius")
        flag_words = _column(flags, n, "flags", int)
        fields |= (R.FIELD_MASS if masses else 0) | (R.FIELD_RADIUS if radii else 0)
        fields |= R.FIELD_FLAGS if flag_words else 0
        body = R.BodyData()
        for k, body_id in enumerate(ids):
            body.BodyId = body_id
            if positions:
                body.Position = R.Vector3d(*positions[k])
            if velocities:
                body.Velocity = R.Vector3d(*velocities[k])
            if masses:
                body.Mass = masses[k]
            if radii:
                body.Radius = radii[k]
            if flag_words:
                body.Flags = flag_words[k]
            check(self._lib.extern_WriteBodyDataToArrays(self.handle, ctypes.byref(body), fields),
                  "extern_WriteBodyDataToArrays")
        self._accelerations_current = False

    def read_bodies(self, ids=None):
        """The bodies' current values (buffer 0) as a dict of columns.

        Keys: id, mass, radius, flags, position, velocity, acceleration,
        angular_velocity, orientation, dominant_attractor,
        shortest_period_partner, roche_radius, minimum_periapsis,
        tidal_vector, tidal_change_rate. With NumPy each is an array (vectors
        of shape (N, 3), orientations (N, 4)); without, a list.
        """
        ids = self._ids if ids is None else [int(i) for i in ids]
        columns = {key: [] for key in ("id", "mass", "radius", "flags", "position", "velocity", "acceleration",
                                       "angular_velocity", "orientation", "dominant_attractor",
                                       "shortest_period_partner", "roche_radius", "minimum_periapsis",
                                       "tidal_vector", "tidal_change_rate")}
        body = R.BodyData()
        vector = lambda v: (v.x, v.y, v.z)
        for body_id in ids:
            if body_id not in self._known:
                raise ValueError("unknown BodyId %d" % body_id)
            body.BodyId = body_id
            check(self._lib.extern_ReadBodyDataFromArrays(self.handle, ctypes.byref(body), R.FIELD_ALL),
                  "extern_ReadBodyDataFromArrays")
            columns["id"].append(body_id)
            columns["mass"].append(body.Mass)
            columns["radius"].append(body.Radius)
            columns["flags"].append(body.Flags)
            columns["position"].append(vector(body.Position))
            columns["velocity"].append(vector(body.Velocity))
            columns["acceleration"].append(vector(body.Acceleration))
            columns["angular_velocity"].append(vector(body.AngularVelocity))
            q = body.Orientation
            columns["orientation"].append((q.x, q.y, q.z, q.w))
            columns["dominant_attractor"].append(body.DominantAttractor)
            columns["shortest_period_partner"].append(body.ShortestPeriodPartner)
            columns["roche_radius"].append(body.RocheRadius)
            columns["minimum_periapsis"].append(body.MinimumPeriapsis)
            columns["tidal_vector"].append(vector(body.TidalVector))
            columns["tidal_change_rate"].append(body.TidalChangeRate)
        if _np is not None:
            types = {"id": _np.int32, "flags": _np.uint32, "dominant_attractor": _np.uint32,
                     "shortest_period_partner": _np.uint32}
            for key, values in columns.items():
                array = _np.array(values, dtype=types.get(key, _np.float64))
                if key in ("position", "velocity", "acceleration", "angular_velocity", "tidal_vector"):
                    array = array.reshape(len(values), 3)
                elif key == "orientation":
                    array = array.reshape(len(values), 4)
                columns[key] = array
        return columns

    def body(self, body_id):
        """One body's values as a dict of Python numbers, the "none" values
        given as None: dominant_attractor and shortest_period_partner when
        they are NONE, roche_radius and minimum_periapsis when they are
        NO_MINIMUM (nothing qualified, or no diagnostics for this body),
        group when the body is in none. Keys as in read_bodies, plus group,
        group_gravity_scale and auxiliary_value."""
        body_id = int(body_id)
        if body_id not in self._known:
            raise ValueError("unknown BodyId %d" % body_id)
        record = R.BodyData()
        record.BodyId = body_id
        check(self._lib.extern_ReadBodyDataFromArrays(self.handle, ctypes.byref(record), R.FIELD_ALL),
              "extern_ReadBodyDataFromArrays")
        vector = lambda v: (v.x, v.y, v.z)
        none_if = lambda value, none: None if value == none else value
        q = record.Orientation
        return {
            "id": body_id, "mass": record.Mass, "radius": record.Radius, "flags": record.Flags,
            "position": vector(record.Position), "velocity": vector(record.Velocity),
            "acceleration": vector(record.Acceleration), "angular_velocity": vector(record.AngularVelocity),
            "orientation": (q.x, q.y, q.z, q.w),
            "dominant_attractor": _body_id_or_none(record.DominantAttractor),
            "shortest_period_partner": _body_id_or_none(record.ShortestPeriodPartner),
            "roche_radius": none_if(record.RocheRadius, R.NO_MINIMUM),
            "minimum_periapsis": none_if(record.MinimumPeriapsis, R.NO_MINIMUM),
            "tidal_vector": vector(record.TidalVector), "tidal_change_rate": record.TidalChangeRate,
            "group": none_if(record.Group, R.NONE), "group_gravity_scale": record.GroupGravityScale,
            "auxiliary_value": record.AuxiliaryValue,
        }

    def remove_body(self, body_id):
        """Delete one body (the body with the last dense index takes its place)."""
        check(self._lib.extern_DeleteBodyFromArrays(self.handle, int(body_id)), "extern_DeleteBodyFromArrays")
        if body_id in self._known:
            self._known.discard(body_id)
            self._ids.remove(body_id)
        self._accelerations_current = False

    def clear(self):
        """Delete every body."""
        check(self._lib.extern_Clear(self.handle), "extern_Clear")
        self._ids, self._known = [], set()
        self._accelerations_current = False
        self._stepped = False

    # -- the exports, one to one ------------------------------------------
    def calculate_acceleration(self, buffer=0):
        check(self._lib.extern_CalculateAcceleration(self.handle, buffer, ctypes.byref(self.parameters)),
              "extern_CalculateAcceleration")
        if buffer == _CURRENT:
            self._accelerations_current = True

    def integrate(self, integrator, dt, source=0, destination=1):
        """One extern_Integrate call; no buffer handling (see step)."""
        check(self._lib.extern_Integrate(self.handle, integrator_type(integrator), float(dt), source, destination,
                                         ctypes.byref(self.parameters)), "extern_Integrate")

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

    # -- the stepping protocol --------------------------------------------
    def step(self, integrator, dt, steps=1):
        """Advance the bodies by `steps` steps of dt with the named integrator.

        Each step integrates buffer 0 into 1 and swaps them, then moves the
        step's start into buffer 3 for collisions(). Euler, Verlet and
        midpoint need the acceleration at the start; it is computed when the
        previous step did not leave it.
        """
        kind = integrator_type(integrator)
        dt = _time_step(dt)
        for _ in range(_step_count(steps)):
            if kind in _READS_SOURCE_ACCELERATION and not self._accelerations_current:
                self.calculate_acceleration(_CURRENT)
            self.integrate(kind, dt, _CURRENT, _NEXT)
            check(self._lib.extern_SwapIntegrationBuffers(self.handle, _CURRENT, _NEXT),
                  "extern_SwapIntegrationBuffers")
            check(self._lib.extern_SwapIntegrationBuffers(self.handle, _NEXT, _STEP_START),
                  "extern_SwapIntegrationBuffers")
            self._accelerations_current = kind in _LEAVES_CURRENT_ACCELERATION
            self._stepped = True
            self._last_dt = float(dt)

    def collisions(self, dt=None, capacity=None):
        """The contacts during the last step, as Collision tuples.

        dt defaults to the last step's. Bodies take part by their flags:
        CHECKS_COLLISIONS bodies look for COLLIDABLE ones.
        """
        if not self._stepped:
            raise OrreryError("collisions() looks at the last step: call step() first")
        dt = self._last_dt if dt is None else _time_step(dt)
        size = capacity if capacity is not None else max(16, len(self._ids))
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

    def energy(self):
        """Kinetic plus potential energy of the bodies with mass, computed
        here from the read-back state, with the potential of the force the
        library applies (softened when softening is set). O(N^2)."""
        bodies = self.read_bodies()
        mass, position, velocity = bodies["mass"], bodies["position"], bodies["velocity"]
        eps = self.softening or 0.0
        if _np is not None:
            kinetic = 0.5 * float(_np.sum(mass * _np.sum(velocity * velocity, axis=1)))
            potential = 0.0
            for i in range(len(mass) - 1):
                d = position[i + 1:] - position[i]
                r = _np.sqrt(_np.sum(d * d, axis=1) + eps)
                potential -= self.G * mass[i] * float(_np.sum(mass[i + 1:] / r))
            return kinetic + potential
        kinetic = sum(0.5 * m * (v[0] ** 2 + v[1] ** 2 + v[2] ** 2) for m, v in zip(mass, velocity))
        potential = 0.0
        for i in range(len(mass)):
            for j in range(i + 1, len(mass)):
                d = [position[j][k] - position[i][k] for k in range(3)]
                potential -= self.G * mass[i] * mass[j] / math.sqrt(d[0] ** 2 + d[1] ** 2 + d[2] ** 2 + eps)
        return kinetic + potential
