"""A layer and a Record are busy while a run uses them: what a callback or
another thread may not do then is refused with a clear error, and the run
keeps the steps it took."""

import re
import subprocess
import sys
import threading

import numpy as np
import pytest

import orrery


def pair(layer):
    layer.add_bodies(mass=[1.0, 1e-3], position=[(0, 0, 0), (1, 0, 0)], velocity=[(0, 0, 0), (0, 1, 0)])


def from_another_thread(call):
    """What `call` raises when made from a second thread (None if nothing)."""
    raised = []

    def work():
        try:
            call()
        except Exception as error:  # handed to the test's thread
            raised.append(error)

    thread = threading.Thread(target=work)
    thread.start()
    thread.join()
    return raised[0] if raised else None


def test_close_inside_a_callback_is_refused_and_the_process_lives():
    # Before the refusal, the driver stepped the freed layer: exit 139. So
    # the run happens in a process of its own.
    script = """
import orrery
layer = orrery.Layer()
layer.add_bodies(mass=[1.0, 1e-3], position=[(0, 0, 0), (1, 0, 0)], velocity=[(0, 0, 0), (0, 1, 0)])
try:
    layer.integrate(1.0, 0.01, "verlet", callback=lambda layer: layer.close(), every=3)
except orrery.OrreryError as error:
    print("refused:", error)
print("t", layer.t)
layer.step("verlet", 0.01)
layer.close()
print("closed")
"""
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert lines[0].startswith("refused: close() inside a run of this layer")
    assert lines[1] == "t 0.03"  # the three steps before the callback are kept
    assert lines[2] == "closed"


@pytest.mark.parametrize("nested, message", [
    (lambda layer: layer.step("verlet", 0.01), r"step\(\) inside a run of the same layer"),
    (lambda layer: layer.integrate(layer.t + 0.1, 0.01), r"integrate\(\) inside a run of the same layer"),
    (lambda layer: from_another_thread(layer.read_bodies), "in use by another thread"),
    (lambda layer: from_another_thread(lambda: layer.update_bodies([0], mass=2.0)), "in use by another thread"),
    (lambda layer: from_another_thread(layer.close), "in use by another thread"),
])
def test_a_layer_is_busy_during_its_run(nested, message):
    seen = []

    def callback(layer):
        error = nested(layer)  # the thread's error is returned, a nested run's raised
        seen.append(error)
        return orrery.STOP

    with orrery.Layer() as layer:
        pair(layer)
        try:
            layer.integrate(1.0, 0.01, "verlet", callback=callback, every=2)
        except orrery.OrreryError as error:
            seen.append(error)
        assert len(seen) == 1 and isinstance(seen[0], orrery.OrreryError), seen
        assert layer.t == pytest.approx(0.02)  # the two steps before the callback are kept
        assert re.search(message, str(seen[0])), str(seen[0])
        # The layer is whole and free again once the run has returned.
        assert from_another_thread(layer.read_bodies) is None
        assert layer.body(0)["mass"] == 1.0
        layer.step("verlet", 0.01)


def test_a_callback_may_still_change_the_bodies():
    with orrery.Layer() as layer:
        pair(layer)
        layer.integrate(0.1, 0.01, "verlet", callback=lambda layer: layer.update_bodies([1], mass=2e-3), every=5)
        assert layer.body(1)["mass"] == 2e-3 and layer.t == 0.1


def test_a_record_refuses_a_sample_from_the_run_that_records_into_it():
    refused = []

    def callback(layer):
        try:
            record.sample(layer)
        except orrery.OrreryError as error:
            refused.append(str(error))

    record = orrery.Record(every=1)
    with orrery.Layer() as layer:
        pair(layer)
        layer.integrate(0.1, 0.01, "verlet", record=record, callback=callback)
        # Every step is sampled, the start included: the nested samples
        # would have replaced the arrays and left two.
        assert len(record) == 11 and len(refused) == 10
        assert refused[0].startswith("this Record is in use by a run that records into it")
        assert np.array_equal(record.t, [k * 0.01 for k in range(10)] + [0.1])
        record.sample(layer)  # free again
        assert len(record) == 12


def test_run_many_refuses_one_record_for_two_layers():
    layers = [orrery.Layer(), orrery.Layer()]
    for layer in layers:
        pair(layer)
    record = orrery.Record()
    with pytest.raises(ValueError, match="one Record was given twice"):
        orrery.run_many(layers, 1.0, 0.01, records=[record, record])
    assert [layer.t for layer in layers] == [0.0, 0.0] and len(record) == 0


def test_a_record_belongs_to_the_layer_it_sampled():
    record = orrery.Record(every=10)
    with orrery.Layer() as first, orrery.Layer() as second:
        pair(first)
        pair(second)
        first.integrate(0.5, 0.01, "verlet", record=record)
        with pytest.raises(ValueError, match="holds samples of another layer"):
            second.integrate(0.5, 0.01, "verlet", record=record)
        with pytest.raises(ValueError, match="holds samples of another layer"):
            record.sample(second)
        assert second.t == 0.0 and len(record) == 6
        first.integrate(1.0, 0.01, "verlet", record=record)  # its own layer appends
        assert record.t[-1] == 1.0


def test_a_record_without_energy_has_no_energy_error():
    record = orrery.Record(energy=False)
    with orrery.Layer() as layer:
        pair(layer)
        layer.integrate(0.1, 0.01, "verlet", record=record)
    with pytest.raises(ValueError, match="energy=False"):
        record.relative_energy_error()
