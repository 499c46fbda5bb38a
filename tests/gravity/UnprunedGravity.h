// The acceleration and the four orbit diagnostics of every body with nothing
// pruned: every partner's pull, Roche radius and orbit elements are formed
// and offered, in attractor-list order, with the operations of the scalar
// path. The pruning bounds (the Roche bound on every path, the pull and
// orbit bounds of the vector path) claim to change no bit of this; tests
// and the reference fuzz target hold every path to it.
#pragma once

#include "gravity/OrbitElements.h"
#include "gravity/PairKernel.h"
#include "layer/LayerState.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace orrery::test {

// One entry per body, by body index, while dominant and partner hold body ids. kNoBody and
// kLargestDouble mean that nothing was found or that the body gets no diagnostics.
struct GravityResults {
    std::vector<Vector3d> acceleration;
    std::vector<BodyId> dominant;
    std::vector<BodyId> partner;
    std::vector<double> roche;
    std::vector<double> periapsis;
};

// The results as the layer holds them after a computation into buffer b.
inline GravityResults ResultsOf(const LayerState& s, std::int32_t b) {
    const std::size_t n = s.BodyCount();
    GravityResults r;
    // Just the first n entries are taken, so the vectors match in length those that
    // UnprunedGravity returns.
    r.acceleration.assign(s.buffers[b].acceleration.begin(), s.buffers[b].acceleration.begin() + n);
    r.dominant.assign(s.derived.dominantAttractor.begin(), s.derived.dominantAttractor.begin() + n);
    r.partner.assign(s.derived.shortestPeriodPartner.begin(), s.derived.shortestPeriodPartner.begin() + n);
    r.roche.assign(s.derived.rocheRadius.begin(), s.derived.rocheRadius.begin() + n);
    r.periapsis.assign(s.derived.minimumPeriapsis.begin(), s.derived.minimumPeriapsis.begin() + n);
    return r;
}

// Body i's values from buffer b, every partner evaluated.
inline GravityResults UnprunedGravity(const LayerState& s, std::int32_t b, const SimulationParameters& parameters) {
    const auto& p = s.properties;
    const Vector3d* position = s.buffers[b].position.data();
    const Vector3d* velocity = s.buffers[b].velocity.data();
    const std::size_t n = s.BodyCount();
    const double G = parameters.GravitationalConstant;
    const bool softened = parameters.SofteningMode == 2;
    const double epsilon = parameters.Softening;

    GravityResults out{std::vector<Vector3d>(n, Vector3d{0.0, 0.0, 0.0}), std::vector<BodyId>(n, kNoBody),
                       std::vector<BodyId>(n, kNoBody), std::vector<double>(n, kLargestDouble),
                       std::vector<double>(n, kLargestDouble)};
    for (std::size_t i = 0; i < n; ++i) {
        // Index 0 qualifies whatever its flags. Other bodies still get their acceleration, and
        // keep the start values above as their diagnostics.
        const bool diagnostics = i % kDiagnosticsStride == 0 || (p.flags[i] & flag::OrbitDiagnostics) != 0;
        const Vector3d pi = position[i];
        const double mi = p.mass[i];
        const double ri = p.radius[i];
        double sx = 0.0, sy = 0.0, sz = 0.0;
        // Holds a squared pull. A partner whose squared pull does not exceed this start value,
        // such as a massless one, can never become dominant.
        double strongest = kSmallestNormal;
        double periodMin = kLargestDouble;
        // List order matters twice: it fixes the rounding of the sums, and it decides which of two
        // equal partners is kept.
        for (const BodyId id : s.Attractors()) {
            const std::size_t j = static_cast<std::size_t>(s.bodyIdToIndex.at(id));
            if (j == i) continue;
            const bool grouped = p.group[i] != kNone && p.group[i] == p.group[j];
            const double f = grouped ? p.groupGravityScale[i] : 1.0;
            // A scale of zero removes the partner altogether, from the diagnostics as well as from
            // the sum.
            if (f == 0.0) continue;

            const Vector3d pj = position[j];
            const double mj = p.mass[j];
            const double dx = pj.x - pi.x, dy = pj.y - pi.y, dz = pj.z - pi.z;
            const double r2 = dx * dx + dy * dy + dz * dz;
            double w;
            if (softened) {
                // The softening is added as given, not squared, and first in the sum; adding it to
                // r2 instead could round differently.
                w = 1.0 / std::sqrt(epsilon + dx * dx + dy * dy + dz * dz);
            } else {
                // Inside the sum of the radii w stops growing, so the pull fades towards the
                // centre. Radii of 1 and 1 at distance 1 give w = 1/2 and a pull of mG / 8, not
                // mG.
                const double contact = ri + p.radius[j];
                w = 1.0 / std::sqrt(std::max(r2, contact * contact));
            }
            const double mG = mj * G;
            double ax = dx * w * w * w * mG, ay = dy * w * w * w * mG, az = dz * w * w * w * mG;
            // One repulsive body is enough, and two do not cancel out. The flip leaves the squared
            // pull unchanged, so a repulsive partner can still be dominant.
            if ((p.flags[i] & flag::Repulsive) != 0 || (p.flags[j] & flag::Repulsive) != 0) {
                ax = -ax;
                ay = -ay;
                az = -az;
            }
            // The group scale enters only here; ax, ay and az stay unscaled for the dominant
            // attractor below.
            sx = AddInOrder(sx, f * ax);
            sy = AddInOrder(sy, f * ay);
            sz = AddInOrder(sz, f * az);
            if (!diagnostics) continue;

            const double rL = RocheRadius(mi, mj, r2);
            // A NaN, as from a body of mass zero, fails this comparison and leaves the smallest
            // radius so far.
            if (rL < out.roche[i]) out.roche[i] = rL;
            const double c2 = ax * ax + ay * ay + az * az;
            if (c2 > strongest) {
                strongest = c2;
                out.dominant[i] = id;
            }
            const double inverseTotal = 1.0 / (mi + mj);
            const double ox = pi.x - (mi * pi.x + pj.x * mj) * inverseTotal;
            const double oy = pi.y - (mi * pi.y + pj.y * mj) * inverseTotal;
            const double oz = pi.z - (mi * pi.z + pj.z * mj) * inverseTotal;
            // Written as a negation so that NaN skips the orbit too: two massless bodies give 0
            // times infinity in the barycentre.
            if (!(std::sqrt(ox * ox + oy * oy + oz * oz) > kBarycentreRadii * ri)) continue;
            double apoapsis, periapsis, semiMajorAxis, eccentricity, period;
            const bool bound = CalculateOrbitElements(G, velocity[j], velocity[i], pj, pi, mj, mi, apoapsis,
                                                      periapsis, semiMajorAxis, eccentricity, period);
            if (bound) {
                const double candidate = eccentricity > kNearlyParabolic ? p.radius[j] : periapsis;
                if (candidate < out.periapsis[i]) out.periapsis[i] = candidate;
            }
            // Tested apart from the bound flag: the NaN period of an unbound orbit fails the first
            // comparison, and the second rejects zero. On equal periods the earlier partner stays.
            if (periodMin > period && period > 0.0) {
                periodMin = period;
                out.partner[i] = id;
            }
        }
        out.acceleration[i] = Vector3d{sx, sy, sz};
    }
    return out;
}

}  // namespace orrery::test
