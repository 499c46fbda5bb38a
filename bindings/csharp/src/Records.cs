// The records that cross the boundary, laid out byte for byte as in
// include/orrery/orrery.h. Every field has its offset written out, so the
// layout does not depend on the runtime's packing rules; the tests compare
// Marshal.SizeOf and Marshal.OffsetOf with the header's static assertions.
// All of them are blittable: the marshaller pins them and passes their
// address, copying nothing.
using System.Runtime.InteropServices;

namespace Orrery
{
    /// <summary>Three doubles x, y, z (24 bytes).</summary>
    [StructLayout(LayoutKind.Explicit, Size = 24)]
    public struct Vector3d
    {
        [FieldOffset(0)] public double x;
        [FieldOffset(8)] public double y;
        [FieldOffset(16)] public double z;

        public Vector3d(double x, double y, double z)
        {
            this.x = x;
            this.y = y;
            this.z = z;
        }

        public override string ToString()
        {
            return "(" + x.ToString("R") + ", " + y.ToString("R") + ", " + z.ToString("R") + ")";
        }
    }

    /// <summary>An orientation, scalar part last (32 bytes); the identity is (0, 0, 0, 1).</summary>
    [StructLayout(LayoutKind.Explicit, Size = 32)]
    public struct Quaterniond
    {
        [FieldOffset(0)] public double x;
        [FieldOffset(8)] public double y;
        [FieldOffset(16)] public double z;
        [FieldOffset(24)] public double w;

        public Quaterniond(double x, double y, double z, double w)
        {
            this.x = x;
            this.y = y;
            this.z = z;
            this.w = w;
        }

        public static Quaterniond Identity
        {
            get { return new Quaterniond(0.0, 0.0, 0.0, 1.0); }
        }
    }

    /// <summary>
    /// One body (264 bytes). Fields marked "read back" are results that a
    /// write ignores; the reserved words are neither read nor written by the
    /// library. See docs/api.md for every field's meaning and unit.
    /// </summary>
    [StructLayout(LayoutKind.Explicit, Size = 264)]
    public struct BodyData
    {
        [FieldOffset(0)] public int BodyId;
        [FieldOffset(4)] public uint Reserved0;
        [FieldOffset(8)] public Vector3d Position;
        [FieldOffset(32)] public Vector3d Velocity;
        /// <summary>Read back.</summary>
        [FieldOffset(56)] public Vector3d Acceleration;
        [FieldOffset(80)] public double Mass;
        [FieldOffset(88)] public double Radius;
        [FieldOffset(96)] public double AuxiliaryValue;
        [FieldOffset(104)] public Quaterniond Orientation;
        /// <summary>In the body's own frame.</summary>
        [FieldOffset(136)] public Vector3d AngularVelocity;
        /// <summary>Read back.</summary>
        [FieldOffset(160)] public Vector3d AngularAcceleration;
        /// <summary>Read back; the largest double when no partner gave one.</summary>
        [FieldOffset(184)] public double RocheRadius;
        /// <summary>Read back: a BodyId, or <see cref="Native.None"/>.</summary>
        [FieldOffset(192)] public uint DominantAttractor;
        /// <summary>Read back: a BodyId, or <see cref="Native.None"/>.</summary>
        [FieldOffset(196)] public uint ShortestPeriodPartner;
        /// <summary><see cref="Native.None"/> for no group.</summary>
        [FieldOffset(200)] public uint Group;
        [FieldOffset(204)] public uint Reserved1;
        [FieldOffset(208)] public double GroupGravityScale;
        [FieldOffset(216)] public BodyFlags Flags;
        [FieldOffset(220)] public uint Reserved2;
        /// <summary>Read back, always; the largest double when no partner gave one.</summary>
        [FieldOffset(224)] public double MinimumPeriapsis;
        /// <summary>Read back, always.</summary>
        [FieldOffset(232)] public Vector3d TidalVector;
        /// <summary>Read back, always.</summary>
        [FieldOffset(256)] public double TidalChangeRate;

        /// <summary>
        /// A body with the given id and mass, the identity orientation, no
        /// group, group gravity scale 1 and the given flags; everything else 0.
        /// </summary>
        public static BodyData Create(int bodyId, double mass, BodyFlags flags)
        {
            var body = new BodyData();
            body.BodyId = bodyId;
            body.Mass = mass;
            body.Orientation = Quaterniond.Identity;
            body.Group = Native.None;
            body.GroupGravityScale = 1.0;
            body.Flags = flags;
            return body;
        }
    }

    /// <summary>The 112 bytes of <see cref="SimulationParameters"/> that belong to the host.</summary>
    [StructLayout(LayoutKind.Sequential, Size = 112)]
    public struct HostReservedBytes
    {
    }

    /// <summary>Global settings (144 bytes); the library reads four fields.</summary>
    [StructLayout(LayoutKind.Explicit, Size = 144)]
    public struct SimulationParameters
    {
        /// <summary>Added to r² when <see cref="SofteningMode"/> is 2 (a squared length).</summary>
        [FieldOffset(0)] public double Softening;
        /// <summary>G in the host's units of length, mass and time.</summary>
        [FieldOffset(8)] public double GravitationalConstant;
        /// <summary>2: softening; any other value: the contact clamp.</summary>
        [FieldOffset(16)] public int SofteningMode;
        [FieldOffset(20)] public uint Reserved0;
        [FieldOffset(24)] public double TidalRateScale;
        /// <summary>The host's own; never read.</summary>
        [FieldOffset(32)] public HostReservedBytes HostReserved;

        /// <summary>The value of <see cref="SofteningMode"/> that selects softening.</summary>
        public const int SofteningModeSoftened = 2;

        /// <summary>Settings with the contact clamp and a tidal rate scale of 1.</summary>
        public static SimulationParameters Create(double gravitationalConstant)
        {
            var parameters = new SimulationParameters();
            parameters.GravitationalConstant = gravitationalConstant;
            parameters.TidalRateScale = 1.0;
            return parameters;
        }
    }

    /// <summary>
    /// One detected contact (24 bytes). Times are measured from the start of
    /// the interval (buffer 3) towards its end (buffer 0), in the unit of dt.
    /// </summary>
    [StructLayout(LayoutKind.Explicit, Size = 24)]
    public struct CollisionRecord
    {
        /// <summary>The checking body.</summary>
        [FieldOffset(0)] public int BodyA;
        /// <summary>Its partner.</summary>
        [FieldOffset(4)] public int BodyB;
        [FieldOffset(8)] public double EnterTime;
        [FieldOffset(16)] public double ExitTime;
    }
}
