// The BodyId map against std::unordered_map, over random inserts and erases
// drawn from key sets that stress open addressing: BodyIds in sequence (runs
// that fill whole cache lines), BodyIds that differ only in their high bits
// (one home line for all unless the line number is hashed), negative ones
// and the extremes, and a narrow range that keeps the table crowded, so that
// erases shift runs back across the end of the table.
#include "layer/BodyIndexMap.h"
#include "support/Random.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <unordered_map>
#include <vector>

namespace orrery::test {
namespace {

struct KeySet {
    const char* name;
    BodyId (*key)(std::uint32_t k);
};

const KeySet kKeySets[] = {
    {"in sequence", [](std::uint32_t k) { return static_cast<BodyId>(k); }},
    {"high bits only", [](std::uint32_t k) { return static_cast<BodyId>(k << 20); }},
    {"negative", [](std::uint32_t k) { return -1 - static_cast<BodyId>(k); }},
    {"extremes", [](std::uint32_t k) {
         return k % 2 == 0 ? std::numeric_limits<BodyId>::min() + static_cast<BodyId>(k)
                           : std::numeric_limits<BodyId>::max() - static_cast<BodyId>(k);
     }},
    {"every eighth", [](std::uint32_t k) { return static_cast<BodyId>(k * 8); }},
};

TEST(BodyIndexMap, AgreesWithAStandardMapThroughInsertsAndErases) {
    for (const KeySet& set : kKeySets) {
        for (const std::uint32_t range : {12u, 200u, 3000u}) {
            SCOPED_TRACE(std::string(set.name) + ", " + std::to_string(range) + " keys");
            Random random(range);
            BodyIndexMap map;
            std::unordered_map<BodyId, std::int32_t> model;
            for (int step = 0; step < 20000; ++step) {
                const BodyId id = set.key(random.Below(range));
                if (random.Below(3) != 0) {
                    if (model.count(id) == 0) {
                        const auto index = static_cast<std::int32_t>(random.Below(1u << 30));
                        map.reserve(map.size() + 1);
                        map.emplace(id, index);
                        model.emplace(id, index);
                    }
                } else {
                    map.erase(id);
                    model.erase(id);
                }
                ASSERT_EQ(map.size(), model.size()) << "after step " << step;
                if (step % 97 == 0) {
                    for (std::uint32_t k = 0; k < range; ++k) {
                        const BodyId probe = set.key(k);
                        const auto expected = model.find(probe);
                        const BodyIndexMap::Entry* found = map.find(probe);
                        ASSERT_EQ(found != map.end(), expected != model.end()) << "BodyId " << probe;
                        if (found != map.end()) {
                            ASSERT_EQ(found->index, expected->second) << "BodyId " << probe;
                        }
                    }
                }
            }
        }
    }
}

TEST(BodyIndexMap, AtThrowsForAMissingBodyIdAndClearKeepsWorking) {
    BodyIndexMap map;
    EXPECT_THROW(static_cast<void>(map.at(5)), std::out_of_range);
    map.erase(5);  // nothing to erase, also on an empty table
    map.reserve(3);
    map.emplace(-1, 0);
    map.emplace(0, 1);
    EXPECT_EQ(map.at(-1), 0);
    EXPECT_EQ(map.at(0), 1);
    EXPECT_THROW(static_cast<void>(map.at(1)), std::out_of_range);
    map.clear();
    EXPECT_TRUE(map.empty());
    EXPECT_EQ(map.find(-1), map.end());
    map.reserve(1);
    map.emplace(7, 2);
    EXPECT_EQ(map.at(7), 2);
}

}  // namespace
}  // namespace orrery::test
