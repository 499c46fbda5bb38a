#include <orrery/orrery.h>
#include <gtest/gtest.h>
TEST(Exports, PingBuilds) { EXPECT_EQ(Ping(3), 3); }
