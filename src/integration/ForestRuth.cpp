#include "integration/Integrators.h"
#include "integration/Orientation.h"
#include "integration/Pass.h"

namespace orrery {

namespace {

// theta = 1 / (2 - 2^(1/3)), the double nearest to it. Evaluating the formula
// in double arithmetic can round to the next double up, so it is a literal.
constexpr double kTheta = 1.3512071919596575;

// The turn increment with the drift length applied to the orientation before
// the products are formed: Delta(D q, u, k).
inline Quaterniond ScaledIncrement(double D, const Quaterniond& q, const Vector3d& u, double k) {
    return OrientationIncrement(Quaterniond{D * q.x, D * q.y, D * q.z, D * q.w}, u, k);
}

// Pass 1: the first drift, theta dt/2. Locked bodies get their source values
// copied, velocities included, and later passes leave them alone.
void FirstDrift(const IntegrationStep& step, double h, std::int32_t source, std::int32_t destination) {
    const double turn = 0.5 * h;

    ForEachBody<copied::kAll>(
        step, source, destination,
        [=](std::int64_t i, const BufferView& s, const BufferView& d) {
            const Vector3d p = s.position[i];
            const Vector3d v = s.velocity[i];
            d.position[i] = Vector3d{v.x * kTheta * h + p.x, v.y * kTheta * h + p.y, v.z * kTheta * h + p.z};
        },
        [=](std::int64_t i, const BufferView& s, const BufferView& d) {
            const Quaterniond q = s.orientation[i];
            const Vector3d w = s.angularVelocity[i];
            const Quaterniond dq = ScaledIncrement(kTheta, q, w, turn);
            d.orientation[i] = Quaterniond{q.x + dq.x, q.y + dq.y, q.z + dq.z, q.w + dq.w};
        });
}

// Passes 2 to 4: a kick of K from the velocities in (vBase, wBase), then a
// drift of D with the velocities just kicked. The orientation increment is
// always built on the source orientation; in place that is the orientation
// current at this point of the step.
template <bool Normalise>
void KickDrift(const IntegrationStep& step, double K, double D, std::int32_t source, std::int32_t destination,
               std::int32_t kickBase) {
    const BufferView base = step.View(kickBase);

    ForEachBody<copied::kNothing>(
        step, source, destination,
        [=](std::int64_t i, const BufferView&, const BufferView& d) {
            const Vector3d a = d.acceleration[i];
            const Vector3d v0 = base.velocity[i];
            const Vector3d p = d.position[i];
            const Vector3d v{a.x * K + v0.x, a.y * K + v0.y, a.z * K + v0.z};
            d.velocity[i] = v;
            d.position[i] = Vector3d{v.x * D + p.x, v.y * D + p.y, v.z * D + p.z};
        },
        [=](std::int64_t i, const BufferView& s, const BufferView& d) {
            const Vector3d alpha = d.angularAcceleration[i];
            const Vector3d w0 = base.angularVelocity[i];
            const Quaterniond qs = s.orientation[i];
            const Quaterniond q = d.orientation[i];
            const Vector3d w{alpha.x * K + w0.x, alpha.y * K + w0.y, alpha.z * K + w0.z};
            d.angularVelocity[i] = w;
            const Quaterniond dq = ScaledIncrement(D, qs, w, 0.5);
            const Quaterniond turned{q.x + dq.x, q.y + dq.y, q.z + dq.z, q.w + dq.w};
            d.orientation[i] = Normalise ? NormalizeQuaternion(turned) : turned;
        });
}

}  // namespace

// Forest-Ruth, drift first: drifts theta/2, (1-theta)/2, (1-theta)/2, theta/2
// and kicks theta, 1-2 theta, theta (in units of dt), symmetric and of fourth
// order. The two middle drifts run backwards. Forces are evaluated three
// times, each time into the destination, so the source's accelerations are
// never read. The angular velocity takes the same kicks; the orientation
// takes four increments of the drift lengths, normalised once at the end.
//
// Only the last evaluation derives the orbit diagnostics: each evaluation
// rewrites all four of every body, so the first two would be overwritten
// within the call, and no host can tell (IntegrationStep, Integrators.h).
void ForestRuthIntegrator(const IntegrationStep& step, double dt, std::int32_t source, std::int32_t destination) {
    const double h = 0.5 * dt;

    FirstDrift(step, h, source, destination);
    step.CalculateAcceleration(destination, Diagnostics::Skip);
    KickDrift<false>(step, dt * kTheta, (1.0 - kTheta) * h, source, destination, source);
    step.CalculateAcceleration(destination, Diagnostics::Skip);
    KickDrift<false>(step, ((1.0 - kTheta) - kTheta) * dt, h * (1.0 - kTheta), source, destination, destination);
    step.CalculateAcceleration(destination);
    KickDrift<true>(step, dt * kTheta, kTheta * h, source, destination, destination);
}

}  // namespace orrery
