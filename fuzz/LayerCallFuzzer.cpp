// Fuzz target: the input is decoded into a sequence of export calls on one or
// two layers, with any masks, record bytes, buffer indices, integrator types,
// capacities and time steps. After every call it checks what a host can
// observe against a small model of the layers:
//
//  - every result is 0 or 1, a 0 comes with a non-empty error text, a 1 leaves
//    the error text as it was, and the calls that must succeed do;
//  - the set of bodies is the model's: every BodyId the input can name is read
//    back, and only the model's bodies fill the record;
//  - host-written values read back bit for bit. The model mirrors the layer's
//    dense arrays, so it knows which values a deletion moves and which stay at
//    their index, and which buffers a swap, an integration step or an
//    acceleration computation hands over or overwrites (those become unknown);
//  - everything outside the selected fields of a read, and everything past the
//    written collision records, stays as the host left it.
//
// Only the public header is used: a host sees nothing else.
#include <orrery/orrery.h>

#include "ByteReader.h"
#include "support/BodyStoreModel.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr std::size_t kMaxBodies = 64;
constexpr std::size_t kMaxCalls = 256;
constexpr int kBuffers = orrery::test::kModelBuffers;
constexpr std::size_t kMaxPairs = 64 * 63;  // contacts 64 bodies can have
constexpr std::size_t kGuardRecords = 16;   // patterned records past the capacity

[[noreturn]] void Fail(const char* what, long detail = 0) {
    std::fprintf(stderr, "layer call fuzzer: %s (%ld); last error: \"%s\"\n", what, detail, extern_GetLastError());
    std::abort();
}

#define FUZZ_CHECK(condition, what)          \
    do {                                     \
        if (!(condition)) Fail(what, __LINE__); \
    } while (0)

// ---------------------------------------------------------------- decoding

class Input : public orrery::fuzz::ByteReader {
public:
    using orrery::fuzz::ByteReader::ByteReader;

    // Mostly small values near each other (so that bodies meet), then the
    // special values, then raw bit patterns.
    double Double() {
        const std::uint8_t s = Byte();
        if (s < 0xA0) return (static_cast<int>(s) - 80) * 0.125;
        if (s < 0xB0) {
            static const double specials[16] = {0.0,
                                                -0.0,
                                                std::numeric_limits<double>::quiet_NaN(),
                                                -std::numeric_limits<double>::quiet_NaN(),
                                                std::numeric_limits<double>::infinity(),
                                                -std::numeric_limits<double>::infinity(),
                                                std::numeric_limits<double>::max(),
                                                -std::numeric_limits<double>::max(),
                                                std::numeric_limits<double>::min(),
                                                std::numeric_limits<double>::denorm_min(),
                                                1e-300,
                                                1e300,
                                                1.0,
                                                -1.0,
                                                std::numeric_limits<double>::signaling_NaN(),
                                                0.5};
            return specials[s - 0xA0];
        }
        return Raw<double>();
    }

    // BodyIds from a small set, so that the whole set can be read back.
    static constexpr std::array<BodyId, 72> kIds = [] {
        std::array<BodyId, 72> ids{};
        for (int i = 0; i < 64; ++i) ids[static_cast<std::size_t>(i)] = i;
        ids[64] = -1;
        ids[65] = std::numeric_limits<BodyId>::min();
        ids[66] = std::numeric_limits<BodyId>::max();
        ids[67] = 64;
        ids[68] = 1000;
        ids[69] = -1000;
        ids[70] = 0x7FFF;
        ids[71] = -2;
        return ids;
    }();
    BodyId Id() { return kIds[Byte() % kIds.size()]; }

    // Buffer indices: mostly -1 to 5, sometimes any 32-bit value.
    std::int32_t Index() {
        const std::uint8_t s = Byte();
        if (s < 0xF0) return static_cast<std::int32_t>(s % 7) - 1;
        return Raw<std::int32_t>();
    }

