"""A model check of the binding: random operations (adds, refused adds,
removals, flag changes, clears, save and load, runs whose callbacks change
the bodies) on a layer and on a plain model of what the library keeps, the
order of adding, the dense order and the attractor and collidable lists.
After every operation the layer's mirror must match the model, and the
library must hold exactly the model's bodies with their values; now and
then a fresh layer is built from the model alone, through the plain export,
and its accelerations must equal the layer's bit for bit, which they do
only when the library's attractor list has the model's order."""

import ctypes

import numpy as np
import pytest

import orrery

LISTS = orrery.ATTRACTOR | orrery.COLLIDABLE
INTEGRATORS = ["verlet", "forest-ruth", "midpoint", "symplectic-euler"]


class Model:
    """What the library keeps, kept the simple way."""

    def __init__(self):
        self.added, self.dense, self.attractors, self.collidables = [], [], [], []
        self.mass, self.flags = {}, {}

    def add(self, ids, masses, flags):
        for i, m, f in zip(ids, masses, flags):
            self.added.append(i)
            self.dense.append(i)
            self.mass[i], self.flags[i] = m, f
            if f & orrery.ATTRACTOR:
                self.attractors.append(i)
            if f & orrery.COLLIDABLE:
                self.collidables.append(i)

    def remove(self, i):
        if i not in self.mass:
            return
        at = self.dense.index(i)
        last = self.dense.pop()
        if last != i:
            self.dense[at] = last
        self.added.remove(i)
        for members in (self.attractors, self.collidables):
            if i in members:
                members.remove(i)
        del self.mass[i], self.flags[i]

    def set_flags(self, ids, flags):
        for bit, members in ((orrery.ATTRACTOR, self.attractors), (orrery.COLLIDABLE, self.collidables)):
            for i, f in zip(ids, flags):
                if (self.flags[i] ^ f) & bit:
                    if f & bit:
                        members.append(i)
                    else:
                        members.remove(i)
        for i, f in zip(ids, flags):
            self.flags[i] = f

    def clear(self):
        self.__init__()


