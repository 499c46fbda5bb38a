// Fuzz target: every code path against its reference, bit for bit.
//
// The input is decoded into one scene: up to 72 bodies whose positions,
// velocities, masses, radii and group scales are doubles from the whole
// range (scaled small integers with fine offsets, scales from 2^-1080 to
// 2^1071, the special values and the bounds' own thresholds, raw bit
// patterns), every flag, groups, repulsion, a few deletions and rewrites
// that reorder the dense arrays and the attractor list, and the gravity
// parameters (either softening mode, any G and softening). Then:
//
//  - gravity: the acceleration and the four orbit diagnostics of every body
//    with nothing pruned (tests/gravity/UnprunedGravity.h) against the
//    scalar path, the automatic path (as a host's call takes it) and the
//    vector path where the processor has one: the same bits in every field
//    (but the sign and payload of a NaN acceleration, see Canonical), and
//    every body's whole record, as a host reads it back, the same on every
//    path;
//  - collisions: the grid broad phase and the automatic choice against the
//    all-pairs search over the same bodies: the same candidates in the same
//    order.
//
// Any difference aborts with the body and the field.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

#include "ByteReader.h"
#include "collisions/BroadPhase.h"
#include "cpu/CPUComputationLayer.h"
#include "gravity/Gravity.h"
#include "gravity/UnprunedGravity.h"

namespace {

using orrery::CPUComputationLayer;

constexpr std::size_t kMaxBodies = 72;

[[noreturn]] void Fail(const char* what, std::size_t body) {
    std::fprintf(stderr, "paths fuzzer: %s (body %zu)\n", what, body);
    std::abort();
}

bool SameBits(const void* a, const void* b, std::size_t size) {
    return std::memcmp(a, b, size) == 0;
}

// v with every NaN component replaced by one NaN. Where two NaN operands
// meet in a product, the result is the first one's NaN, and a compiler may
// swap the operands of a product (the library pins the order of its sums
// only), so which sign and payload a NaN acceleration carries may differ
// between the paths and from the reference; that it is NaN may not.
// Nothing else here can be NaN: the diagnostics never take a NaN.
Vector3d Canonical(Vector3d v) {
    constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
    if (std::isnan(v.x)) v.x = kNaN;
    if (std::isnan(v.y)) v.y = kNaN;
    if (std::isnan(v.z)) v.z = kNaN;
    return v;
}

// Fails with the two values' bits when they differ.
void Check(const void* got, const void* expected, std::size_t size, const char* what, std::size_t body) {
    if (SameBits(got, expected, size)) return;
    for (std::size_t k = 0; k < size; k += sizeof(double)) {
        double a, b;
        std::memcpy(&a, static_cast<const char*>(got) + k, sizeof a);
        std::memcpy(&b, static_cast<const char*>(expected) + k, sizeof b);
        std::fprintf(stderr, "  %a (0x%016llx) against %a (0x%016llx)\n", a,
                     static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(a)), b,
                     static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(b)));
    }
    Fail(what, body);
}

class Input : public orrery::fuzz::ByteReader {
public:
    using orrery::fuzz::ByteReader::ByteReader;

    // A scale for one kind of value: a power of two from 2^-1080 (zero) to
    // 2^1071 (infinite) with a mantissa, or a special value.
    double Scale() {
        const std::uint8_t s = Byte();
        if (s < 0xF0) return std::ldexp(1.0 + Byte() / 256.0, (static_cast<int>(s) - 120) * 9);
        return Special(Byte());
    }

    // A value of the given scale: mostly a small multiple of it with a fine
    // offset (so that values meet, nearly tie, or cancel), else a special
    // value or a raw bit pattern.
    double Value(double scale) {
        const std::uint8_t s = Byte();
        if (s < 0xB0) {
            const double whole = (static_cast<int>(s) - 88) * 0.125;
            const std::uint8_t fine = Byte();
            // fine: 0 none; otherwise a relative offset from 2^-52 to 2^-5.
            const double offset = fine == 0 ? 0.0 : std::ldexp(static_cast<int>(fine % 16) - 8, -(fine / 16) * 3 - 8);
            return (whole + whole * offset) * scale;
        }
        if (s < 0xF0) return Special(s);
        return Raw<double>();
    }

