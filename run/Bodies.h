// Whole arrays of BodyData records through the library's one-record exports,
// and the test of whether a body is in a layer at all.
#pragma once

#include <orrery/run.h>

#include <cstdint>

namespace orrery::run {

// Reads one record as extern_ReadBodyDataFromArrays does; returns false,
// leaving the record as it was, when its BodyId is not in the layer.
bool ReadIfPresent(const OrreryRunLibrary& library, OrreryLayer layer, BodyData& record, std::uint32_t fields);

// The bulk loops; done counts the records handled before a failure. A write
// marks state's acceleration stale (when state is given) just before it
// writes the first record.
void WriteBodies(const OrreryRunLibrary& library, OrreryLayer layer, const BodyData* records, std::uint32_t count,
                 std::uint32_t fields, std::uint32_t mode, OrreryRunState* state, std::int64_t& done);
void ReadBodies(const OrreryRunLibrary& library, OrreryLayer layer, BodyData* records, std::uint32_t count,
                std::uint32_t fields, std::uint32_t mode, std::int64_t& done);

}  // namespace orrery::run
