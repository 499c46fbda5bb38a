/* A host of the driver built against an installed Orrery: it links
 * liborrery-run only and lets the driver load the library by its file name,
 * with no LD_LIBRARY_PATH, so the library must be found beside the driver.
 * Then it steps a quarter of a circular orbit through the driver. Compiles as
 * C99 and as C++. Exit status 0: all well. */
#include <orrery/run.h>

#include <stdio.h>
#include <string.h>

int main(void) {
    OrreryRunLibrary library;
    OrreryRunStatus status;
    OrreryRunSettings settings;
    OrreryRunState state;
    SimulationParameters parameters;
    BodyData bodies[2];
    OrreryLayer layer;
    int k;

    memset(&status, 0, sizeof status);
    if (!orrery_run_load_library("liborrery.so.1", &library, &status)) {
        fprintf(stderr, "consumer_run: %s: %s\n", status.where, status.message);
        return 1;
    }
    if (library.Ping(-7) != -7 || strlen(library.BuildTime()) != 20) {
        fprintf(stderr, "consumer_run: the loaded library does not answer as Orrery's\n");
        return 1;
    }

    layer = library.CreateComputationLayer(0);
    if (layer == NULL) {
        fprintf(stderr, "consumer_run: no layer: %s\n", library.GetLastError());
        return 1;
    }
    memset(bodies, 0, sizeof bodies);
    for (k = 0; k < 2; ++k) {
        bodies[k].BodyId = (BodyId)(k + 1);
        bodies[k].Orientation.w = 1.0;
        bodies[k].Group = ORRERY_NONE;
        bodies[k].GroupGravityScale = 1.0;
    }
    bodies[0].Mass = 1.0;
    bodies[0].Flags = BodyFlags_Attractor;
    bodies[1].Position.x = 1.0;  /* a test particle on the unit circle, period 2 pi */
    bodies[1].Velocity.y = 1.0;
    for (k = 0; k < 2; ++k) {
        if (!library.WriteBodyDataToArrays(layer, &bodies[k], BodyDataFields_All)) {
            fprintf(stderr, "consumer_run: %s\n", library.GetLastError());
            return 1;
        }
    }

    memset(&parameters, 0, sizeof parameters);
    parameters.GravitationalConstant = 1.0;
    memset(&settings, 0, sizeof settings);
    settings.parameters = &parameters;
    settings.integrator = ORRERY_INTEGRATOR_VELOCITY_VERLET;
    settings.dt = 0.001;
    memset(&state, 0, sizeof state);
    if (!orrery_run_steps(&library, layer, &settings, &state, 1571, &status) || status.done != 1571) {
        fprintf(stderr, "consumer_run: the run failed: %s: %s\n", status.where, status.message);
        return 1;
    }
    bodies[1].Position.x = bodies[1].Position.y = 0.0;
    library.ReadBodyDataFromArrays(layer, &bodies[1], BodyDataFields_Position);
    library.DeleteComputationLayer(layer);
    if (!(bodies[1].Position.x > -0.01 && bodies[1].Position.x < 0.01 && bodies[1].Position.y > 0.99 &&
          bodies[1].Position.y < 1.01)) {
        fprintf(stderr, "consumer_run: the planet is not near (0, 1) after a quarter orbit\n");
        return 1;
    }
    printf("consumer_run: the driver found the library beside it, all checks passed\n");
    return 0;
}
