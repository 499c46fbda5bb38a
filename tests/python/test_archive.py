"""Layer.save and Layer.load: a loaded layer steps on bit for bit like the
layer that never stopped, for every integrator with collisions in play; and
what does not cross a save behaves as docs/python.md says."""

import math

import numpy as np
import pytest

import orrery

DT = 0.01
PARTICLES = 24


def scene(layer):
    """A star, two planets in one group, a locked attractor and a cloud of
    spinning particles about the first planet that keep touching it and the
    second; then the history that gives the library's lists an order of
    their own: a removal (the last body moves into the gap) and an
    attractor that leaves its list and joins it again at the end."""
    rng = np.random.default_rng(20261224)
    layer.add_bodies(ids=[0, 1, 2, 3], mass=[1.0, 1e-3, 5e-4, 1e-4],
                     position=[(0, 0, 0), (1, 0, 0), (1.02, 0.03, 0.0), (3, 0, 0)],
                     velocity=[(0, 0, 0), (0, 1, 0), (0, 1.05, 0.01), (0, 0, 0)], radius=[0.05, 0.02, 0.015, 0.01],
                     flags=[orrery.ATTRACTOR, orrery.ATTRACTOR | orrery.COLLIDABLE,
                            orrery.ATTRACTOR | orrery.COLLIDABLE | orrery.ORBIT_DIAGNOSTICS,
                            orrery.ATTRACTOR | orrery.POSITION_LOCKED],
                     group=[orrery.NONE, 5, 5, orrery.NONE], group_gravity_scale=[1.0, 0.5, 0.5, 1.0])
    offsets = rng.uniform(-0.04, 0.04, (PARTICLES, 3))
    spins = rng.normal(0.0, 2.0, (PARTICLES, 3))
    turns = rng.normal(size=(PARTICLES, 4))
    turns /= np.linalg.norm(turns, axis=1)[:, None]
    flags = np.full(PARTICLES, orrery.CHECKS_COLLISIONS, dtype=np.uint32)
    flags[::5] |= orrery.ATTRACTOR
    flags[1::7] |= orrery.COLLIDABLE | orrery.ROTATION_LOCKED
    layer.add_bodies(ids=np.arange(10, 10 + PARTICLES), mass=rng.uniform(1e-9, 1e-8, PARTICLES),
                     position=offsets + (1, 0, 0), velocity=rng.uniform(-0.2, 0.2, (PARTICLES, 3)) + (0, 1, 0),
                     radius=0.006, flags=flags, angular_velocity=spins, orientation=turns,
                     auxiliary_value=rng.normal(size=PARTICLES))
    layer.remove_body(13)
    layer.update_bodies([1], flags=orrery.COLLIDABLE)
    layer.update_bodies([10, 1], flags=[orrery.CHECKS_COLLISIONS, orrery.ATTRACTOR | orrery.COLLIDABLE])
    layer.update_bodies([2], flags=orrery.ATTRACTOR | orrery.ORBIT_DIAGNOSTICS)  # leaves the collidable list
    layer.update_bodies([2], flags=orrery.ATTRACTOR | orrery.ORBIT_DIAGNOSTICS | orrery.COLLIDABLE)


def snapshot(layer):
    """The bits of what a step moves, of all that reads back, and of the
    step's collision records."""
    records = layer.read_records()
    collisions = np.array([tuple(c) for c in layer.collisions()], dtype=[("a", "<i4"), ("b", "<i4"),
                                                                         ("enter", "<f8"), ("exit", "<f8")])
    return {"ids": records["BodyId"].tobytes(), "position": records["Position"].tobytes(),
            "velocity": records["Velocity"].tobytes(), "orientation": records["Orientation"].tobytes(),
            "angular_velocity": records["AngularVelocity"].tobytes(), "collisions": collisions.tobytes(),
            "everything read back": records.tobytes(), "t": layer.t}, len(collisions)


def run_on(layer, integrator, steps):
    states, contacts = [], 0
    for _ in range(steps):
        layer.step(integrator, DT)
        state, count = snapshot(layer)
        states.append(state)
        contacts += count
    return states, contacts


