// The per-body array's growth: what it keeps when it moves to more room,
// whether its storage comes from operator new or from mapped pages (large
// arrays on Linux, grown by moving their pages), and a growth that fails.
#include "layer/BodyArray.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <new>
#include <string>
#include <utility>

namespace orrery::test {
namespace {

double Value(std::size_t i) { return static_cast<double>(i) * 0.75 + 1.0; }

BodyArray<double> Filled(std::size_t count) {
    BodyArray<double> array;
    array.reserve(count);
    for (std::size_t i = 0; i < count; ++i) array.push_back(Value(i));
    return array;
}

// Whether elements [from, to) hold their values.
::testing::AssertionResult HoldsValues(const BodyArray<double>& array, std::size_t to, std::size_t from = 0) {
    for (std::size_t i = from; i < to; ++i) {
        if (array[i] != Value(i)) return ::testing::AssertionFailure() << "element " << i << " is " << array[i];
    }
    return ::testing::AssertionSuccess();
}

// 32,768 doubles are 256 KiB, where arrays begin to be mapped on their own.
TEST(BodyArray, GrowthKeepsTheFirstKeptElementsWhereverTheStorageComes) {
    struct Case {
        std::size_t size, capacity, kept;
    };
    const Case cases[] = {
        {100, 1000, 100},         // operator new to operator new
        {1000, 40000, 1000},      // operator new to mapped pages
        {40000, 100000, 40000},   // mapped pages moved
        {40000, 100000, 12345},   // only part of them kept
        {40000, 100000, 0},       // none kept (a computed array, unsettled)
        {32768, 32769, 32768},    // from exactly the threshold
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.size) + " elements to room for " + std::to_string(c.capacity));
        BodyArray<double> array = Filled(c.size);
        array.ReserveKeeping(c.capacity, c.kept);
        ASSERT_EQ(array.size(), c.size);
        ASSERT_GE(array.capacity(), c.capacity);
        EXPECT_TRUE(HoldsValues(array, c.kept));
        // The whole new room is writable (the elements from kept to size
        // hold no particular values).
        for (std::size_t i = c.size; i < c.capacity; ++i) array.push_back(Value(i));
        EXPECT_TRUE(HoldsValues(array, c.kept));
        EXPECT_TRUE(HoldsValues(array, c.capacity, c.size));
    }
}

TEST(BodyArray, CopiesAndMovesBetweenMappedAndAllocatedStorage) {
    BodyArray<double> large = Filled(50000);
    BodyArray<double> small = Filled(10);
    BodyArray<double> copy = large;  // mapped from the start
    EXPECT_TRUE(HoldsValues(copy, 50000));
    copy = small;  // keeps its mapped room
    EXPECT_EQ(copy.size(), 10u);
    EXPECT_GE(copy.capacity(), 50000u);
    small = large;  // grows from operator new into mapped pages
    EXPECT_TRUE(HoldsValues(small, 50000));
    BodyArray<double> moved = std::move(large);
    EXPECT_TRUE(HoldsValues(moved, 50000));
    EXPECT_EQ(large.size(), 0u);
}

// Room no system can give: the growth throws std::bad_alloc and the array
// keeps its storage and values, from either kind of storage.
TEST(BodyArray, FailedGrowthLeavesTheArrayAsItWas) {
    for (const std::size_t size : {std::size_t{100}, std::size_t{50000}}) {
        SCOPED_TRACE(std::to_string(size) + " elements");
        BodyArray<double> array = Filled(size);
        const double* storage = array.data();
        const std::size_t capacity = array.capacity();
        EXPECT_THROW(array.ReserveKeeping(std::size_t{1} << 58, size), std::bad_alloc);
        EXPECT_EQ(array.data(), storage);
        EXPECT_EQ(array.capacity(), capacity);
        ASSERT_EQ(array.size(), size);
        EXPECT_TRUE(HoldsValues(array, size));
    }
}

}  // namespace
}  // namespace orrery::test
