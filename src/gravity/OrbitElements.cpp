#include "gravity/OrbitElements.h"

#include <cmath>

namespace orrery {

bool CalculateOrbitElements(double G, const Vector3d& partnerVelocity, const Vector3d& bodyVelocity,
                            const Vector3d& partnerPosition, const Vector3d& bodyPosition, double partnerMass,
                            double bodyMass, double& apoapsis, double& periapsis, double& semiMajorAxis,
                            double& eccentricity, double& period) {
    const double mj = partnerMass;
    const double mi = bodyMass;
    const double k = 1.0 / (mj + mi);

    // Barycentre of the pair and its velocity.
    const double cx = (mj * partnerPosition.x + mi * bodyPosition.x) * k;
    const double cy = (mj * partnerPosition.y + mi * bodyPosition.y) * k;
    const double cz = (mj * partnerPosition.z + mi * bodyPosition.z) * k;
    const double wx = (mj * partnerVelocity.x + mi * bodyVelocity.x) * k;
    const double wy = (mj * partnerVelocity.y + mi * bodyVelocity.y) * k;
    const double wz = (mj * partnerVelocity.z + mi * bodyVelocity.z) * k;

    // The body's barycentric position and velocity; both distances from the barycentre.
    const double rx = bodyPosition.x - cx;
    const double ry = bodyPosition.y - cy;
    const double rz = bodyPosition.z - cz;
    const double ux = bodyVelocity.x - wx;
    const double uy = bodyVelocity.y - wy;
    const double uz = bodyVelocity.z - wz;
    const double di = std::sqrt(rx * rx + ry * ry + rz * rz);
    const double jx = partnerPosition.x - cx;
    const double jy = partnerPosition.y - cy;
    const double jz = partnerPosition.z - cz;
    const double dj = std::sqrt(jx * jx + jy * jy + jz * jz);

    // Gravitational parameter of the barycentric orbit, G m_j^3 / (m_i + m_j)^2,
    // formed from the two distances.
    const double sum = dj + di;
    const double mu = (mj * (di * di) / (sum * sum)) * G;

    // Specific angular momentum h = r x u.
    const double hx = ry * uz - rz * uy;
    const double hy = rz * ux - rx * uz;
    const double hz = rx * uy - ry * ux;

    // Eccentricity vector (u x h) / mu - r / |r|.
    const double inverseMu = 1.0 / mu;
    const double inverseDi = 1.0 / di;
    const double ex = (uy * hz - uz * hy) * inverseMu - rx * inverseDi;
    const double ey = (uz * hx - ux * hz) * inverseMu - ry * inverseDi;
    const double ez = (ux * hy - uy * hx) * inverseMu - rz * inverseDi;
    const double e = std::sqrt(ex * ex + ey * ey + ez * ez);

    // Semi-latus rectum and the elements derived from it.
    const double s = (hx * hx + hy * hy + hz * hz) / mu;
    const double a = s / (1.0 - e * e);
    eccentricity = e;
    periapsis = s / (e + 1.0);
    apoapsis = s / (1.0 - e);
    semiMajorAxis = a;
    period = std::sqrt((kKeplerConstant / mu) * (a * a * a));

    return IsBound(e);
}

}  // namespace orrery
