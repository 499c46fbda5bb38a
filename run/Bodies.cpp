#include "Bodies.h"

#include "Failure.h"

#include <algorithm>
#include <bit>
#include <string>
#include <vector>

namespace orrery::run {

namespace {

// The library leaves the record of an unknown BodyId untouched, and always
// writes MinimumPeriapsis for a known one (a distance, or DBL_MAX for none).
// A NaN with this payload, which no computation of the library yields, tells
// the two apart.
constexpr std::uint64_t kAbsentBits = 0x7FF8'0000'0BAD'B0D1ull;

}  // namespace

bool ReadIfPresent(const OrreryRunLibrary& library, OrreryLayer layer, BodyData& record, std::uint32_t fields) {
    const double kept = record.MinimumPeriapsis;
    record.MinimumPeriapsis = std::bit_cast<double>(kAbsentBits);
    Check(library, library.ReadBodyDataFromArrays(layer, &record, fields), "extern_ReadBodyDataFromArrays");
    if (std::bit_cast<std::uint64_t>(record.MinimumPeriapsis) != kAbsentBits) return true;
    record.MinimumPeriapsis = kept;
    return false;
}

void WriteBodies(const OrreryRunLibrary& library, OrreryLayer layer, const BodyData* records, std::uint32_t count,
                 std::uint32_t fields, std::uint32_t mode, OrreryRunState* state, std::int64_t& done) {
    if (count != 0 && records == nullptr) throw Failure("orrery_run_write_bodies", "The records address is null");
    if (mode > ORRERY_RUN_UPDATE_ONLY) {
        throw Failure("orrery_run_write_bodies", "Unknown write mode " + std::to_string(mode));
    }
    if (mode != ORRERY_RUN_ADD_OR_UPDATE) {
        // Every BodyId is checked, against the layer and against the rest of
        // the batch, before the first write, so a refused call leaves the
        // layer as it was.
        std::vector<BodyId> ids(count);
        for (std::uint32_t k = 0; k < count; ++k) ids[k] = records[k].BodyId;
        std::sort(ids.begin(), ids.end());
        const auto twice = std::adjacent_find(ids.begin(), ids.end());
        if (twice != ids.end()) {
            throw Failure("orrery_run_write_bodies", "BodyId " + std::to_string(*twice) + " appears twice in the records");
        }
        for (std::uint32_t k = 0; k < count; ++k) {
            BodyData probe{};
            probe.BodyId = records[k].BodyId;
            const bool present = ReadIfPresent(library, layer, probe, 0);
            if (present && mode == ORRERY_RUN_ADD_ONLY) {
                throw Failure("orrery_run_write_bodies",
                              "BodyId " + std::to_string(probe.BodyId) + " is already in the layer");
            }
            if (!present && mode == ORRERY_RUN_UPDATE_ONLY) {
                throw Failure("orrery_run_write_bodies", "BodyId " + std::to_string(probe.BodyId) + " is not in the layer");
            }
        }
    }
    // From the first write on, whatever gets written, buffer 0's
    // acceleration no longer belongs to its positions; a call refused
    // before it leaves the state as it was.
    if (count != 0 && state != nullptr) state->accelerationCurrent = 0;
    for (std::uint32_t k = 0; k < count; ++k) {
        Check(library, library.WriteBodyDataToArrays(layer, &records[k], fields), "extern_WriteBodyDataToArrays");
        done = k + 1;
    }
}

void ReadBodies(const OrreryRunLibrary& library, OrreryLayer layer, BodyData* records, std::uint32_t count,
                std::uint32_t fields, std::uint32_t mode, std::int64_t& done) {
    if (count != 0 && records == nullptr) throw Failure("orrery_run_read_bodies", "The records address is null");
    if (mode > ORRERY_RUN_READ_ANY) throw Failure("orrery_run_read_bodies", "Unknown read mode " + std::to_string(mode));
    if (mode == ORRERY_RUN_READ_ANY) {
        for (std::uint32_t k = 0; k < count; ++k) {
            Check(library, library.ReadBodyDataFromArrays(layer, &records[k], fields), "extern_ReadBodyDataFromArrays");
            done = k + 1;
        }
        return;
    }
    for (std::uint32_t k = 0; k < count; ++k) {
        if (!ReadIfPresent(library, layer, records[k], fields)) {
            throw Failure("orrery_run_read_bodies", "BodyId " + std::to_string(records[k].BodyId) + " is not in the layer");
        }
        done = k + 1;
    }
}

}  // namespace orrery::run
