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
// converged polynomial at the end of the substep, with acceleration, jerk
// and snap (the acceleration and its first two derivatives),
//   tau = sqrt(2 sum|acc|^2 / sum(|jerk|^2 + |acc| |snap|)),  sums over bodies,
// and the next substep is (7! epsilon)^(1/7) tau, epsilon = 1e-9, at most
// four times the last. A substep whose proposal is below a quarter of its
// own length is rejected and taken again with the proposal. A body that
// attracts nothing and whose terms are not finite (a NaN or infinite state)
// is left out of the control's sums: it cannot change any other body's
// result, and its own result carries its NaN.
//
// The call is pure: it starts from the source buffer alone, with a first
// substep of a twentieth of the closest pair's time scale, and keeps
// nothing for the next call. It works in the integrator's workspace and
// writes the destination only when every substep has succeeded; on failure
// no buffer has changed. Every sum over a body's components or over bodies
// is formed in one fixed order, and the per-body passes write only their
// own body, so the bits do not depend on the number of threads. The time
// covered is summed with its rounding error carried (two-sum), so the
// substeps add up to dt within a unit in its last place.
#include "integration/GaussRadauCoefficients.h"
#include "integration/ExactTurn.h"
#include "integration/StageBuffer.h"
#include "integration/Integrators.h"
#include "integration/Pass.h"
#include "math/Vector3.h"
#include "util/Parallel.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string>

namespace orrery {

using namespace gauss_radau;

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kSmallestSubnormal = std::numeric_limits<double>::denorm_min();

// sum + term with the compensation of the earlier roundings (Kahan): sum and
// compensation are updated so that sum - compensation stays the exact total.
inline void CompensatedAdd(Vector3d& sum, Vector3d& compensation, const Vector3d& term) {
    const Vector3d y = term - compensation;
    const Vector3d t = sum + y;
    compensation = (t - sum) - y;
    sum = t;
}

// h^2 x, as (h h) x, or as (x h) h where h h overflows (a force-free body
// over a huge step has x = 0 and must not get 0 inf = NaN). The first form
// is the one every finite h h takes, so ordinary results keep their bits.
inline Vector3d TimesSquare(const Vector3d& x, double h) {
    const double square = h * h;
    return std::isfinite(square) ? x * square : (x * h) * h;
}

// The time covered so far as an unevaluated sum hi + lo: each substep is
// added with its rounding error carried (Knuth's two-sum), so the remaining
// time is dt - hi - lo to within a rounding of its own size.
class ElapsedTime {
public:
    void Add(double h) {
        const double sum = hi_ + h;
        const double back = sum - hi_;
        lo_ += (hi_ - (sum - back)) + (h - back);
        hi_ = sum;
    }
    double RemainingOf(double dt) const { return (dt - hi_) - lo_; }

private:
    double hi_ = 0.0;
    double lo_ = 0.0;
};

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
// The most substep attempts (rejections included) of one call.
constexpr std::int64_t kMaxSubsteps = 1000000;
// The attempts after which a call asks whether it can finish at all: enough
// history for its pace to mean something (a close passage at the start of a
// call shrinks the substeps for a while and grows them again after), few
// enough that a call that cannot finish says so early (about a second for
// 100 bodies on one core, where the million would take minutes).
constexpr std::int64_t kPaceCheckAfter = 4000;

// Raw pointers to the workspace's arrays. The passes capture them by
// reference: the set is too large for registers, and copying it into every
// pass (and every chunk) would cost more than a small system's whole pass.
struct WorkArrays {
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

WorkArrays WorkArraysOf(GaussRadauWorkspace& workspace, const LayerState& layer) {
    WorkArrays work{};
    work.position = workspace.position.data();
    work.velocity = workspace.velocity.data();
    work.acceleration = workspace.acceleration.data();
    work.positionCompensation = workspace.positionCompensation.data();
    work.velocityCompensation = workspace.velocityCompensation.data();
    for (std::size_t p = 1; p < GaussRadauWorkspace::kTerms; ++p) {
        work.b[p] = workspace.b[p].data();
        work.g[p] = workspace.g[p].data();
        work.accepted[p] = workspace.accepted[p].data();
    }
    work.correction = workspace.correction.data();
    work.scale = workspace.scale.data();
    work.weight = workspace.weight.data();
    work.rate = workspace.rate.data();
    work.pairTime = workspace.pairTime.data();
    work.stagePosition = workspace.stage.position.data();
    work.stageVelocity = workspace.stage.velocity.data();
    work.stageAcceleration = workspace.stage.acceleration.data();
    work.flags = layer.properties.flags.data();
    return work;
}

inline bool Moves(const WorkArrays& work, std::int64_t i) { return (work.flags[i] & flag::PositionLocked) == 0; }
inline bool Attracts(const WorkArrays& work, std::int64_t i) { return (work.flags[i] & flag::Attractor) != 0; }

// The larger of two terms of a reduction, where a NaN wins: a NaN term
// makes the reduced value NaN, so the caller sees it.
inline double LargerOrNaN(double reduced, double term) { return term > reduced || std::isnan(term) ? term : reduced; }

// Whether count further substep attempts can cover remaining: at the
// current substep, at substeps growing as the last two accepted ones did
// (at most by the control's 1 / kSafety), or at the call's pace so far,
// mean per attempt. These are estimates: the control may yet grow its
// substeps faster, so any one of them covering the time is enough.
bool CanCover(double remaining, double current, double growth, double mean, std::int64_t count) {
    const double n = static_cast<double>(count);
    if (current * n >= remaining || mean * n >= remaining) return true;
    if (!(growth > 1.0)) return false;
    // current (r + r^2 + ... + r^n) = current r (r^n - 1) / (r - 1), with
    // r^n by squaring (only +, -, *, / for the same bits everywhere).
    double power = 1.0;
    double base = growth;
    for (std::int64_t e = count; e > 0; e >>= 1) {
        if (e & 1) power *= base;
        base *= base;
    }
    return current * growth * ((power - 1.0) / (growth - 1.0)) >= remaining;
}

class Substeps {
public:
    Substeps(const IntegrationStep& step, double dt, std::int32_t source, std::int32_t destination)
        : step_(step), workspace_(step.gaussRadau), dt_(dt), source_(source), destination_(destination),
          n_(static_cast<std::int64_t>(step.layer.BodyCount())) {}

