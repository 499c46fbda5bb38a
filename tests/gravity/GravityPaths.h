// The gravity code paths this processor can run, for tests that hold each of
// them to the same expected bits, and their names for test names.
#pragma once

#include "gravity/Gravity.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orrery::test {

inline std::vector<GravityPath> AvailablePaths() {
    std::vector<GravityPath> paths{GravityPath::Scalar, GravityPath::Automatic};
    if (VectorKernelSupported()) paths.push_back(GravityPath::Vector);
    return paths;
}

inline std::string PathName(const ::testing::TestParamInfo<GravityPath>& info) {
    switch (info.param) {
        case GravityPath::Scalar: return "Scalar";
        case GravityPath::Vector: return "Vector";
        default: return "Automatic";
    }
}

}  // namespace orrery::test