    std::uint32_t Mask() {
        const std::uint8_t s = Byte();
        if (s < 0x40) return 0xFFFFu;                                       // All
        if (s < 0x80) return static_cast<std::uint32_t>(Byte()) | (static_cast<std::uint32_t>(Byte()) << 8);
        return Raw<std::uint32_t>();
    }

    std::uint32_t Flags() {
        const std::uint8_t s = Byte();
        // Low byte selects among the bits the library reads; the rest raw.
        std::uint32_t f = 0;
        if (s & 1) f |= BodyFlags_Attractor;
        if (s & 2) f |= BodyFlags_PositionLocked;
        if (s & 4) f |= BodyFlags_RotationLocked;
        if (s & 8) f |= BodyFlags_ChecksCollisions;
        if (s & 16) f |= BodyFlags_Collidable;
        if (s & 32) f |= BodyFlags_OrbitDiagnostics;
        if (s & 64) f |= BodyFlags_Repulsive;
        if (s & 128) f |= Raw<std::uint32_t>();
        return f;
    }

    std::uint32_t Capacity() {
        const std::uint8_t s = Byte();
        if (s < 0xC0) return s % 24;
        if (s < 0xE0) return 0xFFFFFFFFu;
        return Raw<std::uint32_t>();
    }

};

// ------------------------------------------------------------------- model

bool Same(const void* a, const void* b, std::size_t n) { return std::memcmp(a, b, n) == 0; }

using orrery::test::ModelBody;
using orrery::test::ModelKinematics;

// One layer: its handle and the model of its body store.
struct LayerModel : orrery::test::BodyStoreModel {
    OrreryLayer handle = nullptr;
};

LayerModel models[2];
int lastLayer = 0;           // the layer that the current call names
bool checkAfterCall = true;  // whether that layer is checked in full after the call

// ------------------------------------------------------------------ checks

bool ErrorIs(const char* text) { return std::strcmp(extern_GetLastError(), text) == 0; }

std::string IndexMessage(long long index) {
    return "Integration buffer index " + std::to_string(index) + " is outside the range 0 to 4";
}

bool ValidIndex(long long index) { return index >= 0 && index < kBuffers; }

// Checks the frame's contract for one call: result 0 or 1, a message with
// every 0, the text untouched by every 1.
void CheckResult(std::int32_t result, const std::string& errorBefore) {
    FUZZ_CHECK(result == 0 || result == 1, "a result other than 0 or 1");
    if (result == 0) {
        FUZZ_CHECK(extern_GetLastError()[0] != '\0', "a failure without a message");
    } else {
        FUZZ_CHECK(errorBefore == extern_GetLastError(), "a successful call changed the error text");
    }
}

void ExpectNullHandleFailure(std::int32_t result) {
    FUZZ_CHECK(result == 0, "a null handle was accepted");
    FUZZ_CHECK(ErrorIs("The computation layer handle is null"), "a null handle gave another message");
}

const Vector3d kZero3{0.0, 0.0, 0.0};

