// Tidal stretching of every attractor by the other attractors, resolved along
// the body's own axes, and how fast it changes.
//
// A partner of mass m at distance r pulls with m / r^3 times the offset; the
// difference of that pull across the body's diameter (2 radius), times the
// body's mass and G, is 4 G M R m / r^3 to first order. Each partner's pull is
// rotated into the body's frame and summed per axis in absolute value, so that
// partners on opposite sides add up rather than cancel.
#include "distributed/Distributed.h"
#include "tides/Tides.h"
#include "util/Parallel.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace orrery {

void ResolveTidalEffects(LayerState& layer, TidalWorkspace& workspace, double timeStep,
                         const SimulationParameters& parameters) {
    layer.SettleComputedArrays();
    const FlagList& attractors = layer.attractorList;
    const std::size_t count = attractors.Count();
    // Under MPI the ranks agree on the call before the loop, an empty one too.
    ArgumentDigest arguments;
    arguments.Add(timeStep).Add(parameters.GravitationalConstant).Add(parameters.TidalRateScale);
    if (count == 0) {
        PrepareTidalExchange(0, arguments);
        return;
    }

    const double gravitationalConstant = parameters.GravitationalConstant;
    const double rateScale = parameters.TidalRateScale;
    const IntegrationBuffer& current = layer.buffers[kCurrentBuffer];
    const Vector3d* bodyPosition = current.position.data();
    const Quaterniond* bodyOrientation = current.orientation.data();
    const double* bodyMass = layer.properties.mass.data();
    const double* bodyRadius = layer.properties.radius.data();
    const std::uint32_t* bodyGroup = layer.properties.group.data();
    Vector3d* tidal = layer.derived.tidalVector.data();
    Vector3d* previous = layer.derived.previousTidalVector.data();
    double* changeRate = layer.derived.tidalChangeRate.data();
    // The list's dense indices, in list order, as the list keeps them (its
    // holes passed over), packed on the calling thread only when the layer
    // has changed since the last call.
    if (!workspace.resolved || workspace.layer != &layer || workspace.revision != layer.revision) {
        workspace.resolved = false;
        workspace.partners.resize(count);
        attractors.PackIndices(workspace.partners.data());
        workspace.layer = &layer;
        workspace.revision = layer.revision;
        workspace.resolved = true;
    }
    const std::int32_t* partner = workspace.partners.data();

    // This MPI rank's part of the list (all of it in a single process).
    const WorkRange range = PrepareTidalExchange(static_cast<std::int64_t>(count), arguments);
    const std::int64_t first = range.first;
    const std::int64_t positions = range.end - first;
    const auto work = positions * static_cast<std::int64_t>(count);
    ParallelForHeavy(HeavyLoop::Tides, positions, work, [=](std::int64_t local) {
        const std::int64_t k = first + local;
        const auto i = static_cast<std::size_t>(partner[k]);
        const Vector3d p = bodyPosition[i];
        const std::uint32_t g = bodyGroup[i];
        const double x = bodyOrientation[i].x;
        const double y = bodyOrientation[i].y;
        const double z = bodyOrientation[i].z;
        const double w = bodyOrientation[i].w;

        double sx = 0.0;
        double sy = 0.0;
        double sz = 0.0;
        for (std::size_t l = 0; l < count; ++l) {
            const auto j = static_cast<std::size_t>(partner[l]);
            // Members of one group raise no tides on each other.
            if (j == i || (g != kNone && g == bodyGroup[j])) continue;

            const double dx = bodyPosition[j].x - p.x;
            const double dy = bodyPosition[j].y - p.y;
            const double dz = bodyPosition[j].z - p.z;
            const double r2 = dx * dx + dy * dy + dz * dz;
            const double r = std::sqrt(r2);
            double tx = 0.0;
            double ty = 0.0;
            double tz = 0.0;
            if (r != 0.0) {  // a partner at the centre pulls in no direction
                const double inverseR = 1.0 / r;
                const double strength = bodyMass[j] / (r2 * r);
                tx = (dx * inverseR) * strength;
                ty = (dy * inverseR) * strength;
                tz = (dz * inverseR) * strength;
            }

            // Into the body's frame: the vector part of conj(q) (t, 0) q.
            const double ps = x * tx + y * ty + z * tz;
            const double px = w * tx + z * ty - y * tz;
            const double py = w * ty + x * tz - z * tx;
            const double pz = w * tz + y * tx - x * ty;
            const double bx = x * ps + w * px - y * pz + z * py;
            const double by = y * ps + w * py + x * pz - z * px;
            const double bz = z * ps + w * pz + y * px - x * py;

            sx += std::fabs(bx);
            sy += std::fabs(by);
            sz += std::fabs(bz);
        }

        const double factor = ((bodyRadius[i] * 4.0) * bodyMass[i]) * gravitationalConstant;
        const Vector3d t{sx * factor, sy * factor, sz * factor};
        tidal[i] = t;

        const double cx = t.x - previous[i].x;
        const double cy = t.y - previous[i].y;
        const double cz = t.z - previous[i].z;
        previous[i].x += cx;
        previous[i].y += cy;
        previous[i].z += cz;
        changeRate[i] = (std::sqrt(cx * cx + cy * cy + cz * cz) * rateScale) / timeStep;
    });
    ShareTidalResults(layer, partner, static_cast<std::int64_t>(count));
}

}  // namespace orrery
