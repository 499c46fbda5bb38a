// What the host measures from the states it reads back: the conserved
// quantities, the period of an orbit, the return of a periodic orbit.
#pragma once

#include <orrery/orrery.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace orrery::sim {

struct BodyState {
    Vector3d position;
    Vector3d velocity;
    double mass;
};

struct Conserved {
    double energy;
    Vector3d momentum;
    Vector3d angularMomentum;
    double momentumScale;  // sum of m |v|, the scale against which momentum drift is judged
};

// Kinetic plus potential energy, momentum and angular momentum about the
// origin. The potential is the one whose gradient the library's force is:
// -G m_i m_j / sqrt(r^2 + softening) with softening, -G m_i m_j / r under
// the contact clamp (bodies in contact are outside what the sum measures).
// O(N^2) in the bodies given; massless bodies contribute nothing and may be
// left out.
Conserved Measure(const std::vector<BodyState>& bodies, double gravitationalConstant, std::optional<double> softening);

// The relative errors of a run against its first sample.
class ConservationTracker {
public:
    void Add(const Conserved& sample);

    double FinalEnergyError() const { return finalEnergy_; }
    double MaximumEnergyError() const { return maximumEnergy_; }
    double MomentumDrift() const { return momentum_; }          // |P - P0| / sum m|v|0
    double AngularMomentumDrift() const { return angular_; }    // |L - L0| / |L0|
    std::int64_t Samples() const { return samples_; }

private:
    Conserved initial_{};
    std::int64_t samples_ = 0;
    double finalEnergy_ = 0.0;
    double maximumEnergy_ = 0.0;
    double momentum_ = 0.0;
    double angular_ = 0.0;
};

// The sidereal period of a body about a centre, from the times at which it
// crosses its initial direction in the plane of its initial orbit.
class OrbitPeriodTracker {
public:
    OrbitPeriodTracker(const BodyState& centre, const BodyState& body);
    void Add(double time, const BodyState& centre, const BodyState& body);

    std::int64_t Revolutions() const { return static_cast<std::int64_t>(crossings_.size()); }
    double MeanPeriod() const;      // NaN before the first full revolution
    double ShortestPeriod() const;
    double LongestPeriod() const;

private:
    double Angle(const BodyState& centre, const BodyState& body) const;

    Vector3d e1_{};
    Vector3d e2_{};
    double lastTime_ = 0.0;
    double lastAngle_ = 0.0;
    std::vector<double> crossings_;
};

// The largest distance of any body's position and velocity from where it started.
struct ReturnDistance {
    double position;
    double velocity;
};
ReturnDistance DistanceFrom(const std::vector<BodyState>& start, const std::vector<BodyState>& now);

}  // namespace orrery::sim
