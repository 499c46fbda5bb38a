// Type 9: the Wisdom-Holman map, by default as Laskar and Robutel's SABA_2.
//
// The map (Wisdom and Holman 1991) splits the motion into Kepler drifts of
// every body about the central mass, solved exactly (KeplerDrift.h), and
// kicks by the rest of the force, H = H_Kepler + H_interaction. It works in
// Jacobi coordinates: the central body first, then the other bodies that
// move, each relative to the barycentre of those before it, and the
// barycentre of all of them. A body of slot k drifts about a centre of
// gravitational parameter mu_k = G M_k, M_k the mass of the slots up to and
// including it. The kick is the force law's own acceleration, Jacobi
// transformed, minus that Kepler part: for two bodies it is zero to
// rounding, and it carries softening, the contact clamp, group scales and
// repulsion as the force law gives them.
//
// A call over dt takes N = ceil(|dt| / h) equal map steps of h = dt / N
// (at most kMaxStepsPerCall), h by default 1/20 of the shortest Kepler
// period among the slots in the source state (Steps()), so that dt is the
// host's output interval. One map step is a splitting SABA_n (Laskar and
// Robutel 2001), D(c_1 h) K(d_1 h) D(c_2 h) ... K(d_n h) D(c_1 h), adjacent
// drifts of consecutive steps merged; its error is O(eps h^(2n) + eps^2 h^2)
// for interactions of relative size eps. The default is SABA_2 (two kicks a
// step): it needs no corrector, so a call reads its source and writes its
// destination and nothing else, and on the outer solar system in calls of
// 100 days it reaches 1e-9 and 1e-11 sooner than the drift-kick-drift map
// SABA_1 with its corrector, which costs 4 kicks and 4 drifts a call
// (docs/stepping.md).
//
// For tests and benchmarks the layer's hooks choose the splitting and the
// symplectic corrector C of Wisdom, Holman and Touma (1996) for SABA_1. C
// removes the map's O(eps) error up to O(eps h^(2n+2)) (x = h times the
// frequencies of the Kepler flow): it is a product of n factors
// Z(a, b) = X(a, b) X(-a, -b), X(a, b) = D(a h) K(b h) D(-a h), with
// a_i = i sqrt(7/40) and b_i solving
//   sum_i 2 b_i sinh(a_i x) = (1 - (x/2) / sinh(x/2)) / x
// to order x^(2n-1), so that C^-1 (map) C (here, in the order applied: C^-1,
// the N map steps, C) moves the real state with the error O(eps^2 h^2) of the
// Hamiltonian H itself. A call applies C^-1 at its start and C at its end,
// so the buffers always hold the real state. One hook is not pure: it keeps
// the mapped state (before C) between calls and starts the next call from
// it instead of C^-1 of its source when that source is bit for bit the last
// call's result on an unchanged layer (Resume()); the corrector is then paid
// once a call instead of twice. It exists to measure what purity costs.
//
// Which body is central: the attractor of the largest finite positive mass,
// the lowest dense index among equal ones. The other bodies that are not
// PositionLocked stand in the chain by their squared distance from it in
// the source buffer, the lower dense index first among equal ones. Bodies
// that are not attractors, or have no finite positive mass, move as test
// particles: they take a slot but add no mass to the barycentres. Locked
// bodies keep their position and velocity and act through the force law.
// A locked central body is a fixed centre: every other body drifts about
// it (mu = G m_central). With no attractor of positive mass every body
// drifts in a straight line and the kick is the whole force: the map is
// then the drift-kick-drift leapfrog.
//
// Every step ends with the evaluation of the final state (accelerations and
// orbit diagnostics, as CalculateAcceleration computes them). Orientations
// turn as in every integrator, once over dt with the source's rates. All
// work is done in the integrator's workspace; the destination is written
// only at the end, by exchanging it with the workspace's stage buffer.
// The sums over the chain run on the calling thread in slot order; the
// drifts write only their own slot: the bits do not depend on the number of
// threads.
#include "integration/Integrators.h"
#include "integration/KeplerDrift.h"
#include "integration/StageBuffer.h"
#include "util/Parallel.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace orrery {

