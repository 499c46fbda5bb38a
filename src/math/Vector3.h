// The few Vector3d operations that the integrators' formulas read best with:
// componentwise sums, differences and scaling, the dot product and the
// largest absolute component. Each is the plain IEEE operation on each
// component, in the order written (x, y, z), so a formula written with them
// has the same bits as the same formula written out per component.
#pragma once

#include "layer/Types.h"

#include <algorithm>
#include <cmath>

namespace orrery {

inline Vector3d operator+(const Vector3d& u, const Vector3d& v) { return Vector3d{u.x + v.x, u.y + v.y, u.z + v.z}; }
inline Vector3d operator-(const Vector3d& u, const Vector3d& v) { return Vector3d{u.x - v.x, u.y - v.y, u.z - v.z}; }
inline Vector3d operator*(const Vector3d& u, double k) { return Vector3d{u.x * k, u.y * k, u.z * k}; }
inline double Dot(const Vector3d& u, const Vector3d& v) { return u.x * v.x + u.y * v.y + u.z * v.z; }
// The largest |component|: a NaN x gives NaN, a NaN y or z alone is passed over.
inline double LargestComponent(const Vector3d& u) {
    return std::max(std::max(std::fabs(u.x), std::fabs(u.y)), std::fabs(u.z));
}

}  // namespace orrery
