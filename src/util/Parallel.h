// The library's two loop schedules, named so that the choice lives in one
// place. Results never depend on the schedule: each body's values are
// computed by one thread from its own inputs in a fixed order.
//
//  - Streaming passes (the integrators' per-body updates: a few loads and
//    stores per body) use static chunks. Chunks of one body would cost far
//    more in scheduling than the pass itself.
//  - Heavy loops (gravity, the collision broad phase, tides), whose per-body
//    work is large and uneven, are scheduled dynamically so that a slow or
//    busy core does not hold up the others.
#pragma once

#define ORRERY_PARALLEL_FOR_STREAMING _Pragma("omp parallel for schedule(static)")
#define ORRERY_PARALLEL_FOR_HEAVY _Pragma("omp parallel for schedule(dynamic, 1)")
