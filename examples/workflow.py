#!/usr/bin/env python3
"""The binding's workflow from end to end on the outer solar system: add
bodies, integrate to a time while recording, plot, save, load and go on.

Usage: workflow.py [OUTPUT_DIR]   (default: the current folder)
Writes workflow_orbits.png, workflow_energy.png and outer_solar_system.npz.
"""

import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "python"))
import orrery  # noqa: E402
import orrery.plot  # noqa: E402

out = sys.argv[1] if len(sys.argv) > 1 else "."
os.makedirs(out, exist_ok=True)

# Add: AU, days and solar masses, with the file's G.
scenario = orrery.read_scenario(os.path.join(HERE, "..", "data", "outer_solar_system.csv"))
layer = orrery.Layer(G=scenario.G)
ids = layer.add_bodies(scenario.mass, scenario.position, scenario.velocity)
names = dict(zip(ids.tolist(), scenario.names))
layer.move_to_com()

# Integrate to day 50,000, recording positions, velocities and energy every 10 steps.
record = orrery.Record(every=10)
layer.integrate(50_000.0, 10.0, "forest-ruth", record=record)

# Save, then run on to day 100,000.
archive = os.path.join(out, "outer_solar_system.npz")
layer.save(archive)
layer.integrate(100_000.0, 10.0, "forest-ruth", record=record)
print("t = %g days, %d samples, largest relative energy error %.2e"
      % (layer.t, len(record), record.relative_energy_error().max()))

# Orbits from the state: Jupiter about the Sun.
elements = layer.orbit_elements(primary=ids[0])
jupiter = scenario.names.index("Jupiter")
print("Jupiter: a = %.4f AU, e = %.4f, period %.1f days"
      % (elements.a[jupiter], elements.e[jupiter], elements.period[jupiter]))

# Plot.
ax = orrery.plot.orbits(layer, record=record, names=names)
ax.set_xlabel("x (AU)")
ax.set_ylabel("y (AU)")
ax.figure.savefig(os.path.join(out, "workflow_orbits.png"))
ax = orrery.plot.energy(record, label="forest-ruth, dt = 10 days", time_unit=(365.25, "years"))
ax.figure.savefig(os.path.join(out, "workflow_energy.png"))

# Load the day-50,000 archive and run the second half again.
resumed = orrery.Layer.load(archive)
resumed.integrate(100_000.0, 10.0, "forest-ruth")
same = resumed.read_records().tobytes() == layer.read_records().tobytes()
print("resumed run equals the uninterrupted one bit for bit:", same)
layer.close()
resumed.close()
