// Every integrator against its formulas, bit for bit.
//
// The scene has two bodies: an attractor A and a body B that is pulled by A
// but pulls nothing (it is not an attractor), so the expected acceleration of
// each evaluation is one pull, computed here from the written formula. All
// five buffers hold distinct values, so reading or writing a wrong buffer
// shows, and the comparison covers every quantity of every buffer: what a
// step must leave alone is checked as strictly as what it writes.
//
// The expected steps below are written as the sequence of assignments that
// each method prescribes, on references into the five buffers, so that an
// in-place step (source == destination) reads what the prescribed order
// leaves there.
#include "integration/Orientation.h"
#include "cpu/CPUComputationLayer.h"
#include "support/Bits.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

namespace orrery::test {
namespace {

// Body 0 is A and body 1 is B. Accelerate, PosLocked, RotLocked and Load have these indices built
// in, so a third body would need changes there as well as a larger count here.
constexpr int kBodies = 2;
// Pull uses kG and kMassA directly, while Load and the tests pass the same constants to the layer.
// The two sides must stay equal for the comparison to mean anything.
constexpr double kG = 0.75;
constexpr double kMassA = 1.3;

// One body's state in one buffer; Load shows which layer array each member stands for. The written
// steps read alpha but don't assign it, so each buffer must still hold its initial angular
// accelerations after a step.
struct Slot {
    Vector3d p, v, a;
    Quaterniond q;
    Vector3d w, alpha;
};

// Expected state: [buffer][body].
using Model = std::array<std::array<Slot, kBodies>, kBufferCount>;

// One choice of lock flags and buffer pair, run for each method. Buffer 4 appears as source,
// destination and both because Midpoint keeps its half-step state there, so in those cases the
// scratch state overlaps the step's own input or output.
struct Case {
    const char* name;
    std::uint32_t flagsB;
    std::int32_t source;
    std::int32_t destination;
    Quaterniond orientationB;  // of B in the source buffer
};

const Case kCases[] = {
    {"free", 0, 0, 1, {0.1, -0.3, 0.2, 0.9}},
    {"position locked", flag::PositionLocked, 0, 1, {0.1, -0.3, 0.2, 0.9}},
    {"rotation locked", flag::RotationLocked, 0, 1, {0.1, -0.3, 0.2, 0.9}},
    {"both locked", flag::PositionLocked | flag::RotationLocked, 2, 3, {0.1, -0.3, 0.2, 0.9}},
    {"in place", 0, 2, 2, {0.1, -0.3, 0.2, 0.9}},
    {"in place, position locked", flag::PositionLocked, 1, 1, {0.1, -0.3, 0.2, 0.9}},
    {"in place, rotation locked", flag::RotationLocked, 3, 3, {0.1, -0.3, 0.2, 0.9}},
    {"unnormalised", 0, 1, 0, {0.7, 1.9, -0.4, 2.5}},
    {"unnormalised, rotation locked", flag::RotationLocked, 1, 0, {0.7, 1.9, -0.4, 2.5}},
    {"all-zero orientation", 0, 0, 1, {0.0, 0.0, 0.0, 0.0}},
    {"source 4", 0, 4, 2, {0.1, -0.3, 0.2, 0.9}},
    {"destination 4", 0, 0, 4, {0.1, -0.3, 0.2, 0.9}},
    {"in place in 4", 0, 4, 4, {0.1, -0.3, 0.2, 0.9}},
};

// --- The written formulas ----------------------------------------------------

Vector3d Pull(const Vector3d& from, const Vector3d& to) {
    // a = ((d w) w) w (m G), w = 1 / sqrt(r^2): zero radii, contact clamp mode.
    const double dx = to.x - from.x;
    const double dy = to.y - from.y;
    const double dz = to.z - from.z;
    const double r2 = dx * dx + dy * dy + dz * dz;
    const double w = 1.0 / std::sqrt(std::max(r2, 0.0));
    // The product of the constants is formed first, 1.3 * 0.75 = 0.975, and then multiplies the
    // finished d w w w. Floating-point multiplication is not associative, so folding it in earlier
    // could change the last bit and fail the comparison.
    const double mG = kMassA * kG;
    // Adding to 0.0 turns a product of -0.0 into +0.0, a difference that a bitwise comparison
    // sees. Dropping the apparently idle 0.0 + would change the expected result in that case.
    return {0.0 + 1.0 * (((dx * w) * w) * w * mG), 0.0 + 1.0 * (((dy * w) * w) * w * mG),
            0.0 + 1.0 * (((dz * w) * w) * w * mG)};
}

// CalculateAcceleration(k) for this scene: A feels nothing, B feels A.
void Accelerate(Model& m, int k) {
    // A's acceleration is written as positive zero rather than left alone, so the nonzero value
    // from InitialModel must be gone from every buffer that a step evaluates. B gets its pull even
    // when its position is locked: the lock holds back position and velocity, not acceleration.
    m[k][0].a = {0.0, 0.0, 0.0};
    m[k][1].a = Pull(m[k][1].p, m[k][0].p);
}

// The quaternion product q (u, 0), with u on the right, scaled by k; swapping the factors would
// flip the signs of the cross terms. Callers put the 1/2 of q' = q w / 2 into k. For the identity,
// u = (0, 0, 2) and k = 0.25 the vector part is (0, 0, 0.5).
Quaterniond Delta(const Quaterniond& q, const Vector3d& u, double k) {
    const double x = q.x, y = q.y, z = q.z, w = q.w;
    return {k * (w * u.x + y * u.z - z * u.y), k * (w * u.y + z * u.x - x * u.z), k * (w * u.z + x * u.y - y * u.x),
            -k * (x * u.x + y * u.y + z * u.z)};
}
Quaterniond Plus(const Quaterniond& a, const Quaterniond& b) { return {a.x + b.x, a.y + b.y, a.z + b.z, a.w + b.w}; }
Quaterniond Times(double s, const Quaterniond& q) { return {s * q.x, s * q.y, s * q.z, s * q.w}; }
// A first-order turn that leaves the length of q slightly off one. Callers add Normalize only
// where the method prescribes it, so an intermediate orientation stays unnormalised and is
// compared that way.
Quaterniond Advance(const Quaterniond& q, const Vector3d& u, double k) { return Plus(q, Delta(q, u, k)); }
Quaterniond Normalize(const Quaterniond& q) {
    const double n = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    // An all-zero quaternion has no direction to scale, so it becomes the identity. Delta of a
    // zero q is zero too, which is how the all-zero case reaches this line. A NaN length fails the
    // test and carries on into the result.
    if (n == 0.0) return {0.0, 0.0, 0.0, 1.0};
    // One division followed by four multiplications rounds differently from four divisions, so the
    // reciprocal is part of the expected bits.
    const double r = 1.0 / n;
    return {q.x * r, q.y * r, q.z * r, q.w * r};
}

// Only B can be locked, because Load gives A the attractor flag and nothing else.
bool PosLocked(const Model&, int i, std::uint32_t flagsB) { return i == 1 && (flagsB & flag::PositionLocked); }
bool RotLocked(const Model&, int i, std::uint32_t flagsB) { return i == 1 && (flagsB & flag::RotationLocked); }

// A bare braced list cannot be an operand of ?:, so the conditional assignments below name the
// type through this macro.
#define ORRERY_V3(expr_x, expr_y, expr_z) Vector3d{expr_x, expr_y, expr_z}

// No Accelerate here: the step uses the accelerations stored in the source and must leave those of
// the destination as they were. In the "free" case with dt 0.37, A's p.x goes from 0.1 to 0.1 +
// 0.3 * 0.37 = 0.211 and its v.x from 0.3 to 0.3 + 2.1 * 0.37 = 1.077.
void ExplicitEuler(Model& m, double dt, int s, int d, std::uint32_t fl) {
    for (int i = 0; i < kBodies; ++i) {
        Slot& S = m[s][i];
        Slot& D = m[d][i];
        const Slot src = S;  // every value comes from the source as it stood
        if (PosLocked(m, i, fl)) {
            D.p = src.p;
            D.v = src.v;
        } else {
            D.p = {src.p.x + src.v.x * dt, src.p.y + src.v.y * dt, src.p.z + src.v.z * dt};
            D.v = {src.v.x + src.a.x * dt, src.v.y + src.a.y * dt, src.v.z + src.a.z * dt};
        }
        if (RotLocked(m, i, fl)) {
            // A locked orientation is copied as it stands, without Normalize, so an unnormalised
            // source must arrive in the destination unchanged.
            D.q = src.q;
            D.w = src.w;
        } else {
            D.q = Normalize(Advance(src.q, src.w, 0.5 * dt));
            D.w = {src.w.x + src.alpha.x * dt, src.w.y + src.alpha.y * dt, src.w.z + src.alpha.z * dt};
        }
    }
}

// Drift with the old velocity, evaluate at the new positions, then kick with the new acceleration.
// The source's stored accelerations play no part in the result.
void SymplecticEuler(Model& m, double dt, int s, int d, std::uint32_t fl) {
    for (int i = 0; i < kBodies; ++i) {
        Slot& S = m[s][i];
        Slot& D = m[d][i];
        if (PosLocked(m, i, fl)) {
            D.p = S.p;
        } else {
            D.p = {S.p.x + S.v.x * dt, S.p.y + S.v.y * dt, S.p.z + S.v.z * dt};
        }
        D.q = RotLocked(m, i, fl) ? S.q : Normalize(Advance(S.q, S.w, 0.5 * dt));
    }
    // Both bodies must have moved before this call, since B's pull depends on A's new position as
    // well as its own. That is why the drift and the kick are separate loops.
    Accelerate(m, d);
    for (int i = 0; i < kBodies; ++i) {
        Slot& S = m[s][i];
        Slot& D = m[d][i];
        D.v = PosLocked(m, i, fl) ? S.v : ORRERY_V3(S.v.x + D.a.x * dt, S.v.y + D.a.y * dt, S.v.z + D.a.z * dt);
        // The angular kick takes alpha from the destination, not the source. InitialModel gives
        // each buffer its own alpha, so taking it from the wrong one shows whenever the two
        // buffers differ.
        D.w = RotLocked(m, i, fl)
                  ? S.w
                  : ORRERY_V3(S.w.x + D.alpha.x * dt, S.w.y + D.alpha.y * dt, S.w.z + D.alpha.z * dt);
    }
}

void VelocityVerlet(Model& m, double dt, int s, int d, std::uint32_t fl) {
    const double dt2 = dt * dt;
    for (int i = 0; i < kBodies; ++i) {
        Slot& S = m[s][i];
        Slot& D = m[d][i];
        if (PosLocked(m, i, fl)) {
            D.p = S.p;
        } else {
            D.p = {S.p.x + S.v.x * dt + (S.a.x * 0.5) * dt2, S.p.y + S.v.y * dt + (S.a.y * 0.5) * dt2,
                   S.p.z + S.v.z * dt + (S.a.z * 0.5) * dt2};
        }
        if (RotLocked(m, i, fl)) {
            D.q = S.q;
        } else {
            // The angle turned in the whole step, built like the position increment. It already
            // contains dt, so Advance gets only the 1/2 of the quaternion derivative.
            const Vector3d theta{S.w.x * dt + (S.alpha.x * 0.5) * dt2, S.w.y * dt + (S.alpha.y * 0.5) * dt2,
                                 S.w.z * dt + (S.alpha.z * 0.5) * dt2};
            D.q = Normalize(Advance(S.q, theta, 0.5));
        }
    }
    Accelerate(m, d);
    const double h = 0.5 * dt;
    for (int i = 0; i < kBodies; ++i) {
        Slot& S = m[s][i];
        Slot& D = m[d][i];
        // With separate buffers this averages the old and new accelerations: for A in the "free"
        // case with dt 0.37, v.x gains (2.1 + 0) * 0.185 = 0.3885. In place, Accelerate has
        // already overwritten S.a, so both terms are the new acceleration and A gains nothing.
        D.v = PosLocked(m, i, fl) ? S.v
                                  : ORRERY_V3(S.v.x + (S.a.x + D.a.x) * h, S.v.y + (S.a.y + D.a.y) * h,
                                              S.v.z + (S.a.z + D.a.z) * h);
        D.w = RotLocked(m, i, fl) ? S.w
                                  : ORRERY_V3(S.w.x + (S.alpha.x + D.alpha.x) * h, S.w.y + (S.alpha.y + D.alpha.y) * h,
                                              S.w.z + (S.alpha.z + D.alpha.z) * h);
    }
}

// The half-step state goes into buffer 4 whatever the source and destination are, and remains
// there to be compared unless buffer 4 is also the destination. When the source is buffer 4, the
// first loop overwrites it, and the final step then starts from the half-step state.
void Midpoint(Model& m, double dt, int s, int d, std::uint32_t fl) {
    const double h = 0.5 * dt;
    for (int i = 0; i < kBodies; ++i) {
        Slot& S = m[s][i];
        Slot& M = m[4][i];
        if (PosLocked(m, i, fl)) {
            M.p = S.p;
            M.v = S.v;
        } else {
            M.p = {S.p.x + S.v.x * h, S.p.y + S.v.y * h, S.p.z + S.v.z * h};
            M.v = {S.v.x + S.a.x * h, S.v.y + S.a.y * h, S.v.z + S.a.z * h};
        }
        if (RotLocked(m, i, fl)) {
            M.q = S.q;
            M.w = S.w;
        } else {
            // The factor is dt / 4: one half for the quaternion derivative, one for the half step.
            // The result is deliberately left unnormalised here; only the final orientation is
            // normalised.
            M.q = Advance(S.q, S.w, 0.5 * h);
            M.w = {S.w.x + S.alpha.x * h, S.w.y + S.alpha.y * h, S.w.z + S.alpha.z * h};
        }
    }
    Accelerate(m, 4);
    for (int i = 0; i < kBodies; ++i) {
        Slot& S = m[s][i];
        Slot& M = m[4][i];
        Slot& D = m[d][i];
        if (PosLocked(m, i, fl)) {
            D.p = S.p;
            D.v = S.v;
        } else {
            // Position comes before velocity, and orientation before spin below, because with
            // destination 4 D and M are the same slot. Writing D.v first would replace the
            // half-step velocity that this line needs.
            D.p = {S.p.x + M.v.x * dt, S.p.y + M.v.y * dt, S.p.z + M.v.z * dt};
            D.v = {S.v.x + M.a.x * dt, S.v.y + M.a.y * dt, S.v.z + M.a.z * dt};
        }
        if (RotLocked(m, i, fl)) {
            D.q = S.q;
            D.w = S.w;
        } else {
            D.q = Normalize(Advance(S.q, M.w, h));
            D.w = {S.w.x + M.alpha.x * dt, S.w.y + M.alpha.y * dt, S.w.z + M.alpha.z * dt};
        }
    }
}

// Four drifts with three kicks between them, each kick preceded by a fresh evaluation. As
// fractions of dt the kicks are about 1.3512, -1.7024 and 1.3512, and the drifts 0.6756, -0.1756,
// -0.1756 and 0.6756. Both sets add up to one, so the negative middle parts step backwards in
// time.
void ForestRuth(Model& m, double dt, int s, int d, std::uint32_t fl) {
    const double theta = 1.3512071919596575;
    const double h = 0.5 * dt;
    for (int i = 0; i < kBodies; ++i) {
        Slot& S = m[s][i];
        Slot& D = m[d][i];
        if (PosLocked(m, i, fl)) {
            // The passes skip a locked body, so its position and velocity have to be copied here.
            // An unlocked body gets only its position now; its velocity is first written by the
            // first pass.
            D.p = S.p;
            D.v = S.v;
        } else {
            D.p = {S.v.x * theta * h + S.p.x, S.v.y * theta * h + S.p.y, S.v.z * theta * h + S.p.z};
        }
        if (RotLocked(m, i, fl)) {
            D.q = S.q;
            D.w = S.w;
        } else {
            D.q = Plus(S.q, Delta(Times(theta, S.q), S.w, 0.5 * h));
        }
    }
    // Kick of K from the velocities of buffer `from`, then drift of D.
    auto pass = [&](double K, double D_, int from, bool last) {
        for (int i = 0; i < kBodies; ++i) {
            Slot& S = m[s][i];
            Slot& D = m[d][i];
            Slot& F = m[from][i];
            if (!PosLocked(m, i, fl)) {
                // The first pass takes the velocity from the source, the later ones from the
                // destination, where the previous pass left it. The drift on the next line uses
                // the velocity just kicked, so the two lines can't be swapped.
                D.v = {D.a.x * K + F.v.x, D.a.y * K + F.v.y, D.a.z * K + F.v.z};
                D.p = {D.v.x * D_ + D.p.x, D.v.y * D_ + D.p.y, D.v.z * D_ + D.p.z};
            }
            if (!RotLocked(m, i, fl)) {
                D.w = {D.alpha.x * K + F.w.x, D.alpha.y * K + F.w.y, D.alpha.z * K + F.w.z};
                // Each increment is built from the source orientation with the newly kicked spin
                // and added to the orientation reached so far. In place S is D, so the source
                // orientation read here already includes the earlier turns.
                const Quaterniond turned = Plus(D.q, Delta(Times(D_, S.q), D.w, 0.5));
                D.q = last ? Normalize(turned) : turned;
            }
        }
    };
    Accelerate(m, d);
    pass(dt * theta, (1 - theta) * h, s, false);
    Accelerate(m, d);
    // The middle kick is grouped as (1 - theta) - theta, and h stands on the left of its product.
    // A rearranged coefficient may round differently and move the last bit.
    pass(((1 - theta) - theta) * dt, h * (1 - theta), d, false);
    Accelerate(m, d);
    pass(dt * theta, theta * h, d, true);
}

// Five drifts with four kicks between them. The drift fractions xi, chi, e, chi, xi are about
// 0.1645, 1.2357, -1.8004, 1.2357 and 0.1645; the kicks are c / 2, lambda, lambda, c / 2, or about
// 0.5209, -0.0209, -0.0209 and 0.5209. Each set adds up to one.
void ExtendedForestRuth(Model& m, double dt, int s, int d, std::uint32_t fl) {
    const double xi = 0.164498651557576;
    const double lambda = -0.02094333910398989;
    const double chi = 1.235692651138917;
    const double h = 0.5 * dt;
    const double c = (1 - lambda) - lambda;
    const double e = 1 - (chi + xi) * 2;
    for (int i = 0; i < kBodies; ++i) {
        Slot& S = m[s][i];
        Slot& D = m[d][i];
        if (PosLocked(m, i, fl)) {
            D.p = S.p;
            D.v = S.v;
        } else {
            D.p = {S.v.x * xi * dt + S.p.x, S.v.y * xi * dt + S.p.y, S.v.z * xi * dt + S.p.z};
        }
    }
    for (int i = 0; i < kBodies; ++i) {
        Slot& S = m[s][i];
        Slot& D = m[d][i];
        if (RotLocked(m, i, fl)) {
            D.q = S.q;
            D.w = S.w;
        } else {
            D.q = Advance(S.q, S.w, 0.5 * xi * dt);
        }
    }
    // v := a k1 k2 + v_from; x := v d1 d2 + x.
    auto translate = [&](double k1, double k2, double d1, double d2, int from) {
        for (int i = 0; i < kBodies; ++i) {
            if (PosLocked(m, i, fl)) continue;
            Slot& D = m[d][i];
            Slot& F = m[from][i];
            // The two factors are passed separately and applied from left to right. Multiplying k1
            // by k2 beforehand could round differently, and the same holds for d1 and d2 on the
            // next line.
            D.v = {D.a.x * k1 * k2 + F.v.x, D.a.y * k1 * k2 + F.v.y, D.a.z * k1 * k2 + F.v.z};
            D.p = {D.v.x * d1 * d2 + D.p.x, D.v.y * d1 * d2 + D.p.y, D.v.z * d1 * d2 + D.p.z};
        }
    };
    // w := alpha k1 k2 + w_from; q := q + scale Delta(q_s, w_s, k), w_s read after the kick.
    auto rotate = [&](double k1, double k2, const double* scale, double k, int from, bool last) {
        for (int i = 0; i < kBodies; ++i) {
            if (RotLocked(m, i, fl)) continue;
            Slot& S = m[s][i];
            Slot& D = m[d][i];
            Slot& F = m[from][i];
            D.w = {D.alpha.x * k1 * k2 + F.w.x, D.alpha.y * k1 * k2 + F.w.y, D.alpha.z * k1 * k2 + F.w.z};
            // With separate buffers S still holds the starting orientation and spin, so each
            // increment is built from those. In place, S.w is the spin kicked on the line above
            // and S.q the orientation turned so far.
            Quaterniond inc = Delta(S.q, S.w, k);
            // Only the middle turn passes a scale: e multiplies the finished increment, while the
            // other turns carry their coefficient inside k. The two routes may differ in rounding.
            if (scale) inc = Times(*scale, inc);
            const Quaterniond turned = Plus(D.q, inc);
            D.q = last ? Normalize(turned) : turned;
        }
    };
    // Each evaluation must follow the previous translate, because it reads the positions which
    // that call moved. Only the first translate and rotate start from the source's velocities; the
    // others continue from the destination's.
    Accelerate(m, d);
    translate(c, h, chi, dt, s);
    rotate(c, h, nullptr, 0.5 * chi * dt, s, false);
    Accelerate(m, d);
    translate(lambda, dt, e, dt, d);
    rotate(lambda, dt, &e, h, d, false);
    Accelerate(m, d);
    translate(lambda, dt, chi, dt, d);
    rotate(lambda, dt, nullptr, chi * h, d, false);
    Accelerate(m, d);
    translate(c, h, xi, dt, d);
    rotate(c, h, nullptr, 0.5 * xi * dt, d, true);
}

#undef ORRERY_V3

using ModelStep = void (*)(Model&, double, int, int, std::uint32_t);

// Pairs the type handed to the layer with the model step that predicts its result. A mismatched
// pair would compare two different methods.
struct Method {
    IntegratorType type;
    const char* name;
    ModelStep step;
};

// GoogleTest finds this overload through the namespace of Method and prints the name in its
// messages instead of the raw bytes of the struct.
void PrintTo(const Method& method, std::ostream* out) { *out << method.name; }

const Method kMethods[] = {
    {ORRERY_INTEGRATOR_EXPLICIT_EULER, "ExplicitEuler", &ExplicitEuler},
    {ORRERY_INTEGRATOR_SYMPLECTIC_EULER, "SymplecticEuler", &SymplecticEuler},
    {ORRERY_INTEGRATOR_VELOCITY_VERLET, "VelocityVerlet", &VelocityVerlet},
    {ORRERY_INTEGRATOR_MIDPOINT, "Midpoint", &Midpoint},
    {ORRERY_INTEGRATOR_FOREST_RUTH, "ForestRuth", &ForestRuth},
    {ORRERY_INTEGRATOR_EXTENDED_FOREST_RUTH, "ExtendedForestRuth", &ExtendedForestRuth},
};

// --- The scene ---------------------------------------------------------------

Model InitialModel(const Case& c) {
    Model m{};
    for (int k = 0; k < kBufferCount; ++k) {
        for (int i = 0; i < kBodies; ++i) {
            // The offset is different for each buffer and body: buffer 2, body 1 gets 0.021,
            // buffer 3, body 0 gets 0.03. The stored accelerations are not the ones Pull would
            // give, so using a stale one instead of evaluating anew shows as well.
            const double o = 0.01 * k + 0.001 * i;
            Slot& x = m[k][i];
            // A near the origin, B about 1.6 away: a pull of order one.
            x.p = i == 0 ? Vector3d{0.1 + o, -0.2 + o, 0.05 - o} : Vector3d{1.5 + o, 0.7 - o, -0.4 + 2 * o};
            x.v = {0.3 - o, -0.6 + o, 0.25 + o};
            x.a = {2.1 + o, -2.2 + o, 2.3 - o};
            x.q = {0.2 + o, 0.4 - o, -0.1 + o, 0.85 + o};
            x.w = {1.7 + o, -0.9 + o, 0.6 - o};
            x.alpha = {0.31 + o, 0.47 - o, -0.52 + o};
        }
    }
    // Only B in the source buffer takes the orientation of the case. The other buffers keep their
    // own, so a step that starts from the wrong buffer gives a visibly different turn.
    m[c.source][1].q = c.orientationB;
    return m;
}

void Load(CPUComputationLayer& layer, const Model& m, std::uint32_t flagsB) {
    for (int i = 0; i < kBodies; ++i) {
        BodyData body{};
        body.BodyId = 10 + i;
        body.Mass = i == 0 ? kMassA : 0.4;
        body.Radius = 0.0;
        body.Group = kNone;
        body.GroupGravityScale = 1.0;
        body.Orientation = kIdentityRotation;
        // B doesn't get the attractor flag, which is why Accelerate can leave A without a pull.
        // B's mass of 0.4 therefore has no place in the expected values.
        body.Flags = i == 0 ? flag::Attractor : flagsB;
        layer.WriteBodyDataToArrays(body, field::All);
        layer.state.SettleComputedArrays();
    }
    // The buffers are filled only after both bodies have been added, so these values replace
    // whatever adding a body put there. Slot i must be the i-th body added.
    for (int k = 0; k < kBufferCount; ++k) {
        for (int i = 0; i < kBodies; ++i) {
            const Slot& x = m[k][i];
            layer.state.buffers[k].position[i] = x.p;
            layer.state.buffers[k].velocity[i] = x.v;
            layer.state.buffers[k].acceleration[i] = x.a;
            layer.state.buffers[k].orientation[i] = x.q;
            layer.state.buffers[k].angularVelocity[i] = x.w;
            layer.state.buffers[k].angularAcceleration[i] = x.alpha;
        }
    }
}

class IntegratorFormula : public ::testing::TestWithParam<Method> {};

TEST_P(IntegratorFormula, MatchesTheWrittenStepBitForBit) {
    const Method& method = GetParam();
    SimulationParameters parameters{};
    parameters.GravitationalConstant = kG;
    parameters.SofteningMode = 0;
    // The negative step checks that the formulas hold backwards in time too, with the sign of
    // every dt term reversed.
    for (const double dt : {0.37, -0.21}) {
        for (const Case& c : kCases) {
            SCOPED_TRACE(std::string(c.name) + ", dt " + std::to_string(dt));
            Model expected = InitialModel(c);
            CPUComputationLayer layer;
            // The same model is first the starting state and then the expected result, so it has
            // to be loaded before method.step advances it.
            Load(layer, expected, c.flagsB);

            layer.Integrate(method.type, dt, c.source, c.destination, parameters);
            method.step(expected, dt, c.source, c.destination, c.flagsB);

            for (int k = 0; k < kBufferCount; ++k) {
                for (int i = 0; i < kBodies; ++i) {
                    SCOPED_TRACE("buffer " + std::to_string(k) + ", body " + std::to_string(i));
                    const Slot& x = expected[k][i];
                    EXPECT_TRUE(SameBits(layer.state.buffers[k].position[i], x.p)) << "position";
                    EXPECT_TRUE(SameBits(layer.state.buffers[k].velocity[i], x.v)) << "velocity";
                    EXPECT_TRUE(SameBits(layer.state.buffers[k].acceleration[i], x.a)) << "acceleration";
                    EXPECT_TRUE(SameBits(layer.state.buffers[k].orientation[i], x.q)) << "orientation";
                    EXPECT_TRUE(SameBits(layer.state.buffers[k].angularVelocity[i], x.w)) << "angular velocity";
                    EXPECT_TRUE(SameBits(layer.state.buffers[k].angularAcceleration[i], x.alpha))
                        << "angular acceleration";
                }
            }
        }
    }
}

// Bit for bit, except that a NaN matches any NaN: its sign and payload follow
// the processor's rules (x86 and ARM make different default NaNs, and which
// operand's NaN propagates depends on the order of the operations).
template <typename T>
::testing::AssertionResult SameBitsOrBothNaN(const T& actual, const T& expected) {
    // The value is treated as a plain row of doubles, so T must be trivially copyable and hold
    // nothing else: three components for a vector, four for a quaternion.
    constexpr std::size_t kComponents = sizeof(T) / sizeof(double);
    double a[kComponents], e[kComponents];
    std::memcpy(a, &actual, sizeof(T));
    std::memcpy(e, &expected, sizeof(T));
    T x = actual;
    for (std::size_t c = 0; c < kComponents; ++c) {
        // Where both sides are NaN, the expected bits are copied over the actual ones so that
        // SameBits accepts them. A NaN on one side only is left in place and fails.
        if (std::isnan(a[c]) && std::isnan(e[c])) a[c] = e[c];
    }
    std::memcpy(&x, a, sizeof(T));
    return SameBits(x, expected);
}

// Bodies that do not spin and stand at the identity (up to signs) keep it
// without the normalisation's root and divide in the velocity Verlet turn a
// register at a time; every step must still give the written formulas'
// bits, for both bodies at once (so that a whole register of the vector
// turn qualifies), with zeros of either sign, a step so long
// that dt^2 overflows (the turn then yields NaN, which must show) and, as a
// near miss, a spin too slow to move the orientation at all.
TEST_P(IntegratorFormula, BodiesAtRestAtTheIdentityGiveTheWrittenStepsBits) {
    const Method& method = GetParam();
    SimulationParameters parameters{};
    parameters.GravitationalConstant = kG;
    parameters.SofteningMode = 0;
    struct Rest {
        const char* name;
        Quaterniond q;
        Vector3d w, alpha;
    };
    const Rest rests[] = {
        {"identity", {0.0, 0.0, 0.0, 1.0}, {0.0, 0.0, 0.0}, {0.0, 0.0, 0.0}},
        {"signed zeros", {-0.0, 0.0, -0.0, -1.0}, {-0.0, 0.0, -0.0}, {0.0, -0.0, -0.0}},
        {"negative zeros that stay", {-0.0, 0.0, 0.0, 1.0}, {-0.0, 0.0, -0.0}, {-0.0, 0.0, -0.0}},
        {"a spin too slow to show", {0.0, 0.0, 0.0, 1.0}, {0.0, 0.0, 1e-300}, {0.0, 0.0, 0.0}},
        {"angular acceleration only", {0.0, 0.0, 0.0, 1.0}, {0.0, 0.0, 0.0}, {0.0, 0.3, 0.0}},
    };
    // At 1e200, dt * dt would be 1e400, beyond the range of a double, and becomes infinity. A zero
    // angular acceleration times infinity then gives the NaN in the Verlet turn.
    for (const double dt : {0.37, -0.21, 0.0, 1e200}) {
        for (const Rest& rest : rests) {
            SCOPED_TRACE(std::string(rest.name) + ", dt " + std::to_string(dt));
            // The first case supplies positions, velocities and accelerations. Its rotational
            // values are then replaced in each buffer and for both bodies, so the destination
            // starts with the same rest state as the source.
            Model expected = InitialModel(kCases[0]);
            for (auto& buffer : expected) {
                for (Slot& body : buffer) {
                    body.q = rest.q;
                    body.w = rest.w;
                    body.alpha = rest.alpha;
                }
            }
            CPUComputationLayer layer;
            Load(layer, expected, 0);
            layer.Integrate(method.type, dt, 0, 1, parameters);
            method.step(expected, dt, 0, 1, 0);
            for (int k = 0; k < kBufferCount; ++k) {
                for (int i = 0; i < kBodies; ++i) {
                    SCOPED_TRACE("buffer " + std::to_string(k) + ", body " + std::to_string(i));
                    // Only the rotational results are compared here;
                    // MatchesTheWrittenStepBitForBit covers positions, velocities and
                    // accelerations.
                    EXPECT_TRUE(SameBitsOrBothNaN(layer.state.buffers[k].orientation[i], expected[k][i].q));
                    EXPECT_TRUE(SameBitsOrBothNaN(layer.state.buffers[k].angularVelocity[i], expected[k][i].w));
                }
            }
        }
    }
}

// Each row of kMethods runs both tests above. Its name becomes part of the test name, so it must
// be unique and made of letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(AllTypes, IntegratorFormula, ::testing::ValuesIn(kMethods),
                         [](const ::testing::TestParamInfo<Method>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace orrery::test
