// Type 9's corrector set for a scope (the tests' and benchmarks' hook),
// the default restored at its end.
#pragma once

#include "integration/Integrators.h"

namespace orrery {

class WisdomHolmanCorrector {
public:
    explicit WisdomHolmanCorrector(int factors) { SetWisdomHolmanCorrectorForTesting(factors); }
    ~WisdomHolmanCorrector() { SetWisdomHolmanCorrectorForTesting(-1); }
    WisdomHolmanCorrector(const WisdomHolmanCorrector&) = delete;
    WisdomHolmanCorrector& operator=(const WisdomHolmanCorrector&) = delete;
};

}  // namespace orrery