// Reads one BodyId from a record filled with a pattern and checks every byte.
void CheckRead(const LayerModel& m, BodyId id, std::uint32_t fields) {
    BodyData before;
    std::memset(&before, 0xA5, sizeof before);
    before.BodyId = id;
    BodyData r = before;
    const char* errorBefore = extern_GetLastError();
    const std::int32_t result = extern_ReadBodyDataFromArrays(m.handle, &r, fields);
    FUZZ_CHECK(result == 1, "a read failed");
    FUZZ_CHECK(extern_GetLastError() == errorBefore, "a read replaced the error text");

    const long found = m.Find(id);
    if (found < 0) {
        FUZZ_CHECK(Same(&r, &before, sizeof r), "reading an unknown BodyId changed the record");
        return;
    }
    const ModelBody& s = m.bodies[static_cast<std::size_t>(found)];
    const ModelKinematics& k = s.buffer[0];

    // Field groups: selected and known must match, unselected must be untouched.
    auto check = [&](std::uint32_t bit, const void* got, const void* untouched, const void* expected, std::size_t n,
                     bool known, const char* what) {
        if (fields & bit) {
            if (known && !Same(got, expected, n)) Fail(what, static_cast<long>(id));
        } else if (!Same(got, untouched, n)) {
            Fail("an unselected field was written", static_cast<long>(bit));
        }
    };
    check(BodyDataFields_Position, &r.Position, &before.Position, &k.position, sizeof(Vector3d), k.positionKnown,
          "position differs");
    check(BodyDataFields_Velocity, &r.Velocity, &before.Velocity, &k.velocity, sizeof(Vector3d), k.velocityKnown,
          "velocity differs");
    check(BodyDataFields_Orientation, &r.Orientation, &before.Orientation, &k.orientation, sizeof(Quaterniond),
          k.orientationKnown, "orientation differs");
    check(BodyDataFields_AngularVelocity, &r.AngularVelocity, &before.AngularVelocity, &k.angularVelocity,
          sizeof(Vector3d), k.angularVelocityKnown, "angular velocity differs");
    check(BodyDataFields_Acceleration, &r.Acceleration, &before.Acceleration, &kZero3, sizeof(Vector3d),
          s.accelerationZero[0], "acceleration is not the initial zero");
    // No operation writes the angular acceleration.
    check(BodyDataFields_AngularAcceleration, &r.AngularAcceleration, &before.AngularAcceleration, &kZero3,
          sizeof(Vector3d), true, "angular acceleration is not zero");
    check(BodyDataFields_Mass, &r.Mass, &before.Mass, &s.mass, sizeof(double), true, "mass differs");
    check(BodyDataFields_Radius, &r.Radius, &before.Radius, &s.radius, sizeof(double), true, "radius differs");
    check(BodyDataFields_AuxiliaryValue, &r.AuxiliaryValue, &before.AuxiliaryValue, &s.auxiliaryValue,
          sizeof(double), true, "auxiliary value differs");
    check(BodyDataFields_Group, &r.Group, &before.Group, &s.group, sizeof(std::uint32_t), true, "group differs");
    check(BodyDataFields_Group, &r.GroupGravityScale, &before.GroupGravityScale, &s.groupGravityScale,
          sizeof(double), true, "group gravity scale differs");
    const double zero = 0.0;
    const std::uint32_t zeroId = 0;
    check(BodyDataFields_RocheRadius, &r.RocheRadius, &before.RocheRadius, &zero, sizeof(double), s.diagnosticsZero,
          "Roche radius is not the initial zero");
    check(BodyDataFields_DominantAttractor, &r.DominantAttractor, &before.DominantAttractor, &zeroId,
          sizeof(std::uint32_t), s.diagnosticsZero, "dominant attractor is not the initial zero");
    check(BodyDataFields_ShortestPeriodPartner, &r.ShortestPeriodPartner, &before.ShortestPeriodPartner, &zeroId,
          sizeof(std::uint32_t), s.diagnosticsZero, "shortest-period partner is not the initial zero");

    // Always written.
    FUZZ_CHECK(r.Flags == s.flags, "flags differ");
    if (s.diagnosticsZero) FUZZ_CHECK(Same(&r.MinimumPeriapsis, &zero, sizeof zero), "minimum periapsis not zero");
    if (s.tidesZero) {
        FUZZ_CHECK(Same(&r.TidalVector, &kZero3, sizeof kZero3), "tidal vector not zero");
        FUZZ_CHECK(Same(&r.TidalChangeRate, &zero, sizeof zero), "tidal change rate not zero");
    }
    // Never written.
    FUZZ_CHECK(r.BodyId == id, "the BodyId was written");
    FUZZ_CHECK(r.Reserved0 == before.Reserved0 && r.Reserved1 == before.Reserved1 && r.Reserved2 == before.Reserved2,
               "reserved bytes were written");
}

