using System;
using NUnit.Framework;

namespace Orrery.Tests
{
    /// <summary>Runs through the driver: the bits of the protocol written out by hand, a run to a time, refusals.</summary>
    [TestFixture]
    public class RunTests : LayerFixture
    {
        private static BodyData[] Pair()
        {
            var star = new BodyData { BodyId = 1, Mass = 1.0, Orientation = new Quaterniond(0, 0, 0, 1),
                                      Group = Native.None, GroupGravityScale = 1.0, Flags = BodyFlags.Attractor };
            var planet = star;
            planet.BodyId = 2;
            planet.Mass = 1e-3;
            planet.Position = new Vector3d(1.0, 0.0, 0.0);
            planet.Velocity = new Vector3d(0.0, 1.0, 0.0);
            return new[] { star, planet };
        }

        [TestCase(IntegratorType.VelocityVerlet)]
        [TestCase(IntegratorType.ForestRuth)]
        public void StepsGiveTheBitsOfTheHandWrittenProtocol(IntegratorType type)
        {
            SimulationParameters parameters = SimulationParameters.Create(1.0);
            layer.WriteBodies(Pair(), BodyDataFields.All);
            using (var byHand = new Layer())
            using (var run = new Run(layer, type, 0.01, parameters))
            {
                byHand.WriteBodies(Pair(), BodyDataFields.All);
                for (int k = 0; k < 50; ++k)
                {
                    if (type == IntegratorType.VelocityVerlet && k == 0) byHand.CalculateAcceleration(0, ref parameters);
                    byHand.Integrate(type, 0.01, 0, 1, ref parameters);
                    byHand.SwapIntegrationBuffers(0, 1);
                    byHand.SwapIntegrationBuffers(1, 3);
                }
                run.Steps(20);
                run.Steps(30);
                Assert.AreEqual(50, run.StepsTaken);
                BodyData[] a = { Fixtures.Blank(1), Fixtures.Blank(2) };
                BodyData[] b = { Fixtures.Blank(1), Fixtures.Blank(2) };
                layer.ReadBodies(a, BodyDataFields.All);
                byHand.ReadBodies(b, BodyDataFields.All);
                for (int i = 0; i < 2; ++i)
                {
                    Assert.AreEqual(Fixtures.Bits(b[i].Position.x), Fixtures.Bits(a[i].Position.x));
                    Assert.AreEqual(Fixtures.Bits(b[i].Velocity.y), Fixtures.Bits(a[i].Velocity.y));
                }
            }
        }

        [Test]
        public void UntilLandsExactlyOnTheEnd()
        {
            layer.WriteBodies(Pair(), BodyDataFields.All);
            using (var run = new Run(layer, IntegratorType.ForestRuth, 0.3, SimulationParameters.Create(1.0)))
            {
                run.Time = 2.0;
                run.Until(3.0);
                Assert.AreEqual(3.0, run.Time);
                Assert.AreEqual(4, run.StepsTaken);
            }
        }

        [Test]
        public void ABadTimeStepIsRefusedWithTheLayerUnchanged()
        {
            layer.WriteBodies(Pair(), BodyDataFields.All);
            using (var run = new Run(layer, IntegratorType.ForestRuth, 0.0, SimulationParameters.Create(1.0)))
            {
                var error = Assert.Throws<OrreryRunException>(() => run.Steps(10));
                Assert.AreEqual("orrery_run_steps", error.Where);
                Assert.AreEqual("The time step must be finite and above 0, got 0", error.LibraryMessage);
                Assert.AreEqual(0, error.Done);
                BodyData[] read = { Fixtures.Blank(2) };
                layer.ReadBodies(read, BodyDataFields.Position);
                Assert.AreEqual(1.0, read[0].Position.x);
            }
        }

    }
}
