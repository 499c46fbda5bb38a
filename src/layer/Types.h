// Shared internal vocabulary: the host records of the public header, the
// layer's buffer count, sentinels and the flag and mask bits as constants.
#pragma once

#include <orrery/orrery.h>

#include <cstdint>
#include <limits>

namespace orrery {

inline constexpr int kBufferCount = 5;

// The three buffers whose role the library fixes; the host decides what the
// other two hold. The current state is what the host writes and reads back,
// what a delete moves, what tides read and where a collision interval ends.
inline constexpr std::int32_t kCurrentBuffer = 0;
inline constexpr std::int32_t kIntervalStartBuffer = 3;  // start of a collision interval
inline constexpr std::int32_t kMidpointBuffer = 4;       // the midpoint integrator's scratch

// No body / no group in uint32 fields; -1 in BodyId fields.
inline constexpr std::uint32_t kNone = ORRERY_NONE;
inline constexpr BodyId kNoBody = -1;

// Start value of every per-body minimum; what a minimum that found nothing reports.
inline constexpr double kLargestDouble = std::numeric_limits<double>::max();

namespace flag {
inline constexpr std::uint32_t Attractor = BodyFlags_Attractor;
inline constexpr std::uint32_t PositionLocked = BodyFlags_PositionLocked;
inline constexpr std::uint32_t RotationLocked = BodyFlags_RotationLocked;
inline constexpr std::uint32_t ChecksCollisions = BodyFlags_ChecksCollisions;
inline constexpr std::uint32_t Collidable = BodyFlags_Collidable;
inline constexpr std::uint32_t OrbitDiagnostics = BodyFlags_OrbitDiagnostics;
inline constexpr std::uint32_t Repulsive = BodyFlags_Repulsive;
}  // namespace flag

namespace field {
inline constexpr std::uint32_t Position = BodyDataFields_Position;
inline constexpr std::uint32_t Velocity = BodyDataFields_Velocity;
inline constexpr std::uint32_t Acceleration = BodyDataFields_Acceleration;
inline constexpr std::uint32_t Orientation = BodyDataFields_Orientation;
inline constexpr std::uint32_t AngularVelocity = BodyDataFields_AngularVelocity;
inline constexpr std::uint32_t AngularAcceleration = BodyDataFields_AngularAcceleration;
inline constexpr std::uint32_t Mass = BodyDataFields_Mass;
inline constexpr std::uint32_t Radius = BodyDataFields_Radius;
inline constexpr std::uint32_t AuxiliaryValue = BodyDataFields_AuxiliaryValue;
inline constexpr std::uint32_t Flags = BodyDataFields_Flags;
inline constexpr std::uint32_t Group = BodyDataFields_Group;
inline constexpr std::uint32_t DominantAttractor = BodyDataFields_DominantAttractor;
inline constexpr std::uint32_t ShortestPeriodPartner = BodyDataFields_ShortestPeriodPartner;
inline constexpr std::uint32_t RocheRadius = BodyDataFields_RocheRadius;
inline constexpr std::uint32_t All = BodyDataFields_All;
}  // namespace field

inline constexpr Quaterniond kIdentityRotation{0.0, 0.0, 0.0, 1.0};

}  // namespace orrery