namespace {

// The corrector's (a_i, b_i) for n = 1 to 5 factors: a_i = i sqrt(7/40),
// b_i from the condition above (computed in 40-digit arithmetic).
struct Factor {
    double a, b;
};
constexpr int kMaxFactors = 5;
constexpr Factor kCorrectors[kMaxFactors][kMaxFactors] = {
    {{0.418330013267037773989, 0.0498011920555997349987}},
    {{0.418330013267037773989, 0.0830019867593328916645}, {0.836660026534075547978, -0.0166003973518665783329}},
    {{0.418330013267037773989, 0.107928798186254997444},
     {0.836660026534075547978, -0.0365418464934042629561},
     {1.25499003980111332197, 0.00498536228538442115581}},
    {{0.418330013267037773989, 0.128083062593487570255},
     {0.836660026534075547978, -0.0566961109006368357677},
     {1.25499003980111332197, 0.0136229041741983809322},
     {1.67332005306815109596, -0.0014395903148023266294}},
    {{0.418330013267037773989, 0.145186789497685477349},
     {0.836660026534075547978, -0.0762432273625773010173},
     {1.25499003980111332197, 0.0246181571840398926351},
     {1.67332005306815109596, -0.00469744305845907083766},
     {2.09165006633518886995, 0.000407231592957093026033}},
};


// The map step h of a call: this fraction of the shortest Kepler period
// among the slots, and at most this many steps in one call.
constexpr double kDefaultStepFraction = 1.0 / 20.0;
constexpr std::int64_t kMaxStepsPerCall = 4096;
constexpr double kTwoPi = 6.283185307179586;

// One operation of a call: a drift or a kick, of this fraction of dt.
struct Operation {
    bool kick;
    double fraction;
};
// C^-1, the map and C: 2 + 1 + 2 operations per factor and side, before
// adjacent drifts are merged.
constexpr int kMaxOperations = 3 + 2 * 5 * kMaxFactors;

struct Sequence {
    std::array<Operation, kMaxOperations> operations{};
    int count = 0;

    void Add(bool kick, double fraction) {
        if (!kick && count > 0 && !operations[count - 1].kick) {
            operations[count - 1].fraction += fraction;
            return;
        }
        operations[count++] = Operation{kick, fraction};
    }
};

// The corrector's operations in the order applied, C = Z(a_1, b_1) ...
// Z(a_n, b_n), each Z = D(a) K(b) D(-2a) K(-b) D(a); inverse: reversed,
// each negated. Fractions are of the map step h.
Sequence Corrector(int n) {
    Sequence corrector;
    for (int i = 0; i < n; ++i) {
        const Factor f = kCorrectors[n - 1][i];
        corrector.Add(false, f.a);
        corrector.Add(true, f.b);
        corrector.Add(false, -2.0 * f.a);
        corrector.Add(true, -f.b);
        corrector.Add(false, f.a);
    }
    return corrector;
}

// The map steps' splittings: SABA_n of Laskar and Robutel (2001), the
// drift-kick-...-drift map D(c_1 h) K(d_1 h) D(c_2 h) ... K(d_n h) D(c_1 h)
// whose drifts end at the Gauss-Legendre nodes x_i of [0, 1] (c_1 = x_1,
// c_i = x_i - x_(i-1)) and whose kicks are their weights d_i, so that its
// error is O(eps h^(2n) + eps^2 h^2). SABA_1 is the drift-kick-drift map.
// Nodes and weights computed in 40-digit arithmetic (Legendre roots).
constexpr int kMaxStages = 4;
constexpr int kDefaultStages = 2;
struct Splitting {
    double drift[kMaxStages];  // c_1 .. c_n
    double kick[kMaxStages];   // d_1 .. d_n
};
constexpr Splitting kSplittings[kMaxStages] = {
    {{0.5}, {1.0}},
    {{0.2113248654051871177454, 0.5773502691896257645091}, {0.5, 0.5}},
    {{0.1127016653792583114821, 0.3872983346207416885179, 0.3872983346207416885179},
     {0.2777777777777777777778, 0.4444444444444444444444, 0.2777777777777777777778}},
    {{0.06943184420297371238803, 0.2605776340045981552106, 0.3399810435848562648027, 0.2605776340045981552106},
     {0.1739274225687269286865, 0.3260725774312730713135, 0.3260725774312730713135, 0.1739274225687269286865}},
};

// A call of N map steps S = D(c_1) K(d_1) ... K(d_n) D(c_1): C^-1 and the
// first drift D(c_1) (the head), then N - 1 times the rest of a step with
// the next step's first drift merged into its last (the body), then the
// rest of the last step and C (the tail). With `inverse` false the head
// has no C^-1 (the call starts from a kept mapped state); with `split`
// the tail stops before C, which is then applied on its own (corrector).
struct CallSequence {
    Sequence head, body, tail, corrector;

