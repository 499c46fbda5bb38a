/*
 * Orrery run: the driver that every host shares (liborrery-run.so,
 * orrery-run.dll).
 *
 * The driver advances a layer for a host: the stepping protocol of
 * docs/stepping.md for every integrator, runs of N steps, runs to a time
 * that end exactly on it, collision detection and tides after each step,
 * recording into the host's arrays, and writing and reading whole arrays of
 * BodyData records. It knows only orrery.h and reaches the library through a
 * table of the fifteen exports (OrreryRunLibrary) that the host fills: by
 * linking, with dlopen or LoadLibrary, or with orrery_run_open_library from
 * the handle of a module already loaded. So it drives any build of the
 * library, the MPI variant included.
 *
 * The driver keeps no global state: everything a run needs is in its
 * arguments. Calls on distinct layers may run on different threads at once.
 *
 * Every function returns 1 when it completed and 0 when it failed or was
 * stopped; the OrreryRunStatus, when one is passed, says which, how far the
 * call got and (after a failure) why, in its own copy of the message. It
 * compiles as C99 and as C++. docs/stepping.md and docs/api.md ("The
 * driver") describe every record and function declared here.
 */
#ifndef ORRERY_RUN_H
#define ORRERY_RUN_H

#include <orrery/orrery.h>

#if defined(_WIN32)
#  if defined(ORRERY_RUN_BUILDING)
#    define ORRERY_RUN_API __declspec(dllexport)
#  else
#    define ORRERY_RUN_API __declspec(dllimport)
#  endif
#elif defined(ORRERY_RUN_BUILDING)
#  define ORRERY_RUN_API __attribute__((visibility("default")))
#else
#  define ORRERY_RUN_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The fifteen exports of orrery.h, in the header's order. A null entry is
 * reported by every driver call that is given the table. */
typedef struct OrreryRunLibrary {
    int32_t (*Ping)(int32_t value);
    const char* (*BuildTime)(void);
    OrreryLayer (*CreateComputationLayer)(uint8_t nonCpuLayer);
    int32_t (*DeleteComputationLayer)(OrreryLayer layer);
    int32_t (*WriteBodyDataToArrays)(OrreryLayer layer, const BodyData* body, uint32_t fields);
    int32_t (*ReadBodyDataFromArrays)(OrreryLayer layer, BodyData* body, uint32_t fields);
    int32_t (*DeleteBodyFromArrays)(OrreryLayer layer, BodyId bodyId);
    int32_t (*Clear)(OrreryLayer layer);
    int32_t (*DetectCollisions)(OrreryLayer layer, double dt, CollisionRecord* records, uint32_t capacity,
                                int32_t* count);
    int32_t (*Integrate)(OrreryLayer layer, IntegratorType type, double dt, int32_t source, int32_t destination,
                         const SimulationParameters* parameters);
    int32_t (*CalculateAcceleration)(OrreryLayer layer, int32_t bufferIndex, const SimulationParameters* parameters);
    int32_t (*ResolveTidalEffects)(OrreryLayer layer, double timeStep, const SimulationParameters* parameters);
    int32_t (*EstimateError)(OrreryLayer layer, uint32_t a, uint32_t b, double* error, BodyId* bodyId);
    int32_t (*SwapIntegrationBuffers)(OrreryLayer layer, uint32_t a, uint32_t b);
    const char* (*GetLastError)(void);
} OrreryRunLibrary;

/* What a call did: 536 bytes, filled by every call that is given one. */
typedef struct OrreryRunStatus {
    int32_t ok;          /*   0  1: completed; 0: failed or stopped */
    int32_t stopped;     /*   4  1: a callback asked to stop (ok is 0, message empty) */
    int64_t done;        /*   8  steps completed, or records written or read, by this call */
    double time;         /*  16  the run's time after the last completed step */
    char where[48];      /*  24  the export that failed (e.g. "extern_Integrate"), or the driver function
                          *      whose check refused the call (e.g. "orrery_run_until"); "orrery_run" when
                          *      the driver itself failed (out of memory) */
    char message[464];   /*  72  why: the library's message, or the driver's; "" when ok */
} OrreryRunStatus;

