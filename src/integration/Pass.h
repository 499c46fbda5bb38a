// The one shape of an integrator pass: one streaming loop over the bodies
// that runs a pass's translation part for every body not PositionLocked and
// its rotation part for every body not RotationLocked. The pass that first
// writes a locked body's quantity names it in Copied, and the loop copies it
// from the source view to the destination view instead; later passes copy
// nothing and leave locked bodies alone. A pass without a translation (or
// rotation) part passes NoPart and the loop does not look at that flag.
//
// The loop takes the views of the source and destination buffers and hands
// them to the parts, part(i, source view, destination view), so that the
// parts and the copy share one set of pointers (fewer registers in the hot
// loop). Views of further buffers and scalars the parts capture by value
// ([=]); see util/Parallel.h for why.
#pragma once

#include <cstdint>
#include <type_traits>

#include "integration/Integrators.h"
#include "util/Parallel.h"

namespace orrery {

namespace copied {
inline constexpr unsigned kNothing = 0;
inline constexpr unsigned kPosition = 1;
inline constexpr unsigned kVelocity = 2;
inline constexpr unsigned kOrientation = 4;
inline constexpr unsigned kAngularVelocity = 8;
inline constexpr unsigned kTranslation = kPosition | kVelocity;
inline constexpr unsigned kRotation = kOrientation | kAngularVelocity;
inline constexpr unsigned kAll = kTranslation | kRotation;
}  // namespace copied

struct NoPart {
    void operator()(std::int64_t, const BufferView&, const BufferView&) const {}
};

template <unsigned Copied, typename Translate, typename Rotate>
void ForEachBody(const IntegrationStep& step, std::int32_t source, std::int32_t destination, Translate translate,
                 Rotate rotate) {
    constexpr bool translates = !std::is_same_v<Translate, NoPart>;
    constexpr bool rotates = !std::is_same_v<Rotate, NoPart>;
    static_assert(translates || (Copied & copied::kTranslation) == 0, "a pass copies only what it writes");
    static_assert(rotates || (Copied & copied::kRotation) == 0, "a pass copies only what it writes");

    const auto n = static_cast<std::int64_t>(step.layer.BodyCount());
    const std::uint32_t* __restrict flags = step.layer.properties.flags.data();
    const BufferView s = step.View(source);
    const BufferView d = step.View(destination);
    ParallelForStreaming(n, [=](std::int64_t i) {
        const std::uint32_t f = flags[i];
        if constexpr (translates) {
            if (!(f & flag::PositionLocked)) {
                translate(i, s, d);
            } else {
                if constexpr ((Copied & copied::kPosition) != 0) d.position[i] = s.position[i];
                if constexpr ((Copied & copied::kVelocity) != 0) d.velocity[i] = s.velocity[i];
            }
        }
        if constexpr (rotates) {
            if (!(f & flag::RotationLocked)) {
                rotate(i, s, d);
            } else {
                if constexpr ((Copied & copied::kOrientation) != 0) d.orientation[i] = s.orientation[i];
                if constexpr ((Copied & copied::kAngularVelocity) != 0) d.angularVelocity[i] = s.angularVelocity[i];
            }
        }
    });
}

}  // namespace orrery
