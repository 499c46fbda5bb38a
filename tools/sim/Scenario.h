// A scenario: the bodies a run starts from, the units they imply (through G)
// and the step and length that suit it.
#pragma once

#include "Options.h"

#include <orrery/orrery.h>

#include <optional>
#include <string>
#include <vector>

namespace orrery::sim {

struct HostBody {
    std::string name;
    BodyData data;  // what the host writes: BodyId, state, mass, radius, flags
};

// BodyIds run from 0 to N - 1 and index the scenario's body list.
struct Scenario {
    std::string name;
    std::vector<HostBody> bodies;
    double gravitationalConstant = 1.0;
    std::optional<double> softening;  // squared length; none: the contact clamp
    double dt = 0.0;
    double duration = 0.0;
    std::string timeUnit;             // for the summary, e.g. "days"
    // Ring particles that touch the moon are taken out of the run.
    bool absorbCollisions = false;
    // The figure-eight's period: its distance from the start is measured after each.
    std::optional<double> returnPeriod;
    // Whether a scenario file gave the bodies' radii (its radius column).
    bool radii = false;
};

// A body record with the values the host does not set explicitly: identity
// orientation, no group (gravity scale 1), an attractor.
BodyData MakeBodyData(BodyId id, double mass, Vector3d position, Vector3d velocity);

// The scenario that the options name (or --scenario-file); throws UsageError
// for an unknown name or an unreadable or malformed file.
Scenario BuildScenario(const Options& options);

// The bodies of a CSV file "name,mass,x,y,z,vx,vy,vz[,radius]" with '#'
// comments; G is taken from a comment "G = <number>" unless
// gravitationalConstant is given. Without the radius column radii are 0.
// Bodies of mass 0 are not attractors.
Scenario ReadScenarioFile(const std::string& path, std::optional<double> gravitationalConstant);

// The three-body figure-eight choreography (G = 1, unit masses).
Scenario MakeFigureEight();

// A planet and an eccentric moon inside a ring of massless particles that
// check collisions against the moon.
Scenario MakeRing(std::int64_t particles, std::uint64_t seed);

// A Plummer sphere of equal-mass stars in N-body units (G = 1, M = 1, E = -1/4).
Scenario MakeCluster(std::int64_t stars, std::uint64_t seed);

}  // namespace orrery::sim