    static double Special(std::uint8_t s) {
        static const double specials[] = {
            0.0, -0.0, std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
            std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
            std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(), std::numeric_limits<double>::min(),
            std::numeric_limits<double>::denorm_min(), -std::numeric_limits<double>::denorm_min(),
            std::numeric_limits<double>::min() / 3.0, 1.0, -1.0, 0.5, 2.0,
            // the bounds' thresholds and their neighbourhoods
            1e-10, 1e10, 1e-20, 1e20, 1e-100, 1e100, 1e-140, 1e140, 1e-200, 1e200, 1e-250, 1e250, 1e-300, 1e300,
            1.5e-154, 1.4e154, 3.2e154, 1e-158, 1e55, 1e43, 1e40, 1e-45, std::nextafter(1e-100, 0.0),
            std::nextafter(1e100, 2e100), 0.99, 5.0, 6.6743e-11, 1.989e30, 1.496e11,
            std::numeric_limits<double>::signaling_NaN(), -std::numeric_limits<double>::signaling_NaN(),
            0x1p-1022 * 0x1p-30};
        constexpr std::size_t count = sizeof specials / sizeof specials[0];
        return specials[s % count];
    }
};

std::uint32_t DecodeFlags(std::uint8_t s) {
    std::uint32_t f = 0;
    if ((s & 1) == 0) f |= BodyFlags_Attractor;  // most bodies attract
    if (s & 2) f |= BodyFlags_ChecksCollisions;
    if (s & 4) f |= BodyFlags_Collidable;
    if (s & 8) f |= BodyFlags_OrbitDiagnostics;
    if ((s & 0x30) == 0x30) f |= BodyFlags_Repulsive;
    if (s & 0x40) f |= BodyFlags_PositionLocked;
    if (s & 0x80) f |= 0x10000u;  // a bit the library ignores
    return f;
}

BodyData DecodeBody(Input& in, BodyId id, const double (&scale)[4]) {
    BodyData b;
    std::memset(&b, 0, sizeof b);
    b.BodyId = id;
    const double ps = scale[0], vs = scale[1], ms = scale[2], rs = scale[3];
    b.Position = {in.Value(ps), in.Value(ps), in.Value(ps)};
    b.Velocity = {in.Value(vs), in.Value(vs), in.Value(vs)};
    b.Mass = in.Value(ms);
    b.Radius = in.Value(rs);
    b.Orientation = {0.0, 0.0, 0.0, 1.0};
    b.Flags = DecodeFlags(in.Byte());
    const std::uint8_t g = in.Byte();
    b.Group = g < 0xC0 ? g % 4u : ORRERY_NONE;
    const std::uint8_t gs = in.Byte();
    b.GroupGravityScale = gs < 0x80 ? 1.0 : gs < 0xC0 ? (gs - 0x90) * 0.25 : Input::Special(gs);
    return b;
}

// The gravity of the scene on every path against the unpruned reference.
void CheckGravity(CPUComputationLayer& layer, const SimulationParameters& parameters) {
    using orrery::GravityPath;
    using orrery::test::GravityResults;
    const orrery::LayerState& s = layer.Settled();
    const std::size_t n = s.BodyCount();
    const GravityResults expected = orrery::test::UnprunedGravity(s, 0, parameters);

    std::vector<BodyData> firstRecords;
    const auto check = [&](const char* path) {
        const GravityResults got = orrery::test::ResultsOf(s, 0);
        for (std::size_t i = 0; i < n; ++i) {
            const Vector3d a = Canonical(got.acceleration[i]), e = Canonical(expected.acceleration[i]);
            Check(&a, &e, sizeof(Vector3d), path, i);
            if (got.dominant[i] != expected.dominant[i]) Fail("dominant attractor", i);
            if (got.partner[i] != expected.partner[i]) Fail("shortest-period partner", i);
            Check(&got.roche[i], &expected.roche[i], sizeof(double), "Roche radius", i);
            Check(&got.periapsis[i], &expected.periapsis[i], sizeof(double), "minimum periapsis", i);
        }
        // Every record as a host reads it back.
        std::vector<BodyData> records(n);
        for (std::size_t i = 0; i < n; ++i) {
            std::memset(&records[i], 0, sizeof(BodyData));
            records[i].BodyId = s.bodyIds.at(i);
            layer.ReadBodyDataFromArrays(records[i], BodyDataFields_All);
            records[i].Acceleration = Canonical(records[i].Acceleration);
        }
        // (on a difference: the path and the record's byte offset)
        if (firstRecords.empty()) {
            firstRecords = records;
        } else {
            for (std::size_t i = 0; i < n; ++i) {
                if (SameBits(&records[i], &firstRecords[i], sizeof(BodyData))) continue;
                const auto* a = reinterpret_cast<const unsigned char*>(&records[i]);
                const auto* b = reinterpret_cast<const unsigned char*>(&firstRecords[i]);
                for (std::size_t k = 0; k < sizeof(BodyData); k += sizeof(double)) {
                    if (!SameBits(a + k, b + k, sizeof(double))) Check(a + k, b + k, sizeof(double), path, k);
                }
            }
        }
    };

    orrery::CalculateAccelerationOn(layer.state, layer.attractorGather, 0, parameters, GravityPath::Scalar);
    check("scalar path acceleration");
    layer.CalculateAcceleration(0, parameters);
    check("automatic path acceleration");
    if (orrery::VectorKernelSupported()) {
        orrery::CalculateAccelerationOn(layer.state, layer.attractorGather, 0, parameters, GravityPath::Vector);
        check("vector path acceleration");
    }
}

