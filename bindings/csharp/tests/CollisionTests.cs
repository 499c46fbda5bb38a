// Collisions into a reused array, and a steady state that allocates nothing.
using System;
using NUnit.Framework;

namespace Orrery.Tests
{
    [TestFixture]
    public class CollisionTests : LayerFixture
    {
        // `pairs` pairs, each in a plane z = 5k of its own: a target of radius
        // 0.5 at rest at x = 1 (BodyId 100 + k) and a probe of radius 0.5
        // (BodyId k + 1) that moves in a straight line from x = -2 to x = 0
        // over dt = 1. The centres come within 1 of each other at t = 1 and
        // would part at t = 2; pairs are 5 apart and never meet.
        private void Approach(int pairs)
        {
            var bodies = new BodyData[2 * pairs];
            for (int k = 0; k < pairs; ++k)
            {
                bodies[2 * k] = BodyData.Create(100 + k, 0.0, BodyFlags.Collidable);
                bodies[2 * k].Radius = 0.5;
                bodies[2 * k].Position = new Vector3d(1.0, 0.0, 5.0 * k);
                bodies[2 * k + 1] = BodyData.Create(k + 1, 0.0, BodyFlags.ChecksCollisions);
                bodies[2 * k + 1].Radius = 0.5;
                bodies[2 * k + 1].Position = new Vector3d(-2.0, 0.0, 5.0 * k);
            }
            layer.WriteBodies(bodies, BodyDataFields.All);
            layer.SwapIntegrationBuffers(0, 3);  // buffer 3: the start of the interval
            for (int k = 0; k < pairs; ++k) bodies[2 * k + 1].Position.x = 0.0;
            layer.WriteBodies(bodies, BodyDataFields.All);  // buffer 0: the end
        }

        [Test]
        public void ContactTimesComeIntoTheHostsArray()
        {
            Approach(1);
            var records = new CollisionRecord[4];
            records[1].BodyA = 999;
            Assert.That(layer.DetectCollisions(1.0, records), Is.EqualTo(1));
            Assert.That(records[0].BodyA, Is.EqualTo(1));
            Assert.That(records[0].BodyB, Is.EqualTo(100));
            Assert.That(records[0].EnterTime, Is.EqualTo(1.0));
            Assert.That(records[0].ExitTime, Is.EqualTo(2.0));
            Assert.That(records[1].BodyA, Is.EqualTo(999), "a record past the count is left alone");

            // The same array again: overwritten in place, the same contact.
            records[0] = new CollisionRecord();
            Assert.That(layer.DetectCollisions(1.0, records), Is.EqualTo(1));
            Assert.That(records[0].ExitTime, Is.EqualTo(2.0));
        }

        [Test]
        public void AFullArrayDropsRecordsAndTheGrowingCallKeepsThemAll()
        {
            Approach(3);
            var small = new CollisionRecord[1];
            Assert.That(layer.DetectCollisions(1.0, small), Is.EqualTo(1));
            Assert.That(layer.DetectCollisions(1.0, new CollisionRecord[0]), Is.EqualTo(0));

            CollisionRecord[] grown = small;
            int count = layer.DetectAllCollisions(1.0, ref grown);
            Assert.That(count, Is.EqualTo(3));
            Assert.That(grown.Length, Is.GreaterThan(3));
            for (int k = 0; k < count; ++k)
            {
                Assert.That(grown[k].BodyB, Is.EqualTo(grown[k].BodyA + 99), "each probe meets its own target");
                Assert.That(grown[k].EnterTime, Is.EqualTo(1.0));
            }
            CollisionRecord[] kept = grown;
            Assert.That(layer.DetectAllCollisions(1.0, ref grown), Is.EqualTo(3));
            Assert.That(grown, Is.SameAs(kept), "an array with room is reused");
        }

        // Steps of the host protocol through the helpers: integrate, swap,
        // collisions, read every body back. Once the first steps have made the
        // marshalling stubs, none of it allocates on the managed heap.
        [Test]
        public void SteadyStepsAllocateNothing()
        {
            Approach(1);
            var bodies = new BodyData[64];
            for (int k = 0; k < bodies.Length; ++k)
            {
                bodies[k] = BodyData.Create(1000 + k, 1e-3, BodyFlags.Attractor | BodyFlags.ChecksCollisions);
                bodies[k].Position = new Vector3d(k, 0.5 * k, 0.0);
                bodies[k].Velocity = new Vector3d(0.0, 0.01, 0.0);
            }
            layer.WriteBodies(bodies, BodyDataFields.All);
            SimulationParameters parameters = SimulationParameters.Create(1.0);
            var records = new CollisionRecord[128];
            Action step = () =>
            {
                layer.Integrate(IntegratorType.ForestRuth, 0.01, 0, 1, ref parameters);
                layer.SwapIntegrationBuffers(0, 1);
                layer.SwapIntegrationBuffers(1, 3);
                layer.DetectCollisions(0.01, records);
                layer.ReadBodies(bodies, BodyDataFields.Position | BodyDataFields.Velocity);
                int id;
                layer.EstimateError(0, 3, out id);
            };
            for (int k = 0; k < 3; ++k) step();
            long before = GC.GetAllocatedBytesForCurrentThread();
            for (int k = 0; k < 100; ++k) step();
            long allocated = GC.GetAllocatedBytesForCurrentThread() - before;
            Assert.That(allocated, Is.EqualTo(0), "bytes allocated by 100 steps");
        }
    }
}
