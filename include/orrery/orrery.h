/*
 * Orrery: gravitational N-body physics as a shared library.
 *
 * This header is the whole contract between a host and liborrery.so: the
 * records that cross the boundary (laid out byte for byte, little-endian),
 * the bit values of their masks and flags, and the fifteen exported functions.
 * It compiles as C99 and as C++.
 *
 * Every layer export returns 1 when its operation completed and 0 when it
 * failed; after a 0, extern_GetLastError() returns the failure's message.
 * Returned texts (extern_BuildTime, extern_GetLastError) belong to the
 * library: copy them at once and never free them.
 *
 * The library fixes no unit system: lengths, masses and times are the host's,
 * and SimulationParameters.GravitationalConstant must be given in them.
 *
 * docs/api.md is the reference for everything declared here: what every
 * export does, the meaning and unit of every record field and flag, the
 * "none" values, the roles of the integration buffers and what may be called
 * from which thread. docs/host-program.md gives the protocol for one step.
 */
#ifndef ORRERY_ORRERY_H
#define ORRERY_ORRERY_H

#include <stddef.h>
#include <stdint.h>

/* The library's version, major.minor.patch. These three lines are the one
 * place where it is set: the build takes the project version (the shared
 * library's file name and soname, the CMake and pkg-config package versions)
 * from them, so a host that sees only this header sees the same numbers. */
#define ORRERY_VERSION_MAJOR 1
#define ORRERY_VERSION_MINOR 0
#define ORRERY_VERSION_PATCH 0

#if defined(_WIN32)
#  if defined(ORRERY_BUILDING)
#    define ORRERY_API __declspec(dllexport)
#  else
#    define ORRERY_API __declspec(dllimport)
#  endif
#elif defined(ORRERY_BUILDING)
#  define ORRERY_API __attribute__((visibility("default")))
#else
#  define ORRERY_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* A host-chosen body identifier; -1 (0xFFFFFFFF) stands for "no body". */
typedef int32_t BodyId;

/* Signed selector of an integrator (see the ORRERY_INTEGRATOR_ values). */
typedef int32_t IntegratorType;

/* Opaque handle of a computation layer. */
typedef void* OrreryLayer;

typedef struct Vector3d {
    double x;
    double y;
    double z;
} Vector3d;

/* An orientation; the scalar part is last, the identity is (0, 0, 0, 1). */
typedef struct Quaterniond {
    double x;
    double y;
    double z;
    double w;
} Quaterniond;

/* BodyDataFields: which field groups of a BodyData record take part
 * (docs/api.md, "Masks and flags"). */
enum BodyDataFields {
    BodyDataFields_Position = 1u,
    BodyDataFields_Velocity = 2u,
    BodyDataFields_Acceleration = 4u,         /* read back only */
    BodyDataFields_Orientation = 8u,
    BodyDataFields_AngularVelocity = 16u,
    BodyDataFields_AngularAcceleration = 32u, /* read back only */
    BodyDataFields_Mass = 256u,
    BodyDataFields_Radius = 512u,
    BodyDataFields_AuxiliaryValue = 1024u,
    BodyDataFields_Flags = 2048u,             /* write only: flags always read back */
    BodyDataFields_Group = 4096u,             /* Group and GroupGravityScale together */
    BodyDataFields_DominantAttractor = 8192u, /* read back only */
    BodyDataFields_ShortestPeriodPartner = 16384u, /* read back only */
    BodyDataFields_RocheRadius = 32768u,      /* read back only */
    BodyDataFields_All = 65535u
};

/* BodyFlags: the bits of BodyData.Flags that the library reads. Other bits
 * are stored and returned unchanged. */
enum BodyFlags {
    BodyFlags_Attractor = 1u,        /* exerts gravity and tides */
    BodyFlags_PositionLocked = 4u,   /* integrators copy its translation */
    BodyFlags_RotationLocked = 8u,   /* integrators copy its rotation */
    BodyFlags_ChecksCollisions = 16u,
    BodyFlags_Collidable = 32u,
    BodyFlags_OrbitDiagnostics = 256u,
    BodyFlags_Repulsive = 512u
};