// The broad phase's searches over the scene's bodies: end positions those
// of the layer, start positions those moved back by the velocity, the
// partners the layer's collidable list.
void CheckBroadPhase(CPUComputationLayer& layer) {
    const orrery::LayerState& s = layer.Settled();
    const std::size_t n = s.BodyCount();
    std::vector<Vector3d> end(s.buffers[0].position.begin(), s.buffers[0].position.begin() + n);
    std::vector<Vector3d> start(n);
    for (std::size_t i = 0; i < n; ++i) {
        const Vector3d p = end[i];
        const Vector3d v = s.buffers[0].velocity[i];
        start[i] = {p.x - v.x, p.y - v.y, p.z - v.z};
    }
    // The collidable list as the layer keeps it, resolved to dense indices.
    std::vector<std::int32_t> partners;
    for (const BodyId id : s.Collidables()) partners.push_back(s.bodyIdToIndex.at(id));
    const orrery::BroadPhaseInput input{
        end, start, {s.properties.radius.data(), n}, {s.properties.flags.data(), n}, partners};

    using Search = void (*)(const orrery::BroadPhaseInput&, orrery::BroadPhaseWorkspace&, orrery::CandidateOutput);
    const auto run = [&](Search search) {
        orrery::BroadPhaseWorkspace workspace;
        std::mutex mutex;
        std::vector<orrery::CandidatePair> candidates{{-7, -7}};  // emptied by the search
        search(input, workspace, {mutex, candidates});
        return candidates;
    };
    const std::vector<orrery::CandidatePair> expected = run(orrery::FindCandidatesAllPairs);
    for (const Search search : {Search{orrery::FindCandidatesGrid}, Search{orrery::FindCandidates}}) {
        const std::vector<orrery::CandidatePair> got = run(search);
        if (got.size() != expected.size()) Fail("candidate count", got.size());
        for (std::size_t c = 0; c < got.size(); ++c) {
            if (got[c].body != expected[c].body || got[c].partner != expected[c].partner) Fail("candidate", c);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in(data, size);
    const std::size_t n = 1 + in.Byte() % kMaxBodies;
    double scale[4];
    for (double& s : scale) s = in.Scale();

    SimulationParameters parameters;
    std::memset(&parameters, 0, sizeof parameters);
    const std::uint8_t g = in.Byte();
    parameters.GravitationalConstant = g < 0x80 ? 1.0 : in.Value(in.Scale());
    const std::uint8_t mode = in.Byte();
    parameters.SofteningMode = mode % 4 == 0 ? 2 : mode % 4 == 1 ? in.Raw<std::int32_t>() : 0;
    parameters.Softening = in.Value(in.Scale());

    CPUComputationLayer layer;
    // BodyIds in a scattered order, so that dense index, id and list
    // position differ.
    for (std::size_t i = 0; i < n; ++i) {
        const BodyId id = static_cast<BodyId>((i * 37) % 101);
        layer.WriteBodyDataToArrays(DecodeBody(in, id, scale), BodyDataFields_All);
    }
    // A few deletions (the last body moves into the gap) and rewrites of a
    // body's flags (which move it in the attractor list). The deletes wait
    // in the layer's queue until the next write or evaluation; the BodyId to
    // edit is picked from the layer as the edits so far leave it.
    const std::uint8_t edits = in.Byte() % 8;
    for (std::uint8_t e = 0; e < edits && layer.BodyCount() > 1; ++e) {
        const std::uint8_t what = in.Byte();
        const orrery::LayerState& now = layer.Settled();
        const BodyId id = now.bodyIds.at(in.Byte() % now.BodyCount());
        if (what & 1) {
            layer.DeleteBodyFromArrays(id);
        } else {
            BodyData b;
            std::memset(&b, 0, sizeof b);
            b.BodyId = id;
            layer.ReadBodyDataFromArrays(b, BodyDataFields_All);
            b.Flags = DecodeFlags(what);
            layer.WriteBodyDataToArrays(b, BodyDataFields_Flags);
        }
    }

    CheckGravity(layer, parameters);
    CheckBroadPhase(layer);
    return 0;
}
