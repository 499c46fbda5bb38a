/*
 * Reads bodies back through the library and turns them into host-owned recording rows and a single
 * energy figure. Sample first checks the recording, then fills the row at index count in whichever
 * arrays are present, calling Energy for the energy value. Energy gathers the bodies still in the
 * layer into a scratch vector, sums the kinetic part over them and then the potential part over
 * pairs. An id with no body in the layer adds nothing to the energy, but still takes up its place
 * in the position and velocity rows, as NaN.
 */
#include "Samples.h"

#include "Bodies.h"
#include "Failure.h"

#include <cmath>
#include <limits>
#include <string>

namespace orrery::run {

namespace {

constexpr std::uint32_t kStateFields = BodyDataFields_Position | BodyDataFields_Velocity | BodyDataFields_Mass;

// Reads the bodies ids into scratch, keeping only those in the layer.
void ReadPresent(const OrreryRunLibrary& library, OrreryLayer layer, const BodyId* ids, std::uint32_t count,
                 std::vector<BodyData>& scratch) {
    scratch.resize(count);
    std::size_t kept = 0;
    for (std::uint32_t k = 0; k < count; ++k) {
        // The slot advances only when the read succeeds, so the next id overwrites a missing one.
        // With ids 7, 8, 9 and 8 absent, 7 lands in slot 0, 8 is tried in slot 1, 9 replaces it
        // there, and two records remain.
        BodyData& record = scratch[kept];
        record.BodyId = ids[k];
        if (ReadIfPresent(library, layer, record, kStateFields)) ++kept;
    }
    // Shrinking a vector keeps its storage, so a later call with as many ids does not allocate.
    scratch.resize(kept);
}

}  // namespace

double Energy(const OrreryRunLibrary& library, OrreryLayer layer, const SimulationParameters& parameters,
              const BodyId* ids, std::uint32_t count, std::vector<BodyData>& scratch) {
    // A null address is accepted with a count of 0, and the energy is then 0.
    if (count != 0 && ids == nullptr) throw Failure("orrery_run_energy", "The ids address is null");
    ReadPresent(library, layer, ids, count, scratch);
    const std::size_t n = scratch.size();
    double kinetic = 0.0;
    for (const BodyData& body : scratch) {
        const Vector3d& v = body.Velocity;
        kinetic += 0.5 * body.Mass * (v.x * v.x + v.y * v.y + v.z * v.z);
    }
    // The value is added to the squared distance as it stands, so it acts as a length squared.
    const double softening = parameters.SofteningMode == 2 ? parameters.Softening : 0.0;
    double potential = 0.0;
    for (std::size_t a = 0; a < n; ++a) {
        if ((scratch[a].Flags & BodyFlags_Attractor) == 0) continue;
        // Partners: every body after a, and the non-attractors before it
        // (a pair of two attractors is met from the first one's side).
        const Vector3d& p = scratch[a].Position;
        for (std::size_t b = 0; b < n; ++b) {
            // With attractors at 0 and 2 and a plain body at 1, a = 0 takes 1 and 2, while a = 2
            // takes 1 and skips 0: three pairs, each once.
            if (b == a || (b < a && (scratch[b].Flags & BodyFlags_Attractor) != 0)) continue;
            const Vector3d& q = scratch[b].Position;
            const double dx = q.x - p.x;
            const double dy = q.y - p.y;
            const double dz = q.z - p.z;
            potential -= parameters.GravitationalConstant * scratch[a].Mass * scratch[b].Mass /
                         std::sqrt(dx * dx + dy * dy + dz * dz + softening);
        }
    }
    return kinetic + potential;
}

void CheckRecording(const OrreryRunRecording& recording, std::int64_t samples, const char* where) {
    if (recording.every < 1) {
        throw Failure(where, "The recording's every must be at least 1, got " + std::to_string(recording.every));
    }
    if (recording.time == nullptr) throw Failure(where, "The recording's time array is null");
    if (recording.idCount != 0 && recording.ids == nullptr) throw Failure(where, "The recording's ids address is null");
    if (recording.energyCount != 0 && recording.energyIds == nullptr) {
        throw Failure(where, "The recording's energy ids address is null");
    }
    // The first two tests put count between 0 and capacity, so the subtraction in the third is
    // never negative. With capacity 10 and count 8, a run of up to 3 samples is refused.
    if (recording.count < 0 || recording.count > recording.capacity ||
        recording.capacity - recording.count < samples) {
        throw Failure(where, "The recording has room for " + std::to_string(recording.capacity - recording.count) +
                                 " samples, the run takes up to " + std::to_string(samples));
    }
}

void Sample(const OrreryRunLibrary& library, OrreryLayer layer, const SimulationParameters& parameters,
            OrreryRunRecording& recording, double time, std::vector<BodyData>& scratch) {
    // A callback may have changed the recording: checked again at every sample.
    CheckRecording(recording, 1, "orrery_run_sample");
    const std::int64_t at = recording.count;
    recording.time[at] = time;
    if (recording.position != nullptr || recording.velocity != nullptr) {
        constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
        // Rows run by sample, then body, then x, y, z. With four ids, sample 2 starts at 24 and
        // its body k = 1 at 27. The cast comes first so that the product is formed in std::size_t.
        const std::size_t row = static_cast<std::size_t>(at) * recording.idCount * 3;
        for (std::uint32_t k = 0; k < recording.idCount; ++k) {
            BodyData record{};
            record.BodyId = recording.ids[k];
            // NaN stays in place when the read finds no body, so the columns of the other ids
            // never shift.
            Vector3d position{kNaN, kNaN, kNaN};
            Vector3d velocity{kNaN, kNaN, kNaN};
            if (ReadIfPresent(library, layer, record, BodyDataFields_Position | BodyDataFields_Velocity)) {
                position = record.Position;
                velocity = record.Velocity;
            }
            const std::size_t offset = row + static_cast<std::size_t>(k) * 3;
            if (recording.position != nullptr) {
                recording.position[offset] = position.x;
                recording.position[offset + 1] = position.y;
                recording.position[offset + 2] = position.z;
            }
            if (recording.velocity != nullptr) {
                recording.velocity[offset] = velocity.x;
                recording.velocity[offset + 1] = velocity.y;
                recording.velocity[offset + 2] = velocity.z;
            }
        }
    }
    if (recording.energy != nullptr) {
        // An empty id list records NaN, which a host can tell from a real energy of 0.
        recording.energy[at] = recording.energyCount == 0
                                   ? std::numeric_limits<double>::quiet_NaN()
                                   : Energy(library, layer, parameters, recording.energyIds, recording.energyCount,
                                            scratch);
    }
    // Advanced last: if a read throws, count still excludes the half-written row and the next
    // sample overwrites it.
    recording.count = at + 1;
}

}  // namespace orrery::run
