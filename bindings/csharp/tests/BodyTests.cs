// Bodies through the binding: the round trip of every field, the masks, and
// the settings record reaching the computations at the right offsets.
using System;
using System.Collections.Generic;
using NUnit.Framework;

namespace Orrery.Tests
{
    [TestFixture]
    public class BodyTests : LayerFixture
    {
        private static void AssertSameBits(Vector3d expected, Vector3d actual, string what)
        {
            Assert.That(Fixtures.Bits(actual.x), Is.EqualTo(Fixtures.Bits(expected.x)), what + ".x");
            Assert.That(Fixtures.Bits(actual.y), Is.EqualTo(Fixtures.Bits(expected.y)), what + ".y");
            Assert.That(Fixtures.Bits(actual.z), Is.EqualTo(Fixtures.Bits(expected.z)), what + ".z");
        }

        private static void AssertWritableFieldsEqual(BodyData expected, BodyData actual)
        {
            Assert.That(actual.BodyId, Is.EqualTo(expected.BodyId));
            AssertSameBits(expected.Position, actual.Position, "Position");
            AssertSameBits(expected.Velocity, actual.Velocity, "Velocity");
            AssertSameBits(expected.AngularVelocity, actual.AngularVelocity, "AngularVelocity");
            Assert.That(Fixtures.Bits(actual.Orientation.x), Is.EqualTo(Fixtures.Bits(expected.Orientation.x)));
            Assert.That(Fixtures.Bits(actual.Orientation.w), Is.EqualTo(Fixtures.Bits(expected.Orientation.w)));
            Assert.That(Fixtures.Bits(actual.Mass), Is.EqualTo(Fixtures.Bits(expected.Mass)), "Mass");
            Assert.That(Fixtures.Bits(actual.Radius), Is.EqualTo(Fixtures.Bits(expected.Radius)), "Radius");
            Assert.That(Fixtures.Bits(actual.AuxiliaryValue), Is.EqualTo(Fixtures.Bits(expected.AuxiliaryValue)));
            Assert.That(actual.Group, Is.EqualTo(expected.Group), "Group");
            Assert.That(Fixtures.Bits(actual.GroupGravityScale), Is.EqualTo(Fixtures.Bits(expected.GroupGravityScale)));
            Assert.That(actual.Flags, Is.EqualTo(expected.Flags), "Flags");
        }

        [Test]
        public void ManyBodiesComeBackBitForBit()
        {
            const int n = 250;
            var written = new BodyData[n];
            var read = new BodyData[n];
            for (int k = 0; k < n; ++k)
            {
                // Ids out of order and negative: the library only compares them.
                written[k] = Fixtures.Distinct(1000 - 7 * k, k * 16.0);
                read[k] = Fixtures.Blank(written[k].BodyId);
            }
            written[3].Mass = double.NaN;
            written[4].Position.y = double.NegativeInfinity;
            layer.WriteBodies(written, BodyDataFields.All);
            layer.ReadBodies(read, BodyDataFields.All);
            for (int k = 0; k < n; ++k)
            {
                AssertWritableFieldsEqual(written[k], read[k]);
                // Nothing computed yet: the derived values are the layer's zeros.
                AssertSameBits(new Vector3d(), read[k].Acceleration, "Acceleration");
                Assert.That(read[k].RocheRadius, Is.EqualTo(0.0));
                Assert.That(read[k].DominantAttractor, Is.EqualTo(0u));
                // The reserved words are the host's: never written.
                Assert.That(read[k].Reserved0, Is.EqualTo(0xA5A5A5A5u));
                Assert.That(read[k].Reserved1, Is.EqualTo(0xA5A5A5A5u));
                Assert.That(read[k].Reserved2, Is.EqualTo(0xA5A5A5A5u));
            }
        }

        [Test]
        public void ARangeOfTheArrayIsWrittenAndReadAlone()
        {
            var bodies = new BodyData[6];
            for (int k = 0; k < bodies.Length; ++k) bodies[k] = Fixtures.Distinct(k, k);
            layer.WriteBodies(bodies, 2, 3, BodyDataFields.All);
            var read = new BodyData[6];
            for (int k = 0; k < read.Length; ++k) read[k] = Fixtures.Blank(k);
            layer.ReadBodies(read, 1, 5, BodyDataFields.All);
            for (int k = 0; k < 6; ++k)
            {
                // Bodies 0, 1 and 5 were never written: an unknown id leaves the record alone.
                bool held = k >= 2 && k <= 4;
                Assert.That(read[k].Mass, Is.EqualTo(held ? bodies[k].Mass : -123.25), "body " + k);
            }
            Assert.Throws<ArgumentOutOfRangeException>(() => layer.ReadBodies(read, 4, 3, BodyDataFields.All));
        }