@pytest.mark.parametrize("integrator", list(orrery.INTEGRATORS))
def test_a_loaded_layer_steps_on_bit_for_bit(integrator, tmp_path):
    path = tmp_path / "layer.npz"
    with orrery.Layer(G=1.0, tidal_rate_scale=0.5) as layer:
        scene(layer)
        layer.step(integrator, DT, steps=5)
        layer.save(path)
        saved_acceleration = layer.read_records()["Acceleration"].tobytes()
        expected, contacts = run_on(layer, integrator, 8)
    assert contacts > 0  # collisions took part
    # Saving changed nothing: a layer that was never saved steps the same.
    with orrery.Layer(G=1.0, tidal_rate_scale=0.5) as unsaved:
        scene(unsaved)
        unsaved.step(integrator, DT, steps=5)
        assert run_on(unsaved, integrator, 8)[0] == expected

    with orrery.Layer.load(path) as loaded:
        assert loaded.t == 5 * DT
        # The load's one computation gives the acceleration at the saved
        # positions: what these two integrators leave behind as well.
        if integrator in ("symplectic-euler", "verlet"):
            assert loaded.read_records()["Acceleration"].tobytes() == saved_acceleration
        assert loaded.G == 1.0 and loaded.parameters.TidalRateScale == 0.5
        got, _ = run_on(loaded, integrator, 8)
    for k, (want, have) in enumerate(zip(expected, got)):
        for key in want:
            assert want[key] == have[key], "step %d after the load: %s differs" % (k + 1, key)


def test_the_archive_keeps_every_readable_and_writable_value(tmp_path):
    path = tmp_path / "layer.npz"
    with orrery.Layer(G=2.5, softening=1e-4) as layer:
        scene(layer)
        layer.parameters.HostReserved[7] = 42
        layer.step("verlet", DT, steps=2)
        layer.tides(DT)
        saved = layer.read_records()
        ids, attractors, collidables = layer.ids, list(layer._attractors), list(layer._collidables)
        layer.save(path)
    with np.load(path) as archive:
        stored = archive["records"]
    assert stored.dtype == orrery.BODY_DTYPE
    by_id = {int(i): k for k, i in enumerate(saved["BodyId"])}
    assert stored.tobytes() == saved[[by_id[int(i)] for i in stored["BodyId"]]].tobytes()

    with orrery.Layer.load(path) as loaded:
        assert (loaded.ids, loaded._attractors, loaded._collidables) == (ids, attractors, collidables)
        assert (loaded.G, loaded.softening, loaded.parameters.HostReserved[7]) == (2.5, 1e-4, 42)
        again = loaded.read_records()
        for field in ("Position", "Velocity", "Orientation", "AngularVelocity", "Mass", "Radius", "AuxiliaryValue",
                      "Group", "GroupGravityScale", "Flags"):
            assert again[field].tobytes() == saved[field].tobytes(), field
        # New ids continue after the saved ones.
        assert loaded.add_bodies([1.0], [(9, 9, 9)], [(0, 0, 0)]).tolist() == [10 + PARTICLES]


def tidal_pair(layer):
    layer.add_bodies(ids=[1, 2, 3], mass=[3.0, 5.0, 0.1], position=[(0, 0, 0), (2, 0, 0), (0, 3, 0)],
                     velocity=[(0, 0, 0), (0, 0.8, 0), (0.5, 0, 0)], radius=[0.5, 0.1, 0.01],
                     flags=orrery.ATTRACTOR | orrery.ORBIT_DIAGNOSTICS)


