// The Kepler drift of the Wisdom-Holman integrator (type 9): a body's
// position and velocity relative to a centre of gravitational parameter mu,
// moved along their two-body orbit over a time t.
//
// The solver works in universal variables (Stumpff functions), so one code
// path covers elliptic, parabolic and hyperbolic orbits and every t. It uses
// only +, -, *, /, sqrt and truncation to an integer, each correctly rounded
// by IEEE 754, so its bits are the same on every platform:
//  - A short drift (|beta| s^2 <= 0.1 at the first guess, the series of
//    s(t) to third order) takes Newton steps from the guess with the G
//    functions from their fifth-order Taylor series about it: one Stumpff
//    evaluation, and the reciprocal of f' taken afresh only while the steps
//    are longer than 2^-26 of s. It ends when a step is below 2^-50 of |s|
//    (the G functions then moved to first order); after
//    kKeplerShortIterations steps, or when an iterate leaves the series'
//    range, the drift starts again on the general path.
//  - The general path: an elliptic orbit's t is first reduced modulo its
//    period. The universal anomaly s then lies within one period's span, a
//    bracket in which the Kepler function r0 G1 + eta0 G2 + mu G3 - t rises
//    monotonically (its derivative is the distance r > 0). For other orbits
//    the bracket's upper end is doubled from t / r0 until the function
//    changes sign.
//  - Laguerre-Conway steps (of order 5), each kept inside the bracket, a
//    bisection taking over when a step would leave it. The iteration ends
//    when the step no longer changes s (it is below 2^-50 of |s|), when the
//    bracket has closed, or when the bound is reached, whichever comes
//    first: the bound holds for every input, NaN included.
//  - The Stumpff functions c0 .. c3 of z = beta s^2 by their series for
//    |z| <= 0.1 (with z divided by 4 until it is; Estrin's order) and the
//    doubling formulas back up; an iterate with (s - s_e)^2 |beta| <= 2^-16
//    of the last point s_e where they were evaluated takes the G functions
//    from their Taylor series about it instead (exact to rounding there).
//  - A drift that ends at less than half its start distance moves the body
//    in double-double arithmetic from the root on (KeplerDrift.cpp): its
//    end position is a difference of terms r0 / r times larger.
// A centre of mu <= 0 (or not finite) and a body at the centre drift in a
// straight line: the interaction kick then carries all of the force. So
// does a t that is not finite, which makes the position infinite or NaN.
#pragma once

#include "layer/Types.h"

namespace orrery {

// The solver's iteration bound: no drift takes more Newton, Laguerre-Conway
// and bisection steps than this (plus at most kKeplerMaxDoublings doublings of
// the bracket for an unbound orbit).
inline constexpr int kKeplerMaxIterations = 64;
// Of those, the Newton steps a short drift takes before it falls back on the
// general path.
inline constexpr int kKeplerShortIterations = 3;
inline constexpr int kKeplerMaxDoublings = 64;

// Moves (position, velocity) along their Kepler orbit about a centre of
// gravitational parameter mu over time t (which may be negative). Returns
// the number of iterations the solver took (0 for a straight-line drift).
int KeplerDrift(Vector3d& position, Vector3d& velocity, double mu, double t);

}  // namespace orrery
