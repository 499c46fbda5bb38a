"""Many independent layers at once, on a pool of threads.

Each Layer.integrate() is one call into the driver, which releases the GIL
while it runs; calls on distinct layers may run at the same time and give
the bits they give alone (docs/api.md, "Threads")."""

import os
from concurrent.futures import ThreadPoolExecutor


def run_many(layers, t_end, dt, integrator="forest-ruth", records=None, threads=None):
    """Integrate every layer to t_end (a number, or one per layer) in steps
    of dt, on up to `threads` threads (default: one per layer, at most one
    per CPU); returns the list of records (None where none is given).

    records: None, or one Record (or None) per layer. A failure in any layer
    is raised once every layer has finished. Never pass one layer, or one
    Record, twice."""
    layers = list(layers)
    if len({id(layer) for layer in layers}) != len(layers):
        raise ValueError("run_many needs distinct layers: one layer is never stepped by two threads at once")
    ends = list(t_end) if hasattr(t_end, "__len__") else [t_end] * len(layers)
    records = [None] * len(layers) if records is None else list(records)
    if len(ends) != len(layers) or len(records) != len(layers):
        raise ValueError("run_many needs one t_end and one record per layer")
    given = [id(record) for record in records if record is not None]
    if len(set(given)) != len(given):
        raise ValueError("run_many needs a Record of its own for each layer: one Record was given twice, and "
                         "two runs would record into it at once")
    workers = threads or max(1, min(len(layers), os.cpu_count() or 1))
    with ThreadPoolExecutor(max_workers=workers) as pool:
        futures = [pool.submit(layer.integrate, end, dt, integrator, record)
                   for layer, end, record in zip(layers, ends, records)]
        results = [future.exception() for future in futures]
    for error in results:
        if error is not None:
            raise error
    return records
