/*
 * Turns body states read back from a simulation into conserved totals, relative drifts, orbital
 * periods and distances from a starting state. Measure reduces one set of states to a Conserved
 * sample, and ConservationTracker compares later samples with the first it was given.
 * OrbitPeriodTracker fixes a plane basis at construction, then Add turns states in time order into
 * crossing times from which the period methods derive their results. Those methods count from time
 * 0, so the tracker must be built from the states at that time.
 */
#include "Diagnostics.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

namespace orrery::sim {

namespace {

Vector3d Minus(Vector3d a, Vector3d b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
double Dot(Vector3d a, Vector3d b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
double Norm(Vector3d a) { return std::sqrt(Dot(a, a)); }
Vector3d Cross(Vector3d a, Vector3d b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
Vector3d Scaled(Vector3d a, double s) { return {a.x * s, a.y * s, a.z * s}; }

}  // namespace

Conserved Measure(const std::vector<BodyState>& bodies, double gravitationalConstant,
                  std::optional<double> softening) {
    Conserved c{0.0, {0, 0, 0}, {0, 0, 0}, 0.0};
    double kinetic = 0.0;
    double potential = 0.0;
    const std::size_t n = bodies.size();
    for (std::size_t i = 0; i < n; ++i) {
        const BodyState& b = bodies[i];
        kinetic += 0.5 * b.mass * Dot(b.velocity, b.velocity);
        const Vector3d p = Scaled(b.velocity, b.mass);
        c.momentum = {c.momentum.x + p.x, c.momentum.y + p.y, c.momentum.z + p.z};
        const Vector3d l = Cross(b.position, p);
        c.angularMomentum = {c.angularMomentum.x + l.x, c.angularMomentum.y + l.y, c.angularMomentum.z + l.z};
        c.momentumScale += b.mass * Norm(b.velocity);
        // Skips the inner loop, whose sum would be multiplied by zero; an unsoftened coincident
        // pair would even make that product 0 * infinity, a NaN.
        if (b.mass == 0.0) continue;
        double row = 0.0;
        // Starting at i + 1 takes each pair once, so the potential needs no factor of one half.
        for (std::size_t j = i + 1; j < n; ++j) {
            const Vector3d d = Minus(bodies[j].position, b.position);
            const double r2 = Dot(d, d);
            // The softening is added as it is to the squared distance, so it is already a squared
            // length.
            row += bodies[j].mass / std::sqrt(softening ? r2 + *softening : r2);
        }
        potential -= gravitationalConstant * b.mass * row;
    }
    c.energy = kinetic + potential;
    return c;
}

void ConservationTracker::Add(const Conserved& sample) {
    if (samples_++ == 0) {
        // The first sample is only the reference; all errors stay 0 until a second one arrives.
        initial_ = sample;
        return;
    }
    const double energyScale = std::abs(initial_.energy);
    // With initial energy -2 and a sample of -1.99 the error is 0.01 / 2 = 0.005. A zero reference
    // makes it an absolute error.
    finalEnergy_ = std::abs(sample.energy - initial_.energy) / (energyScale > 0.0 ? energyScale : 1.0);
    maximumEnergy_ = std::max(maximumEnergy_, finalEnergy_);
    const double momentumScale = initial_.momentumScale > 0.0 ? initial_.momentumScale : 1.0;
    momentum_ = Norm(Minus(sample.momentum, initial_.momentum)) / momentumScale;
    const double angularScale = Norm(initial_.angularMomentum);
    angular_ = Norm(Minus(sample.angularMomentum, initial_.angularMomentum)) / (angularScale > 0.0 ? angularScale : 1.0);
}

OrbitPeriodTracker::OrbitPeriodTracker(const BodyState& centre, const BodyState& body) {
    const Vector3d r = Minus(body.position, centre.position);
    const Vector3d v = Minus(body.velocity, centre.velocity);
    const Vector3d h = Cross(r, v);
    e1_ = Scaled(r, 1.0 / Norm(r));
    // h x r lies in the orbital plane on the side the body moves towards, so angles grow along the
    // motion. Position and velocity must not be parallel, or the normalisation divides by zero.
    const Vector3d e2 = Cross(h, e1_);
    e2_ = Scaled(e2, 1.0 / Norm(e2));
}

double OrbitPeriodTracker::Angle(const BodyState& centre, const BodyState& body) const {
    const Vector3d r = Minus(body.position, centre.position);
    return std::atan2(Dot(r, e2_), Dot(r, e1_));
}

void OrbitPeriodTracker::Add(double time, const BodyState& centre, const BodyState& body) {
    const double angle = Angle(centre, body);
    // The angle grows through 0 once per revolution (from below); the jump
    // from +pi to -pi half a revolution later is no crossing.
    if (lastAngle_ < 0.0 && angle >= 0.0 && angle - lastAngle_ < std::numbers::pi) {
        // Interpolates linearly to angle 0: from -0.1 at time 10 to 0.3 at time 12 gives 10 + 2 *
        // 0.25 = 10.5.
        crossings_.push_back(lastTime_ + (time - lastTime_) * (-lastAngle_ / (angle - lastAngle_)));
    }
    lastTime_ = time;
    lastAngle_ = angle;
}

double OrbitPeriodTracker::MeanPeriod() const {
    if (crossings_.empty()) return std::numeric_limits<double>::quiet_NaN();
    // The intervals add up to the last crossing time: crossings at 10, 21 and 33 give 33 / 3 = 11.
    return crossings_.back() / static_cast<double>(crossings_.size());
}

double OrbitPeriodTracker::ShortestPeriod() const {
    double shortest = std::numeric_limits<double>::quiet_NaN();
    double previous = 0.0;
    for (double t : crossings_) {
        // Comparisons with NaN are false, so the negated test accepts the first interval; writing
        // it as a plain < would leave NaN forever.
        if (!(t - previous >= shortest)) shortest = t - previous;
        previous = t;
    }
    return shortest;
}

double OrbitPeriodTracker::LongestPeriod() const {
    double longest = std::numeric_limits<double>::quiet_NaN();
    double previous = 0.0;
    for (double t : crossings_) {
        if (!(t - previous <= longest)) longest = t - previous;
        previous = t;
    }
    return longest;
}

ReturnDistance DistanceFrom(const std::vector<BodyState>& start, const std::vector<BodyState>& now) {
    ReturnDistance distance{0.0, 0.0};
    // Bodies are paired by index, so both lists need the same order; extra entries in the longer
    // one are ignored.
    for (std::size_t k = 0; k < start.size() && k < now.size(); ++k) {
        distance.position = std::max(distance.position, Norm(Minus(now[k].position, start[k].position)));
        distance.velocity = std::max(distance.velocity, Norm(Minus(now[k].velocity, start[k].velocity)));
    }
    return distance;
}

}  // namespace orrery::sim
