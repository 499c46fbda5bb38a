"""A trajectory recorded while a layer integrates: times, positions,
velocities and energies in NumPy arrays, grown once per integrate() call."""

import contextlib
import ctypes
import threading

import numpy as np

from . import _driver as D
from ._library import OrreryError
from .layer import _checked_ids, whole_count


class Record:
    """Samples of a run, every `every` steps of Layer.integrate(), taken by
    the driver into this record's arrays.

    After the run: t (shape (S,)), position and velocity (S, N, 3) and energy
    (S,), S being the number of samples and N the number of recorded bodies
    (ids, the layer's bodies when the first sample was taken, unless given).
    energy=False skips the energy, which costs O(N x attractors) per sample;
the driver sums it natively (docs/api.md, "The driver").
    A body that has left the layer reads NaN from then on.

    One Record can be passed to several integrate() calls of one layer;
    each appends. It belongs to the layer it first sampled: another layer is
    refused (make a Record per layer). While a run records into it, it is
    busy: sample() from that run's callback, or a second run recording into
    it (run_many given it twice), is refused.
    """

    def __init__(self, every=1, ids=None, energy=True):
        self.every = whole_count(every, "every")
        self.ids = None if ids is None else np.array(_checked_ids(ids), dtype=np.int32)
        self.with_energy = bool(energy)
        self._count = 0
        self._t = np.empty(0)
        self._position = np.empty((0, 0, 3))
        self._velocity = np.empty((0, 0, 3))
        self._energy = np.empty(0)
        self._active = None  # the driver's recording during a run
        self._lock = threading.Lock()
        self._layer = None  # the serial number of the layer sampled

    @contextlib.contextmanager
    def _claim(self, layer):
        """Hold the record for one run (or sample) of `layer`."""
        if self._layer is not None and self._layer != layer._serial and self._count:
            raise ValueError("this Record holds samples of another layer: it would append this layer's after "
                             "them; give each layer its own Record")
        if not self._lock.acquire(blocking=False):
            raise OrreryError("this Record is in use by a run that records into it: it cannot take another "
                              "sample or serve a second run until that run has returned")
        try:
            self._layer = layer._serial
            yield self
        finally:
            self._lock.release()

    def __len__(self):
        return self._count

    @property
    def t(self):
        return self._t[:self._count]

    @property
    def position(self):
        return self._position[:self._count]

    @property
    def velocity(self):
        return self._velocity[:self._count]

    @property
    def energy(self):
        return self._energy[:self._count]

    def reserve(self, samples):
        """Make room for `samples` more samples, in one allocation."""
        needed = self._count + int(samples)
        if needed <= len(self._t):
            return
        n = 0 if self.ids is None else len(self.ids)
        grown = max(needed, 2 * len(self._t))

        def grow(array, shape):
            fresh = np.full(shape, np.nan)
            if self._count:
                fresh[:self._count] = array[:self._count]
            return fresh

        self._t = grow(self._t, (grown,))
        self._position = grow(self._position, (grown, n, 3))
        self._velocity = grow(self._velocity, (grown, n, 3))
        self._energy = grow(self._energy, (grown,))

    def _recording(self, layer):
        """The driver's OrreryRunRecording over this record's arrays, which
        the driver fills from index len(self) on; kept until _finish_run."""
        if self.ids is None:
            self.ids = np.asarray(layer.ids, dtype=np.int32)
            self._position = np.full((len(self._t), len(self.ids), 3), np.nan)
            self._velocity = np.full((len(self._t), len(self.ids), 3), np.nan)
        self._ids_c = np.ascontiguousarray(self.ids, dtype=np.int32)
        recording = D.Recording()
        recording.every = self.every
        recording.ids = self._ids_c.ctypes.data_as(ctypes.POINTER(ctypes.c_int32))
        recording.idCount = len(self._ids_c)
        recording.capacity = len(self._t)
        recording.count = self._count
        recording.time = self._t.ctypes.data_as(ctypes.POINTER(ctypes.c_double))
        recording.position = self._position.ctypes.data_as(ctypes.POINTER(ctypes.c_double))
        recording.velocity = self._velocity.ctypes.data_as(ctypes.POINTER(ctypes.c_double))
        self._active = recording
        if self.with_energy:
            recording.energy = self._energy.ctypes.data_as(ctypes.POINTER(ctypes.c_double))
            self._refresh_energy_ids(layer)
        return recording

    def _refresh_energy_ids(self, layer):
        """The energy is the whole layer's: its bodies as they are now."""
        if self.with_energy and self._active is not None:
            self._energy_ids = np.asarray(layer.ids, dtype=np.int32)
            self._active.energyIds = self._energy_ids.ctypes.data_as(ctypes.POINTER(ctypes.c_int32))
            self._active.energyCount = len(self._energy_ids)

    def _finish_run(self):
        if self._active is not None:
            self._count = int(self._active.count)
        self._active = None

    def sample(self, layer):
        """Take one sample of the layer's current state (buffer 0)."""
        with self._claim(layer), layer._held():
            self._take_sample(layer)

    def _take_sample(self, layer):
        self.reserve(1)
        settings = D.Settings()
        settings.parameters = ctypes.pointer(layer.parameters)
        settings.recording = ctypes.pointer(self._recording(layer))
        status = D.Status()
        ok = layer._driver.run.orrery_run_sample(layer._driver.table_ref, layer.handle, ctypes.byref(settings),
                                                 ctypes.byref(layer._state), ctypes.byref(status))
        self._finish_run()
        if not ok:
            D.raise_status(status)

    def relative_energy_error(self):
        """|E - E0| / |E0| at every sample, E0 being the first sample's energy."""
        if not self.with_energy:
            raise ValueError("this Record was made with energy=False: it holds no energies")
        energy = self.energy
        return np.abs((energy - energy[0]) / energy[0])
