"""Scenario files: the CSV format of data/outer_solar_system.csv."""

import csv
from collections import namedtuple

import numpy as np

Scenario = namedtuple("Scenario", "names mass position velocity radius G")
Scenario.__doc__ = """Bodies of a scenario file: names (list), mass (N,), position and
velocity (N, 3), radius (N,; zeros without a radius column) and G (None when
the file names none)."""


def read_scenario(path):
    """Read a scenario CSV: a header line naming the columns name, mass, x, y,
    z, vx, vy, vz and optionally radius; one body per line; lines starting
    with '#' are comments, and one of them may give "G = <number>". Fields
    are CSV fields: a name in double quotes is read without them (and may
    hold a comma)."""
    names, rows, G, columns = [], [], None, None
    with open(path) as lines:
        for number, line in enumerate(lines, start=1):
            line = line.strip()
            if not line:
                continue
            if line.startswith("#"):
                if G is None and "G = " in line:
                    G = float(line.split("G = ", 1)[1].split()[0])
                continue
            fields = [field.strip() for field in next(csv.reader([line], skipinitialspace=True))]
            if columns is None:
                columns = fields
                missing = {"name", "mass", "x", "y", "z", "vx", "vy", "vz"} - set(columns)
                if missing:
                    raise ValueError("%s:%d: the header lacks %s" % (path, number, ", ".join(sorted(missing))))
                continue
            if len(fields) != len(columns):
                raise ValueError("%s:%d: %d fields where the header has %d" % (path, number, len(fields), len(columns)))
            row = dict(zip(columns, fields))
            names.append(row["name"])
            rows.append([float(row[key]) for key in ("mass", "x", "y", "z", "vx", "vy", "vz")] +
                        [float(row.get("radius", 0.0))])
    data = np.array(rows, dtype=np.float64).reshape(-1, 8)
    return Scenario(names, data[:, 0].copy(), data[:, 1:4].copy(), data[:, 4:7].copy(), data[:, 7].copy(), G)
