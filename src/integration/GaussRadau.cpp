// Type 8: the adaptive fifteenth-order Gauss-Radau integrator.
//
// One call advances every body from the source buffer over exactly dt, in
// as many substeps as the error control needs. Within a substep of length h
// the acceleration is a polynomial of degree seven in s = t / h,
//   a(s) = a0 + b1 s + b2 s^2 + ... + b7 s^7,
// sampled at the seven Gauss-Radau spacings h_1 .. h_7; positions and
// velocities are its exact integrals. Predictor-corrector sweeps refine the
// coefficients (in Newton form g over the spacings, kept in powers b as well)
// until the change of b7 relative to the accelerations falls below 1e-16 or
// stops shrinking from the third sweep on, at most twelve sweeps (Everhart
// 1985; Rein and Spiegel 2015).
//
// Step control (Pham, Rein and Spiegel 2024, the global criterion): from the
// converged polynomial at the end of the substep, with a, j, s the
// acceleration and its first two derivatives,
//   tau = sqrt(2 sum|a|^2 / sum(|j|^2 + |a| |s|)),  sums over all bodies,
// and the next substep is (7! epsilon)^(1/7) tau, epsilon = 1e-9, at most
// four times the last. A substep whose proposal is below a quarter of its
// own length is rejected and taken again with the proposal.
//
// The call is pure: it starts from the source buffer alone, with a first
// substep of a twentieth of the closest pair's time scale, and keeps
// nothing for the next call. It works in the integrator's workspace and
// writes the destination only when every substep has succeeded; on failure
// no buffer has changed. Every sum over a body's components or over bodies
// is formed in one fixed order, and the per-body passes write only their
// own body, so the bits do not depend on the number of threads.
#include "integration/GaussRadauCoefficients.h"
#include "integration/Integrators.h"
#include "integration/Orientation.h"
#include "util/Parallel.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>