/* What the driver remembers of a layer between calls; the host keeps it
 * beside the layer, zeroed at first. 32 bytes. During a run the driver keeps
 * these values on its own stack and writes them here before each callback
 * and sample, when the run returns and when it fails; hosts that step many
 * layers on many threads give each state a cache line of its own (128
 * bytes, aligned), so that no two share one. */
typedef struct OrreryRunState {
    double time;                  /*  0  the layer's time, advanced by every step */
    double lastDt;                /*  8  the length of the last step, 0 before any */
    int64_t steps;                /* 16  steps taken through the driver */
    int32_t accelerationCurrent;  /* 24  1: buffer 0's acceleration belongs to its positions */
    uint32_t mostContacts;        /* 28  the most contacts of one step so far: sizes the records' array */
} OrreryRunState;

/* OrreryRunSettings.options */
enum OrreryRunOptions {
    ORRERY_RUN_COLLISIONS = 1u,      /* detect collisions over every step (implies the next bit) */
    ORRERY_RUN_KEEP_STEP_START = 2u, /* leave each step's start in buffer 3 */
    ORRERY_RUN_TIDES = 4u,           /* resolve tides after every step */
    ORRERY_RUN_FUTURE_DIAGNOSTICS = 8u /* orrery_run_look_ahead leaves the orbit diagnostics of the state ahead
                                        * (and saves the evaluation that gives back those of the current one) */
};

/* What a callback returns: bits. */
enum OrreryRunReply {
    ORRERY_RUN_CONTINUE = 0,
    ORRERY_RUN_STOP = 1,    /* end the run after this step */
    ORRERY_RUN_CHANGED = 2  /* the host changed the layer's bodies: buffer 0's acceleration is stale */
};

/* Called after a step in which contacts were found, with every record of the
 * step (the array belongs to the driver for the length of the call). The
 * host may delete bodies here, through the library, and say so with
 * ORRERY_RUN_CHANGED; it may change the settings as in OrreryRunCallback. */
typedef int32_t (*OrreryRunCollisionCallback)(void* user, const CollisionRecord* records, int32_t count,
                                              const OrreryRunState* state);

/* Called every callbackEvery steps (and after the last step of
 * orrery_run_until). The host may change the layer (saying so with
 * ORRERY_RUN_CHANGED), any of the settings' values and the recording here.
 * Every change takes effect whole from the next step: the settings are
 * checked again after every callback, whatever it returns, as a new run's
 * would be (the recording for the samples still to come), and a run with
 * settings that fail the check ends with that check's status, the steps so
 * far done. A new integrator, options or callbacks apply from the next step;
 * new parameters (another address or other values) make buffer 0's
 * acceleration stale; a new dt gives the rest of orrery_run_steps' steps the
 * new length, from the time reached, and orrery_run_until schedules the rest
 * of the way to tEnd anew. */
typedef int32_t (*OrreryRunCallback)(void* user, const OrreryRunState* state);

/* Samples taken into the host's arrays. 104 bytes. */
typedef struct OrreryRunRecording {
    int64_t every;            /*   0  a sample after every k-th step (and after the last step of orrery_run_until) */
    const BodyId* ids;        /*   8  the bodies whose positions and velocities are taken */
    uint32_t idCount;         /*  16 */
    uint32_t energyCount;     /*  20  0: no energy */
    const BodyId* energyIds;  /*  24  the bodies whose energy is summed: normally every body in the layer */
    int64_t capacity;         /*  32  samples the arrays hold */
    int64_t count;            /*  40  samples taken; the next one goes at this index */
    double* time;             /*  48  [capacity] */
    double* position;         /*  56  [capacity][idCount][3], or null; NaN for a body not in the layer */
    double* velocity;         /*  64  [capacity][idCount][3], or null */
    double* energy;           /*  72  [capacity], or null: kinetic plus potential, see docs/api.md */
    uint64_t Reserved0[3];    /*  80 */
} OrreryRunRecording;

/* How to step. 72 bytes. */
typedef struct OrreryRunSettings {
    const SimulationParameters* parameters;  /*  0 */
    IntegratorType integrator;               /*  8 */
    uint32_t options;                        /* 12  OrreryRunOptions */
    double dt;                               /* 16  finite, above 0 */
    OrreryRunCollisionCallback onCollisions; /* 24  or null: contacts are counted only */
    OrreryRunRecording* recording;           /* 32  or null */
    OrreryRunCallback callback;              /* 40  or null */
    int64_t callbackEvery;                   /* 48  0: at every sample of the recording */
    void* user;                              /* 56  passed to the callbacks */
    int64_t collisions;                      /* 64  contacts found; the driver adds to it */
} OrreryRunSettings;

