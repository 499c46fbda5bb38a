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
    const std::uint32_t* __restrict flags = layer.flags.data();
    const Vector3d* pS = layer.position[source].data();
    const Vector3d* vS = layer.velocity[source].data();
    const Quaterniond* qS = layer.orientation[source].data();
    const Vector3d* wS = layer.angularVelocity[source].data();
    Vector3d* pD = layer.position[destination].data();
    Vector3d* vD = layer.velocity[destination].data();
    Quaterniond* qD = layer.orientation[destination].data();
    Vector3d* wD = layer.angularVelocity[destination].data();
    const double turn = 0.5 * h;

    ORRERY_PARALLEL_FOR_STREAMING(n)
    for (std::int64_t i = 0; i < n; ++i) {
        const std::uint32_t f = flags[i];
        const Vector3d p = pS[i];
        const Vector3d v = vS[i];
        if (f & flag::PositionLocked) {
            pD[i] = p;
            vD[i] = v;
        } else {
            pD[i] = Vector3d{v.x * kTheta * h + p.x, v.y * kTheta * h + p.y, v.z * kTheta * h + p.z};
        }
        const Quaterniond q = qS[i];
        const Vector3d w = wS[i];
        if (f & flag::RotationLocked) {
            qD[i] = q;
            wD[i] = w;
        } else {
            const Quaterniond dq = ScaledIncrement(kTheta, q, w, turn);
            qD[i] = Quaterniond{q.x + dq.x, q.y + dq.y, q.z + dq.z, q.w + dq.w};
        }
    }
}

// Passes 2 to 4: a kick of K from the velocities in (vBase, wBase), then a
// drift of D with the velocities just kicked. The orientation increment is
// always built on the source orientation; in place that is the orientation
// current at this point of the step.
template <bool Normalise>
void KickDrift(CPUComputationLayer& layer, double K, double D, std::int32_t source, std::int32_t destination,
               std::int32_t kickBase) {
    const auto n = static_cast<std::int64_t>(layer.BodyCount());
    const std::uint32_t* __restrict flags = layer.flags.data();
    const Vector3d* aD = layer.acceleration[destination].data();
    const Vector3d* alphaD = layer.angularAcceleration[destination].data();
    const Vector3d* vBase = layer.velocity[kickBase].data();
    const Vector3d* wBase = layer.angularVelocity[kickBase].data();
    const Quaterniond* qS = layer.orientation[source].data();
    Vector3d* pD = layer.position[destination].data();
    Vector3d* vD = layer.velocity[destination].data();
    Quaterniond* qD = layer.orientation[destination].data();
    Vector3d* wD = layer.angularVelocity[destination].data();

    ORRERY_PARALLEL_FOR_STREAMING(n)
    for (std::int64_t i = 0; i < n; ++i) {
        const std::uint32_t f = flags[i];
        if (!(f & flag::PositionLocked)) {
            const Vector3d a = aD[i];
            const Vector3d v0 = vBase[i];
            const Vector3d p = pD[i];
            const Vector3d v{a.x * K + v0.x, a.y * K + v0.y, a.z * K + v0.z};
            vD[i] = v;
            pD[i] = Vector3d{v.x * D + p.x, v.y * D + p.y, v.z * D + p.z};
        }
        if (!(f & flag::RotationLocked)) {
            const Vector3d alpha = alphaD[i];
            const Vector3d w0 = wBase[i];
            const Quaterniond qs = qS[i];
            const Quaterniond q = qD[i];
            const Vector3d w{alpha.x * K + w0.x, alpha.y * K + w0.y, alpha.z * K + w0.z};
            wD[i] = w;
            const Quaterniond dq = ScaledIncrement(D, qs, w, 0.5);
            const Quaterniond turned{q.x + dq.x, q.y + dq.y, q.z + dq.z, q.w + dq.w};
            qD[i] = Normalise ? NormalizeQuaternion(turned) : turned;
        }
    }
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