// The whole observable state of a layer: every BodyId the input can name.
void CheckLayer(const LayerModel& m) {
    if (m.handle == nullptr) return;
    for (BodyId id : Input::kIds) CheckRead(m, id, BodyDataFields_All);
}

// ----------------------------------------------------------------- records

BodyData DecodeBody(Input& in, BodyId id) {
    BodyData r;
    for (std::size_t i = 0; i < sizeof r; ++i) reinterpret_cast<std::uint8_t*>(&r)[i] = static_cast<std::uint8_t>(i);
    r.BodyId = id;
    r.Position = {in.Double(), in.Double(), in.Double()};
    r.Velocity = {in.Double(), in.Double(), in.Double()};
    r.Acceleration = {in.Double(), in.Double(), in.Double()};
    r.Mass = in.Double();
    r.Radius = in.Double();
    r.AuxiliaryValue = in.Double();
    if (in.Byte() & 1) {
        r.Orientation = {in.Double(), in.Double(), in.Double(), in.Double()};
    } else {
        r.Orientation = {0.0, 0.0, 0.0, 1.0};
    }
    r.AngularVelocity = {in.Double(), in.Double(), in.Double()};
    r.RocheRadius = in.Double();
    r.DominantAttractor = in.Raw<std::uint32_t>();
    const std::uint8_t g = in.Byte();
    r.Group = g < 0xC0 ? g % 3u : 0xFFFFFFFFu;
    r.GroupGravityScale = in.Double();
    r.Flags = in.Flags();
    r.MinimumPeriapsis = in.Double();
    return r;
}

SimulationParameters DecodeParameters(Input& in) {
    SimulationParameters p;
    std::memset(&p, 0x5A, sizeof p);
    p.Softening = in.Double();
    p.GravitationalConstant = in.Double();
    const std::uint8_t mode = in.Byte();
    p.SofteningMode = mode < 0xF0 ? static_cast<std::int32_t>(mode % 4) : in.Raw<std::int32_t>();
    p.TidalRateScale = in.Double();
    return p;
}

bool SupportedType(std::int32_t type) {
    return type == 1 || type == 2 || type == 3 || type == 4 || type == 6 || type == 7 || type == 8 || type == 9;
}

// The known-ness of every body's positions in two buffers, for an exact
// expectation of the error estimate.
bool PositionsKnown(const LayerModel& m, int a, int b) {
    for (const ModelBody& s : m.bodies) {
        if (!s.buffer[a].positionKnown || !s.buffer[b].positionKnown) return false;
    }
    return true;
}

// --------------------------------------------------------------- the calls

// The host's record array: exactly the capacity (as far as 64 bodies can
// fill it) and a patterned guard behind it, so that AddressSanitizer sees a
// write past the array and the pattern one past the capacity.
std::vector<CollisionRecord> recordRoom;