/* OrreryRunBodies' mode */
enum OrreryRunWriteMode {
    ORRERY_RUN_ADD_OR_UPDATE = 0, /* as extern_WriteBodyDataToArrays does */
    ORRERY_RUN_ADD_ONLY = 1,      /* fail, writing nothing, if any BodyId is already in the layer or
                                   * appears twice in the records */
    ORRERY_RUN_UPDATE_ONLY = 2    /* fail, writing nothing, if any BodyId is not in the layer or appears
                                   * twice in the records */
};

/* orrery_run_read_bodies' mode */
enum OrreryRunReadMode {
    ORRERY_RUN_READ_KNOWN = 0, /* a BodyId not in the layer fails, naming it */
    ORRERY_RUN_READ_ANY = 1    /* a BodyId not in the layer leaves its record untouched, as the export does */
};

#if defined(__cplusplus)
#  define ORRERY_RUN_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#  define ORRERY_RUN_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif

ORRERY_RUN_STATIC_ASSERT(sizeof(OrreryRunLibrary) == 15 * sizeof(void (*)(void)), "OrreryRunLibrary: fifteen entries");
ORRERY_RUN_STATIC_ASSERT(sizeof(OrreryRunStatus) == 536, "OrreryRunStatus is 536 bytes");
ORRERY_RUN_STATIC_ASSERT(offsetof(OrreryRunStatus, done) == 8, "OrreryRunStatus.done");
ORRERY_RUN_STATIC_ASSERT(offsetof(OrreryRunStatus, time) == 16, "OrreryRunStatus.time");
ORRERY_RUN_STATIC_ASSERT(offsetof(OrreryRunStatus, where) == 24, "OrreryRunStatus.where");
ORRERY_RUN_STATIC_ASSERT(offsetof(OrreryRunStatus, message) == 72, "OrreryRunStatus.message");
ORRERY_RUN_STATIC_ASSERT(sizeof(OrreryRunState) == 32, "OrreryRunState is 32 bytes");
ORRERY_RUN_STATIC_ASSERT(offsetof(OrreryRunState, steps) == 16, "OrreryRunState.steps");
ORRERY_RUN_STATIC_ASSERT(offsetof(OrreryRunState, accelerationCurrent) == 24, "OrreryRunState.accelerationCurrent");
ORRERY_RUN_STATIC_ASSERT(offsetof(OrreryRunState, mostContacts) == 28, "OrreryRunState.mostContacts");
#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
/* The offsets of the records that hold pointers, on the 64-bit platforms
 * the library is built for. */
ORRERY_RUN_STATIC_ASSERT(sizeof(OrreryRunRecording) == 104, "OrreryRunRecording is 104 bytes");
ORRERY_RUN_STATIC_ASSERT(offsetof(OrreryRunRecording, energyIds) == 24, "OrreryRunRecording.energyIds");
ORRERY_RUN_STATIC_ASSERT(offsetof(OrreryRunRecording, capacity) == 32, "OrreryRunRecording.capacity");
ORRERY_RUN_STATIC_ASSERT(offsetof(OrreryRunRecording, energy) == 72, "OrreryRunRecording.energy");
ORRERY_RUN_STATIC_ASSERT(sizeof(OrreryRunSettings) == 72, "OrreryRunSettings is 72 bytes");
ORRERY_RUN_STATIC_ASSERT(offsetof(OrreryRunSettings, dt) == 16, "OrreryRunSettings.dt");
ORRERY_RUN_STATIC_ASSERT(offsetof(OrreryRunSettings, recording) == 32, "OrreryRunSettings.recording");
ORRERY_RUN_STATIC_ASSERT(offsetof(OrreryRunSettings, collisions) == 64, "OrreryRunSettings.collisions");
#endif

/* Fills the table from a loaded module (a dlopen handle; an HMODULE on
 * Windows) and checks that it answers Ping. Fails naming the first missing
 * export. */
ORRERY_RUN_API int32_t orrery_run_open_library(void* module, OrreryRunLibrary* library, OrreryRunStatus* status);

