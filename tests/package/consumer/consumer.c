/* A program built against an installed Orrery the way a user builds one. It
 * checks the version macros against the version that the build passes in
 * (ORRERY_EXPECTED_VERSION), then drives one layer through the exports and
 * checks what comes back. Compiles as C99 and as C++. Exit status 0: all well. */
#include <orrery/orrery.h>

#include <stdio.h>
#include <string.h>

static int failures = 0;

static void check(int condition, const char* what) {
    if (!condition) {
        fprintf(stderr, "consumer: %s\n", what);
        ++failures;
    }
}

static BodyData make_body(BodyId id, double mass, double x, double vy) {
    BodyData body;
    memset(&body, 0, sizeof body);
    body.BodyId = id;
    body.Mass = mass;
    body.Position.x = x;
    body.Velocity.y = vy;
    body.Orientation.w = 1.0;
    body.Group = ORRERY_NONE;
    body.GroupGravityScale = 1.0;
    body.Flags = BodyFlags_Attractor;
    return body;
}

int main(void) {
    char version[64];
    SimulationParameters parameters;
    BodyData sun = make_body(1, 1.0, 0.0, 0.0);
    BodyData planet = make_body(2, 0.0, 1.0, 1.0);  /* a test particle */
    BodyData read;
    OrreryLayer layer;
    int step;

    snprintf(version, sizeof version, "%d.%d.%d", ORRERY_VERSION_MAJOR, ORRERY_VERSION_MINOR, ORRERY_VERSION_PATCH);
    if (strcmp(version, ORRERY_EXPECTED_VERSION) != 0) {
        fprintf(stderr, "consumer: the header says version %s, the package %s\n", version, ORRERY_EXPECTED_VERSION);
        return 1;
    }

    check(Ping(-7) == -7, "Ping(-7) did not return -7");
    check(strlen(extern_BuildTime()) == 20, "the build stamp is not 20 characters");

    layer = extern_CreateComputationLayer(0);
    if (layer == NULL) {
        fprintf(stderr, "consumer: no layer: %s\n", extern_GetLastError());
        return 1;
    }
    planet.Flags = 0;
    memset(&parameters, 0, sizeof parameters);
    parameters.GravitationalConstant = 1.0;
    check(extern_WriteBodyDataToArrays(layer, &sun, BodyDataFields_All) == 1, "writing the sun failed");
    check(extern_WriteBodyDataToArrays(layer, &planet, BodyDataFields_All) == 1, "writing the planet failed");

    /* G = M = r = 1: the pull on the planet is exactly -1 along x. */
    check(extern_CalculateAcceleration(layer, 0, &parameters) == 1, "CalculateAcceleration failed");
    memset(&read, 0, sizeof read);
    read.BodyId = 2;
    check(extern_ReadBodyDataFromArrays(layer, &read, BodyDataFields_Acceleration) == 1, "reading back failed");
    check(read.Acceleration.x == -1.0 && read.Acceleration.y == 0.0, "the acceleration is not (-1, 0, 0)");

    /* A quarter of the circular orbit (period 2 pi) carries the planet from
     * (1, 0) to about (0, 1). */
    for (step = 0; step < 1571; ++step) {
        check(extern_Integrate(layer, ORRERY_INTEGRATOR_VELOCITY_VERLET, 0.001, 0, 1, &parameters) == 1,
              "Integrate failed");
        check(extern_SwapIntegrationBuffers(layer, 0, 1) == 1, "SwapIntegrationBuffers failed");
    }
    check(extern_ReadBodyDataFromArrays(layer, &read, BodyDataFields_Position) == 1, "reading back failed");
    check(read.Position.x > -0.01 && read.Position.x < 0.01 && read.Position.y > 0.99 && read.Position.y < 1.01,
          "the planet is not near (0, 1) after a quarter orbit");

    check(extern_Integrate(layer, 5, 0.001, 0, 1, &parameters) == 0, "integrator type 5 was accepted");
    check(strcmp(extern_GetLastError(), "This integrator type is not supported by the managed computation layer") == 0,
          "the failure's message is not the expected one");
    check(extern_DeleteComputationLayer(layer) == 1, "DeleteComputationLayer failed");

    if (failures == 0) printf("consumer: version %s, all checks passed\n", version);
    return failures == 0 ? 0 : 1;
}
