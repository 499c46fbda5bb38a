// Scenes that the integrator physics tests share: a two-body Kepler orbit
// with its exact solution, and the outer solar system of data/.
#pragma once

#include "cpu/CPUComputationLayer.h"
#include "support/Bits.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

namespace orrery::test {

// An attractor of radius 0 in no group, unless flags, group and scale say
// otherwise.
inline void AddBody(CPUComputationLayer& layer, BodyId id, double mass, const Vector3d& p, const Vector3d& v,
                    std::uint32_t flags = flag::Attractor, std::uint32_t group = kNone, double scale = 1.0) {
    BodyData body{};
    body.BodyId = id;
    body.Position = p;
    body.Velocity = v;
    body.Mass = mass;
    body.Radius = 0.0;
    body.Orientation = kIdentityRotation;
    body.Group = group;
    body.GroupGravityScale = scale;
    body.Flags = flags;
    layer.WriteBodyDataToArrays(body, field::All);
    // The scenes' tests read and write the computed arrays directly.
    layer.state.SettleComputedArrays();
}

// Each body's position, velocity and orientation in `got` are those of
// `want`, bit for bit: what a pure one-call integrator gives for the same
// call from the same source, after other calls or in place.
inline void ExpectSameMotion(const IntegrationBuffer& got, const IntegrationBuffer& want, std::size_t n,
                             const char* what) {
    for (std::size_t i = 0; i < n; ++i) {
        SCOPED_TRACE("body " + std::to_string(i));
        EXPECT_TRUE(SameBits(got.position[i], want.position[i])) << what;
        EXPECT_TRUE(SameBits(got.velocity[i], want.velocity[i])) << what;
        EXPECT_TRUE(SameBits(got.orientation[i], want.orientation[i])) << what;
    }
}

inline SimulationParameters Gravity(double G) {
    SimulationParameters parameters{};
    parameters.GravitationalConstant = G;
    parameters.SofteningMode = 0;  // contact clamp; zero radii make it plain 1/r^2
    return parameters;
}

// The total energy of buffer 0: kinetic plus the pairwise potential, every
// body counted, in the layer's units with constant G.
inline double Energy(const CPUComputationLayer& layer, double G) {
    const auto& p = layer.state.buffers[kCurrentBuffer].position;
    const auto& v = layer.state.buffers[kCurrentBuffer].velocity;
    const auto& m = layer.state.properties.mass;
    double kinetic = 0.0, potential = 0.0;
    for (std::size_t i = 0; i < m.size(); ++i) {
        kinetic += 0.5 * m[i] * (v[i].x * v[i].x + v[i].y * v[i].y + v[i].z * v[i].z);
        for (std::size_t j = i + 1; j < m.size(); ++j) {
            const double dx = p[i].x - p[j].x, dy = p[i].y - p[j].y, dz = p[i].z - p[j].z;
            potential -= G * m[i] * m[j] / std::sqrt(dx * dx + dy * dy + dz * dz);
        }
    }
    return kinetic + potential;
}

// --- Kepler orbits -----------------------------------------------------------

// Two bodies (masses 1 and 1/4, G = 1) on a relative orbit of semi-major axis
// 1 and eccentricity e, started at periapsis in the barycentric frame. After
// whole periods the exact relative position is the starting one.
struct KeplerOrbit {
    static constexpr double kM1 = 1.0;
    static constexpr double kM2 = 0.25;
    static constexpr double kMu = kM1 + kM2;

    static double Period() { return 2.0 * std::numbers::pi * std::sqrt(1.0 / kMu); }

    static void Load(CPUComputationLayer& layer, double e) {
        const double r = 1.0 - e;
        const double v = std::sqrt(kMu * (1.0 + e) / r);
        const double f1 = kM2 / kMu;
        const double f2 = kM1 / kMu;
        AddBody(layer, 1, kM1, {-f1 * r, 0.0, 0.0}, {0.0, -f1 * v, 0.0});
        AddBody(layer, 2, kM2, {f2 * r, 0.0, 0.0}, {0.0, f2 * v, 0.0});
    }