def test_the_tidal_history_does_not_cross_a_save(tmp_path):
    path = tmp_path / "layer.npz"
    with orrery.Layer() as layer:
        tidal_pair(layer)
        layer.step("forest-ruth", 0.1, steps=3)
        layer.tides(0.1)
        layer.save(path)
        kept = layer.read_records()
        rates = []
        for _ in range(3):
            layer.step("forest-ruth", 0.1)
            rates.append(layer.tides(0.1))
    assert np.all(np.any(kept["TidalVector"] != 0.0, axis=1))

    with orrery.Layer.load(path) as loaded:
        # The previous tidal vector (read back as TidalVector) and the rate
        # start again from zero.
        fresh = loaded.read_records()
        assert np.all(fresh["TidalVector"] == 0.0) and np.all(fresh["TidalChangeRate"] == 0.0)
        loaded.step("forest-ruth", 0.1)
        first = loaded.tides(0.1)
        # The first rate after the load measures the change from zero, |T| / dt.
        vectors = loaded.read_records()["TidalVector"]
        assert first == pytest.approx({i: math.sqrt(float(np.sum(v * v))) / 0.1 for i, v in zip((1, 2, 3), vectors)},
                                      rel=1e-15)
        assert first != rates[0]
        # From the second call on, the rates of the run that never stopped.
        for want in rates[1:]:
            loaded.step("forest-ruth", 0.1)
            assert loaded.tides(0.1) == want


DERIVED = ("Acceleration", "DominantAttractor", "ShortestPeriodPartner", "RocheRadius", "MinimumPeriapsis")


@pytest.mark.parametrize("before, after, differing", [(name, name, set()) for name in orrery.INTEGRATORS] + [
    # Forest-Ruth leaves inner-stage accelerations in buffers 1 and 3; the
    # load computes them at the buffers' own positions instead. Euler and
    # midpoint write no acceleration, so for two steps it shows through.
    ("forest-ruth", "euler", {"Acceleration"}),
    ("forest-ruth", "midpoint", {"Acceleration"}),
])
def test_derived_values_and_buffers_after_a_load(before, after, differing, tmp_path):
    path = tmp_path / "layer.npz"
    with orrery.Layer() as layer:
        tidal_pair(layer)
        layer.step(before, 0.1, steps=3)
        layer.save(path)
        last_step = (layer.collisions(), layer.estimate_error(0, 3))
        expected = []
        for _ in range(4):
            layer.step(after, 0.1)
            expected.append(layer.read_records())

    with orrery.Layer.load(path) as loaded:
        # The load computed the accelerations once, at the saved positions.
        fresh = loaded.read_records()
        assert np.all(fresh["Acceleration"][:, 0] != 0.0)
        loaded.calculate_acceleration()
        assert loaded.read_records()["Acceleration"].tobytes() == fresh["Acceleration"].tobytes()
        # Buffer 3 came back with the start of the last step.
        assert (loaded.collisions(), loaded.estimate_error(0, 3)) == last_step
        for k, want in enumerate(expected):
            loaded.step(after, 0.1)
            have = loaded.read_records()
            # The step rotates the buffers 0 -> 3 -> 1 -> 0: what the first
            # two steps write into comes from the archive's buffers.
            unequal = {field for field in DERIVED if have[field].tobytes() != want[field].tobytes()}
            assert unequal == (differing if k < 2 else set()), "step %d after the load" % (k + 1)
            for field in ("Position", "Velocity", "Orientation", "AngularVelocity"):
                assert have[field].tobytes() == want[field].tobytes()


def test_a_layer_that_never_stepped_has_no_last_step(tmp_path):
    with orrery.Layer() as layer:
        tidal_pair(layer)
        layer.save(tmp_path / "layer.npz")
    with orrery.Layer.load(tmp_path / "layer.npz") as loaded:
        with pytest.raises(orrery.OrreryError, match="call step"):
            loaded.collisions()
        # Buffers that never held an acceleration keep their zeros.
        loaded.swap(0, 3)
        assert np.all(loaded.read_records()["Acceleration"] == 0.0)


@pytest.mark.parametrize("content, message", [
    ({"format": np.array(99)}, "not an orrery layer archive"),
    ({"records": np.zeros(1)}, "not an orrery layer archive"),
])
def test_a_foreign_archive_is_refused(tmp_path, content, message):
    path = tmp_path / "other.npz"
    np.savez(path, **content)
    with pytest.raises(ValueError, match=message):
        orrery.Layer.load(path)