        private static IEnumerable<TestCaseData> Masks()
        {
            yield return new TestCaseData(BodyDataFields.Position).SetName("Position");
            yield return new TestCaseData(BodyDataFields.Velocity).SetName("Velocity");
            yield return new TestCaseData(BodyDataFields.Orientation).SetName("Orientation");
            yield return new TestCaseData(BodyDataFields.AngularVelocity).SetName("AngularVelocity");
            yield return new TestCaseData(BodyDataFields.Mass).SetName("Mass");
            yield return new TestCaseData(BodyDataFields.Radius).SetName("Radius");
            yield return new TestCaseData(BodyDataFields.AuxiliaryValue).SetName("AuxiliaryValue");
            yield return new TestCaseData(BodyDataFields.Group).SetName("Group");
            yield return new TestCaseData(BodyDataFields.Flags).SetName("Flags");
        }

        // Each bit updates exactly its own field group of a known body: a bit
        // value or a field offset that disagrees with the library shows here.
        [TestCaseSource("Masks")]
        public void AnUpdateChangesOnlyTheSelectedFields(BodyDataFields bit)
        {
            BodyData first = Fixtures.Distinct(42, 0.0);
            BodyData second = Fixtures.Distinct(42, 100.0);
            second.Flags = (BodyFlags)0x20000000u;
            layer.WriteBody(ref first, BodyDataFields.None);  // a new body takes every field
            layer.WriteBody(ref second, bit);
            BodyData read = Fixtures.Blank(42);
            layer.ReadBody(ref read, BodyDataFields.All);

            BodyData expected = first;
            switch (bit)
            {
                case BodyDataFields.Position: expected.Position = second.Position; break;
                case BodyDataFields.Velocity: expected.Velocity = second.Velocity; break;
                case BodyDataFields.Orientation: expected.Orientation = second.Orientation; break;
                case BodyDataFields.AngularVelocity: expected.AngularVelocity = second.AngularVelocity; break;
                case BodyDataFields.Mass: expected.Mass = second.Mass; break;
                case BodyDataFields.Radius: expected.Radius = second.Radius; break;
                case BodyDataFields.AuxiliaryValue: expected.AuxiliaryValue = second.AuxiliaryValue; break;
                case BodyDataFields.Group:
                    expected.Group = second.Group;
                    expected.GroupGravityScale = second.GroupGravityScale;
                    break;
                case BodyDataFields.Flags: expected.Flags = second.Flags; break;
            }
            AssertWritableFieldsEqual(expected, read);
        }

        [Test]
        public void AReadWithAnEmptyMaskFillsOnlyTheAlwaysReturnedFields()
        {
            BodyData body = Fixtures.Distinct(5, 1.0);
            layer.WriteBody(ref body, BodyDataFields.All);
            BodyData read = Fixtures.Blank(5);
            layer.ReadBody(ref read, BodyDataFields.None);
            Assert.That(read.Flags, Is.EqualTo(body.Flags));
            Assert.That(read.MinimumPeriapsis, Is.EqualTo(0.0));
            Assert.That(read.TidalChangeRate, Is.EqualTo(0.0));
            AssertSameBits(new Vector3d(), read.TidalVector, "TidalVector");
            Assert.That(read.Mass, Is.EqualTo(-123.25));
            Assert.That(read.Position.x, Is.EqualTo(-123.25));
            Assert.That(read.Group, Is.EqualTo(0x5A5A5A5Au));
        }

        [Test]
        public void DeletedAndClearedBodiesAreUnknown()
        {
            var bodies = new[] { Fixtures.Distinct(1, 1.0), Fixtures.Distinct(2, 2.0), Fixtures.Distinct(3, 3.0) };
            layer.WriteBodies(bodies, BodyDataFields.All);
            layer.DeleteBody(1);
            layer.DeleteBody(1);  // unknown now: no failure
            var read = new[] { Fixtures.Blank(1), Fixtures.Blank(2), Fixtures.Blank(3) };
            layer.ReadBodies(read, BodyDataFields.Mass);
            Assert.That(new[] { read[0].Mass, read[1].Mass, read[2].Mass },
                        Is.EqualTo(new[] { -123.25, bodies[1].Mass, bodies[2].Mass }));
            layer.Clear();
            read[2] = Fixtures.Blank(3);
            layer.ReadBody(ref read[2], BodyDataFields.All);
            Assert.That(read[2].Mass, Is.EqualTo(-123.25));
        }

        // An attractor of mass 3 at the origin and a massless probe at (2, 0, 0)
        // with G = 2: the probe's acceleration is G m / r^2 = 1.5 towards the
        // origin with the contact clamp, and G m r / (r^2 + 5)^(3/2) = 12/27
        // with softening 5. The values come out exactly in either order of
        // the products, so the comparison is exact.
        [TestCase(0, 0.0, -1.5)]
        [TestCase(SimulationParameters.SofteningModeSoftened, 5.0, -2.0 / 27.0 * 6.0)]
        public void TheSettingsReachTheForce(int softeningMode, double softening, double expectedX)
        {
            BodyData sun = BodyData.Create(10, 3.0, BodyFlags.Attractor);
            BodyData probe = BodyData.Create(11, 0.0, BodyFlags.None);
            probe.Position = new Vector3d(2.0, 0.0, 0.0);
            layer.WriteBody(ref sun, BodyDataFields.All);
            layer.WriteBody(ref probe, BodyDataFields.All);
            SimulationParameters parameters = SimulationParameters.Create(2.0);
            parameters.SofteningMode = softeningMode;
            parameters.Softening = softening;
            layer.CalculateAcceleration(0, ref parameters);
            layer.ReadBody(ref probe, BodyDataFields.All);
            Assert.That(probe.Acceleration.x, Is.EqualTo(expectedX).Within(1e-15));
            Assert.That(probe.Acceleration.y, Is.EqualTo(0.0));
        }