/* IntegratorType values; 5 and every value not listed are rejected
 * (docs/api.md, "Integrators"). */
enum {
    ORRERY_INTEGRATOR_EXPLICIT_EULER = 1,
    ORRERY_INTEGRATOR_SYMPLECTIC_EULER = 2,
    ORRERY_INTEGRATOR_VELOCITY_VERLET = 3,
    ORRERY_INTEGRATOR_MIDPOINT = 4,
    ORRERY_INTEGRATOR_FOREST_RUTH = 6,
    ORRERY_INTEGRATOR_EXTENDED_FOREST_RUTH = 7,
    /* Adaptive 15th-order Gauss-Radau: integrates over exactly dt in as many
     * substeps as an error of epsilon = 1e-9 per substep needs (a dt far
     * shorter than the dynamics is one substep) and turns orientations
     * exactly, q (x) exp((w, 0) dt / 2). Fails, changing no buffer, when a
     * substep would fall below its floor, when the call cannot finish within
     * 1,000,000 substep attempts (found early), or for an infinite G or
     * attractor mass; see docs/api.md. */
    ORRERY_INTEGRATOR_GAUSS_RADAU = 8,
    /* Wisdom-Holman map (as the two-kick splitting SABA_2, which needs no
     * corrector), for one dominant mass (the most massive attractor) and
     * bodies on nearly Keplerian orbits about it, pure (reads only the
     * source). Step rule: a call takes
     * ceil(|dt| / h) equal map steps (at most 4096), h = 1/20 of the
     * shortest Kepler period about the central body in the source, so dt is
     * the output interval, as for type 8; type 8 for close encounters
     * between the other bodies or no dominant mass (docs/stepping.md). */
    ORRERY_INTEGRATOR_WISDOM_HOLMAN = 9
};

/* Sentinel for "no body" and "no group" in uint32 fields. Roche radius and
 * minimum periapsis use the largest double, DBL_MAX, for "none" (docs/api.md,
 * "None" values). */
#define ORRERY_NONE 0xFFFFFFFFu

/* One body, 264 bytes. Fields marked "read back" are results that writing
 * ignores; reserved bytes are neither read nor written by the library.
 * Every field's meaning and unit: docs/api.md, "BodyData". */
typedef struct BodyData {
    int32_t BodyId;                 /*   0  a BodyId */
    uint32_t Reserved0;             /*   4 */
    Vector3d Position;              /*   8 */
    Vector3d Velocity;              /*  32 */
    Vector3d Acceleration;          /*  56  read back */
    double Mass;                    /*  80 */
    double Radius;                  /*  88 */
    double AuxiliaryValue;          /*  96 */
    Quaterniond Orientation;        /* 104 */
    Vector3d AngularVelocity;       /* 136  body frame */
    Vector3d AngularAcceleration;   /* 160  read back */
    double RocheRadius;             /* 184  read back */
    uint32_t DominantAttractor;     /* 192  read back: a BodyId or ORRERY_NONE */
    uint32_t ShortestPeriodPartner; /* 196  read back: a BodyId or ORRERY_NONE */
    uint32_t Group;                 /* 200  ORRERY_NONE for no group */
    uint32_t Reserved1;             /* 204 */
    double GroupGravityScale;       /* 208 */
    uint32_t Flags;                 /* 216  BodyFlags */
    uint32_t Reserved2;             /* 220 */
    double MinimumPeriapsis;        /* 224  read back, always */
    Vector3d TidalVector;           /* 232  read back, always */
    double TidalChangeRate;         /* 256  read back, always */
} BodyData;

/* Global settings, 144 bytes; the library reads four fields
 * (docs/api.md, "SimulationParameters"). */
typedef struct SimulationParameters {
    double Softening;               /*   0  added to r^2 when SofteningMode is 2 */
    double GravitationalConstant;   /*   8 */
    int32_t SofteningMode;          /*  16  2: softening; anything else: contact clamp */
    uint32_t Reserved0;             /*  20 */
    double TidalRateScale;          /*  24 */
    uint8_t HostReserved[112];      /*  32  the host's own; never read */
} SimulationParameters;