    // The exact relative state at time t: Kepler's equation E - e sin E = M
    // solved by Newton's method from E = M (e < 0.8 converges at once).
    static void Exact(double e, double t, Vector3d& r, Vector3d& v) {
        const double n = 2.0 * std::numbers::pi / Period();
        const double M = n * t;
        double E = M;
        for (int k = 0; k < 50; ++k) E -= (E - e * std::sin(E) - M) / (1.0 - e * std::cos(E));
        const double b = std::sqrt(1.0 - e * e);
        const double rate = n / (1.0 - e * std::cos(E));
        r = {std::cos(E) - e, b * std::sin(E), 0.0};
        v = {-std::sin(E) * rate, b * std::cos(E) * rate, 0.0};
    }
};

// The Sun (with the inner planets' mass), the four giant planets and Pluto
// from data/outer_solar_system.csv: AU, days, solar masses, G in the header.
struct SolarSystem {
    double G = 0.0;
    std::vector<double> mass;
    std::vector<Vector3d> position, velocity;

    static SolarSystem Read() {
        SolarSystem system;
        std::ifstream file(ORRERY_DATA_DIR "/outer_solar_system.csv");
        std::string line;
        bool header = true;
        while (std::getline(file, line)) {
            if (line.starts_with("#")) {
                const auto at = line.find("G = ");
                if (at != std::string::npos) system.G = std::stod(line.substr(at + 4));
                continue;
            }
            if (header) {  // the column names
                header = false;
                continue;
            }
            std::istringstream row(line);
            std::string cell;
            std::vector<double> values;
            std::getline(row, cell, ',');  // the name
            while (std::getline(row, cell, ',')) values.push_back(std::stod(cell));
            if (values.size() != 7) continue;
            system.mass.push_back(values[0]);
            system.position.push_back({values[1], values[2], values[3]});
            system.velocity.push_back({values[4], values[5], values[6]});
        }
        return system;
    }

    void Load(CPUComputationLayer& layer) const {
        for (std::size_t i = 0; i < mass.size(); ++i) {
            AddBody(layer, static_cast<BodyId>(i), mass[i], position[i], velocity[i]);
        }
    }

    double Energy(const CPUComputationLayer& layer) const { return test::Energy(layer, G); }

    // Jupiter (body 1) relative to the Sun (body 0) in buffer 0.
    static Vector3d Jupiter(const CPUComputationLayer& layer) {
        const Vector3d& s = layer.state.buffers[kCurrentBuffer].position[0];
        const Vector3d& j = layer.state.buffers[kCurrentBuffer].position[1];
        return Vector3d{j.x - s.x, j.y - s.y, j.z - s.z};
    }
};

// The angle of a heliocentric position in Jupiter's starting orbital plane,
// from Jupiter's starting direction, -pi to pi: its upward crossings of 0
// count Jupiter's sidereal revolutions.
class JupiterAngle {
public:
    explicit JupiterAngle(const CPUComputationLayer& layer) : r0_(SolarSystem::Jupiter(layer)) {
        const Vector3d& vs = layer.state.buffers[kCurrentBuffer].velocity[0];
        const Vector3d& vj = layer.state.buffers[kCurrentBuffer].velocity[1];
        const Vector3d v0{vj.x - vs.x, vj.y - vs.y, vj.z - vs.z};
        const Vector3d n{r0_.y * v0.z - r0_.z * v0.y, r0_.z * v0.x - r0_.x * v0.z, r0_.x * v0.y - r0_.y * v0.x};
        e2_ = Vector3d{n.y * r0_.z - n.z * r0_.y, n.z * r0_.x - n.x * r0_.z, n.x * r0_.y - n.y * r0_.x};
    }
    double operator()(const Vector3d& r) const {
        return std::atan2(r.x * e2_.x + r.y * e2_.y + r.z * e2_.z, r.x * r0_.x + r.y * r0_.y + r.z * r0_.z);
    }

private:
    Vector3d r0_;
    Vector3d e2_{};
};

}  // namespace orrery::test