/* Loads the library by file name or path (dlopen with RTLD_NOW | RTLD_LOCAL |
 * RTLD_NODELETE, or LoadLibraryA), for hosts that cannot load a module
 * themselves (C# under .NET Standard 2.0), and fills the table as
 * orrery_run_open_library does. A library already loaded under that name is
 * the one found; it is never unloaded. On Linux a bare file name (no '/') is
 * looked for beside the driver first, then where dlopen looks, so that an
 * installed prefix's liborrery.so.1 is found without LD_LIBRARY_PATH. */
ORRERY_RUN_API int32_t orrery_run_load_library(const char* path, OrreryRunLibrary* library, OrreryRunStatus* status);

/* steps steps of settings->dt from state->time; state->time advances to
 * time + k dt after step k (counted from a callback's change of dt). */
ORRERY_RUN_API int32_t orrery_run_steps(const OrreryRunLibrary* library, OrreryLayer layer,
                                        OrreryRunSettings* settings, OrreryRunState* state, int64_t steps,
                                        OrreryRunStatus* status);

/* From state->time to exactly tEnd in steps of settings->dt, the last one
 * shortened (orrery_run_schedule); tEnd equal to the time does nothing. */
ORRERY_RUN_API int32_t orrery_run_until(const OrreryRunLibrary* library, OrreryLayer layer,
                                        OrreryRunSettings* settings, OrreryRunState* state, double tEnd,
                                        OrreryRunStatus* status);

/* How a duration is cut into steps of dt: *steps steps, all of length dt but
 * the last, of *lastDt, which ends exactly at the duration (it may be longer
 * than dt by at most a millionth of dt). At most 10^12 steps. */
ORRERY_RUN_API int32_t orrery_run_schedule(double duration, double dt, int64_t* steps, double* lastDt,
                                           OrreryRunStatus* status);

/* One sample of the recording now, at state->time. */
ORRERY_RUN_API int32_t orrery_run_sample(const OrreryRunLibrary* library, OrreryLayer layer,
                                         OrreryRunSettings* settings, const OrreryRunState* state,
                                         OrreryRunStatus* status);

/* The state dt ahead, without advancing the run: one step into buffer 2,
 * whose bodies are read (as orrery_run_read_bodies) through buffer 0, which
 * is then put back, its acceleration included. The step rewrites the orbit
 * diagnostics (kept once per body): one evaluation of buffer 0 then gives
 * back those of the current state and leaves its acceleration current,
 * unless settings->options has ORRERY_RUN_FUTURE_DIAGNOSTICS, which leaves
 * those of the state ahead. */
ORRERY_RUN_API int32_t orrery_run_look_ahead(const OrreryRunLibrary* library, OrreryLayer layer,
                                             const OrreryRunSettings* settings, OrreryRunState* state, double dt,
                                             BodyData* records, uint32_t count, uint32_t fields,
                                             OrreryRunStatus* status);

/* Kinetic plus potential energy of the bodies ids (docs/api.md, "The
 * driver"). */
ORRERY_RUN_API int32_t orrery_run_energy(const OrreryRunLibrary* library, OrreryLayer layer,
                                         const SimulationParameters* parameters, const BodyId* ids, uint32_t count,
                                         double* energy, OrreryRunStatus* status);

/* extern_WriteBodyDataToArrays for records 0 .. count-1, stopping at the
 * first failure (status->done counts those written). mode: OrreryRunWriteMode.
 * Writing makes buffer 0's acceleration stale in state, if one is given; a
 * call refused before its first write leaves the layer and state untouched. */
ORRERY_RUN_API int32_t orrery_run_write_bodies(const OrreryRunLibrary* library, OrreryLayer layer,
                                               const BodyData* records, uint32_t count, uint32_t fields,
                                               uint32_t mode, OrreryRunState* state, OrreryRunStatus* status);

/* extern_ReadBodyDataFromArrays for records 0 .. count-1, each naming its
 * body in BodyId. mode: OrreryRunReadMode. */
ORRERY_RUN_API int32_t orrery_run_read_bodies(const OrreryRunLibrary* library, OrreryLayer layer, BodyData* records,
                                              uint32_t count, uint32_t fields, uint32_t mode, OrreryRunStatus* status);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ORRERY_RUN_H */