        // Diagnostics go to every 100th dense index and to flagged bodies;
        // the others, and bodies without any partner, get the "none" values.
        [TestCase(BodyFlags.None, false)]
        [TestCase(BodyFlags.OrbitDiagnostics, true)]
        public void DiagnosticsAndTheirNoneValues(BodyFlags probeFlags, bool diagnosed)
        {
            BodyData sun = BodyData.Create(10, 1.0, BodyFlags.Attractor);
            sun.Radius = 0.01;
            BodyData probe = BodyData.Create(11, 1e-3, probeFlags);  // dense index 1
            probe.Position = new Vector3d(1.0, 0.0, 0.0);
            probe.Velocity = new Vector3d(0.0, 1.0, 0.0);
            layer.WriteBody(ref sun, BodyDataFields.All);
            layer.WriteBody(ref probe, BodyDataFields.All);
            SimulationParameters parameters = SimulationParameters.Create(1.0);
            layer.CalculateAcceleration(0, ref parameters);
            layer.ReadBody(ref sun, BodyDataFields.All);
            layer.ReadBody(ref probe, BodyDataFields.All);

            // The sun (index 0) is diagnosed but attracted by nobody.
            Assert.That(sun.DominantAttractor, Is.EqualTo(Native.None));
            Assert.That(sun.ShortestPeriodPartner, Is.EqualTo(Native.None));
            Assert.That(sun.RocheRadius, Is.EqualTo(Native.NoMinimum));
            Assert.That(sun.MinimumPeriapsis, Is.EqualTo(Native.NoMinimum));
            if (diagnosed)
            {
                Assert.That(probe.DominantAttractor, Is.EqualTo(10u));
                Assert.That(probe.ShortestPeriodPartner, Is.EqualTo(10u));
                Assert.That(probe.RocheRadius, Is.LessThan(1.0));
                Assert.That(probe.MinimumPeriapsis, Is.LessThan(1.0));
            }
            else
            {
                Assert.That(probe.DominantAttractor, Is.EqualTo(Native.None));
                Assert.That(probe.RocheRadius, Is.EqualTo(Native.NoMinimum));
            }
        }

        // Two attractors 2 apart on the x axis, G = 1: the first (mass 2,
        // radius r) feels 4 G m1 m2 r / d^3 = 3 r along its x axis, and its
        // change rate is that magnitude times TidalRateScale over the step.
        [TestCase(0.0, 0.0)]
        [TestCase(0.5, 1.5)]
        public void TidesNeedARadius(double radius, double expectedX)
        {
            BodyData planet = BodyData.Create(1, 2.0, BodyFlags.Attractor);
            planet.Radius = radius;
            BodyData moon = BodyData.Create(2, 3.0, BodyFlags.Attractor);
            moon.Position = new Vector3d(2.0, 0.0, 0.0);
            layer.WriteBody(ref planet, BodyDataFields.All);
            layer.WriteBody(ref moon, BodyDataFields.All);
            SimulationParameters parameters = SimulationParameters.Create(1.0);
            parameters.TidalRateScale = 2.0;
            layer.ResolveTidalEffects(0.5, ref parameters);
            layer.ReadBody(ref planet, BodyDataFields.None);
            Assert.That(planet.TidalVector.x, Is.EqualTo(expectedX));
            Assert.That(planet.TidalVector.y, Is.EqualTo(0.0));
            Assert.That(planet.TidalChangeRate, Is.EqualTo(expectedX * 2.0 / 0.5));
        }

        [Test]
        public void EstimateErrorNamesTheBodyThatMovedFarthest()
        {
            var bodies = new[] { BodyData.Create(1, 0.0, BodyFlags.None), BodyData.Create(2, 0.0, BodyFlags.None) };
            bodies[0].Velocity = new Vector3d(1.0, 0.0, 0.0);
            bodies[1].Velocity = new Vector3d(0.0, 3.0, 4.0);
            layer.WriteBodies(bodies, BodyDataFields.All);
            SimulationParameters parameters = SimulationParameters.Create(1.0);
            int bodyId;
            Assert.That(layer.EstimateError(0, 0, out bodyId), Is.EqualTo(0.0));
            Assert.That(bodyId, Is.EqualTo(Native.NoBody));
            layer.CalculateAcceleration(0, ref parameters);
            layer.Integrate(IntegratorType.ExplicitEuler, 0.5, 0, 1, ref parameters);
            Assert.That(layer.EstimateError(0, 1, out bodyId), Is.EqualTo(2.5));
            Assert.That(bodyId, Is.EqualTo(2));
        }
    }
}
