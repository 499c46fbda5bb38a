#include "integration/Integrators.h"
#include "integration/Orientation.h"
#include "integration/Pass.h"

namespace orrery {

namespace {

// The three constants of the extended Forest-Ruth-like family of fourth-order
// symplectic splittings, as published for its kick-first form. Here they are
// used in a drift-first arrangement (drifts xi, chi, 1 - 2(chi + xi), chi, xi;
// kicks (1 - 2 lambda)/2, lambda, lambda, (1 - 2 lambda)/2), which keeps the
// fourth order for positions and velocities. Fixed literals, not derived.
constexpr double kXi = 0.164498651557576;
constexpr double kLambda = -0.02094333910398989;
constexpr double kChi = 1.235692651138917;

// Pass 1: the first drift, xi dt, and the first turn, by xi dt/2 from the
// source, left unnormalised. Locked bodies get their source values copied;
// the later passes leave them alone.
void FirstDriftAndTurn(const IntegrationStep& step, double dt, std::int32_t source, std::int32_t destination) {
    const double turn = 0.5 * kXi * dt;

    ForEachBody<copied::kAll>(
        step, source, destination,
        [=](std::int64_t i, const BufferView& s, const BufferView& d) {
            const Vector3d p = s.position[i];
            const Vector3d v = s.velocity[i];
            d.position[i] = Vector3d{v.x * kXi * dt + p.x, v.y * kXi * dt + p.y, v.z * kXi * dt + p.z};
        },
        [=](std::int64_t i, const BufferView& s, const BufferView& d) {
            d.orientation[i] = AdvanceOrientation(s.orientation[i], s.angularVelocity[i], turn);
        });
}

// The factors of one kick-and-drift pass.
struct KickDriftFactors {
    double kick1, kick2, drift1, drift2;  // translation
    double scale, k;                      // rotation
};

// Passes 2 to 5, one loop over the bodies for both parts (a body's
// translation and rotation touch disjoint arrays, so one loop gives the
// bits of two):
//  - translation: v := (a kick1) kick2 + v_base, then x := (v drift1) drift2
//    + x, the products left to right;
//  - rotation: w := (alpha kick1) kick2 + w_base, then q := q + scale
//    Delta(q_s, w_s, k). The increment is always built on the source
//    orientation and angular velocity, read after the kick is stored: in
//    place they are the values current at this point of the step, the
//    kicked angular velocity included.
template <bool Scaled, bool Normalise>
void KickDriftAndTurn(const IntegrationStep& step, const KickDriftFactors& f, std::int32_t source,
                      std::int32_t destination, std::int32_t kickBase) {
    const BufferView base = step.View(kickBase);
    const double kick1 = f.kick1;
    const double kick2 = f.kick2;
    const double drift1 = f.drift1;
    const double drift2 = f.drift2;
    const double scale = f.scale;
    const double k = f.k;

    ForEachBody<copied::kNothing>(
        step, source, destination,
        [=](std::int64_t i, const BufferView&, const BufferView& d) {
            const Vector3d a = d.acceleration[i];
            const Vector3d v0 = base.velocity[i];
            const Vector3d p = d.position[i];
            const Vector3d v{a.x * kick1 * kick2 + v0.x, a.y * kick1 * kick2 + v0.y, a.z * kick1 * kick2 + v0.z};
            d.velocity[i] = v;
            d.position[i] =
                Vector3d{v.x * drift1 * drift2 + p.x, v.y * drift1 * drift2 + p.y, v.z * drift1 * drift2 + p.z};
        },
        [=](std::int64_t i, const BufferView& s, const BufferView& d) {
            const Vector3d alpha = d.angularAcceleration[i];
            const Vector3d w0 = base.angularVelocity[i];
            d.angularVelocity[i] = Vector3d{alpha.x * kick1 * kick2 + w0.x, alpha.y * kick1 * kick2 + w0.y,
                                            alpha.z * kick1 * kick2 + w0.z};
            // Loaded after the store above on purpose (these may alias d.angularVelocity).
            const Vector3d u = s.angularVelocity[i];
            const Quaterniond qs = s.orientation[i];
            const Quaterniond q = d.orientation[i];
            Quaterniond dq = OrientationIncrement(qs, u, k);
            if constexpr (Scaled) dq = Quaterniond{scale * dq.x, scale * dq.y, scale * dq.z, scale * dq.w};
            const Quaterniond turned{q.x + dq.x, q.y + dq.y, q.z + dq.z, q.w + dq.w};
            d.orientation[i] = Normalise ? NormalizeQuaternion(turned) : turned;
        });
}

}  // namespace

// Nine sub-steps, drift first and last, four force evaluations into the
// destination (the source's accelerations are never read). Translation and
// rotation share each pass; the orientation takes five increments with the
// drift coefficients, each from the source orientation and angular
// velocity, and is normalised once at the end. Only the last evaluation
// derives the orbit diagnostics: each evaluation rewrites all four of every
// body, so the first three would be overwritten within the call, and no
// host can tell (IntegrationStep, Integrators.h).
void ExtendedForestRuthIntegrator(const IntegrationStep& step, double dt, std::int32_t source,
                                  std::int32_t destination) {
    const double h = 0.5 * dt;
    // 1 - 2 lambda and 1 - 2 (chi + xi), in the forms that fix their rounding.
    const double outerKick = (1.0 - kLambda) - kLambda;
    const double middleDrift = 1.0 - (kChi + kXi) * 2.0;

    FirstDriftAndTurn(step, dt, source, destination);
    step.CalculateAcceleration(destination, Diagnostics::Skip);

    KickDriftAndTurn<false, false>(step, {outerKick, h, kChi, dt, 1.0, 0.5 * kChi * dt}, source, destination, source);
    step.CalculateAcceleration(destination, Diagnostics::Skip);

    KickDriftAndTurn<true, false>(step, {kLambda, dt, middleDrift, dt, middleDrift, h}, source, destination,
                                  destination);
    step.CalculateAcceleration(destination, Diagnostics::Skip);

    KickDriftAndTurn<false, false>(step, {kLambda, dt, kChi, dt, 1.0, kChi * h}, source, destination, destination);
    step.CalculateAcceleration(destination);

    KickDriftAndTurn<false, true>(step, {outerKick, h, kXi, dt, 1.0, 0.5 * kXi * dt}, source, destination,
                                  destination);
}

}  // namespace orrery
