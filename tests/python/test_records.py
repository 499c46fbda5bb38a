"""The binding's record layouts against the static assertions of orrery.h."""

import ctypes
import os
import re
import unittest

from orrery import _records as R

HEADER = os.environ.get("ORRERY_HEADER") or os.path.join(
    os.path.dirname(__file__), "..", "..", "include", "orrery", "orrery.h")


class RecordLayoutTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        with open(HEADER) as header:
            text = header.read()
        cls.sizes = {name: int(size) for name, size in re.findall(r"sizeof\((\w+)\) == (\d+)", text)}
        cls.offsets = [(record, field, int(offset))
                       for record, field, offset in re.findall(r"offsetof\((\w+), (\w+)\) == (\d+)", text)]
        cls.text = text

    def test_header_pins_every_record(self):
        # Guards the parsing itself: an empty match would pass everything below.
        self.assertEqual(set(self.sizes), {"Vector3d", "Quaterniond", "BodyData", "SimulationParameters",
                                           "CollisionRecord"})
        self.assertEqual({record for record, _, _ in self.offsets},
                         {"BodyData", "SimulationParameters", "CollisionRecord"})

    def test_sizes(self):
        for name, size in self.sizes.items():
            with self.subTest(record=name):
                self.assertEqual(ctypes.sizeof(getattr(R, name)), size)

    def test_offsets(self):
        for record, field, offset in self.offsets:
            with self.subTest(record=record, field=field):
                self.assertEqual(getattr(getattr(R, record), field).offset, offset)

    def test_every_declared_field_is_in_the_header_in_order(self):
        # Fields the header does not assert (reserved ones) must still sit
        # between their neighbours, so compare the complete field order.
        for name in ("BodyData", "SimulationParameters", "CollisionRecord"):
            body = re.search(r"typedef struct %s \{(.*?)\} %s;" % (name, name), self.text, re.S).group(1)
            declared = re.findall(r"^\s*[\w ]+?\s+(\w+)(?:\[\d+\])?;", body, re.M)
            with self.subTest(record=name):
                self.assertEqual([f[0] for f in getattr(R, name)._fields_], declared)

    def test_numpy_dtypes_match_the_header(self):
        if R.BODY_DTYPE is None:
            self.skipTest("NumPy is not installed")
        for name, dtype in (("BodyData", R.BODY_DTYPE), ("CollisionRecord", R.COLLISION_DTYPE)):
            with self.subTest(record=name):
                self.assertEqual(dtype.itemsize, self.sizes[name])
                for record, field, offset in self.offsets:
                    if record == name:
                        self.assertEqual(dtype.fields[field][1], offset, field)
                body = re.search(r"typedef struct %s \{(.*?)\} %s;" % (name, name), self.text, re.S).group(1)
                self.assertEqual(list(dtype.names), re.findall(r"^\s*[\w ]+?\s+(\w+)(?:\[\d+\])?;", body, re.M))
                # No byte of the record is outside a field.
                covered = sum(dtype.fields[field][0].itemsize for field in dtype.names)
                self.assertEqual(covered, dtype.itemsize)

    def test_a_ctypes_record_reads_the_same_through_the_dtype(self):
        if R.BODY_DTYPE is None:
            self.skipTest("NumPy is not installed")
        import numpy
        body = R.BodyData()
        body.BodyId = -7
        body.Position = R.Vector3d(1.5, -2.25, 3.125)
        body.Orientation = R.Quaterniond(0.1, 0.2, 0.3, 0.4)
        body.DominantAttractor = R.NONE
        body.Group = 12
        body.GroupGravityScale = 0.75
        body.Flags = R.ATTRACTOR | R.REPULSIVE
        body.TidalChangeRate = 6.5
        (row,) = numpy.frombuffer(bytes(body), dtype=R.BODY_DTYPE)
        self.assertEqual(int(row["BodyId"]), -7)
        self.assertEqual(row["Position"].tolist(), [1.5, -2.25, 3.125])
        self.assertEqual(row["Orientation"].tolist(), [0.1, 0.2, 0.3, 0.4])
        self.assertEqual((int(row["DominantAttractor"]), int(row["Group"])), (R.NONE, 12))
        self.assertEqual((float(row["GroupGravityScale"]), int(row["Flags"])), (0.75, 513))
        self.assertEqual(float(row["TidalChangeRate"]), 6.5)

    def test_every_mask_and_flag_bit_of_the_header(self):
        snake = lambda name: re.sub(r"(?<!^)([A-Z])", r"_\1", name).upper()
        for enum, prefix in (("BodyDataFields", "FIELD_"), ("BodyFlags", "")):
            bits = re.findall(r"%s_(\w+) = (\d+)u" % enum, self.text)
            self.assertGreater(len(bits), 5)
            for name, value in bits:
                with self.subTest(bit=enum + "_" + name):
                    self.assertEqual(getattr(R, prefix + snake(name)), int(value))

    def test_constants(self):
        values = dict(re.findall(r"(\w+) = (\d+)u", self.text))
        self.assertEqual(int(values["BodyFlags_Attractor"]), R.ATTRACTOR)
        self.assertEqual(int(values["BodyFlags_ChecksCollisions"]), R.CHECKS_COLLISIONS)
        self.assertEqual(int(values["BodyFlags_Collidable"]), R.COLLIDABLE)
        self.assertEqual(int(values["BodyFlags_Repulsive"]), R.REPULSIVE)
        self.assertEqual(int(values["BodyDataFields_All"]), R.FIELD_ALL)
        self.assertEqual(int(values["BodyDataFields_Group"]), R.FIELD_GROUP)
        types = dict(re.findall(r"ORRERY_INTEGRATOR_(\w+) = (\d+)", self.text))
        self.assertEqual(sorted(int(v) for v in types.values()), sorted(R.INTEGRATORS.values()))


if __name__ == "__main__":
    unittest.main()
