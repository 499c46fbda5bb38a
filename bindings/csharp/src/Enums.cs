// The masks, flags and selectors of include/orrery/orrery.h, with the
// header's values and underlying widths.
using System;

namespace Orrery
{
    /// <summary>Which field groups of a <see cref="BodyData"/> record take part in a write or a read.</summary>
    [Flags]
    public enum BodyDataFields : uint
    {
        None = 0u,
        Position = 1u,
        Velocity = 2u,
        /// <summary>Read back only.</summary>
        Acceleration = 4u,
        Orientation = 8u,
        AngularVelocity = 16u,
        /// <summary>Read back only.</summary>
        AngularAcceleration = 32u,
        Mass = 256u,
        Radius = 512u,
        AuxiliaryValue = 1024u,
        /// <summary>Write only: flags are always read back.</summary>
        Flags = 2048u,
        /// <summary>Group and GroupGravityScale together.</summary>
        Group = 4096u,
        /// <summary>Read back only.</summary>
        DominantAttractor = 8192u,
        /// <summary>Read back only.</summary>
        ShortestPeriodPartner = 16384u,
        /// <summary>Read back only.</summary>
        RocheRadius = 32768u,
        All = 65535u
    }

    /// <summary>The bits of <see cref="BodyData.Flags"/> that the library reads; other bits are kept as given.</summary>
    [Flags]
    public enum BodyFlags : uint
    {
        None = 0u,
        /// <summary>Exerts gravity and tides.</summary>
        Attractor = 1u,
        /// <summary>The integrators copy its position and velocity.</summary>
        PositionLocked = 4u,
        /// <summary>The integrators copy its orientation and angular velocity.</summary>
        RotationLocked = 8u,
        /// <summary>Looks for collisions with Collidable bodies.</summary>
        ChecksCollisions = 16u,
        /// <summary>Can be hit by a body that checks collisions.</summary>
        Collidable = 32u,
        /// <summary>Gets the orbit diagnostics whatever its dense index.</summary>
        OrbitDiagnostics = 256u,
        /// <summary>Reverses gravity between it and every partner.</summary>
        Repulsive = 512u
    }

    /// <summary>The integrator of a step; 5 and every value not listed are rejected.</summary>
    public enum IntegratorType : int
    {
        ExplicitEuler = 1,
        SymplecticEuler = 2,
        VelocityVerlet = 3,
        Midpoint = 4,
        ForestRuth = 6,
        ExtendedForestRuth = 7,
        /// <summary>Adaptive 15th-order Gauss-Radau: one call integrates over exactly dt in as many
        /// substeps as its error control (epsilon = 1e-9) needs; needs no acceleration in the source.</summary>
        GaussRadau = 8,
        /// <summary>Wisdom-Holman map (the two-kick splitting SABA_2), for one dominant mass (the most
        /// massive attractor) and bodies on nearly Keplerian orbits about it: a call takes
        /// ceil(|dt| / h) equal map steps, h = 1/20 of the shortest Kepler period about the central
        /// body, so dt is the output interval; needs no acceleration in the source.</summary>
        WisdomHolman = 9
    }
}
