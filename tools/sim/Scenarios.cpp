#include "Scenario.h"

#include "Errors.h"
#include "Paths.h"
#include "Random.h"

#include <cmath>
#include <numbers>

namespace orrery::sim {

namespace {

// Built by appending: GCC 12 warns falsely (-Wrestrict) on a literal
// prepended to a temporary string.
std::string Numbered(const char* prefix, std::int64_t number) {
    std::string name = prefix;
    name += std::to_string(number);
    return name;
}

constexpr double kPi = std::numbers::pi;

Vector3d Scaled(Vector3d v, double s) {
    return {v.x * s, v.y * s, v.z * s};
}

// Moves every body into the frame of the centre of mass, so that the run
// does not drift off and the momenta it reports start at zero.
void ToCentreOfMassFrame(std::vector<HostBody>& bodies) {
    double mass = 0.0;
    Vector3d p{0, 0, 0};
    Vector3d v{0, 0, 0};
    for (const HostBody& body : bodies) {
        const BodyData& d = body.data;
        mass += d.Mass;
        p = {p.x + d.Mass * d.Position.x, p.y + d.Mass * d.Position.y, p.z + d.Mass * d.Position.z};
        v = {v.x + d.Mass * d.Velocity.x, v.y + d.Mass * d.Velocity.y, v.z + d.Mass * d.Velocity.z};
    }
    if (!(mass > 0.0)) return;
    p = Scaled(p, 1.0 / mass);
    v = Scaled(v, 1.0 / mass);
    for (HostBody& body : bodies) {
        BodyData& d = body.data;
        d.Position = {d.Position.x - p.x, d.Position.y - p.y, d.Position.z - p.z};
        d.Velocity = {d.Velocity.x - v.x, d.Velocity.y - v.y, d.Velocity.z - v.z};
    }
}

// A direction drawn uniformly on the unit sphere.
Vector3d RandomDirection(Random& random) {
    const double z = 1.0 - 2.0 * random.Uniform();
    const double phi = 2.0 * kPi * random.Uniform();
    const double s = std::sqrt(1.0 - z * z);
    return {s * std::cos(phi), s * std::sin(phi), z};
}

Scenario MakeOuterSolarSystem(std::optional<double> gravitationalConstant) {
    const std::string path = FindDataFile("outer_solar_system.csv");
    if (path.empty()) {
        throw RunError("cannot find outer_solar_system.csv (looked beside the program and in the source tree); "
                       "pass it with --scenario-file");
    }
    Scenario scenario = ReadScenarioFile(path, gravitationalConstant);
    scenario.name = "outer-solar-system";
    if (!scenario.radii) {
        // The data file has no radius column; the mean radii (IAU, in AU)
        // give --tides something to measure.
        static constexpr struct {
            const char* name;
            double radius;
        } kRadii[] = {{"Sun", 4.650467e-3},     {"Jupiter", 4.673262e-4}, {"Saturn", 3.892569e-4},
                      {"Uranus", 1.695345e-4}, {"Neptune", 1.645879e-4}, {"Pluto", 7.943295e-6}};
        for (HostBody& body : scenario.bodies) {
            for (const auto& known : kRadii) {
                if (body.name == known.name) body.data.Radius = known.radius;
            }
        }
    }
    // Ten days resolve Jupiter's 4333-day orbit with over 400 steps; the run
    // covers about 92 revolutions of Jupiter and four of Pluto.
    scenario.dt = 10.0;
    scenario.duration = 400000.0;
    scenario.timeUnit = "days";
    return scenario;
}

}  // namespace

BodyData MakeBodyData(BodyId id, double mass, Vector3d position, Vector3d velocity) {
    BodyData body{};
    body.BodyId = id;
    body.Position = position;
    body.Velocity = velocity;
    body.Mass = mass;
    body.Orientation = {0.0, 0.0, 0.0, 1.0};
    body.Group = ORRERY_NONE;
    body.GroupGravityScale = 1.0;
    body.Flags = BodyFlags_Attractor;
    return body;
}

Scenario MakeFigureEight() {
    // The choreography of Chenciner and Montgomery (2000), initial values of
    // Simo: three unit masses chasing one another along one figure eight.
    const Vector3d x1{0.97000436, -0.24308753, 0.0};
    const Vector3d v3{-0.93240737, -0.86473146, 0.0};
    const Vector3d v1{-0.5 * v3.x, -0.5 * v3.y, 0.0};
    Scenario scenario;
    scenario.name = "figure-eight";
    scenario.bodies = {
        {"body1", MakeBodyData(0, 1.0, x1, v1)},
        {"body2", MakeBodyData(1, 1.0, {-x1.x, -x1.y, 0.0}, v1)},
        {"body3", MakeBodyData(2, 1.0, {0.0, 0.0, 0.0}, v3)},
    };
    scenario.gravitationalConstant = 1.0;
    scenario.returnPeriod = 6.32591398;
    scenario.dt = *scenario.returnPeriod / 1000.0;
    scenario.duration = 10.0 * *scenario.returnPeriod;
    return scenario;
}

Scenario MakeRing(std::int64_t particles, std::uint64_t seed) {
    // Units: planet mass 1, G = 1, the moon's semi-major axis 1, so the moon's
    // period is 2 pi. The moon's eccentricity of 0.1 carries it radially
    // through the ring and it sweeps up particles every orbit.
    constexpr double kPlanetMass = 1.0;
    constexpr double kMoonMass = 1e-6;
    constexpr double kMoonRadius = 0.005;
    constexpr double kMoonEccentricity = 0.1;
    constexpr double kInnerEdge = 0.8;
    constexpr double kOuterEdge = 1.2;

    Scenario scenario;
    scenario.name = "ring";
    scenario.gravitationalConstant = 1.0;
    scenario.absorbCollisions = true;
    scenario.bodies.reserve(static_cast<std::size_t>(particles) + 2);

    BodyData planet = MakeBodyData(0, kPlanetMass, {0, 0, 0}, {0, 0, 0});
    planet.Radius = 0.3;
    scenario.bodies.push_back({"planet", planet});

    // The moon starts at periapsis, a (1 - e) from the planet.
    const double mu = scenario.gravitationalConstant * (kPlanetMass + kMoonMass);
    const double periapsis = 1.0 - kMoonEccentricity;
    const double speed = std::sqrt(mu * (1.0 + kMoonEccentricity) / periapsis);
    BodyData moon = MakeBodyData(1, kMoonMass, {periapsis, 0, 0}, {0, speed, 0});
    moon.Radius = kMoonRadius;
    moon.Flags = BodyFlags_Attractor | BodyFlags_Collidable;
    scenario.bodies.push_back({"moon", moon});

    // Particles evenly spread over the ring's area, on circular orbits about
    // the planet; massless, so they feel gravity but exert none.
    Random random(seed);
    for (std::int64_t k = 0; k < particles; ++k) {
        const double u = random.Uniform();
        const double r = std::sqrt(kInnerEdge * kInnerEdge + u * (kOuterEdge * kOuterEdge - kInnerEdge * kInnerEdge));
        const double phi = 2.0 * kPi * random.Uniform();
        const double v = std::sqrt(scenario.gravitationalConstant * kPlanetMass / r);
        BodyData particle = MakeBodyData(static_cast<BodyId>(k + 2), 0.0, {r * std::cos(phi), r * std::sin(phi), 0.0},
                                         {-v * std::sin(phi), v * std::cos(phi), 0.0});
        particle.Flags = BodyFlags_ChecksCollisions;
        scenario.bodies.push_back({Numbered("p", k + 1), particle});
    }
    // 250 steps per revolution of the moon, two revolutions: the moon moves
    // several of its radii per step, which the swept collision test covers.
    scenario.dt = 2.0 * kPi / 250.0;
    scenario.duration = 2.0 * 2.0 * kPi;
    return scenario;
}

Scenario MakeCluster(std::int64_t stars, std::uint64_t seed) {
    // Plummer model drawn as by Aarseth, Henon and Wielen (1974), in N-body
    // units: G = 1, total mass 1, energy -1/4 once the Plummer radius is
    // 3 pi / 16. Radii beyond ten Plummer radii are drawn again.
    Scenario scenario;
    scenario.name = "cluster";
    scenario.gravitationalConstant = 1.0;
    scenario.bodies.reserve(static_cast<std::size_t>(stars));
    const double mass = 1.0 / static_cast<double>(stars);
    const double lengthScale = 3.0 * kPi / 16.0;
    const double velocityScale = 1.0 / std::sqrt(lengthScale);
    Random random(seed);
    for (std::int64_t k = 0; k < stars; ++k) {
        double r = 0.0;
        do {
            r = 1.0 / std::sqrt(std::pow(random.UniformPositive(), -2.0 / 3.0) - 1.0);
        } while (!(r <= 10.0));
        // Speed by rejection from the distribution g(q) = q^2 (1 - q^2)^(7/2)
        // of q = v / v_escape, whose maximum is below 0.1.
        double q = 0.0;
        for (;;) {
            q = random.Uniform();
            const double g = 0.1 * random.Uniform();
            if (g < q * q * std::pow(1.0 - q * q, 3.5)) break;
        }
        const double escape = std::sqrt(2.0) * std::pow(1.0 + r * r, -0.25);
        const Vector3d position = Scaled(RandomDirection(random), r * lengthScale);
        const Vector3d velocity = Scaled(RandomDirection(random), q * escape * velocityScale);
        scenario.bodies.push_back(
            {Numbered("star", k + 1), MakeBodyData(static_cast<BodyId>(k), mass, position, velocity)});
    }
    // A softening length of 0.01 (well below the mean separation at the
    // centre for a few thousand stars) keeps close pairs from demanding a
    // far smaller step.
    scenario.softening = 1e-4;
    // 64 steps: every step costs three N^2 force sums.
    scenario.dt = 1.0 / 256.0;
    scenario.duration = 0.25;
    return scenario;
}

Scenario BuildScenario(const Options& options) {
    const bool generated = options.scenarioFile.empty() && (options.scenario == "ring" || options.scenario == "cluster");
    if (options.bodies && !generated) throw UsageError("--bodies applies only to the ring and cluster scenarios");
    Scenario scenario;
    if (!options.scenarioFile.empty()) {
        scenario = ReadScenarioFile(options.scenarioFile, options.gravitationalConstant);
    } else if (options.scenario == "outer-solar-system") {
        scenario = MakeOuterSolarSystem(options.gravitationalConstant);
    } else if (options.scenario == "figure-eight") {
        scenario = MakeFigureEight();
    } else if (options.scenario == "ring") {
        scenario = MakeRing(options.bodies.value_or(100'000), options.seed);
    } else if (options.scenario == "cluster") {
        scenario = MakeCluster(options.bodies.value_or(4096), options.seed);
    } else {
        throw UsageError("unknown scenario \"" + options.scenario +
                         "\" (known: outer-solar-system, figure-eight, ring, cluster)");
    }
    ToCentreOfMassFrame(scenario.bodies);
    if (options.gravitationalConstant) scenario.gravitationalConstant = *options.gravitationalConstant;
    if (options.softening) scenario.softening = *options.softening;
    return scenario;
}

}  // namespace orrery::sim