class Check:
    def __init__(self, seed, tmp_path):
        self.rng = np.random.default_rng(seed)
        self.model = Model()
        self.layer = orrery.Layer(G=1e-3, softening=1e-4)
        self.next_id = 0
        self.gone = set()
        self.tmp_path = tmp_path
        self.saves = 0

    def flags(self, n):
        return self.rng.choice([0, orrery.ATTRACTOR, orrery.COLLIDABLE, LISTS, orrery.ATTRACTOR | 256], n).astype(
            np.uint32)

    def add(self, refused=False):
        n = int(self.rng.integers(1, 5))
        ids = list(range(self.next_id, self.next_id + n))
        self.next_id += n + int(self.rng.integers(0, 3))
        masses = self.rng.uniform(0.1, 2.0, n)
        flags = self.flags(n)
        given = dict(ids=ids, mass=masses, position=self.rng.normal(size=(n, 3)),
                     velocity=0.1 * self.rng.normal(size=(n, 3)), flags=flags)
        if refused and self.model.added:
            # A known id, or a NaN position: nothing enters.
            if self.rng.random() < 0.5:
                given["ids"] = ids[:-1] + [int(self.rng.choice(self.model.added))]
            else:
                given["position"][-1, 1] = np.nan
            with pytest.raises(ValueError):
                self.layer.add_bodies(**given)
            return
        self.layer.add_bodies(**given)
        self.model.add(ids, masses.tolist(), flags.tolist())
        self.gone.difference_update(ids)

    def remove(self):
        known = self.model.added
        if known and self.rng.random() < 0.8:
            i = int(self.rng.choice(known))
        else:
            i = self.next_id + 100  # unknown: nothing happens
        self.layer.remove_body(i)
        self.model.remove(i)
        self.gone.add(i)

    def change_flags(self):
        if not self.model.added:
            return
        ids = [int(i) for i in self.rng.permutation(self.model.added)[:int(self.rng.integers(1, 4))]]
        flags = self.flags(len(ids))
        self.layer.update_bodies(ids, flags=flags)
        self.model.set_flags(ids, flags.tolist())

    def clear(self):
        self.gone.update(self.model.added)
        self.layer.clear()
        self.model.clear()

    def save_and_load(self):
        path = self.tmp_path / ("layer%d.npz" % self.saves)
        self.saves += 1
        self.layer.save(path)
        self.layer.close()
        self.layer = orrery.Layer.load(path)

    def run(self):
        """A run whose callback adds or removes bodies now and then."""
        if not self.model.added:
            return

        def callback(layer):
            assert layer is self.layer
            choice = self.rng.random()
            if choice < 0.3:
                self.add()
            elif choice < 0.6:
                self.remove()
            elif choice < 0.7:
                self.change_flags()
            elif choice < 0.75:
                return orrery.STOP

        integrator = INTEGRATORS[int(self.rng.integers(len(INTEGRATORS)))]
        record = orrery.Record(every=2) if self.rng.random() < 0.5 else None
        self.layer.integrate(self.layer.t + 0.05, 0.01, integrator, record=record, callback=callback, every=2)
        if record is not None:
            assert np.isfinite(record.t).all() and record.t[-1] == self.layer.t

    def compare(self):
        layer, model = self.layer, self.model
        assert layer.ids == model.added
        assert layer._dense == model.dense
        assert layer._attractors == model.attractors and layer._collidables == model.collidables
        bodies = layer.read_bodies()
        assert bodies["id"].tolist() == model.added
        assert bodies["mass"].tolist() == [model.mass[i] for i in model.added]
        assert bodies["flags"].tolist() == [model.flags[i] for i in model.added]
        # The bodies the model says are gone are not in the library: the
        # plain export leaves the record it is given untouched.
        lib = orrery.library()
        for i in sorted(self.gone)[-5:]:
            probe = orrery.BodyData(BodyId=i, Mass=-1.0)
            assert lib.extern_ReadBodyDataFromArrays(layer.handle, ctypes.byref(probe), orrery.FIELD_ALL) == 1
            assert probe.Mass == -1.0, i

    def compare_sums(self):
        """A layer built from the model alone gives the same accelerations."""
        layer, model = self.layer, self.model
        if not model.added:
            return
        state = layer.read_records(model.dense)
        lib = orrery.library()
        with orrery.Layer(G=layer.G, softening=layer.softening) as built:
            for record in state:
                one = orrery.BodyData.from_buffer_copy(record.tobytes())
                one.Flags &= ~LISTS
                assert lib.extern_WriteBodyDataToArrays(built.handle, ctypes.byref(one), orrery.FIELD_ALL) == 1
            # A body joins the end of a list when its bit goes on.
            on = {i: 0 for i in model.dense}
            for members, bit in ((model.attractors, orrery.ATTRACTOR), (model.collidables, orrery.COLLIDABLE)):
                for i in members:
                    on[i] |= bit
                    one = orrery.BodyData(BodyId=i, Flags=(model.flags[i] & ~LISTS) | on[i])
                    assert lib.extern_WriteBodyDataToArrays(built.handle, ctypes.byref(one), orrery.FIELD_FLAGS) == 1
            layer.calculate_acceleration(0)
            assert lib.extern_CalculateAcceleration(built.handle, 0, ctypes.byref(built.parameters)) == 1
            want = []
            for i in model.dense:
                one = orrery.BodyData(BodyId=i)
                assert lib.extern_ReadBodyDataFromArrays(built.handle, ctypes.byref(one), orrery.FIELD_ACCELERATION)
                want.append((one.Acceleration.x, one.Acceleration.y, one.Acceleration.z))
        have = np.ascontiguousarray(layer.read_records(model.dense)["Acceleration"])
        assert have.tobytes() == np.array(want).tobytes()


@pytest.mark.parametrize("seed", range(24))
def test_random_operations_keep_the_mirror_and_the_library_together(seed, tmp_path):
    check = Check(seed, tmp_path)
    operations = [check.add, check.add, lambda: check.add(refused=True), check.remove, check.change_flags,
                  check.run, check.run, check.save_and_load, check.clear]
    weights = np.array([4, 3, 1, 3, 2, 3, 2, 1, 0.3])
    try:
        for step in range(120):
            operations[int(check.rng.choice(len(operations), p=weights / weights.sum()))]()
            check.compare()
            if step % 10 == 9:
                check.compare_sums()
        check.compare_sums()
    finally:
        check.layer.close()
