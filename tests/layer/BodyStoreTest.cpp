#include "support/LayerInvariants.h"
TEST(BodyStore, Builds) { orrery::CPUComputationLayer layer; EXPECT_TRUE(orrery::test::HoldsInvariants(layer)); }
