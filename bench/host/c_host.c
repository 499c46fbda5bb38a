/*
 * The C host that the Python binding is measured against: the library
 * loaded with dlopen, and plain loops over its exports.
 *
 *   orrery_c_host LIBRARY steps RECORDS TYPE DT STEPS G  seconds per step
 *   orrery_c_host LIBRARY io N                          add, read, update: seconds per body
 *
 * RECORDS is a file of BodyData records (NumPy's tofile of BODY_DTYPE).
 * Steps follow docs/stepping.md, the step's start kept in buffer 3 as the
 * Python binding keeps it.
 */
#include <orrery/orrery.h>

#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* Stores through a void** because ISO C defines no conversion from dlsym's void* to a function
   pointer. The expression's value is the pointer stored, so main can test it for null. */
#define LOAD(lib, fn, name) (*(void**)&(fn) = dlsym((lib), (name)))

/* These stay null until main has loaded them, which it does before it calls steps or io. */
static OrreryLayer (*create)(uint8_t);
static int32_t (*write_body)(OrreryLayer, const BodyData*, uint32_t);
static int32_t (*read_body)(OrreryLayer, BodyData*, uint32_t);
static int32_t (*integrate)(OrreryLayer, IntegratorType, double, int32_t, int32_t, const SimulationParameters*);
static int32_t (*acceleration)(OrreryLayer, int32_t, const SimulationParameters*);
static int32_t (*swap)(OrreryLayer, uint32_t, uint32_t);

static double now(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (double)t.tv_sec + 1e-9 * (double)t.tv_nsec;
}

static int steps(const char* path, int type, double dt, long count, double G) {
    FILE* file = fopen(path, "rb");
    if (!file) return 1;
    BodyData bodies[64];
    /* Counts whole records only: a partial one at the end is left out, and records past the 64th
       are not read. */
    size_t n = fread(bodies, sizeof(BodyData), 64, file);
    fclose(file);
    SimulationParameters p;
    memset(&p, 0, sizeof p);
    p.GravitationalConstant = G;
    p.TidalRateScale = 1.0;
    OrreryLayer layer = create(0);
    for (size_t k = 0; k < n; ++k) write_body(layer, &bodies[k], BodyDataFields_All);
    /* Types 1, 3 and 4 need accelerations in buffer 0 before a step; types 2 and 3 leave them
       there for the next. So type 3 computes them once, before the first step, types 1 and 4
       before every step, and type 2 never. */
    const int reads = type == 1 || type == 3 || type == 4;
    const int leaves = type == 2 || type == 3;
    int current = 0;
    const double began = now();
    for (long k = 0; k < count; ++k) {
        if (reads && !current && !acceleration(layer, 0, &p)) return 1;
        /* The order matters: the first swap brings the new state into 0 and the step's start into
           1, the second moves that start on to 3. Buffer 1 is then free to be the next step's
           target. */
        if (!integrate(layer, type, dt, 0, 1, &p) || !swap(layer, 0, 1) || !swap(layer, 1, 3)) return 1;
        current = leaves;
    }
    printf("%.9g\n", (now() - began) / (double)count);
    return 0;
}

static int io(long n) {
    BodyData* records = calloc((size_t)n, sizeof(BodyData));
    /* A fixed seed gives the same bodies on every run with the same C library. */
    srand(1);
    for (long k = 0; k < n; ++k) {
        records[k].BodyId = (int32_t)k;
        records[k].Mass = rand() / (double)RAND_MAX;
        records[k].Position.x = rand() / (double)RAND_MAX;
        records[k].Velocity.y = rand() / (double)RAND_MAX;
        records[k].Radius = 1e-3;
        records[k].Orientation.w = 1.0;
        records[k].Group = ORRERY_NONE;
        records[k].GroupGravityScale = 1.0;
    }
    OrreryLayer layer = create(0);
    double t0 = now();
    for (long k = 0; k < n; ++k) write_body(layer, &records[k], BodyDataFields_All);
    double t1 = now();
    /* Reads into the records just written, whose BodyId already names the body to fetch. */
    for (long k = 0; k < n; ++k) read_body(layer, &records[k], BodyDataFields_All);
    double t2 = now();
    /* Kept between t2 and t3 so that changing the records counts towards neither the read nor the
       update. */
    for (long k = 0; k < n; ++k) records[k].Position.x += 1.0;
    double t3 = now();
    for (long k = 0; k < n; ++k) write_body(layer, &records[k], BodyDataFields_Position | BodyDataFields_Velocity);
    double t4 = now();
    printf("%.9g %.9g %.9g\n", (t1 - t0) / (double)n, (t2 - t1) / (double)n, (t4 - t3) / (double)n);
    free(records);
    return 0;
}

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    /* RTLD_NOW binds the library's functions here, so no lazy lookup falls into a timed loop. */
    void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib || !LOAD(lib, create, "extern_CreateComputationLayer") ||
        !LOAD(lib, write_body, "extern_WriteBodyDataToArrays") || !LOAD(lib, read_body, "extern_ReadBodyDataFromArrays") ||
        !LOAD(lib, integrate, "extern_Integrate") || !LOAD(lib, acceleration, "extern_CalculateAcceleration") ||
        !LOAD(lib, swap, "extern_SwapIntegrationBuffers")) {
        return 1;
    }
    /* Eight counts the program's name, the library, the mode and five values; a wrong count falls
       through to exit code 2. */
    if (strcmp(argv[2], "steps") == 0 && argc == 8) {
        return steps(argv[3], atoi(argv[4]), atof(argv[5]), atol(argv[6]), atof(argv[7]));
    }
    if (strcmp(argv[2], "io") == 0 && argc == 4) return io(atol(argv[3]));
    return 2;
}
