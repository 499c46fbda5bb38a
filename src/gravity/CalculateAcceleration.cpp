// CalculateAcceleration: gathers the attractors' positions once per call
// (their indices and properties only when the layer has changed), then runs one
// parallel loop over the bodies, each body summing the pulls of the attractor
// list in list order (so the bits never depend on the thread count or on the
// code path) and, for every hundredth body and those flagged OrbitDiagnostics,
// deriving the four orbit diagnostics in the same pass.
#include "distributed/Distributed.h"
#include "gravity/Gravity.h"
#include "gravity/Lanes.h"
#include "gravity/PairKernel.h"
#include "layer/BufferIndex.h"
#include "util/Parallel.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <stdexcept>

namespace orrery {

namespace {

// A mask lane that is set: all bits one.
const double kAllOnes = std::bit_cast<double>(~std::uint64_t{0});

// Keeps rows of remembered Roche factors: for every body in small systems,
// where the three functions would be a large share of a call; for the
// every-hundredth bodies in larger ones while their rows fit; otherwise none.
void SizeRocheFactors(AttractorGather& at, std::int64_t n) {
    const auto bodies = static_cast<std::size_t>(n);
    const std::size_t strideRows = (bodies + kDiagnosticsStride - 1) / kDiagnosticsStride;
    at.rocheRowStride = 0;
    if (at.count == 0) return;
    if (bodies <= AttractorGather::kRocheFactorsEveryBody / at.count) {
        at.rocheRowStride = 1;
        at.rocheFactors.resize(bodies * at.count);
    } else if (strideRows <= AttractorGather::kRocheFactorsStrideBodies / at.count) {
        at.rocheRowStride = kDiagnosticsStride;
        at.rocheFactors.resize(strideRows * at.count);
    }
}

// Resolves the attractor list into the gather arrays: the dense index, the
// properties and G times the mass of each entry, and every body's slot in
// the list. Needs doing only when the layer or G has changed since the last
// call.
void ResolveAttractors(LayerState& layer, AttractorGather& at, double G) {
    at.resolved = false;
    const FlagList& attractors = layer.attractorList;
    const std::int64_t count = static_cast<std::int64_t>(attractors.Count());
    at.Resize(static_cast<std::size_t>(count));

    // The entries in list order, with the dense index the list keeps for
    // each, packed on this thread (the list's holes are passed over here).
    attractors.PackEntries(at.bodyId.data(), at.index.data());
    const std::int32_t* index = at.index.data();

    const double* mass = layer.properties.mass.data();
    const double* radius = layer.properties.radius.data();
    const std::uint32_t* flags = layer.properties.flags.data();
    const std::uint32_t* group = layer.properties.group.data();
    ParallelForStreaming(count, [&](std::int64_t k) {
        const std::int32_t j = index[k];
        at.massG[k] = mass[j] * G;
        at.mass[k] = mass[j];
        at.radius[k] = radius[j];
        at.group[k] = group[j];
        at.repulsive[k] = (flags[j] & flag::Repulsive) != 0 ? 1 : 0;
        at.indexAsDouble[k] = static_cast<double>(j);
        at.groupAsDouble[k] = static_cast<double>(group[j]);
        at.signBit[k] = at.repulsive[k] != 0 ? -0.0 : 0.0;
        at.rocheBoundable[k] = RocheBoundApplies(mass[j]) ? kAllOnes : 0.0;
        at.orbitBoundable[k] = OrbitBoundApplies(mass[j]) ? kAllOnes : 0.0;
    });
    at.anyRepulsive = false;
    for (std::int64_t k = 0; k < count; ++k) at.anyRepulsive = at.anyRepulsive || at.repulsive[k] != 0;
    const std::int64_t n = static_cast<std::int64_t>(layer.BodyCount());
    at.slot.resize(static_cast<std::size_t>(n));
    std::int32_t* slot = at.slot.data();
    ParallelForStreaming(n, [=](std::int64_t i) { slot[i] = -1; });
    for (std::int64_t k = 0; k < count; ++k) slot[at.index[k]] = static_cast<std::int32_t>(k);
    SizeRocheFactors(at, n);
    at.layer = &layer;
    at.revision = layer.revision;
    at.G = G;
    at.resolved = true;
}

// Makes the gather arrays those of buffer b: resolves the list again if the
// layer or G has changed, then copies the attractors' positions and, with
// velocities (only the vector diagnostics' bounds read them: an evaluation
// that skips the diagnostics, or runs the scalar path, leaves them as they
// were), their velocities, marking those at rest.
void GatherAttractors(LayerState& layer, AttractorGather& at, std::int32_t b, double G, bool velocities) {
    // G is compared by its bits, so that a NaN G that stays NaN keeps the
    // entries and -0.0 and 0.0 are told apart.
    const bool sameG = std::memcmp(&at.G, &G, sizeof G) == 0;
    if (!at.resolved || at.layer != &layer || at.revision != layer.revision || !sameG) {
        ResolveAttractors(layer, at, G);
    }

    const std::int64_t count = static_cast<std::int64_t>(at.count);
    const std::int32_t* index = at.index.data();
    const Vector3d* position = layer.buffers[b].position.data();
    const Vector3d* velocity = layer.buffers[b].velocity.data();
    double* x = at.x.data();
    double* y = at.y.data();
    double* z = at.z.data();
    double* vx = at.vx.data();
    double* vy = at.vy.data();
    double* vz = at.vz.data();
    double* atRest = at.atRest.data();
    if (!velocities) {
        ParallelForStreaming(count, [=](std::int64_t k) {
            const Vector3d& p = position[index[k]];
            x[k] = p.x;
            y[k] = p.y;
            z[k] = p.z;
        });
        return;
    }
    ParallelForStreaming(count, [=](std::int64_t k) {
        const Vector3d& p = position[index[k]];
        const Vector3d& v = velocity[index[k]];
        x[k] = p.x;
        y[k] = p.y;
        z[k] = p.z;
        vx[k] = v.x;
        vy[k] = v.y;
        vz[k] = v.z;
        atRest[k] = v.x == 0.0 && v.y == 0.0 && v.z == 0.0 ? kAllOnes : 0.0;
    });
}

// Both paths run over the bodies [first, end): all of them, or this MPI
// rank's range (a multiple of the vector block from its start).
template <bool Softened>
void RunScalar(const GravityCall& call, WorkRange range) {
    const std::int64_t first = range.first;
    const std::int64_t n = range.end - first;
    const GravityCall* const c = &call;
    ParallelForHeavy(HeavyLoop::Gravity, n, n * static_cast<std::int64_t>(call.count), [=](std::int64_t local) {
        const std::int64_t i = first + local;
        if (WantsDiagnostics(*c, i)) {
            ComputeBodyScalar<Softened, true>(*c, i);
        } else {
            ComputeBodyScalar<Softened, false>(*c, i);
        }
    });
}

// A scheduled chunk should carry at least this many pair evaluations: with a
// short attractor list one block is only a few hundred pairs, less than the
// scheduler's bookkeeping is worth.
inline constexpr std::int64_t kMinimumChunkPairs = 4096;

// Attractor lists at least this long take the vector diagnostics path;
// below it the scalar reference (the same bits) is the cheaper of the two
// wherever the orbit elements are rare (a heavy body with radii: the
// barycentre test fails), and not much dearer where every partner takes them.
inline constexpr std::size_t kVectorDiagnosticsMinAttractors = 8;
// A point mass (radius 0) takes the orbit elements of every partner (its
// barycentre test always passes), which the vector path forms a register
// of partners at a time: from three attractors on it is the cheaper.
inline constexpr std::size_t kVectorPointMassDiagnosticsMinAttractors = 3;

// Blocks go to the vector kernel, one block per scheduled chunk (several when
// the attractor list is short), the bodies past the last full block as one
// short block; the vector diagnostics path then adds the diagnostics of the
// bodies that want them to the accelerations already formed (the scalar one
// forms both again, the same bits). The loop body holds the call by address:
// copying the whole view into every chunk costs more than a small system's
// pairs.
template <bool Softened>
void RunVector(const GravityCall& call, WorkRange range, bool allVector) {
    const std::int64_t start = range.first;
    const std::int64_t n = range.end - start;
    const std::int64_t fullBlocks = n / kVectorBlockBodies;
    const std::int64_t blocks = (n + kVectorBlockBodies - 1) / kVectorBlockBodies;
    const std::int64_t blockPairs = kVectorBlockBodies * static_cast<std::int64_t>(call.count);
    const std::int64_t blocksPerChunk =
        blockPairs >= kMinimumChunkPairs ? 1 : kMinimumChunkPairs / std::max<std::int64_t>(blockPairs, 1);
    // The short block, if any, is a chunk of its own, so that full chunks keep
    // the full-block count.
    const std::int64_t fullChunks = (fullBlocks + blocksPerChunk - 1) / blocksPerChunk;
    const std::int64_t chunks = fullChunks + (blocks - fullBlocks);
    const bool vectorDiagnostics = allVector || call.count >= kVectorDiagnosticsMinAttractors;
    const bool pointMassDiagnostics = call.count >= kVectorPointMassDiagnosticsMinAttractors;
    const GravityCall* const c = &call;
    ParallelForHeavy(HeavyLoop::Gravity, chunks, n * static_cast<std::int64_t>(call.count), [=](std::int64_t it) {
        const std::int64_t firstBlock = it < fullChunks ? it * blocksPerChunk : fullBlocks;
        const std::int64_t endBlock = it < fullChunks ? std::min(fullBlocks, firstBlock + blocksPerChunk) : blocks;
        for (std::int64_t block = firstBlock; block < endBlock; ++block) {
            const std::int64_t first = start + block * kVectorBlockBodies;
            const std::int64_t end = std::min(first + kVectorBlockBodies, range.end);
            ComputeBlockVector<Softened>(*c, first, static_cast<int>(end - first));
            for (std::int64_t i = first; i < end; ++i) {
                if (!WantsDiagnostics(*c, i)) continue;
                if (vectorDiagnostics || (pointMassDiagnostics && c->radius[i] == 0.0)) {
                    ComputeDiagnosticsBodyVector<Softened>(*c, i);
                } else {
                    ComputeBodyScalar<Softened, true>(*c, i);
                }
            }
        }
    });
}

template <bool Softened>
void Run(const GravityCall& call, WorkRange range, bool vector, bool allVector) {
    if (vector) {
        RunVector<Softened>(call, range, allVector);
    } else {
        RunScalar<Softened>(call, range);
    }
}

}  // namespace

bool VectorKernelSupported() {
#if defined(__x86_64__) || defined(__i386__)
    static const bool supported = __builtin_cpu_supports("avx2");
    return supported;
#elif defined(ORRERY_HAS_LANES)
    return true;  // NEON is part of every aarch64 processor
#else
    return false;
#endif
}

void CalculateAccelerationOn(LayerState& layer, AttractorGather& gather, std::int32_t bufferIndex,
                             const SimulationParameters& parameters, GravityPath path, Diagnostics diagnostics,
                             const OrbitBoundTightening& tightening) {
    layer.SettleComputedArrays();
    CheckBufferIndex(bufferIndex);
    if (path == GravityPath::Vector && !VectorKernelSupported()) {
        throw std::invalid_argument("The vector gravity kernel needs a processor with AVX2 or NEON");
    }
    const std::int64_t n = static_cast<std::int64_t>(layer.BodyCount());
    // Under MPI the ranks agree on the call before the loop, an empty one too.
    const bool computeDiagnostics = diagnostics == Diagnostics::Compute;
    ArgumentDigest arguments;
    arguments.Add(std::int64_t{bufferIndex}).AddGravity(parameters);
    if (n == 0) {
        PrepareGravityExchange(0, kVectorBlockBodies, computeDiagnostics, arguments);
        return;
    }

    const double G = parameters.GravitationalConstant;
    const bool softened = parameters.SofteningMode == 2;
    // The code path and the softening mode are chosen here, once; nothing
    // below branches on either again.
    const bool vector = path == GravityPath::Vector || (path == GravityPath::Automatic && VectorKernelSupported());
    GatherAttractors(layer, gather, bufferIndex, G, vector && diagnostics == Diagnostics::Compute);

    IntegrationBuffer& buffer = layer.buffers[bufferIndex];
    const BodyProperties& properties = layer.properties;
    DerivedValues& derived = layer.derived;
    GravityCall call{};
    call.gather = &gather;
    call.count = gather.count;
    call.position = buffer.position.data();
    call.velocity = buffer.velocity.data();
    call.mass = properties.mass.data();
    call.radius = properties.radius.data();
    call.groupScale = properties.groupGravityScale.data();
    call.flags = properties.flags.data();
    call.group = properties.group.data();
    call.acceleration = buffer.acceleration.data();
    call.dominantAttractor = derived.dominantAttractor.data();
    call.shortestPeriodPartner = derived.shortestPeriodPartner.data();
    call.rocheRadius = derived.rocheRadius.data();
    call.minimumPeriapsis = derived.minimumPeriapsis.data();
    call.rocheFactors = gather.rocheRowStride != 0 ? gather.rocheFactors.data() : nullptr;
    call.rocheRowStride = gather.rocheRowStride;
    call.G = G;
    call.epsilon = softened ? parameters.Softening : 0.0;
    call.tightening = tightening;
    call.diagnostics = computeDiagnostics;

    const WorkRange range = PrepareGravityExchange(n, kVectorBlockBodies, computeDiagnostics, arguments);
    if (softened) {
        Run<true>(call, range, vector, path == GravityPath::Vector);
    } else {
        Run<false>(call, range, vector, path == GravityPath::Vector);
    }
    ShareGravityResults(call);
}

void CalculateAcceleration(LayerState& layer, AttractorGather& gather, std::int32_t bufferIndex,
                           const SimulationParameters& parameters, Diagnostics diagnostics) {
    CalculateAccelerationOn(layer, gather, bufferIndex, parameters, GravityPath::Automatic, diagnostics);
}

}  // namespace orrery
