using System;
using NUnit.Framework;

namespace Orrery.Tests
{
    /// <summary>A fixture whose every test gets a new, empty layer.</summary>
    public abstract class LayerFixture
    {
        protected Layer layer;

        [SetUp]
        public void CreateLayer()
        {
            layer = new Layer();
        }

        [TearDown]
        public void DeleteLayer()
        {
            layer.Dispose();
        }
    }

    internal static class Fixtures
    {
        /// <summary>A body whose every field holds a value of its own, derived from seed.</summary>
        public static BodyData Distinct(int bodyId, double seed)
        {
            var body = new BodyData();
            body.BodyId = bodyId;
            body.Position = new Vector3d(seed + 0.1, seed + 0.2, seed + 0.3);
            body.Velocity = new Vector3d(seed + 1.1, seed + 1.2, seed + 1.3);
            body.Mass = seed + 2.5;
            body.Radius = seed + 3.5;
            body.AuxiliaryValue = seed + 4.5;
            body.Orientation = new Quaterniond(seed + 5.1, seed + 5.2, seed + 5.3, seed + 5.4);
            body.AngularVelocity = new Vector3d(seed + 6.1, seed + 6.2, seed + 6.3);
            body.Group = (uint)(7 + bodyId);
            body.GroupGravityScale = seed + 8.5;
            // Bits the library does not read travel through unchanged.
            body.Flags = (BodyFlags)(0x40000000u | (uint)(bodyId & 0xFF) << 12);
            return body;
        }

        /// <summary>A record to read into: the BodyId and a marker in every other byte.</summary>
        public static BodyData Blank(int bodyId)
        {
            var body = new BodyData();
            const double marker = -123.25;
            body.BodyId = bodyId;
            body.Reserved0 = body.Reserved1 = body.Reserved2 = 0xA5A5A5A5u;
            body.Position = body.Velocity = body.Acceleration = new Vector3d(marker, marker, marker);
            body.AngularVelocity = body.AngularAcceleration = body.TidalVector = new Vector3d(marker, marker, marker);
            body.Orientation = new Quaterniond(marker, marker, marker, marker);
            body.Mass = body.Radius = body.AuxiliaryValue = body.RocheRadius = marker;
            body.GroupGravityScale = body.MinimumPeriapsis = body.TidalChangeRate = marker;
            body.DominantAttractor = body.ShortestPeriodPartner = body.Group = 0x5A5A5A5Au;
            body.Flags = (BodyFlags)0x5A5A5A5Au;
            return body;
        }

        public static long Bits(double value)
        {
            return BitConverter.DoubleToInt64Bits(value);
        }
    }
}
