#include "integration/Integrators.h"
#include "integration/Orientation.h"
#include "util/Parallel.h"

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
void FirstDrift(CPUComputationLayer& layer, double h, std::int32_t source, std::int32_t destination) {
    const auto n = static_cast<std::int64_t>(layer.BodyCount());
    const BufferPointers s = PointersOf(layer, source);
    const BufferPointers d = PointersOf(layer, destination);
    const std::uint32_t* __restrict flags = layer.flags.data();
    const double turn = 0.5 * h;

    ParallelForStreaming(n, [=](std::int64_t i) {
        const std::uint32_t f = flags[i];
        const Vector3d p = s.position[i];
        const Vector3d v = s.velocity[i];
        if (f & flag::PositionLocked) {
            d.position[i] = p;
            d.velocity[i] = v;
        } else {
            d.position[i] = Vector3d{v.x * kTheta * h + p.x, v.y * kTheta * h + p.y, v.z * kTheta * h + p.z};
        }
        const Quaterniond q = s.orientation[i];
        const Vector3d w = s.angularVelocity[i];
        if (f & flag::RotationLocked) {
            d.orientation[i] = q;
            d.angularVelocity[i] = w;
        } else {
            const Quaterniond dq = ScaledIncrement(kTheta, q, w, turn);
            d.orientation[i] = Quaterniond{q.x + dq.x, q.y + dq.y, q.z + dq.z, q.w + dq.w};
        }
    });
}

// Passes 2 to 4: a kick of K from the velocities in (vBase, wBase), then a
// drift of D with the velocities just kicked. The orientation increment is
// always built on the source orientation; in place that is the orientation
// current at this point of the step.
template <bool Normalise>
void KickDrift(CPUComputationLayer& layer, double K, double D, std::int32_t source, std::int32_t destination,
               std::int32_t kickBase) {
    const auto n = static_cast<std::int64_t>(layer.BodyCount());
    const BufferPointers s = PointersOf(layer, source);
    const BufferPointers base = PointersOf(layer, kickBase);
    const BufferPointers d = PointersOf(layer, destination);
    const std::uint32_t* __restrict flags = layer.flags.data();

    ParallelForStreaming(n, [=](std::int64_t i) {
        const std::uint32_t f = flags[i];
        if (!(f & flag::PositionLocked)) {
            const Vector3d a = d.acceleration[i];
            const Vector3d v0 = base.velocity[i];
            const Vector3d p = d.position[i];
            const Vector3d v{a.x * K + v0.x, a.y * K + v0.y, a.z * K + v0.z};
            d.velocity[i] = v;
            d.position[i] = Vector3d{v.x * D + p.x, v.y * D + p.y, v.z * D + p.z};
        }
        if (!(f & flag::RotationLocked)) {
            const Vector3d alpha = d.angularAcceleration[i];
            const Vector3d w0 = base.angularVelocity[i];
            const Quaterniond qs = s.orientation[i];
            const Quaterniond q = d.orientation[i];
            const Vector3d w{alpha.x * K + w0.x, alpha.y * K + w0.y, alpha.z * K + w0.z};
            d.angularVelocity[i] = w;
            const Quaterniond dq = ScaledIncrement(D, qs, w, 0.5);
            const Quaterniond turned{q.x + dq.x, q.y + dq.y, q.z + dq.z, q.w + dq.w};
            d.orientation[i] = Normalise ? NormalizeQuaternion(turned) : turned;
        }
    });
}

}  // namespace

// Forest-Ruth, drift first: drifts theta/2, (1-theta)/2, (1-theta)/2, theta/2
// and kicks theta, 1-2 theta, theta (in units of dt), symmetric and of fourth
// order. The two middle drifts run backwards. Forces are evaluated three
// times, each time into the destination, so the source's accelerations are
// never read. The angular velocity takes the same kicks; the orientation
// takes four increments of the drift lengths, normalised once at the end.
void ForestRuthIntegrator(CPUComputationLayer& layer, double dt, std::int32_t source, std::int32_t destination,
                          const SimulationParameters& parameters) {
    const double h = 0.5 * dt;

    FirstDrift(layer, h, source, destination);
    layer.CalculateAcceleration(destination, parameters);
    KickDrift<false>(layer, dt * kTheta, (1.0 - kTheta) * h, source, destination, source);
    layer.CalculateAcceleration(destination, parameters);
    KickDrift<false>(layer, ((1.0 - kTheta) - kTheta) * dt, h * (1.0 - kTheta), source, destination, destination);
    layer.CalculateAcceleration(destination, parameters);
    KickDrift<true>(layer, dt * kTheta, kTheta * h, source, destination, destination);
}

}  // namespace orrery