    CallSequence(int factors, int stages, bool inverse, bool split) {
        const Sequence c = Corrector(factors);
        if (inverse) {
            for (int k = c.count - 1; k >= 0; --k) head.Add(c.operations[k].kick, -c.operations[k].fraction);
        }
        const Splitting& s = kSplittings[stages - 1];
        head.Add(false, s.drift[0]);
        for (int i = 0; i < stages; ++i) {
            body.Add(true, s.kick[i]);
            tail.Add(true, s.kick[i]);
            if (i + 1 < stages) {
                body.Add(false, s.drift[i + 1]);
                tail.Add(false, s.drift[i + 1]);
            }
        }
        body.Add(false, 2.0 * s.drift[0]);
        tail.Add(false, s.drift[0]);
        Sequence& end = split ? corrector : tail;
        for (int k = 0; k < c.count; ++k) end.Add(c.operations[k].kick, c.operations[k].fraction);
    }
};

inline Vector3d operator+(const Vector3d& a, const Vector3d& b) { return Vector3d{a.x + b.x, a.y + b.y, a.z + b.z}; }
inline Vector3d operator-(const Vector3d& a, const Vector3d& b) { return Vector3d{a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Vector3d operator*(const Vector3d& a, double k) { return Vector3d{a.x * k, a.y * k, a.z * k}; }

using Frame = WisdomHolmanWorkspace::Frame::Kind;

class Map {
public:
    Map(const IntegrationStep& step, double dt, std::int32_t source, std::int32_t destination)
        : step_(step), w_(step.wisdomHolman), dt_(dt), source_(source), destination_(destination),
          n_(static_cast<std::int64_t>(step.layer.BodyCount())) {}

    void Run();

private:
    void Load();
    void Chain();
    void ToJacobi();
    void FromJacobi(bool velocities);
    void Drift(double h);
    void Kick(double h);
    void Evaluate(Diagnostics diagnostics) {
        const LentStage lent(w_.stage, step_.layer.buffers[destination_]);
        step_.CalculateAcceleration(destination_, diagnostics);
    }
    void Finish();
    std::int64_t Steps() const;
    void Apply(const Sequence& sequence, double h);
    bool Resume() const;
    void Keep();
    void Restore();

    const IntegrationStep& step_;
    WisdomHolmanWorkspace& w_;
    const double dt_;
    const std::int32_t source_;
    const std::int32_t destination_;
    const std::int64_t n_;
    WisdomHolmanWorkspace::Frame f_;
};

// The source state into the stage buffer.
void Map::Load() {
    const BufferView s = step_.View(source_);
    const BufferView d = ViewOf(w_.stage);
    ParallelForStreaming(n_, [=](std::int64_t i) {
        d.position[i] = s.position[i];
        d.velocity[i] = s.velocity[i];
    });
}

// The central body, the frame and the chain, from the source state.
void Map::Chain() {
    const double* mass = step_.layer.properties.mass.data();
    const std::uint32_t* flags = step_.layer.properties.flags.data();
    const BufferView s = step_.View(source_);
    const auto weighs = [&](std::int64_t i) {
        return (flags[i] & flag::Attractor) != 0 && mass[i] > 0.0 && mass[i] < std::numeric_limits<double>::infinity();
    };
    f_.central = -1;
    for (std::int64_t i = 0; i < n_; ++i) {
        if (weighs(i) && (f_.central < 0 || mass[i] > mass[f_.central])) f_.central = i;
    }
    if (f_.central < 0) {
        f_.kind = Frame::Free;
    } else {
        f_.kind = (flags[f_.central] & flag::PositionLocked) != 0 ? Frame::FixedCentre : Frame::Jacobi;
    }

    f_.slots = 0;
    for (std::int64_t i = 0; i < n_; ++i) {
        if (i != f_.central && (flags[i] & flag::PositionLocked) == 0) w_.chain[f_.slots++] = static_cast<std::int32_t>(i);
    }
    std::int32_t* chain = w_.chain.data();
    const double G = step_.parameters.GravitationalConstant;
    const auto parameter = [](double mu) { return mu > 0.0 && mu < std::numeric_limits<double>::infinity() ? mu : 0.0; };
    if (f_.kind == Frame::Jacobi) {
        const Vector3d c = s.position[f_.central];
        double* distance = w_.distance.data();
        for (std::int64_t k = 0; k < f_.slots; ++k) {
            const Vector3d d = s.position[chain[k]] - c;
            const double d2 = d.x * d.x + d.y * d.y + d.z * d.z;
            distance[chain[k]] = d2 == d2 ? d2 : std::numeric_limits<double>::infinity();
        }
        std::sort(chain, chain + f_.slots, [distance](std::int32_t a, std::int32_t b) {
            return distance[a] < distance[b] || (distance[a] == distance[b] && a < b);
        });
        double total = mass[f_.central];
        for (std::int64_t k = 0; k < f_.slots; ++k) {
            const std::int32_t i = chain[k];
            if (weighs(i)) {
                total += mass[i];
                w_.share[k] = mass[i] / total;
            } else {
                w_.share[k] = 0.0;
            }
            w_.mu[k] = parameter(G * total);
        }
        f_.basePosition = c;
        f_.baseVelocity = s.velocity[f_.central];
    } else {
        const double mu = f_.kind == Frame::FixedCentre ? parameter(G * mass[f_.central]) : 0.0;
        for (std::int64_t k = 0; k < f_.slots; ++k) {
            w_.share[k] = 0.0;
            w_.mu[k] = mu;
        }
        f_.basePosition = f_.kind == Frame::FixedCentre ? s.position[f_.central] : Vector3d{0.0, 0.0, 0.0};
        f_.baseVelocity = Vector3d{0.0, 0.0, 0.0};
    }
}

// Stage positions and velocities to the chain's coordinates: slot k is
// relative to the barycentre P of the base and the slots before it, and P
// moves on by share_k times the slot's coordinate.
void Map::ToJacobi() {
    const BufferView st = ViewOf(w_.stage);
    const std::int32_t* chain = w_.chain.data();
    Vector3d p = f_.kind == Frame::Jacobi ? st.position[f_.central] : f_.basePosition;
    Vector3d v = f_.kind == Frame::Jacobi ? st.velocity[f_.central] : f_.baseVelocity;
    for (std::int64_t k = 0; k < f_.slots; ++k) {
        const double share = w_.share[k];
        const Vector3d x = st.position[chain[k]] - p;
        const Vector3d u = st.velocity[chain[k]] - v;
        w_.position[k] = x;
        w_.velocity[k] = u;
        if (share != 0.0) {
            p = p + x * share;
            v = v + u * share;
        }
    }
    f_.centreMassPosition = p;
    f_.centreMassVelocity = v;
}

// The way back: from the last slot to the first, P steps back by share_k
// times the slot's coordinate, and the slot's body stands at P plus it.
void Map::FromJacobi(bool velocities) {
    const BufferView st = ViewOf(w_.stage);
    const std::int32_t* chain = w_.chain.data();
    const bool jacobi = f_.kind == Frame::Jacobi;
    Vector3d p = jacobi ? f_.centreMassPosition : f_.basePosition;
    Vector3d v = jacobi ? f_.centreMassVelocity : f_.baseVelocity;
    for (std::int64_t k = f_.slots - 1; k >= 0; --k) {
        const double share = w_.share[k];
        if (share != 0.0) {
            p = p - w_.position[k] * share;
            v = v - w_.velocity[k] * share;
        }
        st.position[chain[k]] = w_.position[k] + p;
        if (velocities) st.velocity[chain[k]] = w_.velocity[k] + v;
    }
    if (jacobi) {
        st.position[f_.central] = p;
        if (velocities) st.velocity[f_.central] = v;
    }
}

void Map::Drift(double h) {
    if (f_.kind == Frame::Jacobi) f_.centreMassPosition = f_.centreMassPosition + f_.centreMassVelocity * h;
    Vector3d* position = w_.position.data();
    Vector3d* velocity = w_.velocity.data();
    const double* mu = w_.mu.data();
    // A drift costs about as much as a hundred pair evaluations.
    ParallelForHeavy(HeavyLoop::Gravity, f_.slots, 128 * f_.slots,
                     [=](std::int64_t k) { KeplerDrift(position[k], velocity[k], mu[k], h); });
}

// The force law's accelerations at the real positions, Jacobi transformed
// like the positions, minus each slot's Kepler acceleration -mu_k x / |x|^3.
void Map::Kick(double h) {
    FromJacobi(false);
    Evaluate(Diagnostics::Skip);
    const BufferView st = ViewOf(w_.stage);
    const std::int32_t* chain = w_.chain.data();
    Vector3d p = f_.kind == Frame::Jacobi ? st.acceleration[f_.central] : Vector3d{0.0, 0.0, 0.0};
    for (std::int64_t k = 0; k < f_.slots; ++k) {
        const double share = w_.share[k];
        const Vector3d a = st.acceleration[chain[k]];
        Vector3d kick = a - p;
        if (share != 0.0) p = p + kick * share;
        const double mu = w_.mu[k];
        if (mu != 0.0) {
            const Vector3d x = w_.position[k];
            const double r2 = x.x * x.x + x.y * x.y + x.z * x.z;
            if (r2 > 0.0) {
                const double r = std::sqrt(r2);
                const double f = mu / (r2 * r);
                kick = kick + x * f;
            }
        }
        w_.velocity[k] = w_.velocity[k] + kick * h;
    }
    if (f_.kind == Frame::Jacobi) f_.centreMassVelocity = f_.centreMassVelocity + p * h;
}

// Orientations and angular velocities as every integrator advances them
// over dt (the exact turn with the source's angular velocity), then the
// stage buffer becomes the destination.
void Map::Finish() {
    TurnOnce(step_.View(source_), ViewOf(w_.stage), step_.layer.properties.flags.data(), n_, dt_);
    ExchangeBuffers(w_.stage, step_.layer.buffers[destination_]);
}

// The number of equal map steps of a call over dt: ceil(|dt| / h) with
// h = fraction times the shortest Kepler period among the slots (their
// osculating orbits about their centres in the source state), at most
// kMaxStepsPerCall; one step when no slot is bound. The count is taken
// with a tolerance of 2^-20 so that a call of exactly h is one step.
std::int64_t Map::Steps() const {
    const double chosen = w_.forTesting.stepFraction;
    const double fraction = chosen > 0.0 ? chosen : kDefaultStepFraction;
    double shortest = std::numeric_limits<double>::infinity();
    for (std::int64_t k = 0; k < f_.slots; ++k) {
        const double mu = w_.mu[k];
        if (!(mu > 0.0)) continue;
        const Vector3d x = w_.position[k];
        const Vector3d u = w_.velocity[k];
        const double r = std::sqrt(x.x * x.x + x.y * x.y + x.z * x.z);
        const double beta = 2.0 * mu / r - (u.x * u.x + u.y * u.y + u.z * u.z);
        if (beta > 0.0) shortest = std::fmin(shortest, kTwoPi * mu / (beta * std::sqrt(beta)));
    }
    const double count = std::fabs(dt_) / (fraction * shortest) * (1.0 - 0x1p-20);
    if (!(count > 1.0)) return 1;
    if (!(count < static_cast<double>(kMaxStepsPerCall))) return kMaxStepsPerCall;
    return static_cast<std::int64_t>(std::ceil(count));
}

void Map::Apply(const Sequence& sequence, double h) {
    for (int k = 0; k < sequence.count; ++k) {
        const Operation& operation = sequence.operations[k];
        if (operation.kick) {
            Kick(operation.fraction * h);
        } else {
            Drift(operation.fraction * h);
        }
    }
}

// Whether the kept mapped state is this call's source: kept by the last
// call on an unchanged layer and G, and the source is that call's result.
bool Map::Resume() const {
    const WisdomHolmanWorkspace::Kept& kept = w_.kept;
    if (!w_.forTesting.keepMappedState || !kept.valid || kept.revision != step_.layer.revision ||
        kept.G != step_.parameters.GravitationalConstant) {
        return false;
    }
    const BufferView s = step_.View(source_);
    const auto bytes = static_cast<std::size_t>(n_) * sizeof(Vector3d);
    return std::memcmp(s.position, kept.resultPosition.data(), bytes) == 0 &&
           std::memcmp(s.velocity, kept.resultVelocity.data(), bytes) == 0;
}

void Map::Keep() {
    WisdomHolmanWorkspace::Kept& kept = w_.kept;
    kept.frame = f_;
    std::copy(w_.position.begin(), w_.position.begin() + f_.slots, kept.position.begin());
    std::copy(w_.velocity.begin(), w_.velocity.begin() + f_.slots, kept.velocity.begin());
}

void Map::Restore() {
    const WisdomHolmanWorkspace::Kept& kept = w_.kept;
    f_ = kept.frame;
    std::copy(kept.position.begin(), kept.position.begin() + f_.slots, w_.position.begin());
    std::copy(kept.velocity.begin(), kept.velocity.begin() + f_.slots, w_.velocity.begin());
}

void Map::Run() {
    w_.Resize(static_cast<std::size_t>(n_), step_.layer.bodyCapacity);
    const bool keep = w_.forTesting.keepMappedState;
    bool resume = Resume();
    w_.kept.valid = false;
    Load();
    if (n_ > 0 && dt_ != 0.0) {
        // The kept state is C^-1 of the real one for the last call's map
        // step: with another step the call starts afresh.
        std::int64_t steps = 0;
        if (resume) {
            Restore();
            steps = Steps();
            resume = dt_ / static_cast<double>(steps) == w_.kept.h;
        }
        if (!resume) {
            Chain();
            ToJacobi();
            steps = Steps();
        }
        // The default is SABA_2 without a corrector. A corrector chosen on
        // its own selects the drift-kick-drift map it is built for.
        const int chosenFactors = w_.forTesting.correctorFactors;
        const int chosenStages = w_.forTesting.splittingStages;
        const int stages = chosenStages > 0 ? std::min(chosenStages, kMaxStages) : chosenFactors >= 0 ? 1 : kDefaultStages;
        const int factors = chosenFactors >= 0 ? std::min(chosenFactors, kMaxFactors) : 0;
        const CallSequence call(factors, stages, !resume, keep);
        const double h = dt_ / static_cast<double>(steps);
        w_.kept.h = h;
        Apply(call.head, h);
        for (std::int64_t k = 1; k < steps; ++k) Apply(call.body, h);
        Apply(call.tail, h);
        if (keep) {
            Keep();
            Apply(call.corrector, h);
        }
        FromJacobi(true);
    }
    Evaluate(Diagnostics::Compute);
    if (keep && n_ > 0 && dt_ != 0.0) {
        const BufferView st = ViewOf(w_.stage);
        WisdomHolmanWorkspace::Kept& kept = w_.kept;
        std::copy(st.position, st.position + n_, kept.resultPosition.begin());
        std::copy(st.velocity, st.velocity + n_, kept.resultVelocity.begin());
        kept.revision = step_.layer.revision;
        kept.G = step_.parameters.GravitationalConstant;
        kept.valid = true;
    }
    Finish();
}

}  // namespace

void WisdomHolmanWorkspace::Resize(std::size_t n, std::size_t room) {
    ResizeStage(stage, n, room);
    chain.resize(n);
    share.resize(n);
    mu.resize(n);
    position.resize(n);
    velocity.resize(n);
    distance.resize(n);
    if (forTesting.keepMappedState) {
        kept.position.resize(n);
        kept.velocity.resize(n);
        kept.resultPosition.resize(n);
        kept.resultVelocity.resize(n);
    }
}

void WisdomHolmanIntegrator(const IntegrationStep& step, double dt, std::int32_t source, std::int32_t destination) {
    Map(step, dt, source, destination).Run();
}

}  // namespace orrery