void RunOne(Input& in) {
    const std::uint8_t op = in.Byte();
    lastLayer = in.Byte() & 1;
    LayerModel& m = models[lastLayer];
    const std::string errorBefore = extern_GetLastError();

    switch (op % 14) {
    case 0: {  // create a layer into an empty slot
        if (m.handle != nullptr) break;
        const std::uint8_t kind = in.Byte();
        const std::uint8_t nonCpu = (kind & 0x80) ? static_cast<std::uint8_t>(kind | 1) : 0;
        OrreryLayer layer = extern_CreateComputationLayer(nonCpu);
        if (nonCpu != 0) {
            FUZZ_CHECK(layer == nullptr, "a non-CPU layer was created");
            FUZZ_CHECK(errorBefore == extern_GetLastError(), "a refused layer kind changed the error text");
        } else {
            FUZZ_CHECK(layer != nullptr, "layer creation failed");
            m.handle = layer;
            m.Clear();
        }
        break;
    }
    case 1: {  // delete a layer (null included)
        const std::int32_t result = extern_DeleteComputationLayer(m.handle);
        CheckResult(result, errorBefore);
        FUZZ_CHECK(result == 1, "deleting a layer failed");
        m.handle = nullptr;
        m.Clear();
        break;
    }
    case 2: {  // write one body
        const BodyId id = in.Id();
        const std::uint32_t fields = in.Mask();
        const BodyData r = DecodeBody(in, id);
        if (m.handle != nullptr && m.Find(id) < 0 && m.bodies.size() >= kMaxBodies) break;
        const std::int32_t result = extern_WriteBodyDataToArrays(m.handle, &r, fields);
        CheckResult(result, errorBefore);
        if (m.handle == nullptr) {
            ExpectNullHandleFailure(result);
        } else {
            FUZZ_CHECK(result == 1, "a write failed");
            m.Write(r, fields);
        }
        break;
    }
    case 3: {  // read one body with any mask
        const BodyId id = in.Id();
        const std::uint32_t fields = in.Mask();
        if (m.handle == nullptr) {
            BodyData r{};
            ExpectNullHandleFailure(extern_ReadBodyDataFromArrays(nullptr, &r, fields));
        } else {
            CheckRead(m, id, fields);
        }
        break;
    }
    case 4: {  // delete one body, or (the top id bytes) a run of 20 to 800
        // The layer is not checked after a delete: the deletes wait in its
        // queue and meet the next call, whatever it is (a run overfills the
        // queue, most of its BodyIds unknown or deleted twice).
        checkAfterCall = false;
        const std::uint8_t pick = in.Byte();
        constexpr std::size_t kRunBytes = 256 - 256 % Input::kIds.size();
        const std::size_t deletes = pick < kRunBytes ? 1 : 20 * (pick - kRunBytes + 1);
        for (std::size_t k = 0; k < deletes; ++k) {
            const BodyId id = Input::kIds[(pick + 7 * k) % Input::kIds.size()];
            const std::string before = extern_GetLastError();
            const std::int32_t result = extern_DeleteBodyFromArrays(m.handle, id);
            CheckResult(result, before);
            if (m.handle == nullptr) {
                ExpectNullHandleFailure(result);
            } else {
                FUZZ_CHECK(result == 1, "a delete failed");
                m.Delete(id);
            }
        }
        break;
    }
    case 5: {  // clear
        const std::int32_t result = extern_Clear(m.handle);
        CheckResult(result, errorBefore);
        if (m.handle == nullptr) {
            ExpectNullHandleFailure(result);
        } else {
            FUZZ_CHECK(result == 1, "clear failed");
            m.Clear();
        }
        break;
    }
    case 6: {  // swap two buffers
        const auto a = static_cast<std::uint32_t>(in.Index());
        const auto b = static_cast<std::uint32_t>(in.Index());
        const std::int32_t result = extern_SwapIntegrationBuffers(m.handle, a, b);
        CheckResult(result, errorBefore);
        if (m.handle == nullptr) {
            ExpectNullHandleFailure(result);
        } else if (!ValidIndex(a) || !ValidIndex(b)) {
            FUZZ_CHECK(result == 0, "a swap with a bad index succeeded");
            const long long bad = ValidIndex(a) ? b : a;
            FUZZ_CHECK(ErrorIs(IndexMessage(bad).c_str()), "a bad swap index gave another message");
        } else {
            FUZZ_CHECK(result == 1, "a swap failed");
            m.Swap(static_cast<int>(a), static_cast<int>(b));
        }
        break;
    }
    case 7: {  // acceleration of one buffer
        const std::int32_t buffer = in.Index();
        const bool null = (in.Byte() & 0x1F) == 0;
        const SimulationParameters p = DecodeParameters(in);
        const std::int32_t result = extern_CalculateAcceleration(m.handle, buffer, null ? nullptr : &p);
        CheckResult(result, errorBefore);
        if (m.handle == nullptr) {
            ExpectNullHandleFailure(result);
        } else if (null) {
            FUZZ_CHECK(result == 0 && ErrorIs("The SimulationParameters address is null"), "null parameters");
        } else if (!ValidIndex(buffer)) {
            FUZZ_CHECK(result == 0 && ErrorIs(IndexMessage(buffer).c_str()), "a bad acceleration buffer index");
        } else {
            FUZZ_CHECK(result == 1, "an acceleration computation failed");
            m.Accelerated(buffer);
        }
        break;
    }
    case 8: {  // one integration step
        const std::uint8_t t = in.Byte();
        const std::int32_t type = t < 0xF8 ? static_cast<std::int32_t>(t % 10) : in.Raw<std::int32_t>();
        const double dt = in.Double();
        const std::int32_t source = in.Index();
        const std::int32_t destination = in.Index();
        const bool null = (in.Byte() & 0x1F) == 0;
        const SimulationParameters p = DecodeParameters(in);
        const std::int32_t result = extern_Integrate(m.handle, type, dt, source, destination, null ? nullptr : &p);
        CheckResult(result, errorBefore);
        if (m.handle == nullptr) {
            ExpectNullHandleFailure(result);
            break;
        }
        const bool badType = !SupportedType(type);
        const bool badIndex = !ValidIndex(source) || !ValidIndex(destination);
        if (badType || badIndex || null) {
            // Any one of the faults may be named; nothing may have changed.
            FUZZ_CHECK(result == 0, "a faulty integration step succeeded");
            bool named = false;
            if (badType) named |= ErrorIs("This integrator type is not supported by the managed computation layer");
            if (!ValidIndex(source)) named |= ErrorIs(IndexMessage(source).c_str());
            if (!ValidIndex(destination)) named |= ErrorIs(IndexMessage(destination).c_str());
            if (null) named |= ErrorIs("The SimulationParameters address is null");
            FUZZ_CHECK(named, "a faulty integration step gave another message");
        } else if (type == ORRERY_INTEGRATOR_GAUSS_RADAU && result == 0) {
            // The adaptive integrator may refuse a step its substeps cannot
            // take (below their floor, or too many), or an infinite G or
            // attractor mass, before it writes anything; then nothing changed.
            const char* error = extern_GetLastError();
            FUZZ_CHECK(std::strncmp(error, "Gauss-Radau integration failed", 30) == 0 ||
                           std::strncmp(error, "Gauss-Radau integration needs finite", 36) == 0 ||
                           std::strncmp(error, "Gauss-Radau integration needs a finite", 38) == 0,
                       "an adaptive step failed with another message");
        } else {
            FUZZ_CHECK(result == 1, "an integration step failed");
            m.Integrated(type, destination);
        }
        break;
    }
    case 9: {  // collisions
        const double dt = in.Double();
        const std::uint32_t capacity = in.Capacity();
        const std::uint8_t shape = in.Byte();
        const bool nullRecords = (shape & 0x0F) == 0;
        const bool nullCount = (shape & 0xF0) == 0;
        CollisionRecord pattern;
        std::memset(&pattern, 0xC3, sizeof pattern);
        const std::size_t usable = std::min<std::size_t>(capacity, kMaxPairs);
        recordRoom.assign(usable + kGuardRecords, pattern);
        recordRoom.shrink_to_fit();
        const std::int32_t countBefore = -12345;
        std::int32_t count = countBefore;
        const std::int32_t result = extern_DetectCollisions(m.handle, dt, nullRecords ? nullptr : recordRoom.data(),
                                                            capacity, nullCount ? nullptr : &count);
        CheckResult(result, errorBefore);
        if (m.handle == nullptr) {
            ExpectNullHandleFailure(result);
            FUZZ_CHECK(count == countBefore, "a failure wrote the count");
            break;
        }
        if (result == 0) {
            FUZZ_CHECK(count == countBefore, "a failure wrote the count");
            bool named = false;
            if (nullCount) named |= ErrorIs("The collision count address is null");
            if (nullRecords && capacity != 0) named |= ErrorIs("The CollisionRecord array address is null");
            FUZZ_CHECK(named, "collision detection failed");
            break;
        }
        FUZZ_CHECK(!nullCount && !(nullRecords && capacity != 0), "collision detection accepted a null address");
        FUZZ_CHECK(count >= 0 && static_cast<std::uint32_t>(count) <= capacity, "a count outside 0 to capacity");
        FUZZ_CHECK(static_cast<std::size_t>(count) <= usable, "more records than pairs");
        if (nullRecords) {
            FUZZ_CHECK(count == 0, "records counted without an array");
            break;
        }
        for (std::size_t k = static_cast<std::size_t>(count); k < recordRoom.size(); ++k) {
            FUZZ_CHECK(Same(&recordRoom[k], &pattern, sizeof pattern), "a record past the count was written");
        }
        std::vector<std::pair<BodyId, BodyId>> seen;
        for (std::int32_t k = 0; k < count; ++k) {
            const CollisionRecord& c = recordRoom[static_cast<std::size_t>(k)];
            const long a = m.Find(c.BodyA);
            const long b = m.Find(c.BodyB);
            FUZZ_CHECK(a >= 0 && b >= 0 && a != b, "a record names no body of the layer");
            FUZZ_CHECK(m.bodies[static_cast<std::size_t>(a)].flags & BodyFlags_ChecksCollisions,
                       "BodyA does not check collisions");
            FUZZ_CHECK(m.bodies[static_cast<std::size_t>(b)].flags & BodyFlags_Collidable, "BodyB is not collidable");
            const std::pair<BodyId, BodyId> pair{std::min(c.BodyA, c.BodyB), std::max(c.BodyA, c.BodyB)};
            FUZZ_CHECK(std::find(seen.begin(), seen.end(), pair) == seen.end(), "a pair reported twice");
            seen.push_back(pair);
            if (dt == 0.0) {
                FUZZ_CHECK(c.EnterTime == 0.0 && c.ExitTime == 0.0, "dt 0 gave times other than 0");
            } else if (dt > 0.0 && !(c.EnterTime == 0.0 && c.ExitTime == 0.0)) {
                FUZZ_CHECK(!(c.ExitTime <= 0.0) && !(c.EnterTime > dt), "a contact outside the interval");
                FUZZ_CHECK(!(c.EnterTime > c.ExitTime), "a contact that exits before it enters");
            }
        }
        break;
    }
    case 10: {  // tides
        const double step = in.Double();
        const bool null = (in.Byte() & 0x1F) == 0;
        const SimulationParameters p = DecodeParameters(in);
        const std::int32_t result = extern_ResolveTidalEffects(m.handle, step, null ? nullptr : &p);
        CheckResult(result, errorBefore);
        if (m.handle == nullptr) {
            ExpectNullHandleFailure(result);
        } else if (null) {
            FUZZ_CHECK(result == 0 && ErrorIs("The SimulationParameters address is null"), "null parameters");
        } else {
            FUZZ_CHECK(result == 1, "tides failed");
            m.TidesResolved();
        }
        break;
    }
    case 11: {  // error estimate
        const auto a = static_cast<std::uint32_t>(in.Index());
        const auto b = static_cast<std::uint32_t>(in.Index());
        const std::uint8_t shape = in.Byte();
        const bool nullError = (shape & 0x0F) == 0;
        const bool nullBody = (shape & 0xF0) == 0;
        const double errorValue = -4.25;
        double error = errorValue;
        BodyId body = 777;
        const std::int32_t result =
            extern_EstimateError(m.handle, a, b, nullError ? nullptr : &error, nullBody ? nullptr : &body);
        CheckResult(result, errorBefore);
        if (m.handle == nullptr) {
            ExpectNullHandleFailure(result);
            FUZZ_CHECK(Same(&error, &errorValue, sizeof error), "a failure wrote the error");
            break;
        }
        if (result == 0) {
            FUZZ_CHECK(Same(&error, &errorValue, sizeof error), "a failure wrote the error");
            bool named = false;
            if (nullError) named |= ErrorIs("The error address is null");
            if (nullBody) named |= ErrorIs("The bodyId address is null");
            if (!ValidIndex(a)) named |= ErrorIs(IndexMessage(a).c_str());
            if (!ValidIndex(b)) named |= ErrorIs(IndexMessage(b).c_str());
            FUZZ_CHECK(named, "an error estimate failed");
            break;
        }
        FUZZ_CHECK(!nullError && !nullBody && ValidIndex(a) && ValidIndex(b), "a faulty error estimate succeeded");
        if (a == b) {
            FUZZ_CHECK(error == 0.0 && body == -1, "one buffer against itself has an error");
        } else if (PositionsKnown(m, static_cast<int>(a), static_cast<int>(b))) {
            double best = 0.0;
            BodyId expected = -1;
            for (const ModelBody& s : m.bodies) {
                const Vector3d& p = s.buffer[a].position;
                const Vector3d& q = s.buffer[b].position;
                const double dx = p.x - q.x, dy = p.y - q.y, dz = p.z - q.z;
                const double d2 = dx * dx + dy * dy + dz * dz;
                if (d2 > best) {
                    best = d2;
                    expected = s.id;
                }
            }
            const double distance = best > 0.0 ? std::sqrt(best) : 0.0;
            FUZZ_CHECK(Same(&error, &distance, sizeof error) && body == expected, "the error estimate differs");
        }
        break;
    }
    case 12: {  // null record addresses
        const std::uint32_t fields = in.Mask();
        const bool write = in.Byte() & 1;
        const std::int32_t result = write ? extern_WriteBodyDataToArrays(m.handle, nullptr, fields)
                                          : extern_ReadBodyDataFromArrays(m.handle, nullptr, fields);
        CheckResult(result, errorBefore);
        if (m.handle == nullptr) {
            ExpectNullHandleFailure(result);
        } else {
            FUZZ_CHECK(result == 0 && ErrorIs("The BodyData address is null"), "a null BodyData address");
        }
        break;
    }
    case 13: {  // a cluster of colliding bodies around one point
        if (m.handle == nullptr) break;
        const std::size_t n = 2 + in.Byte() % 7;
        const Vector3d centre{in.Double(), in.Double(), in.Double()};
        for (std::size_t k = 0; k < n; ++k) {
            const BodyId id = in.Id();
            if (m.Find(id) < 0 && m.bodies.size() >= kMaxBodies) break;
            BodyData r = DecodeBody(in, id);
            r.Position = {centre.x + (in.Byte() % 8) * 0.25, centre.y, centre.z};
            r.Radius = 0.5;
            r.Flags |= BodyFlags_ChecksCollisions | BodyFlags_Collidable;
            const std::string before = extern_GetLastError();
            const std::int32_t result = extern_WriteBodyDataToArrays(m.handle, &r, BodyDataFields_All);
            CheckResult(result, before);
            FUZZ_CHECK(result == 1, "a cluster write failed");
            m.Write(r, BodyDataFields_All);
        }
        break;
    }
    default:
        break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    for (std::size_t calls = 0; calls < kMaxCalls && !in.Empty(); ++calls) {
        // The layer a call names is checked in full after it (after a
        // delete, after the next call); the other one at the end (and once
        // midway), which shows a call that reached into the wrong layer.
        checkAfterCall = true;
        RunOne(in);
        if (checkAfterCall) CheckLayer(models[lastLayer]);
        if (calls == kMaxCalls / 2) CheckLayer(models[1 - lastLayer]);
    }
    CheckLayer(models[0]);
    CheckLayer(models[1]);
    for (LayerModel& m : models) {
        FUZZ_CHECK(extern_DeleteComputationLayer(m.handle) == 1, "deleting a layer failed");
        m.handle = nullptr;
        m.Clear();
    }
    return 0;
}
