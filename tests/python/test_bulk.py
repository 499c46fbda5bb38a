"""Bodies in and out in blocks of records: every field arrives and comes
back bit for bit, each body through its own record, and updates change only
what they name."""

import ctypes
import subprocess
import sys

import numpy as np
import pytest

import orrery

N = 1000
WRITABLE = ("Position", "Velocity", "Orientation", "AngularVelocity", "Mass", "Radius", "AuxiliaryValue", "Group",
            "GroupGravityScale", "Flags")


def random_bodies(rng, n=N):
    turns = rng.normal(size=(n, 4))
    candidates = np.arange(-n // 2, 3 * n, dtype=np.int32)
    candidates = candidates[candidates != -1]  # -1 is orrery.NONE as an id, refused
    return dict(ids=rng.permutation(candidates)[:n], mass=rng.uniform(0, 2, n),
                position=rng.normal(size=(n, 3)), velocity=rng.normal(size=(n, 3)), radius=rng.uniform(0, 1e-3, n),
                flags=rng.integers(0, 1 << 12, n, dtype=np.uint32), angular_velocity=rng.normal(size=(n, 3)),
                orientation=turns, group=rng.integers(0, 4, n, dtype=np.uint32),
                group_gravity_scale=rng.uniform(0, 1, n), auxiliary_value=rng.normal(size=n))


def test_every_field_goes_in_and_comes_back_bit_for_bit():
    rng = np.random.default_rng(3)
    given = random_bodies(rng)
    with orrery.Layer() as layer:
        assert layer.add_bodies(**given).tolist() == given["ids"].tolist()
        records = layer.read_records()
        assert records.dtype == orrery.BODY_DTYPE and len(records) == N
        columns = {"Position": "position", "Velocity": "velocity", "Orientation": "orientation",
                   "AngularVelocity": "angular_velocity", "Mass": "mass", "Radius": "radius",
                   "AuxiliaryValue": "auxiliary_value", "Group": "group", "GroupGravityScale": "group_gravity_scale",
                   "Flags": "flags", "BodyId": "ids"}
        for field, key in columns.items():
            assert records[field].tobytes() == np.ascontiguousarray(given[key], records[field].dtype).tobytes(), field
        # Each body reached the library through its own record: read some
        # back one at a time through the plain export.
        lib = orrery.library()
        for k in range(0, N, 97):
            one = orrery.BodyData()
            one.BodyId = int(given["ids"][k])
            assert lib.extern_ReadBodyDataFromArrays(layer.handle, ctypes.byref(one), orrery.FIELD_ALL) == 1
            assert bytes(one)[8:] == records[k:k + 1].tobytes()[8:]
        # read_bodies gives the same values, in any order of ids asked for.
        picked = given["ids"][::-3]
        bodies = layer.read_bodies(picked)
        assert bodies["id"].tolist() == picked.tolist()
        lookup = {int(i): k for k, i in enumerate(given["ids"])}
        rows = [lookup[int(i)] for i in picked]
        assert bodies["velocity"].tobytes() == given["velocity"][rows].tobytes()


@pytest.mark.parametrize("keyword, field", [
    ("position", "Position"), ("velocity", "Velocity"), ("orientation", "Orientation"),
    ("angular_velocity", "AngularVelocity"), ("mass", "Mass"), ("radius", "Radius"),
    ("auxiliary_value", "AuxiliaryValue"), ("flags", "Flags"), ("group", "Group"),
    ("group_gravity_scale", "GroupGravityScale"),
])
def test_an_update_changes_only_what_it_names(keyword, field):
    rng = np.random.default_rng(5)
    given = random_bodies(rng, 50)
    fresh = random_bodies(rng, 50)
    with orrery.Layer() as layer:
        layer.add_bodies(**given)
        before = layer.read_records()
        chosen = given["ids"][10:30]
        layer.update_bodies(chosen, **{keyword: fresh[keyword][10:30]})
        after = layer.read_records()
    changed = np.zeros(50, dtype=bool)
    changed[10:30] = True
    want = np.ascontiguousarray(fresh[keyword][10:30], after[field].dtype)
    assert after[field][changed].tobytes() == want.tobytes()
    assert after[field][~changed].tobytes() == before[field][~changed].tobytes()
    for other in WRITABLE:
        if other != field:
            assert after[other].tobytes() == before[other].tobytes(), other


def test_one_value_for_many_bodies():
    with orrery.Layer() as layer:
        ids = layer.add_bodies(mass=np.ones(5), position=np.zeros((5, 3)), velocity=np.zeros((5, 3)), radius=0.5)
        layer.update_bodies(ids[1:3], velocity=[(1.0, 2.0, 3.0)] * 2, flags=orrery.COLLIDABLE)
        bodies = layer.read_bodies()
        assert bodies["radius"].tolist() == [0.5] * 5
        assert bodies["flags"].tolist() == [1, 32, 32, 1, 1]
        assert bodies["velocity"][1:3].tolist() == [[1.0, 2.0, 3.0]] * 2
        assert bodies["orientation"].tolist() == [[0.0, 0.0, 0.0, 1.0]] * 5


@pytest.mark.parametrize("call, error, message", [
    (lambda layer: layer.add_bodies([1.0, 2.0], [(0, 0, 0)], [(0, 0, 0), (0, 0, 0)]), ValueError, "position needs 2 rows"),
    (lambda layer: layer.add_bodies([1.0], [(0, 0, 0)], [(0, 0, 0)], radius=[1, 2]), ValueError, "radius needs 1 values"),
    (lambda layer: layer.add_bodies([1.0, 1.0], np.zeros((2, 3)), np.zeros((2, 3)), ids=[3, 3]), ValueError,
     "new and distinct"),
    (lambda layer: layer.add_bodies([1.0], [(0, 0, 0)], [(0, 0, 0)], ids=[1]), ValueError, "new and distinct"),
    (lambda layer: layer.update_bodies([1, 99], mass=[1.0, 2.0]), ValueError, r"unknown BodyIds \[99\]"),
    (lambda layer: layer.update_bodies([1], colour=[1.0]), TypeError, "unknown fields"),
    (lambda layer: layer.read_bodies([1, 42]), ValueError, "unknown BodyId 42"),
])
def test_mistakes_are_refused_before_anything_changes(call, error, message):
    with orrery.Layer() as layer:
        layer.add_bodies([1.0, 2.0], [(0, 0, 0), (1, 0, 0)], [(0, 0, 0), (0, 1, 0)], ids=[1, 2])
        before = layer.read_records().tobytes()
        with pytest.raises(error, match=message):
            call(layer)
        assert layer.read_records().tobytes() == before and layer.ids == [1, 2]


def test_the_core_works_without_numpy():
    # NumPy made unimportable: bodies go in and out as lists, steps run.
    script = ("import sys\n"
              "sys.modules['numpy'] = None\n"
              "import orrery\n"
              "with orrery.Layer() as layer:\n"
              "    layer.add_bodies([1.0, 1e-3], [(0, 0, 0), (1, 0, 0)], [(0, 0, 0), (0, 1, 0)], ids=[4, 5])\n"
              "    layer.update_bodies([5], radius=0.5)\n"
              "    layer.step('verlet', 0.01, steps=10)\n"
              "    bodies = layer.read_bodies()\n"
              "    print(type(bodies['position']).__name__, bodies['id'], bodies['radius'], round(layer.t, 12))\n"
              "print(hasattr(orrery, 'Record'), orrery.BODY_DTYPE)\n")
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split("\n")[:2] == ["list [4, 5] [0.0, 0.5] 0.1", "False None"]


def test_a_view_of_records_adds_and_updates_the_bodies_it_shows():
    rng = np.random.default_rng(11)
    given = random_bodies(rng, 6)
    with orrery.Layer() as source:
        source.add_bodies(**given)
        records = source.read_records()
    for view in (records[::2], records[::-1], records[1:5][::-2]):
        with orrery.Layer() as layer:
            layer.add_records(view)
            assert layer.ids == view["BodyId"].tolist()
            assert layer.read_records().tobytes() == np.ascontiguousarray(view).tobytes()
            # Only the bodies of the view are in the library.
            others = [int(i) for i in records["BodyId"] if int(i) not in layer.ids]
            lib = orrery.library()
            for i in others:
                probe = orrery.BodyData(BodyId=i, Mass=-7.0)
                assert lib.extern_ReadBodyDataFromArrays(layer.handle, ctypes.byref(probe), orrery.FIELD_ALL) == 1
                assert probe.Mass == -7.0
            changed = view.copy()
            changed["Mass"] = np.arange(len(view)) + 10.0
            layer.update_records(changed[::-1], orrery.FIELD_MASS)
            assert layer.read_bodies()["mass"].tolist() == changed["Mass"].tolist()


@pytest.mark.parametrize("block, message", [
    (lambda records: records.astype(orrery.BODY_DTYPE.newbyteorder(">")), "another byte order"),
    (lambda records: records.reshape(1, -1), r"one-dimensional array .* shape \(1, 3\)"),
    (lambda records: records[["BodyId", "Mass"]], "one-dimensional array of orrery.BODY_DTYPE"),
    (lambda records: np.zeros(3), "one-dimensional array of orrery.BODY_DTYPE"),
])
def test_a_block_in_another_layout_is_refused(block, message):
    with orrery.Layer() as source:
        source.add_bodies(mass=[1.0, 2.0, 3.0], position=np.zeros((3, 3)), velocity=np.zeros((3, 3)))
        records = source.read_records()
    with orrery.Layer() as layer:
        for call in (layer.add_records, lambda b: layer.update_records(b, orrery.FIELD_MASS)):
            with pytest.raises(ValueError, match=message):
                call(block(records))
        assert len(layer) == 0
    # A block read into is never copied: a view is refused.
    with orrery.Layer() as layer:
        layer.add_records(records)
        with pytest.raises(ValueError, match="contiguous block"):
            layer.read_records(out=np.zeros(6, dtype=orrery.BODY_DTYPE)[::2])


BIG = 2 ** 32 + 1  # cut to 32 bits, it is BodyId 1


@pytest.mark.parametrize("call", [
    lambda layer: layer.remove_body(BIG),
    lambda layer: layer.remove_body(-2 ** 31 - 1),
    lambda layer: layer.read_bodies([BIG]),
    lambda layer: layer.body(BIG),
    lambda layer: layer.update_bodies([BIG], mass=5.0),
    lambda layer: layer.add_bodies(mass=[1.0], position=[(0, 0, 0)], velocity=[(0, 0, 0)], ids=[BIG]),
    lambda layer: layer.add_bodies(mass=[1.0], position=[(0, 0, 0)], velocity=[(0, 0, 0)],
                                   ids=np.array([BIG], dtype=np.int64)),
    lambda layer: orrery.Record(ids=[0, BIG]),
])
def test_a_body_id_outside_32_bits_is_refused(call):
    with orrery.Layer() as layer:
        layer.add_bodies(mass=[1.0, 2.0, 3.0], position=np.zeros((3, 3)), velocity=np.zeros((3, 3)))
        with pytest.raises(ValueError, match="BodyId %d is outside the 32-bit signed range|BodyId -2147483649" % BIG):
            call(layer)
        assert layer.ids == [0, 1, 2] and layer.read_bodies()["mass"].tolist() == [1.0, 2.0, 3.0]
