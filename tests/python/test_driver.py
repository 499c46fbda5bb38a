"""The runs in the driver seen from Python: many layers on threads with the
bits of one after the other, callbacks that stop a run, and what the driver
refuses."""

import numpy as np
import pytest

import orrery


def system(layer, variant):
    # A star and three planets, moved a little per variant.
    r = np.array([1.0, 1.6, 2.5]) + 0.01 * variant
    position = [(0, 0, 0)] + [(x, 0, 0.01 * x) for x in r]
    velocity = [(0, 0, 0)] + [(0, 1 / np.sqrt(x), 0) for x in r]
    layer.add_bodies(mass=[1.0, 1e-3, 3e-4, 1e-4], position=position, velocity=velocity)


def state(layer):
    records = layer.read_records()
    return records["Position"].tobytes() + records["Velocity"].tobytes()


@pytest.mark.parametrize("integrator", ["verlet", "forest-ruth", "midpoint"])
def test_run_many_gives_the_bits_of_one_layer_after_the_other(integrator):
    alone, together = [], []
    for variant in range(6):
        layer = orrery.Layer()
        system(layer, variant)
        record = layer.integrate(3.0, 0.01, integrator, record=orrery.Record(every=25))
        alone.append((state(layer), record.position.tobytes(), record.energy.tobytes(), layer.t))
    layers = []
    for variant in range(6):
        layers.append(orrery.Layer())
        system(layers[-1], variant)
    records = orrery.run_many(layers, 3.0, 0.01, integrator, records=[orrery.Record(every=25) for _ in layers],
                              threads=6)
    for layer, record in zip(layers, records):
        together.append((state(layer), record.position.tobytes(), record.energy.tobytes(), layer.t))
    assert together == alone
    # The start, after every 25th of the 300 steps (the last among them).
    assert layers[0].t == 3.0 and len(records[0]) == 13


def test_run_many_refuses_one_layer_twice():
    layer = orrery.Layer()
    system(layer, 0)
    with pytest.raises(ValueError, match="distinct layers"):
        orrery.run_many([layer, layer], 1.0, 0.01)


def test_record_energy_is_the_layers_energy():
    with orrery.Layer() as layer:
        system(layer, 1)
        record = layer.integrate(1.0, 0.01, "verlet", record=orrery.Record(every=10))
        assert record.energy[-1] == pytest.approx(layer.energy(), rel=1e-13)
        assert record.t[-1] == 1.0


def test_a_callback_stops_the_run_or_raises_through_it():
    with orrery.Layer() as layer:
        system(layer, 2)
        seen = []

        def stop_at_third(l):
            seen.append(l.t)
            return orrery.STOP if len(seen) == 3 else None

        layer.integrate(10.0, 0.01, "verlet", callback=stop_at_third, every=5)
        assert seen == [0.05, 0.1, 0.15] and layer.t == 0.15

        def fails(l):
            raise KeyError("from the callback")

        with pytest.raises(KeyError, match="from the callback"):
            layer.integrate(11.0, 0.01, "verlet", callback=fails)
        assert layer.t == pytest.approx(0.16)


def test_the_driver_refuses_an_unknown_integrator_with_the_layer_unchanged():
    with orrery.Layer() as layer:
        system(layer, 3)
        before = state(layer)
        with pytest.raises(orrery.OrreryError, match="orrery_run_steps failed: Unknown integrator type 5") as caught:
            layer.step(5, 0.01, steps=3)
        assert caught.value.export == "orrery_run_steps"
        assert state(layer) == before and layer.t == 0.0


def test_each_layers_run_state_has_a_cache_line_of_its_own():
    # The driver writes a run's state before callbacks and samples and at
    # its end; states of layers stepped on different threads must not share
    # a line (128 bytes, for CPUs that fetch lines in pairs).
    import ctypes
    layers = [orrery.Layer() for _ in range(16)]
    starts = sorted(ctypes.addressof(layer._state) for layer in layers)
    assert all(start % 128 == 0 for start in starts)
    assert all(b - a >= 128 for a, b in zip(starts, starts[1:]))
    for layer in layers:
        layer.close()


def head_on(layer):
    # Without gravity A, from x = -1 at speed 1, touches B (radii 0.25, at
    # rest at x = 1.25) from t = 1.75 to t = 2.75.
    layer.add_bodies(ids=[7, 8], mass=[1.0, 1.0], position=[(-1, 0, 0), (1.25, 0, 0)],
                     velocity=[(1, 0, 0), (0, 0, 0)], radius=0.25, flags=[orrery.CHECKS_COLLISIONS, orrery.COLLIDABLE])


def test_collisions_inside_the_callback_from_the_first_step():
    contacts, stepwise = [], []
    with orrery.Layer(G=0.0) as layer:
        head_on(layer)
        # The documented use, on a fresh layer.
        layer.integrate(4.0, 0.5, "verlet", callback=lambda layer: contacts.append(layer.collisions()))
    with orrery.Layer(G=0.0) as layer:
        head_on(layer)
        for _ in range(8):
            layer.step("verlet", 0.5)
            stepwise.append(layer.collisions())
    assert contacts == stepwise
    assert [len(step) for step in contacts] == [0, 0, 0, 1, 1, 1, 0, 0]


def test_integrate_reports_each_steps_contacts_and_may_remove_bodies():
    seen, stepwise = [], []
    with orrery.Layer(G=0.0) as layer:
        head_on(layer)
        layer.integrate(4.0, 0.5, "verlet", collisions=lambda layer, contacts: seen.append((layer.t, contacts)))
    with orrery.Layer(G=0.0) as layer:
        head_on(layer)
        for _ in range(8):
            layer.step("verlet", 0.5)
            if layer.collisions():
                stepwise.append((layer.t, layer.collisions()))
    assert seen == stepwise and [t for t, _ in seen] == [2.0, 2.5, 3.0]
    # B is destroyed at the first contact: the run goes on without it.
    times = []

    def destroy(layer, contacts):
        times.append(layer.t)
        layer.remove_body(contacts[0].body_b)

    with orrery.Layer(G=0.0) as layer:
        head_on(layer)
        layer.integrate(4.0, 0.5, "verlet", collisions=destroy)
        assert times == [2.0] and layer.ids == [7] and layer.t == 4.0
        assert layer.body(7)["position"] == (3.0, 0.0, 0.0)
    # STOP from on_contacts ends the run after that step.
    with orrery.Layer(G=0.0) as layer:
        head_on(layer)
        layer.integrate(4.0, 0.5, "verlet", collisions=lambda layer, contacts: orrery.STOP)
        assert layer.t == 2.0


def test_integrate_resolves_tides_after_every_step():
    def attractors(layer):
        layer.add_bodies(mass=[1.0, 0.3, 0.01], position=[(0, 0, 0), (1, 0, 0), (0, 1.5, 0.1)],
                         velocity=[(0, 0, 0), (0, 1, 0), (-0.8, 0, 0)], radius=[0.05, 0.02, 0.01])

    def run(**options):
        vectors = []

        def look(layer):
            if "tides" not in options:
                layer.tides(layer._last_dt)  # the step just taken, as the option does it
            vectors.append(layer.read_records()["TidalVector"].tobytes())

        with orrery.Layer() as layer:
            attractors(layer)
            layer.integrate(0.5, 0.01, "forest-ruth", callback=look, **options)
            return vectors, layer.read_records()

    (vectors, end), (by_hand, stepped) = run(tides=True), run()
    assert len(vectors) == 50 and vectors == by_hand
    assert end.tobytes() == stepped.tobytes()
    assert np.any(end["TidalChangeRate"] != 0.0)
