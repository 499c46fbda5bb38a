"""layer.t, integrate() to a time and the Record of a run."""

import math

import numpy as np
import pytest

import orrery
from orrery.layer import schedule


def pair(layer):
    layer.add_bodies(ids=[1, 2], mass=[1.0, 1e-3], position=[(0, 0, 0), (1, 0, 0)], velocity=[(0, 0, 0), (0, 1, 0)])


def state(layer):
    records = layer.read_records()
    return records["Position"].tobytes() + records["Velocity"].tobytes()


@pytest.mark.parametrize("start, t_end, dt, steps, last", [
    (0.0, 1.0, 0.1, 10, 0.1),                 # whole steps, up to rounding of the last
    (0.0, 1.05, 0.1, 11, 0.05),               # a shortened last step
    (0.0, 0.05, 0.1, 1, 0.05),                # a single short step
    (0.0, 1.0 + 1e-9, 0.1, 10, 0.1 + 1e-9),   # within a millionth of dt: stretched, not a tiny extra step
    (2.5, 3.0, 0.2, 3, 0.1),                  # from a time other than 0
])
def test_integrate_lands_exactly_on_t_end(start, t_end, dt, steps, last):
    assert schedule(t_end - start, dt)[0] == steps
    assert schedule(t_end - start, dt)[1] == pytest.approx(last, rel=1e-9)
    times = []
    with orrery.Layer() as layer, orrery.Layer() as by_hand:
        pair(layer)
        pair(by_hand)
        layer.t = by_hand.t = start
        layer.integrate(t_end, dt, "verlet", callback=lambda l: times.append(l.t))
        assert layer.t == t_end
        # The same steps through step(): steps - 1 of dt, then the last.
        if steps > 1:
            by_hand.step("verlet", dt, steps=steps - 1)
        by_hand.step("verlet", schedule(t_end - start, dt)[1])
        assert state(layer) == state(by_hand)
    assert len(times) == steps and times[-1] == t_end
    assert times[:-1] == [start + k * dt for k in range(1, steps)]


def test_step_keeps_the_time():
    with orrery.Layer() as layer:
        pair(layer)
        layer.step("forest-ruth", 0.1, steps=3)
        assert layer.t == 3 * 0.1
        layer.step("forest-ruth", 0.25)
        assert layer.t == 3 * 0.1 + 0.25


@pytest.mark.parametrize("t_end, message", [(-1.0, "not before layer.t"), (math.nan, "finite time"),
                                            (math.inf, "finite time")])
def test_integrate_refuses_a_time_it_cannot_reach(t_end, message):
    with orrery.Layer() as layer:
        pair(layer)
        before = state(layer)
        with pytest.raises(ValueError, match=message):
            layer.integrate(t_end, 0.1)
        assert state(layer) == before and layer.t == 0.0
        assert layer.integrate(0.0, 0.1) is None and state(layer) == before  # already there


def test_a_record_samples_every_k_steps_and_the_end():
    with orrery.Layer() as layer:
        pair(layer)
        record = orrery.Record(every=4)
        assert layer.integrate(1.05, 0.1, "forest-ruth", record=record) is record
        # Start, steps 4 and 8, and the end (step 11).
        assert record.t.tolist() == [0.0, 0.4, 0.8, 1.05]
        assert record.position.shape == (4, 2, 3) and record.velocity.shape == (4, 2, 3)
        assert record.position[-1].tobytes() == layer.read_bodies()["position"].tobytes()
        assert record.energy[0] == pytest.approx(-1e-3 + 0.5e-3, rel=1e-12)
        assert np.max(record.relative_energy_error()) < 1e-6
        # The energy is the whole layer's, also in a record of some bodies.
        partial = orrery.Record(ids=[2])
        partial.sample(layer)
        assert partial.energy.tolist() == record.energy[-1:].tolist() and partial.position.shape == (1, 1, 3)
        # A second call appends (no second start sample).
        layer.integrate(2.0, 0.1, "forest-ruth", record=record)
        assert record.t.tolist()[4:] == pytest.approx([1.05 + 0.4, 1.05 + 0.8, 2.0])
        assert len(record) == 7


