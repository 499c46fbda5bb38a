// Keplerian elements of one body's orbit about the barycentre of an isolated
// pair. A pure function: no state, no allocation, no checks. Degenerate
// inputs (mu = 0, unbound or parabolic orbits) give non-finite elements that
// the caller filters by the result and by its own comparisons.
#pragma once

#include "layer/Types.h"

namespace orrery {

// 4 pi^2 of Kepler's third law, with pi taken as 3.1415926: (2 * 3.1415926)^2.
inline constexpr double kKeplerConstant = 39.47841625749904;

// Whether an orbit of this eccentricity is bound: 0 <= e < 1 (false for NaN).
inline bool IsBound(double eccentricity) { return eccentricity >= 0.0 && eccentricity < 1.0; }

// Writes all five outputs on every call; returns IsBound(eccentricity).
bool CalculateOrbitElements(double G, const Vector3d& partnerVelocity, const Vector3d& bodyVelocity,
                            const Vector3d& partnerPosition, const Vector3d& bodyPosition, double partnerMass,
                            double bodyMass, double& apoapsis, double& periapsis, double& semiMajorAxis,
                            double& eccentricity, double& period);

}  // namespace orrery