    void Run();

private:
    void CheckSettings() const;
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
    [[noreturn]] void Fail(const std::string& what, double substep, double floor) const;
    double Floor(double proposal);

    const IntegrationStep& step_;
    GaussRadauWorkspace& workspace_;
    const double dt_;
    const std::int32_t source_;
    const std::int32_t destination_;
    const std::int64_t n_;
    WorkArrays work_{};
    double pairTime_ = kInfinity;
    std::int64_t pairBody_ = -1;
    std::int64_t attempts_ = 0;  // substeps tried, rejected ones included
    std::int64_t accepted_ = 0;  // substeps accepted
};

// An infinite gravitational constant or attractor mass makes every pull
// infinite or NaN and every time scale zero: no substep could be taken.
void Substeps::CheckSettings() const {
    const double G = step_.parameters.GravitationalConstant;
    if (std::isinf(G)) {
        throw std::invalid_argument("Gauss-Radau integration needs a finite gravitational constant, got " +
                                    std::to_string(G));
    }
    const AttractorGather& at = step_.gather;
    for (std::size_t k = 0; k < at.count; ++k) {
        if (std::isinf(at.mass[k])) {
            throw std::invalid_argument("Gauss-Radau integration needs finite attractor masses, body " +
                                        std::to_string(at.bodyId[k]) + " has mass " + std::to_string(at.mass[k]));
        }
    }
}

void Substeps::Evaluate(Diagnostics diagnostics) {
    const LentStage lent(workspace_.stage, step_.layer.buffers[destination_]);
    step_.CalculateAcceleration(destination_, diagnostics);
}

// The source state into the workspace, compensations and coefficients zero;
// the source's orientations and angular rates into the stage buffer, which
// becomes the destination (Finish turns them).
void Substeps::Load() {
    const BufferView from = step_.View(source_);
    const BufferView stage = ViewOf(workspace_.stage);
    const WorkArrays& work = work_;
    ParallelForStreaming(n_, [&work, from, stage](std::int64_t i) {
        work.position[i] = from.position[i];
        work.velocity[i] = from.velocity[i];
        work.stagePosition[i] = from.position[i];
        work.stageVelocity[i] = from.velocity[i];
        stage.orientation[i] = from.orientation[i];
        stage.angularVelocity[i] = from.angularVelocity[i];
        stage.angularAcceleration[i] = from.angularAcceleration[i];
        work.weight[i] = work.rate[i] = 0.0;
        work.positionCompensation[i] = Vector3d{0.0, 0.0, 0.0};
        work.velocityCompensation[i] = Vector3d{0.0, 0.0, 0.0};
        for (int p = 1; p < 8; ++p) {
            work.b[p][i] = Vector3d{0.0, 0.0, 0.0};
            work.g[p][i] = Vector3d{0.0, 0.0, 0.0};
            work.accepted[p][i] = Vector3d{0.0, 0.0, 0.0};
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
    const WorkArrays& work = work_;
    ParallelForStreaming(n_, [&work, &power, newStart, predict](std::int64_t i) {
        if (newStart) work.acceleration[i] = work.stageAcceleration[i];
        if (!Moves(work, i)) return;
        for (int p = 1; p < 8; ++p) {
            Vector3d sum{0.0, 0.0, 0.0};
            if (predict) {
                for (int k = p; k < 8; ++k) sum = sum + work.accepted[k][i] * kBinomial[k][p];
                sum = sum * power[p];
            }
            work.b[p][i] = sum;
        }
        for (int m = 1; m < 8; ++m) {
            Vector3d sum{0.0, 0.0, 0.0};
            for (int p = m; p < 8; ++p) sum = sum + work.b[p][i] * kNewtonOfPower[m][p];
            work.g[m][i] = sum;
        }
    });
}

// Positions at the spacing h_n of the substep, with f = h_n the fraction:
//   x = x0 + (h f v0 + (h f)^2 (a0/2 + b1 f/6 + ... + b7 f^7/72) - compensation).
void Substeps::Predict(int n, double h) {
    const double fraction = kSpacing[n];
    const double hf = h * fraction;
    const WorkArrays& work = work_;
    ParallelForStreaming(n_, [&work, fraction, hf](std::int64_t i) {
        if (!Moves(work, i)) return;
        Vector3d sum = work.b[7][i] * kPositionFactor[7];
        for (int p = 6; p >= 1; --p) sum = sum * fraction + work.b[p][i] * kPositionFactor[p];
        sum = sum * fraction + work.acceleration[i] * kPositionFactor[0];
        const Vector3d increment = work.velocity[i] * hf + TimesSquare(sum, hf);
        work.stagePosition[i] = work.position[i] + (increment - work.positionCompensation[i]);
    });
}

// The Newton coefficient g_N from the accelerations just evaluated at h_N,
// by divided differences, and its change carried into b. After the last
// spacing, the body's terms of the convergence test; a body that attracts
// nothing and whose terms are not finite gives none.
template <int N>
void Substeps::Correct() {
    const WorkArrays& work = work_;
    ParallelForStreaming(n_, [&work](std::int64_t i) {
        if (!Moves(work, i)) {
            if constexpr (N == 7) work.correction[i] = work.scale[i] = 0.0;
            return;
        }
        const Vector3d sampled = work.stageAcceleration[i];
        Vector3d gn = (sampled - work.acceleration[i]) * kReciprocal[N][0];
        for (int k = 1; k < N; ++k) gn = (gn - work.g[k][i]) * kReciprocal[N][k];
        const Vector3d change = gn - work.g[N][i];
        work.g[N][i] = gn;
        for (int p = 1; p <= N; ++p) work.b[p][i] = work.b[p][i] + change * kPowerOfNewton[N][p];
        if constexpr (N == 7) {
            const double correction = LargestComponent(change);  // kPowerOfNewton[7][7] = 1: the change of b7
            const double scale = LargestComponent(sampled);
            const bool counts = Attracts(work, i) || (std::isfinite(correction) && std::isfinite(scale));
            work.correction[i] = counts ? correction : 0.0;
            work.scale[i] = counts ? scale : 0.0;
        }
    });
}

// Predictor-corrector sweeps over the seven spacings until the change of b7,
// relative to the largest acceleration component, is below 1e-16, is not a
// number (a NaN in an attractor's state: more sweeps cannot help), or, from
// the third sweep on, no longer shrinks (rounding has taken over); at most
// twelve. The first two sweeps of a substep that starts without a
// prediction build the polynomial up and may grow.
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
            correction = LargerOrNaN(correction, work_.correction[i]);
            scale = LargerOrNaN(scale, work_.scale[i]);
        }
        if (correction == 0.0) return;
        const double error = correction / scale;
        if (!(error >= kConverged)) return;  // converged, or NaN
        if (sweep >= 2 && error >= previous) return;
        previous = error;
    }
}

// The global time scale at the end of the substep, from the converged
// polynomial: acc = a0 + sum b_p, h jerk = sum p b_p, h^2 snap = sum p (p -
// 1) b_p. A body that attracts nothing and whose terms are not finite adds
// nothing. The body sums run on the calling thread in body order.
double Substeps::Timescale(double h) {
    const WorkArrays& work = work_;
    ParallelForStreaming(n_, [&work](std::int64_t i) {
        if (!Moves(work, i)) {
            work.weight[i] = work.rate[i] = 0.0;
            return;
        }
        Vector3d end = work.acceleration[i];
        Vector3d jerk{0.0, 0.0, 0.0};
        Vector3d snap{0.0, 0.0, 0.0};
        for (int p = 1; p < 8; ++p) {
            const Vector3d bp = work.b[p][i];
            end = end + bp;
            jerk = jerk + bp * static_cast<double>(p);
            snap = snap + bp * static_cast<double>(p * (p - 1));
        }
        const double weight = Dot(end, end);
        const double rate = Dot(jerk, jerk) + std::sqrt(weight) * std::sqrt(Dot(snap, snap));
        const bool counts = Attracts(work, i) || (std::isfinite(weight) && std::isfinite(rate));
        work.weight[i] = counts ? weight : 0.0;
        work.rate[i] = counts ? rate : 0.0;
    });
    double weight = 0.0;
    double rate = 0.0;
    for (std::int64_t i = 0; i < n_; ++i) {
        weight += work_.weight[i];
        rate += work_.rate[i];
    }
    if (rate == 0.0) return kInfinity;
    return std::fabs(h) * std::sqrt(2.0 * weight / rate);
}

// The accepted substep: positions and velocities at s = 1, each added with
// its compensation; the polynomial kept for the next substep's prediction.
void Substeps::Advance(double h) {
    const WorkArrays& work = work_;
    ParallelForStreaming(n_, [&work, h](std::int64_t i) {
        if (!Moves(work, i)) return;
        Vector3d x = work.b[7][i] * kPositionFactor[7];
        Vector3d v = work.b[7][i] * kVelocityFactor[7];
        for (int p = 6; p >= 1; --p) {
            x = x + work.b[p][i] * kPositionFactor[p];
            v = v + work.b[p][i] * kVelocityFactor[p];
        }
        x = x + work.acceleration[i] * kPositionFactor[0];
        v = v + work.acceleration[i];
        const Vector3d v0 = work.velocity[i];
        CompensatedAdd(work.position[i], work.positionCompensation[i], v0 * h + TimesSquare(x, h));
        CompensatedAdd(work.velocity[i], work.velocityCompensation[i], v * h);
        work.stagePosition[i] = work.position[i];
        work.stageVelocity[i] = work.velocity[i];
        for (int p = 1; p < 8; ++p) work.accepted[p][i] = work.b[p][i];
    });
}

// The shortest time scale of any pair of a moving body and an attractor
// that pulls it, at the state of the last accepted substep: the free-fall
// time sqrt(rho^3 / (G (m_i + m_j))) and the crossing time rho / |v_i -
// v_j|, rho the separation as the force law sees it (softened, or clamped at
// contact). A pair whose coupling is zero (a group factor of 0, a massless
// attractor, G = 0) feels no force and bounds nothing, nor does a
// PositionLocked body. The first body in index order with the shortest one
// is remembered for the messages.
double Substeps::PairTime() {
    const AttractorGather& at = step_.gather;
    const std::int64_t count = static_cast<std::int64_t>(at.count);
    const std::int32_t* index = at.index.data();
    const double* mass = at.mass.data();
    const double* massG = at.massG.data();
    const double* radius = at.radius.data();
    const std::uint32_t* group = at.group.data();
    const double* bodyMass = step_.layer.properties.mass.data();
    const double* bodyRadius = step_.layer.properties.radius.data();
    const std::uint32_t* bodyGroup = step_.layer.properties.group.data();
    const double* bodyScale = step_.layer.properties.groupGravityScale.data();
    const double G = std::fabs(step_.parameters.GravitationalConstant);
    const bool softened = step_.parameters.SofteningMode == 2;
    const double epsilon = step_.parameters.Softening;
    const WorkArrays& work = work_;
    ParallelForHeavy(HeavyLoop::Gravity, n_, n_ * count, [=, &work](std::int64_t i) {
        double shortest = kInfinity;
        if (!Moves(work, i)) {
            work.pairTime[i] = shortest;
            return;
        }
        const Vector3d position = work.position[i];
        const Vector3d velocity = work.velocity[i];
        for (std::int64_t k = 0; k < count; ++k) {
            const std::int32_t j = index[k];
            if (j == i) continue;
            if (GroupCoupling(bodyGroup[i], bodyScale[i], group[k]) * massG[k] == 0.0) continue;
            const Vector3d d = work.position[j] - position;
            const Vector3d u = work.velocity[j] - velocity;
            const double r2 = Dot(d, d);
            const double contact = bodyRadius[i] + radius[k];
            const double rho = softened ? std::sqrt(epsilon + r2) : std::sqrt(std::max(r2, contact * contact));
            // A mass that is not finite here is that of a body that pulls
            // nothing (an attractor's is refused): no pull on it depends on it.
            const double ownMass = std::isfinite(bodyMass[i]) ? std::fabs(bodyMass[i]) : 0.0;
            const double mu = G * (ownMass + std::fabs(mass[k]));
            const double fall = mu > 0.0 ? std::sqrt(rho * rho * rho / mu) : kInfinity;
            const double speed = std::sqrt(Dot(u, u));
            const double crossing = speed > 0.0 ? rho / speed : kInfinity;
            shortest = std::fmin(shortest, std::fmin(fall, crossing));
        }
        work.pairTime[i] = shortest;
    });
    double shortest = kInfinity;
    pairBody_ = -1;
    for (std::int64_t i = 0; i < n_; ++i) {
        if (work_.pairTime[i] < shortest) {
            shortest = work_.pairTime[i];
            pairBody_ = i;
        }
    }
    return shortest;
}

// The shortest substep the step control may propose: 2^-40 of |dt| (a call
// would need 10^12 substeps) or 1e-8 of the closest pair's time scale (the
// method needs a tenth of it), whichever is longer, and never below the
// smallest positive double, so that no substep of length 0 is taken. The
// pair time scale is measured again, at the current state, only when the
// proposal falls below the floor of the last measurement. Substeps that
// the end of the call cuts short are not proposals and have no floor.
double Substeps::Floor(double proposal) {
    const double byStep = std::max(std::ldexp(std::fabs(dt_), -40), kSmallestSubnormal);
    // No pair (a lone body, no attractors) or none that moves: no pair floor.
    const auto byPair = [](double pairTime) { return std::isfinite(pairTime) ? 1e-8 * pairTime : 0.0; };
    const double floor = std::max(byStep, byPair(pairTime_));
    if (proposal >= floor) return floor;
    pairTime_ = PairTime();
    return std::max(byStep, byPair(pairTime_));
}

void Substeps::Fail(const std::string& what, double substep, double floor) const {
    // The body that sets the shortest time scale: the largest rate per
    // weight of the last substep, or else the closest pair's.
    std::int64_t body = -1;
    double largest = 0.0;
    for (std::int64_t i = 0; i < n_; ++i) {
        if (work_.weight[i] > 0.0 && work_.rate[i] / work_.weight[i] > largest) {
            largest = work_.rate[i] / work_.weight[i];
            body = i;
        }
    }
    if (body < 0) body = pairBody_;
    std::string name = "no body";
    const BodyArray<BodyId>& ids = step_.layer.bodyIds;
    if (body >= 0 && static_cast<std::size_t>(body) < ids.size()) name = "body " + std::to_string(ids[body]);
    char numbers[200];
    std::snprintf(numbers, sizeof numbers, " (substep %.6g, floor %.6g, %lld substeps accepted in %lld attempts)",
                  substep, floor, static_cast<long long>(accepted_), static_cast<long long>(attempts_));
    throw std::runtime_error("Gauss-Radau integration failed at " + name + ": " + what + numbers +
                             "; no buffer was changed");
}

// The stage buffer, with the final state and its evaluation (orbit
// diagnostics included), becomes the destination; then every body that is
// not RotationLocked turns exactly over dt with its angular velocity
// (ExactTurn.h), which with no angular acceleration stays as it
// was. dt = 0 leaves the source's orientation as it was, unnormalised.
void Substeps::Finish() {
    Evaluate(Diagnostics::Compute);
    ExchangeBuffers(workspace_.stage, step_.layer.buffers[destination_]);
    if (dt_ == 0.0) return;
    const double dt = dt_;
    ForEachBody<copied::kNothing>(step_, destination_, destination_, NoPart{},
                                  [dt](std::int64_t i, const BufferView&, const BufferView& d) {
                                      const Vector3d w = d.angularVelocity[i];
                                      const Vector3d alpha = d.angularAcceleration[i];
                                      d.orientation[i] = turn::ExactTurn(d.orientation[i], w, dt);
                                      d.angularVelocity[i] = w + alpha * dt;
                                  });
}

void Substeps::Run() {
    workspace_.Resize(static_cast<std::size_t>(n_), step_.layer.bodyCapacity);
    work_ = WorkArraysOf(workspace_, step_.layer);
    Load();
    if (n_ == 0 || dt_ == 0.0) {
        Finish();
        return;
    }
    Evaluate(Diagnostics::Skip);
    CheckSettings();

    // The substeps: with the test hook, equal ones of about its length;
    // otherwise the first from the closest pair, then as the control says.
    // A dt that is not finite is taken as one substep, giving the not-a-number
    // results the other integrators give.
    const double fixedSubstep = workspace_.fixedSubstepForTesting;
    const bool controlled = fixedSubstep == 0.0 && std::isfinite(dt_);
    const double direction = dt_ < 0.0 ? -1.0 : 1.0;
    const double length = std::fabs(dt_);
    double h;
    if (fixedSubstep > 0.0) {
        h = dt_ / std::max(1.0, std::round(length / fixedSubstep));
    } else if (!std::isfinite(dt_)) {
        h = dt_;
    } else {
        pairTime_ = PairTime();
        const double first = kFirstSubstep * pairTime_;
        if (first < length) {
            // The control's own first proposal; a dt shorter than it is
            // taken whole, however short.
            const double floor = Floor(first);
            if (first < floor) Fail("the first substep is below its floor", first, floor);
            h = direction * first;
        } else {
            h = dt_;
        }
    }

    ElapsedTime elapsed;
    double acceptedLength = 0.0;  // of the last accepted substep; 0: none yet
    // The last accepted substep over the one before; until there are two,
    // the most the control allows.
    double growth = 1.0 / kSafety;
    bool newStart = true;
    for (;;) {
        if (attempts_ >= kMaxSubsteps) {
            Fail("more than 1000000 substep attempts in one call", h, Floor(0.0));
        }
        ++attempts_;
        const double remaining = elapsed.RemainingOf(dt_);
        bool last = false;
        if (!(std::fabs(h) < std::fabs(remaining))) {
            h = remaining;
            last = true;
        } else if (fixedSubstep == 0.0 && std::fabs(h) > 0.5 * std::fabs(remaining) && 0.5 * remaining != 0.0) {
            h = 0.5 * remaining;  // two even substeps rather than one and a sliver
        }
        if (h == 0.0) break;  // dt covered to its last bit; no substep of length 0
        Prepare(newStart, acceptedLength != 0.0, acceptedLength != 0.0 ? h / acceptedLength : 0.0);
        newStart = false;
        Sweep(h);

        double proposal = std::fabs(h);
        if (controlled) {
            proposal = kStepFactor * Timescale(h);
            if (proposal < kSafety * std::fabs(h)) {
                const double floor = Floor(proposal);
                if (proposal < floor) Fail("the substep fell below its floor", proposal, floor);
                h = direction * proposal;  // rejected: again, shorter
                continue;
            }
            proposal = std::fmin(proposal, std::fabs(h) / kSafety);
        }

        Advance(h);
        elapsed.Add(h);
        if (acceptedLength != 0.0) growth = h / acceptedLength;
        acceptedLength = h;
        ++accepted_;
        newStart = true;
        if (last) break;
        Evaluate(Diagnostics::Skip);
        if (controlled) {
            const double floor = Floor(proposal);
            if (proposal < floor) Fail("the substep fell below its floor", proposal, floor);
            // A call that cannot finish within its attempts finds out now,
            // not after taking them all (each costs a pass over every pair).
            const double left = std::fabs(elapsed.RemainingOf(dt_));
            const double mean = (length - left) / static_cast<double>(attempts_);
            if (attempts_ >= kPaceCheckAfter &&
                !CanCover(left, proposal, std::fmin(growth, 1.0 / kSafety), mean, kMaxSubsteps - attempts_)) {
                Fail("the call cannot finish within 1000000 substep attempts", proposal, floor);
            }
            h = direction * proposal;
        }
    }
    Finish();
}

}  // namespace

void GaussRadauIntegrator(const IntegrationStep& step, double dt, std::int32_t source, std::int32_t destination) {
    Substeps(step, dt, source, destination).Run();
}

}  // namespace orrery