def test_a_record_of_chosen_bodies_without_energy_and_a_body_that_leaves():
    with orrery.Layer() as layer:
        pair(layer)
        layer.add_bodies(ids=[3], mass=[0.0], position=[(2, 0, 0)], velocity=[(0, 0.7, 0)], flags=0)
        record = orrery.Record(every=1, ids=[3, 1], energy=False)

        def drop_the_test_particle(layer):
            if layer.t > 0.25:
                layer.remove_body(3)

        layer.integrate(0.5, 0.1, "verlet", record=record, callback=drop_the_test_particle)
        assert record.position.shape == (6, 2, 3)
        assert np.isnan(record.energy).all()
        assert not np.isnan(record.position[:4]).any()  # removed after the sample at t = 0.3
        assert np.isnan(record.position[4:, 0]).all() and not np.isnan(record.position[4:, 1]).any()


@pytest.mark.parametrize("every", [0, -2, 1.5])
def test_every_must_be_a_whole_number_of_at_least_one(every):
    with pytest.raises(ValueError, match="every must be a whole number"):
        orrery.Record(every=every)
    with orrery.Layer() as layer:
        pair(layer)
        with pytest.raises(ValueError, match="every must be a whole number"):
            layer.integrate(1.0, 0.1, callback=lambda layer: None, every=every)
        assert layer.t == 0.0


def test_a_failed_adaptive_run_keeps_what_succeeded_and_says_how_far_it_got():
    # Two bodies at rest fall into each other at t = pi / sqrt(2): no
    # substep gets past the point masses' meeting. In one call nothing was
    # kept; in calls split where they fail, the run gets to the meeting.
    meeting = math.pi / math.sqrt(2.0)
    with orrery.Layer() as layer:
        layer.add_bodies(mass=[1.0, 1.0], position=[(-1, 0, 0), (1, 0, 0)], velocity=[(0, 0, 0), (0, 0, 0)])
        record = orrery.Record(every=1)
        with pytest.raises(orrery.OrreryError, match=r"Gauss-Radau integration failed .*; integrate\(\) got from "
                                                     r"t = 0.0 to 2.22\d* of t_end = 5.0 in calls") as caught:
            layer.integrate(5.0, integrator="gauss-radau", record=record)
        assert caught.value.export == "extern_Integrate"
        assert meeting - 1e-6 < layer.t <= meeting
        assert record.t[-1] == layer.t and np.all(np.diff(record.t) > 0)
        gap = np.diff(layer.read_bodies()["position"][:, 0])[0]
        assert 0.0 < gap < 1e-3
    # In calls of a given dt, the run keeps the calls before the failing one.
    with orrery.Layer() as layer:
        layer.add_bodies(mass=[1.0, 1.0], position=[(-1, 0, 0), (1, 0, 0)], velocity=[(0, 0, 0), (0, 0, 0)])
        with pytest.raises(orrery.OrreryError, match=r"no buffer was changed \(after 4 steps of this run, which "
                                                     r"are kept: layer.t = 2.0\)"):
            layer.integrate(5.0, 0.5, integrator="gauss-radau")
        assert layer.t == 2.0


def test_an_adaptive_run_in_calls_stops_when_its_callback_says_so():
    # The span fails in one call and in halves; the first quarter succeeds
    # and its callback ends the run there, with no error.
    calls = []
    with orrery.Layer() as layer:
        layer.add_bodies(mass=[1.0, 1.0], position=[(-1, 0, 0), (1, 0, 0)], velocity=[(0, 0, 0), (0, 0, 0)])
        layer.integrate(5.0, integrator="gauss-radau", callback=lambda layer: calls.append(layer.t) or orrery.STOP)
        assert calls == [1.25] and layer.t == 1.25