/* One detected contact, 24 bytes. Times are measured from the start of the
 * interval (buffer 3) towards its end (buffer 0), in the unit of dt. */
typedef struct CollisionRecord {
    BodyId BodyA;                   /*   0  the checking body */
    BodyId BodyB;                   /*   4  its partner */
    double EnterTime;               /*   8 */
    double ExitTime;                /*  16 */
} CollisionRecord;

#if defined(__cplusplus)
#  define ORRERY_STATIC_ASSERT(c, m) static_assert(c, m)
#else
#  define ORRERY_STATIC_ASSERT(c, m) _Static_assert(c, m)
#endif

ORRERY_STATIC_ASSERT(sizeof(Vector3d) == 24, "Vector3d is 24 bytes");
ORRERY_STATIC_ASSERT(sizeof(Quaterniond) == 32, "Quaterniond is 32 bytes");

ORRERY_STATIC_ASSERT(sizeof(BodyData) == 264, "BodyData is 264 bytes");
ORRERY_STATIC_ASSERT(offsetof(BodyData, BodyId) == 0, "BodyData.BodyId");
ORRERY_STATIC_ASSERT(offsetof(BodyData, Position) == 8, "BodyData.Position");
ORRERY_STATIC_ASSERT(offsetof(BodyData, Velocity) == 32, "BodyData.Velocity");
ORRERY_STATIC_ASSERT(offsetof(BodyData, Acceleration) == 56, "BodyData.Acceleration");
ORRERY_STATIC_ASSERT(offsetof(BodyData, Mass) == 80, "BodyData.Mass");
ORRERY_STATIC_ASSERT(offsetof(BodyData, Radius) == 88, "BodyData.Radius");
ORRERY_STATIC_ASSERT(offsetof(BodyData, AuxiliaryValue) == 96, "BodyData.AuxiliaryValue");
ORRERY_STATIC_ASSERT(offsetof(BodyData, Orientation) == 104, "BodyData.Orientation");
ORRERY_STATIC_ASSERT(offsetof(BodyData, AngularVelocity) == 136, "BodyData.AngularVelocity");
ORRERY_STATIC_ASSERT(offsetof(BodyData, AngularAcceleration) == 160, "BodyData.AngularAcceleration");
ORRERY_STATIC_ASSERT(offsetof(BodyData, RocheRadius) == 184, "BodyData.RocheRadius");
ORRERY_STATIC_ASSERT(offsetof(BodyData, DominantAttractor) == 192, "BodyData.DominantAttractor");
ORRERY_STATIC_ASSERT(offsetof(BodyData, ShortestPeriodPartner) == 196, "BodyData.ShortestPeriodPartner");
ORRERY_STATIC_ASSERT(offsetof(BodyData, Group) == 200, "BodyData.Group");
ORRERY_STATIC_ASSERT(offsetof(BodyData, GroupGravityScale) == 208, "BodyData.GroupGravityScale");
ORRERY_STATIC_ASSERT(offsetof(BodyData, Flags) == 216, "BodyData.Flags");
ORRERY_STATIC_ASSERT(offsetof(BodyData, MinimumPeriapsis) == 224, "BodyData.MinimumPeriapsis");
ORRERY_STATIC_ASSERT(offsetof(BodyData, TidalVector) == 232, "BodyData.TidalVector");
ORRERY_STATIC_ASSERT(offsetof(BodyData, TidalChangeRate) == 256, "BodyData.TidalChangeRate");

ORRERY_STATIC_ASSERT(sizeof(SimulationParameters) == 144, "SimulationParameters is 144 bytes");
ORRERY_STATIC_ASSERT(offsetof(SimulationParameters, Softening) == 0, "SimulationParameters.Softening");
ORRERY_STATIC_ASSERT(offsetof(SimulationParameters, GravitationalConstant) == 8, "SimulationParameters.GravitationalConstant");
ORRERY_STATIC_ASSERT(offsetof(SimulationParameters, SofteningMode) == 16, "SimulationParameters.SofteningMode");
ORRERY_STATIC_ASSERT(offsetof(SimulationParameters, TidalRateScale) == 24, "SimulationParameters.TidalRateScale");
ORRERY_STATIC_ASSERT(offsetof(SimulationParameters, HostReserved) == 32, "SimulationParameters.HostReserved");

