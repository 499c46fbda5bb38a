#include "gravity/Gravity.h"
#include "gravity/Lanes.h"
#include "integration/Integrators.h"
#include "integration/Orientation.h"
#include "integration/Pass.h"

#include <algorithm>

namespace orrery {

namespace {

// The position pass's two parts for one body: x + v dt + (a/2) dt^2, and the
// orientation turned by the angle increment w dt + (alpha/2) dt^2 in one go.
inline Vector3d Drifted(const Vector3d& p, const Vector3d& v, const Vector3d& a, double dt, double dt2) {
    return Vector3d{p.x + v.x * dt + (a.x * 0.5) * dt2,  //
                    p.y + v.y * dt + (a.y * 0.5) * dt2,  //
                    p.z + v.z * dt + (a.z * 0.5) * dt2};
}

inline Quaterniond Turned(const Quaterniond& q, const Vector3d& w, const Vector3d& alpha, double dt, double dt2) {
    const Vector3d angle{w.x * dt + (alpha.x * 0.5) * dt2,  //
                         w.y * dt + (alpha.y * 0.5) * dt2,  //
                         w.z * dt + (alpha.z * 0.5) * dt2};
    return NormalizeQuaternion(AdvanceOrientation(q, angle, 0.5));
}

void MoveAndTurnScalar(const IntegrationStep& step, double dt, double dt2, std::int32_t source,
                       std::int32_t destination) {
    ForEachBody<copied::kPosition | copied::kOrientation>(
        step, source, destination,
        [=](std::int64_t i, const BufferView& s, const BufferView& d) {
            d.position[i] = Drifted(s.position[i], s.velocity[i], s.acceleration[i], dt, dt2);
        },
        [=](std::int64_t i, const BufferView& s, const BufferView& d) {
            d.orientation[i] = Turned(s.orientation[i], s.angularVelocity[i], s.angularAcceleration[i], dt, dt2);
        });
}

#if defined(ORRERY_HAS_LANES)

// The position pass for bodies first to first + count - 1 (count at most
// V::kWidth). The turns one body per lane, with Turned's operations in
// Turned's order (AdvanceOrientation with k = 0.5, then NormalizeQuaternion,
// the zero quaternion becoming the identity), so that every lane gives
// Turned's bits: the square root and the divide of the normalisation are
// most of a turn's cost, and a register takes them for all its bodies at
// once. Lanes past count repeat body first. The drifts, and the copies of
// locked bodies, body by body as the lanes are stored.
template <class V>
ORRERY_LANES_FUNCTION void MoveAndTurnGroup(const std::uint32_t* flags, const BufferView& s, const BufferView& d,
                                            std::int64_t first, int count, double dt, double dt2) {
    constexpr int kWidth = V::kWidth;
    const auto body = [&](int l) { return first + (l < count ? l : 0); };
    const V qx = Generate<V>([&](int l) { return s.orientation[body(l)].x; });
    const V qy = Generate<V>([&](int l) { return s.orientation[body(l)].y; });
    const V qz = Generate<V>([&](int l) { return s.orientation[body(l)].z; });
    const V qw = Generate<V>([&](int l) { return s.orientation[body(l)].w; });
    const V wx = Generate<V>([&](int l) { return s.angularVelocity[body(l)].x; });
    const V wy = Generate<V>([&](int l) { return s.angularVelocity[body(l)].y; });
    const V wz = Generate<V>([&](int l) { return s.angularVelocity[body(l)].z; });
    const V alphaX = Generate<V>([&](int l) { return s.angularAcceleration[body(l)].x; });
    const V alphaY = Generate<V>([&](int l) { return s.angularAcceleration[body(l)].y; });
    const V alphaZ = Generate<V>([&](int l) { return s.angularAcceleration[body(l)].z; });

    const V half = V::Splat(0.5);
    const V step = V::Splat(dt);
    const V step2 = V::Splat(dt2);
    const V ux = wx * step + (alphaX * half) * step2;
    const V uy = wy * step + (alphaY * half) * step2;
    const V uz = wz * step + (alphaZ * half) * step2;

    const V x = qx + half * (qw * ux + qy * uz - qz * uy);
    const V y = qy + half * (qw * uy + qz * ux - qx * uz);
    const V z = qz + half * (qw * uz + qx * uy - qy * ux);
    const V w = qw - half * (qx * ux + qy * uy + qz * uz);

    alignas(V) double ox[kWidth], oy[kWidth], oz[kWidth], ow[kWidth];
    // A body that does not spin and stands at the identity turns into
    // (+-0, +-0, +-0, +-1) (every increment a zero), which the normalisation
    // returns bit for bit: its squares sum to exactly 1, whose root and
    // inverse are 1, and each component times 1 is itself, the signs of
    // zeros included. When every lane holds such a turn, the root and the
    // divide, most of a turn's cost, are skipped. (The scalar path keeps
    // the arithmetic: there the test would cost every spinning body more
    // than it saves.)
    const V zeroX = Equal(x, V::Zero());
    const V zeroXY = zeroX & Equal(y, V::Zero());
    const V axis = zeroXY & Equal(z, V::Zero()) & (Equal(w, V::Splat(1.0)) | Equal(w, V::Splat(-1.0)));
    axis.Store(ox);
    if (AllSet(ox, kWidth)) {
        x.Store(ox);
        y.Store(oy);
        z.Store(oz);
        w.Store(ow);
    } else {
        const V length = Sqrt(x * x + y * y + z * z + w * w);
        const V zero = Equal(length, V::Zero());
        const V r = V::Splat(1.0) / length;
        Select(zero, V::Splat(kIdentityRotation.x), x * r).Store(ox);
        Select(zero, V::Splat(kIdentityRotation.y), y * r).Store(oy);
        Select(zero, V::Splat(kIdentityRotation.z), z * r).Store(oz);
        Select(zero, V::Splat(kIdentityRotation.w), w * r).Store(ow);
    }

    for (int l = 0; l < count; ++l) {
        const std::int64_t i = first + l;
        const std::uint32_t f = flags[i];
        if (!(f & flag::PositionLocked)) {
            d.position[i] = Drifted(s.position[i], s.velocity[i], s.acceleration[i], dt, dt2);
        } else {
            d.position[i] = s.position[i];
        }
        if (!(f & flag::RotationLocked)) {
            d.orientation[i] = Quaterniond{ox[l], oy[l], oz[l], ow[l]};
        } else {
            d.orientation[i] = s.orientation[i];
        }
    }
}

// The position pass a register's width of bodies at a time.
void MoveAndTurnLanes(const IntegrationStep& step, double dt, double dt2, std::int32_t source,
                      std::int32_t destination) {
    using V = KernelLanes;
    const auto n = static_cast<std::int64_t>(step.layer.BodyCount());
    const std::uint32_t* flags = step.layer.properties.flags.data();
    const BufferView s = step.View(source);
    const BufferView d = step.View(destination);
    const std::int64_t groups = (n + V::kWidth - 1) / V::kWidth;
    ParallelForStreaming(groups, [=](std::int64_t g) {
        const std::int64_t first = g * V::kWidth;
        const int count = static_cast<int>(std::min<std::int64_t>(V::kWidth, n - first));
        MoveAndTurnGroup<V>(flags, s, d, first, count, dt, dt2);
    });
}

#endif

}  // namespace

// x' = x + v dt + (a/2) dt^2, then a' = a(x'), then v' = v + (a + a') dt/2.
// Second order and symplectic; needs the source's accelerations at x. The
// rotation takes the same Taylor step as an angle increment
// w dt + (alpha/2) dt^2 and turns the orientation by it in one go.
//
// In place (source == destination) the force evaluation overwrites the old
// accelerations before the velocity pass, so both terms of the average are
// the new acceleration; the arrays are read as the method meets them.
void VelocityVerletIntegrator(const IntegrationStep& step, double dt, std::int32_t source, std::int32_t destination) {
    const double dt2 = dt * dt;

    // Positions and orientations: where the vector kernel runs, the turns a
    // register of bodies at a time (the same bits).
#if defined(ORRERY_HAS_LANES)
    if (VectorKernelSupported()) {
        MoveAndTurnLanes(step, dt, dt2, source, destination);
    } else {
        MoveAndTurnScalar(step, dt, dt2, source, destination);
    }
#else
    MoveAndTurnScalar(step, dt, dt2, source, destination);
#endif

    step.CalculateAcceleration(destination);

    // Velocities and angular velocities with the average of old and new rates.
    const double h = 0.5 * dt;
    ForEachBody<copied::kVelocity | copied::kAngularVelocity>(
        step, source, destination,
        [=](std::int64_t i, const BufferView& s, const BufferView& d) {
            const Vector3d v = s.velocity[i];
            const Vector3d a0 = s.acceleration[i];
            const Vector3d a1 = d.acceleration[i];
            d.velocity[i] = Vector3d{v.x + (a0.x + a1.x) * h, v.y + (a0.y + a1.y) * h, v.z + (a0.z + a1.z) * h};
        },
        [=](std::int64_t i, const BufferView& s, const BufferView& d) {
            const Vector3d w = s.angularVelocity[i];
            const Vector3d alpha0 = s.angularAcceleration[i];
            const Vector3d alpha1 = d.angularAcceleration[i];
            d.angularVelocity[i] = Vector3d{w.x + (alpha0.x + alpha1.x) * h,  //
                                            w.y + (alpha0.y + alpha1.y) * h,  //
                                            w.z + (alpha0.z + alpha1.z) * h};
        });
}

}  // namespace orrery
