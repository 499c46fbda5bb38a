"""A trajectory recorded while a layer integrates: times, positions,
velocities and energies in NumPy arrays, grown once per integrate() call."""

import numpy as np

from . import _records as R
from . import physics
from .layer import whole_count


class Record:
    """Samples of a run, every `every` steps of Layer.integrate().

    After the run: t (shape (S,)), position and velocity (S, N, 3) and energy
    (S,), S being the number of samples and N the number of recorded bodies
    (ids, the layer's bodies when the first sample was taken, unless given).
    energy=False skips the energy, which costs O(N x attractors) per sample.
    A body that has left the layer reads NaN from then on.

    One Record can be passed to several integrate() calls; each appends.
    """

    def __init__(self, every=1, ids=None, energy=True):
        self.every = whole_count(every, "every")
        self.ids = None if ids is None else np.asarray(ids, dtype=np.int32).reshape(-1)
        self.with_energy = bool(energy)
        self._count = 0
        self._t = np.empty(0)
        self._position = np.empty((0, 0, 3))
        self._velocity = np.empty((0, 0, 3))
        self._energy = np.empty(0)
        self._scratch = None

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

    def sample(self, layer):
        """Take one sample of the layer's current state (buffer 0)."""
        if self.ids is None:
            self.ids = np.asarray(layer.ids, dtype=np.int32)
            self._position = np.full((len(self._t), len(self.ids), 3), np.nan)
            self._velocity = np.full((len(self._t), len(self.ids), 3), np.nan)
        self.reserve(1)
        if self._scratch is None or len(self._scratch) != len(self.ids):
            self._scratch = np.zeros(len(self.ids), dtype=R.BODY_DTYPE)
        present = layer._read_into(self._scratch, self.ids, R.FIELD_POSITION | R.FIELD_VELOCITY | R.FIELD_MASS)
        k = self._count
        self._t[k] = layer.t
        self._position[k] = self._scratch["Position"]
        self._velocity[k] = self._scratch["Velocity"]
        if present is not None:
            self._position[k][~present] = np.nan
            self._velocity[k][~present] = np.nan
        if self.with_energy:
            # The energy is the whole layer's: from the sample itself when it
            # holds every body (the flags always come back), else read.
            whole = self._scratch if present is None and len(self.ids) == len(layer) else layer.read_records()
            self._energy[k] = physics.energy(whole["Mass"], whole["Position"], whole["Velocity"], layer.G,
                                             layer.softening, (whole["Flags"] & R.ATTRACTOR) != 0)
        self._count += 1

    def relative_energy_error(self):
        """|E - E0| / |E0| at every sample, E0 being the first sample's energy."""
        energy = self.energy
        return np.abs((energy - energy[0]) / energy[0])