ORRERY_STATIC_ASSERT(sizeof(CollisionRecord) == 24, "CollisionRecord is 24 bytes");
ORRERY_STATIC_ASSERT(offsetof(CollisionRecord, BodyA) == 0, "CollisionRecord.BodyA");
ORRERY_STATIC_ASSERT(offsetof(CollisionRecord, BodyB) == 4, "CollisionRecord.BodyB");
ORRERY_STATIC_ASSERT(offsetof(CollisionRecord, EnterTime) == 8, "CollisionRecord.EnterTime");
ORRERY_STATIC_ASSERT(offsetof(CollisionRecord, ExitTime) == 16, "CollisionRecord.ExitTime");

/* The fifteen exports; docs/api.md, "Exports", describes each of them and
 * docs/bad-inputs.md what each does with bad input. */

/* Returns value unchanged: a host's check that the library is loaded. */
ORRERY_API int32_t Ping(int32_t value);

/* "Mmm dd yyyy hh:mm:ss": when this library was built. */
ORRERY_API const char* extern_BuildTime(void);

/* A new, empty CPU layer; null when nonCpuLayer is non-zero (no such kind)
 * or when storage runs out (then extern_GetLastError tells why). */
ORRERY_API OrreryLayer extern_CreateComputationLayer(uint8_t nonCpuLayer);

/* Destroys a layer; null is allowed and does nothing. */
ORRERY_API int32_t extern_DeleteComputationLayer(OrreryLayer layer);

/* Adds the body (a new BodyId takes every writable field, whatever fields
 * says) or updates the field groups of a known one selected by fields. */
ORRERY_API int32_t extern_WriteBodyDataToArrays(OrreryLayer layer, const BodyData* body, uint32_t fields);

/* Fills the selected fields (and always Flags, MinimumPeriapsis, TidalVector,
 * TidalChangeRate) of the body named by body->BodyId, from buffer 0. An
 * unknown BodyId leaves the record untouched. */
ORRERY_API int32_t extern_ReadBodyDataFromArrays(OrreryLayer layer, BodyData* body, uint32_t fields);

/* Removes a body; the body with the last dense index takes its place. */
ORRERY_API int32_t extern_DeleteBodyFromArrays(OrreryLayer layer, BodyId bodyId);

/* Removes every body. */
ORRERY_API int32_t extern_Clear(OrreryLayer layer);

/* Contacts between buffer 3 (start) and buffer 0 (end) over an interval dt;
 * writes at most capacity records and their number into *count. */
ORRERY_API int32_t extern_DetectCollisions(OrreryLayer layer, double dt, CollisionRecord* records,
                                           uint32_t capacity, int32_t* count);

/* One step of the chosen integrator from buffer source into destination. */
ORRERY_API int32_t extern_Integrate(OrreryLayer layer, IntegratorType type, double dt, int32_t source,
                                    int32_t destination, const SimulationParameters* parameters);

/* Gravitational accelerations and orbit diagnostics for one buffer. */
ORRERY_API int32_t extern_CalculateAcceleration(OrreryLayer layer, int32_t bufferIndex,
                                                const SimulationParameters* parameters);

/* Tidal vectors and change rates of the attractors, from buffer 0. */
ORRERY_API int32_t extern_ResolveTidalEffects(OrreryLayer layer, double timeStep,
                                              const SimulationParameters* parameters);

/* Largest distance between a body's positions in buffers a and b, and the
 * body at which it occurs (-1 for none). */
ORRERY_API int32_t extern_EstimateError(OrreryLayer layer, uint32_t a, uint32_t b, double* error, BodyId* bodyId);

/* Exchanges two integration buffers without copying. */
ORRERY_API int32_t extern_SwapIntegrationBuffers(OrreryLayer layer, uint32_t a, uint32_t b);

/* The message of the last failure, "" before any; never null. */
ORRERY_API const char* extern_GetLastError(void);

#ifdef __cplusplus
} /* extern "C" */
#endif

#endif /* ORRERY_ORRERY_H */