namespace orrery {

using namespace gauss_radau;

namespace {

double fixedSubstep = 0.0;  // the test hook; 0: adaptive

constexpr double kInfinity = std::numeric_limits<double>::infinity();

inline Vector3d operator+(const Vector3d& a, const Vector3d& b) { return Vector3d{a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vector3d operator-(const Vector3d& a, const Vector3d& b) { return Vector3d{a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vector3d operator*(const Vector3d& a, double k) { return Vector3d{a.x * k, a.y * k, a.z * k}; }
inline double Dot(const Vector3d& a, const Vector3d& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline double LargestComponent(const Vector3d& a) {
    return std::max(std::max(std::fabs(a.x), std::fabs(a.y)), std::fabs(a.z));
}

// sum + term with the compensation of the earlier roundings (Kahan): sum and
// compensation are updated so that sum - compensation stays the exact total.
inline void CompensatedAdd(Vector3d& sum, Vector3d& compensation, const Vector3d& term) {
    const Vector3d y = term - compensation;
    const Vector3d t = sum + y;
    compensation = (t - sum) - y;
    sum = t;
}

// 1 / ((p + 1)(p + 2)) and 1 / (p + 1): the factors of b_p in the position
// and velocity integrals of s^p.
constexpr double kPositionFactor[8] = {1.0 / 2.0,  1.0 / 6.0,  1.0 / 12.0, 1.0 / 20.0,
                                       1.0 / 30.0, 1.0 / 42.0, 1.0 / 56.0, 1.0 / 72.0};
constexpr double kVelocityFactor[8] = {1.0,       1.0 / 2.0, 1.0 / 3.0, 1.0 / 4.0,
                                       1.0 / 5.0, 1.0 / 6.0, 1.0 / 7.0, 1.0 / 8.0};
// Binomial coefficients C(k, p), for moving the polynomial to the next substep.
constexpr double kBinomial[8][8] = {
    {1}, {1, 1}, {1, 2, 1}, {1, 3, 3, 1}, {1, 4, 6, 4, 1}, {1, 5, 10, 10, 5, 1}, {1, 6, 15, 20, 15, 6, 1},
    {1, 7, 21, 35, 35, 21, 7, 1},
};

constexpr int kMaxSweeps = 12;
constexpr double kConverged = 1e-16;
// A proposal below this fraction of the substep just taken rejects it; the
// step grows by at most its inverse.
constexpr double kSafety = 0.25;
// The first substep of a call, as a fraction of the closest pair's time scale.
constexpr double kFirstSubstep = 0.05;

// Raw pointers to the workspace. The passes capture them by reference: the
// set is too large for registers, and copying it into every pass (and every
// chunk) would cost more than a small system's whole pass.
struct Arrays {
    Vector3d* position;
    Vector3d* velocity;
    Vector3d* acceleration;
    Vector3d* positionCompensation;
    Vector3d* velocityCompensation;
    Vector3d* b[8];
    Vector3d* g[8];
    Vector3d* accepted[8];
    double* correction;
    double* scale;
    double* weight;
    double* rate;
    double* pairTime;
    Vector3d* stagePosition;
    Vector3d* stageVelocity;
    const Vector3d* stageAcceleration;
    const std::uint32_t* flags;
};

Arrays ArraysOf(GaussRadauWorkspace& w, const LayerState& layer) {
    Arrays a{};
    a.position = w.position.data();
    a.velocity = w.velocity.data();
    a.acceleration = w.acceleration.data();
    a.positionCompensation = w.positionCompensation.data();
    a.velocityCompensation = w.velocityCompensation.data();
    for (std::size_t p = 1; p < GaussRadauWorkspace::kTerms; ++p) {
        a.b[p] = w.b[p].data();
        a.g[p] = w.g[p].data();
        a.accepted[p] = w.accepted[p].data();
    }
    a.correction = w.correction.data();
    a.scale = w.scale.data();
    a.weight = w.weight.data();
    a.rate = w.rate.data();
    a.pairTime = w.pairTime.data();
    a.stagePosition = w.stage.position.data();
    a.stageVelocity = w.stage.velocity.data();
    a.stageAcceleration = w.stage.acceleration.data();
    a.flags = layer.properties.flags.data();
    return a;
}

inline bool Moves(const Arrays& a, std::int64_t i) { return (a.flags[i] & flag::PositionLocked) == 0; }

// Exchanges two buffers' arrays, each by its three pointers.
void Exchange(IntegrationBuffer& a, IntegrationBuffer& b) {
    ForEachQuantity([](auto, auto& x, auto& y) { x.swap(y); }, a, b);
}

// Lends the workspace's stage buffer to the layer in the destination's slot
// for one evaluation, and gives the destination back afterwards, also when
// the evaluation fails.
class LentStage {
public:
    LentStage(IntegrationBuffer& stage, IntegrationBuffer& slot) : stage_(stage), slot_(slot) {
        Exchange(stage_, slot_);
    }
    ~LentStage() { Exchange(stage_, slot_); }
    LentStage(const LentStage&) = delete;
    LentStage& operator=(const LentStage&) = delete;

private:
    IntegrationBuffer& stage_;
    IntegrationBuffer& slot_;
};

class Substeps {
public:
    Substeps(const IntegrationStep& step, double dt, std::int32_t source, std::int32_t destination)
        : step_(step), w_(step.gaussRadau), dt_(dt), source_(source), destination_(destination),
          n_(static_cast<std::int64_t>(step.layer.BodyCount())) {}

    void Run();

private:
    void Evaluate(Diagnostics diagnostics);
    void Load();
    void Prepare(bool newStart, bool predict, double q);
    void Predict(int n, double h);
    template <int N>
    void Correct();
    void Sweep(double h);
    double Timescale(double h);
    void Advance(double h);
    double PairTime();
    void Finish();
    [[noreturn]] void Fail(const std::string& what, double substep, double floor, std::int64_t taken);
    double Floor(double proposal);

    const IntegrationStep& step_;
    GaussRadauWorkspace& w_;
    const double dt_;
    const std::int32_t source_;
    const std::int32_t destination_;
    const std::int64_t n_;
    Arrays a_{};
    double pairTime_ = kInfinity;
    std::int64_t pairBody_ = -1;
};

void Substeps::Evaluate(Diagnostics diagnostics) {
    const LentStage lent(w_.stage, step_.layer.buffers[destination_]);
    step_.CalculateAcceleration(destination_, diagnostics);
}

// The source state into the workspace, compensations and coefficients zero.
void Substeps::Load() {
    const BufferView s = step_.View(source_);
    const Arrays& a = a_;
    ParallelForStreaming(n_, [&a, s](std::int64_t i) {
        a.position[i] = s.position[i];
        a.velocity[i] = s.velocity[i];
        a.stagePosition[i] = s.position[i];
        a.stageVelocity[i] = s.velocity[i];
        a.weight[i] = a.rate[i] = 0.0;
        a.positionCompensation[i] = Vector3d{0.0, 0.0, 0.0};
        a.velocityCompensation[i] = Vector3d{0.0, 0.0, 0.0};
        for (int p = 1; p < 8; ++p) {
            a.b[p][i] = Vector3d{0.0, 0.0, 0.0};
            a.g[p][i] = Vector3d{0.0, 0.0, 0.0};
            a.accepted[p][i] = Vector3d{0.0, 0.0, 0.0};
        }
    });
}

// The start of a substep attempt: a0 from the last evaluation when the
// substep starts at a new state; b moved from the last accepted substep to
// this one, q being the ratio of their lengths (b_p = q^p sum over k >= p of
// C(k, p) b_k of that substep), or zero when none was accepted; g from b.
void Substeps::Prepare(bool newStart, bool predict, double q) {
    double power[8];
    power[0] = 1.0;
    for (int p = 1; p < 8; ++p) power[p] = power[p - 1] * q;
    const Arrays& a = a_;
    ParallelForStreaming(n_, [&a, &power, newStart, predict](std::int64_t i) {
        if (newStart) a.acceleration[i] = a.stageAcceleration[i];
        if (!Moves(a, i)) return;
        for (int p = 1; p < 8; ++p) {
            Vector3d sum{0.0, 0.0, 0.0};
            if (predict) {
                for (int k = p; k < 8; ++k) sum = sum + a.accepted[k][i] * kBinomial[k][p];
                sum = sum * power[p];
            }
            a.b[p][i] = sum;
        }
        for (int m = 1; m < 8; ++m) {
            Vector3d sum{0.0, 0.0, 0.0};
            for (int p = m; p < 8; ++p) sum = sum + a.b[p][i] * kNewtonOfPower[m][p];
            a.g[m][i] = sum;
        }
    });
}

// Positions at the spacing h_n of the substep:
//   x = x0 + (h s v0 + (h s)^2 (a0/2 + b1 s/6 + ... + b7 s^7/72) - compensation).
void Substeps::Predict(int n, double h) {
    const double s = kSpacing[n];
    const double hs = h * s;
    const double hs2 = hs * hs;
    const Arrays& a = a_;
    ParallelForStreaming(n_, [&a, s, hs, hs2](std::int64_t i) {
        if (!Moves(a, i)) return;
        Vector3d sum = a.b[7][i] * kPositionFactor[7];
        for (int p = 6; p >= 1; --p) sum = sum * s + a.b[p][i] * kPositionFactor[p];
        sum = sum * s + a.acceleration[i] * kPositionFactor[0];
        const Vector3d increment = a.velocity[i] * hs + sum * hs2;
        a.stagePosition[i] = a.position[i] + (increment - a.positionCompensation[i]);
    });
}

// The Newton coefficient g_N from the accelerations just evaluated at h_N,
// by divided differences, and its change carried into b. After the last
// spacing, the body's terms of the convergence test.
template <int N>
void Substeps::Correct() {
    const Arrays& a = a_;
    ParallelForStreaming(n_, [&a](std::int64_t i) {
        if (!Moves(a, i)) {
            if constexpr (N == 7) a.correction[i] = a.scale[i] = 0.0;
            return;
        }
        const Vector3d an = a.stageAcceleration[i];
        Vector3d gn = (an - a.acceleration[i]) * kReciprocal[N][0];
        for (int k = 1; k < N; ++k) gn = (gn - a.g[k][i]) * kReciprocal[N][k];
        const Vector3d change = gn - a.g[N][i];
        a.g[N][i] = gn;
        for (int p = 1; p <= N; ++p) a.b[p][i] = a.b[p][i] + change * kPowerOfNewton[N][p];
        if constexpr (N == 7) {
            a.correction[i] = LargestComponent(change);  // kPowerOfNewton[7][7] = 1: the change of b7
            a.scale[i] = LargestComponent(an);
        }
    });
}

// Predictor-corrector sweeps over the seven spacings until the change of b7,
// relative to the largest acceleration component, is below 1e-16, is not a
// number, or, from the third sweep on, no longer shrinks (rounding has taken
// over); at most twelve. The first two sweeps of a substep that starts
// without a prediction build the polynomial up and may grow.
void Substeps::Sweep(double h) {
    double previous = kInfinity;
    for (int sweep = 0; sweep < kMaxSweeps; ++sweep) {
        for (int n = 1; n <= 7; ++n) {
            Predict(n, h);
            Evaluate(Diagnostics::Skip);
            switch (n) {
                case 1: Correct<1>(); break;
                case 2: Correct<2>(); break;
                case 3: Correct<3>(); break;
                case 4: Correct<4>(); break;
                case 5: Correct<5>(); break;
                case 6: Correct<6>(); break;
                default: Correct<7>(); break;
            }
        }
        double correction = 0.0;
        double scale = 0.0;
        for (std::int64_t i = 0; i < n_; ++i) {
            correction = std::max(correction, a_.correction[i]);
            scale = std::max(scale, a_.scale[i]);
        }
        if (correction == 0.0) return;
        const double error = correction / scale;
        if (!(error >= kConverged)) return;
        if (sweep >= 2 && error >= previous) return;
        previous = error;
    }
}

// The global time scale at the end of the substep, from the converged
// polynomial: a = a0 + sum b_p, h j = sum p b_p, h^2 s = sum p (p - 1) b_p.
// The body sums run on the calling thread in body order.
double Substeps::Timescale(double h) {
    const Arrays& a = a_;
    ParallelForStreaming(n_, [&a](std::int64_t i) {
        if (!Moves(a, i)) {
            a.weight[i] = a.rate[i] = 0.0;
            return;
        }
        Vector3d end = a.acceleration[i];
        Vector3d jerk{0.0, 0.0, 0.0};
        Vector3d snap{0.0, 0.0, 0.0};
        for (int p = 1; p < 8; ++p) {
            const Vector3d bp = a.b[p][i];
            end = end + bp;
            jerk = jerk + bp * static_cast<double>(p);
            snap = snap + bp * static_cast<double>(p * (p - 1));
        }
        const double weight = Dot(end, end);
        a.weight[i] = weight;
        a.rate[i] = Dot(jerk, jerk) + std::sqrt(weight) * std::sqrt(Dot(snap, snap));
    });
    double weight = 0.0;
    double rate = 0.0;
    for (std::int64_t i = 0; i < n_; ++i) {
        weight += a_.weight[i];
        rate += a_.rate[i];
    }
    if (rate == 0.0) return kInfinity;
    return std::fabs(h) * std::sqrt(2.0 * weight / rate);
}

// The accepted substep: positions and velocities at s = 1, each added with
// its compensation; the polynomial kept for the next substep's prediction.
void Substeps::Advance(double h) {
    const Arrays& a = a_;
    ParallelForStreaming(n_, [&a, h](std::int64_t i) {
        if (!Moves(a, i)) return;
        Vector3d x = a.b[7][i] * kPositionFactor[7];
        Vector3d v = a.b[7][i] * kVelocityFactor[7];
        for (int p = 6; p >= 1; --p) {
            x = x + a.b[p][i] * kPositionFactor[p];
            v = v + a.b[p][i] * kVelocityFactor[p];
        }
        x = x + a.acceleration[i] * kPositionFactor[0];
        v = v + a.acceleration[i];
        const Vector3d v0 = a.velocity[i];
        CompensatedAdd(a.position[i], a.positionCompensation[i], v0 * h + x * (h * h));
        CompensatedAdd(a.velocity[i], a.velocityCompensation[i], v * h);
        a.stagePosition[i] = a.position[i];
        a.stageVelocity[i] = a.velocity[i];
        for (int p = 1; p < 8; ++p) a.accepted[p][i] = a.b[p][i];
    });
}

// The shortest time scale of any pair of a body and an attractor at the
// state of the last accepted substep: the free-fall time sqrt(rho^3 / (G (m_i
// + m_j))) and the crossing time rho / |v_i - v_j|, rho the separation as the
// force law sees it (softened, or clamped at contact). The first body in
// index order with the shortest one is remembered for the messages.
double Substeps::PairTime() {
    const AttractorGather& at = step_.gather;
    const std::int64_t count = static_cast<std::int64_t>(at.count);
    const std::int32_t* index = at.index.data();
    const double* mass = at.mass.data();
    const double* radius = at.radius.data();
    const double* bodyMass = step_.layer.properties.mass.data();
    const double* bodyRadius = step_.layer.properties.radius.data();
    const double G = std::fabs(step_.parameters.GravitationalConstant);
    const bool softened = step_.parameters.SofteningMode == 2;
    const double epsilon = step_.parameters.Softening;
    const Arrays& a = a_;
    ParallelForHeavy(HeavyLoop::Gravity, n_, n_ * count, [=, &a](std::int64_t i) {
        double shortest = kInfinity;
        const Vector3d p = a.position[i];
        const Vector3d v = a.velocity[i];
        for (std::int64_t k = 0; k < count; ++k) {
            const std::int32_t j = index[k];
            if (j == i) continue;
            const Vector3d d = a.position[j] - p;
            const Vector3d u = a.velocity[j] - v;
            const double r2 = Dot(d, d);
            const double contact = bodyRadius[i] + radius[k];
            const double rho = softened ? std::sqrt(epsilon + r2) : std::sqrt(std::max(r2, contact * contact));
            const double mu = G * (std::fabs(bodyMass[i]) + std::fabs(mass[k]));
            const double fall = mu > 0.0 ? std::sqrt(rho * rho * rho / mu) : kInfinity;
            const double speed = std::sqrt(Dot(u, u));
            const double crossing = speed > 0.0 ? rho / speed : kInfinity;
            shortest = std::fmin(shortest, std::fmin(fall, crossing));
        }
        a.pairTime[i] = shortest;
    });
    double shortest = kInfinity;
    pairBody_ = -1;
    for (std::int64_t i = 0; i < n_; ++i) {
        if (a_.pairTime[i] < shortest) {
            shortest = a_.pairTime[i];
            pairBody_ = i;
        }
    }
    return shortest;
}

// The shortest substep the call accepts, for a proposal: 2^-40 of |dt| (a
// call would need 10^12 substeps) or 1e-8 of the closest pair's time scale
// (the method needs a tenth of it), whichever is longer. The pair time
// scale is measured again, at the current state, only when the proposal
// falls below the floor of the last measurement.
double Substeps::Floor(double proposal) {
    const double byStep = std::ldexp(std::fabs(dt_), -40);
    // No pair (a lone body, no attractors) or none that moves: no pair floor.
    const auto byPair = [](double pairTime) { return std::isfinite(pairTime) ? 1e-8 * pairTime : 0.0; };
    if (proposal >= std::max(byStep, byPair(pairTime_))) return 0.0;
    pairTime_ = PairTime();
    return std::max(byStep, byPair(pairTime_));
}

void Substeps::Fail(const std::string& what, double substep, double floor, std::int64_t taken) {
    // The body that sets the shortest time scale: the largest rate per
    // weight of the last substep, or else the closest pair's.
    std::int64_t body = -1;
    double largest = 0.0;
    for (std::int64_t i = 0; i < n_; ++i) {
        if (a_.weight[i] > 0.0 && a_.rate[i] / a_.weight[i] > largest) {
            largest = a_.rate[i] / a_.weight[i];
            body = i;
        }
    }
    if (body < 0) body = pairBody_;
    std::string name = "no body";
    const BodyArray<BodyId>& ids = step_.layer.bodyIds;
    if (body >= 0 && static_cast<std::size_t>(body) < ids.size()) name = "body " + std::to_string(ids[body]);
    char numbers[160];
    std::snprintf(numbers, sizeof numbers, " (substep %.6g, floor %.6g, %lld substeps taken)", substep, floor,
                  static_cast<long long>(taken));
    throw std::runtime_error("Gauss-Radau integration failed at " + name + ": " + what + numbers +
                             "; no buffer was changed");
}

// Orientations and angular velocities as every integrator advances them
// over dt (one first-order turn with the source rates, normalised), the
// accelerations' orbit diagnostics from the final evaluation, then the
// stage buffer becomes the destination.
void Substeps::Finish() {
    const BufferView s = step_.View(source_);
    const BufferView d = ViewOf(w_.stage);
    const std::uint32_t* flags = a_.flags;
    const double dt = dt_;
    ParallelForStreaming(n_, [=](std::int64_t i) {
        d.angularAcceleration[i] = s.angularAcceleration[i];
        if ((flags[i] & flag::RotationLocked) != 0 || dt == 0.0) {
            d.orientation[i] = s.orientation[i];
            d.angularVelocity[i] = s.angularVelocity[i];
            return;
        }
        const Vector3d w = s.angularVelocity[i];
        const Vector3d alpha = s.angularAcceleration[i];
        d.orientation[i] = NormalizeQuaternion(AdvanceOrientation(s.orientation[i], w, 0.5 * dt));
        d.angularVelocity[i] = Vector3d{w.x + alpha.x * dt, w.y + alpha.y * dt, w.z + alpha.z * dt};
    });
    Exchange(w_.stage, step_.layer.buffers[destination_]);
}

void Substeps::Run() {
    w_.Resize(static_cast<std::size_t>(n_), step_.layer.bodyCapacity);
    a_ = ArraysOf(w_, step_.layer);
    Load();
    if (n_ == 0 || dt_ == 0.0) {
        Evaluate(Diagnostics::Compute);
        Finish();
        return;
    }
    Evaluate(Diagnostics::Skip);

    // The substeps: with the test hook, equal ones of about its length;
    // otherwise the first from the closest pair, then as the control says.
    // A dt that is not finite is taken as one substep, giving the not-a-number
    // results the other integrators give.
    const double direction = dt_ < 0.0 ? -1.0 : 1.0;
    const double length = std::fabs(dt_);
    double h;
    if (fixedSubstep > 0.0) {
        h = dt_ / std::max(1.0, std::round(length / fixedSubstep));
    } else if (!std::isfinite(dt_)) {
        h = dt_;
    } else {
        pairTime_ = PairTime();
        const double first = std::fmin(length, kFirstSubstep * pairTime_);
        const double floor = Floor(first);
        if (first < floor) Fail("the first substep is below its floor", first, floor, 0);
        h = direction * first;
    }

    constexpr std::int64_t kMaxSubsteps = 1000000;
    double elapsed = 0.0;
    double acceptedLength = 0.0;  // of the last accepted substep; 0: none yet
    bool newStart = true;
    for (std::int64_t attempts = 0;; ++attempts) {
        if (attempts >= kMaxSubsteps) Fail("more than 1000000 substeps in one call", h, 0.0, attempts);
        const double remaining = dt_ - elapsed;
        bool last = false;
        if (!(std::fabs(h) < std::fabs(remaining))) {
            h = remaining;
            last = true;
        } else if (fixedSubstep == 0.0 && std::fabs(h) > 0.5 * std::fabs(remaining)) {
            h = 0.5 * remaining;  // two even substeps rather than one and a sliver
        }
        Prepare(newStart, acceptedLength != 0.0, acceptedLength != 0.0 ? h / acceptedLength : 0.0);
        newStart = false;
        Sweep(h);

        double proposal = std::fabs(h);
        if (fixedSubstep == 0.0 && std::isfinite(dt_)) {
            proposal = kStepFactor * Timescale(h);
            if (proposal < kSafety * std::fabs(h)) {
                const double floor = Floor(proposal);
                if (proposal < floor) Fail("the substep fell below its floor", proposal, floor, attempts);
                h = direction * proposal;  // rejected: again, shorter
                continue;
            }
            proposal = std::fmin(proposal, std::fabs(h) / kSafety);
        }

        Advance(h);
        elapsed += h;
        acceptedLength = h;
        newStart = true;
        if (last) break;
        Evaluate(Diagnostics::Skip);
        if (fixedSubstep == 0.0 && std::isfinite(dt_)) {
            const double floor = Floor(proposal);
            if (proposal < floor) Fail("the substep fell below its floor", proposal, floor, attempts + 1);
            h = direction * proposal;
        }
    }
    Evaluate(Diagnostics::Compute);
    Finish();
}

}  // namespace

void FixGaussRadauSubstepForTesting(double substep) { fixedSubstep = substep; }

void GaussRadauIntegrator(const IntegrationStep& step, double dt, std::int32_t source, std::int32_t destination) {
    Substeps(step, dt, source, destination).Run();
}

}  // namespace orrery