def outer_planets(layer):
    """The Sun and the four giant planets, every one an attractor."""
    distance = np.array([5.2, 9.54, 19.2, 30.1])
    layer.add_bodies(mass=[1.0, 9.5e-4, 2.9e-4, 4.4e-5, 5.2e-5],
                     position=[(0, 0, 0)] + [(r, 0, 0) for r in distance],
                     velocity=[(0, 0, 0)] + [(0, 1 / math.sqrt(r), 0) for r in distance])


def test_a_loaded_layer_reads_back_in_its_own_order_after_a_removal(tmp_path):
    # Jupiter leaves: Neptune, the last body, takes its dense index, so the
    # dense order differs from the order of adding that layer.ids gives.
    with orrery.Layer() as layer:
        outer_planets(layer)
        layer.remove_body(1)
        layer.save(tmp_path / "layer.npz")
        want = layer.read_records()
        elements = layer.orbit_elements(primary=0)
    with orrery.Layer.load(tmp_path / "layer.npz") as loaded:
        assert loaded.ids == [0, 2, 3, 4]
        have = loaded.read_records()
        assert have["BodyId"].tolist() == loaded.ids
        assert have["Position"].tobytes() == want["Position"].tobytes()
        assert loaded.read_bodies()["id"].tolist() == loaded.ids
        assert np.array_equal(loaded.orbit_elements(primary=0).a[1:], elements.a[1:])


def saved(tmp_path):
    with orrery.Layer() as layer:
        scene(layer)
        layer.step("verlet", DT)
        path = tmp_path / "layer.npz"
        layer.save(path)
    with np.load(path) as archive:
        return {name: archive[name] for name in archive.files}


def written(tmp_path, content):
    path = tmp_path / "changed.npz"
    np.savez(path, **content)
    return path


@pytest.mark.parametrize("change, message", [
    (lambda c: c.update(parameters=c["parameters"][:16]), r"entry 'parameters' has shape \(16,\), not \(144,\)"),
    (lambda c: c.update(parameters=c["parameters"].astype(np.int64)), "entry 'parameters' holds int64, not uint8"),
    (lambda c: c.update(buffers=np.asfortranarray(c["buffers"])), "entry 'buffers' is not stored in C order"),
    (lambda c: c.update(buffers=c["buffers"][:2]), r"entry 'buffers' has shape \(2, 27\), not \(4, 27\)"),
    (lambda c: c.update(records=c["records"].astype(orrery.BODY_DTYPE.newbyteorder(">"))), "entry 'records' holds"),
    (lambda c: c.update(added=c["added"].astype(np.int64)), "entry 'added' holds int64, not int32"),
    (lambda c: c.update(added=c["added"][:-1]), r"entry 'added' has shape \(26,\), not \(27,\)"),
    (lambda c: c.update(attractors=np.append(c["attractors"], np.int32(999))),
     "entry 'attractors' names BodyId 999, which is not among the saved records"),
    (lambda c: c.update(collidables=np.append(c["collidables"], c["collidables"][:1])),
     "entry 'collidables' names BodyId 1 twice"),
    (lambda c: c.update(t=np.array([0.0, 1.0])), r"entry 't' has shape \(2,\), not \(\)"),
    (lambda c: c.update(t=np.array(np.inf)), "entry 't' is inf"),
    (lambda c: c.pop("next_id"), "it has no entry 'next_id'"),
])
def test_every_archive_entry_is_checked_before_it_is_used(tmp_path, change, message):
    content = saved(tmp_path)
    change(content)
    with pytest.raises(ValueError, match=message):
        orrery.Layer.load(written(tmp_path, content))


@pytest.mark.parametrize("write", [
    lambda path: path.write_text("time,x,y\n0,1,2\n"),
    lambda path: np.save(path.open("wb"), np.zeros(3)),
    lambda path: path.write_bytes(b"PK\x03\x04 truncated"),
])
def test_a_file_that_is_no_archive_is_named_so(tmp_path, write):
    path = tmp_path / "notes"
    write(path)
    with pytest.raises(ValueError, match="is not an orrery layer archive \\(an .npz file written by Layer.save\\)"):
        orrery.Layer.load(path)
