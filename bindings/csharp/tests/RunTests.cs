using System;
using System.IO;
using System.Reflection;
using System.Runtime.CompilerServices;
using System.Runtime.InteropServices;
using System.Text.RegularExpressions;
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

        // Bodies 1 and 2 of the two layers, bit for bit.
        private static void AssertSameBodies(Layer expected, Layer actual)
        {
            BodyData[] a = { Fixtures.Blank(1), Fixtures.Blank(2) };
            BodyData[] b = { Fixtures.Blank(1), Fixtures.Blank(2) };
            actual.ReadBodies(a, BodyDataFields.All);
            expected.ReadBodies(b, BodyDataFields.All);
            for (int i = 0; i < 2; ++i)
            {
                Assert.AreEqual(Fixtures.Bits(b[i].Position.x), Fixtures.Bits(a[i].Position.x));
                Assert.AreEqual(Fixtures.Bits(b[i].Velocity.y), Fixtures.Bits(a[i].Velocity.y));
            }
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
                AssertSameBodies(byHand, layer);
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

        [Test]
        public void DisposeIsIdempotentAndLaterCallsThrow()
        {
            layer.WriteBodies(Pair(), BodyDataFields.All);
            var run = new Run(layer, IntegratorType.ForestRuth, 0.01, SimulationParameters.Create(1.0));
            using (run)
            {
                run.Steps(2);
                run.Dispose();  // and again at the end of the block
            }
            run.Dispose();
            Assert.Throws<ObjectDisposedException>(() => run.Steps(1));
            Assert.Throws<ObjectDisposedException>(() => run.Until(1.0));
            Assert.Throws<ObjectDisposedException>(() => { SimulationParameters p = run.Parameters; });
            Assert.Throws<ObjectDisposedException>(() => run.Parameters = SimulationParameters.Create(2.0));
            Assert.AreEqual(2, run.StepsTaken);
        }

        // The unmanaged blocks a run and a layer keep, as the objects that
        // free them: reached by reflection, since they are the binding's own.
        private static WeakReference BlockOf(object owner, Type type, string field)
        {
            FieldInfo info = type.GetField(field, BindingFlags.NonPublic | BindingFlags.Instance | BindingFlags.Static);
            var block = info.GetValue(owner) as SafeHandle;
            Assert.That(block, Is.Not.Null, type.Name + "." + field + " is a SafeHandle");
            Assert.That(block.IsClosed, Is.False);
            return new WeakReference(block);
        }

        [MethodImpl(MethodImplOptions.NoInlining)]
        private WeakReference[] AbandonRun()
        {
            var run = new Run(layer, IntegratorType.ForestRuth, 0.01, SimulationParameters.Create(1.0));
            return new[] { BlockOf(run, typeof(Run), "parameters"), BlockOf(run, typeof(Run), "status") };
        }

        [Test]
        public void ARunNeverDisposedFreesItsBlocks()
        {
            foreach (WeakReference block in AbandonRun())
            {
                for (int k = 0; k < 5 && block.IsAlive; ++k)
                {
                    GC.Collect();
                    GC.WaitForPendingFinalizers();
                }
                Assert.That(block.IsAlive, Is.False, "the block was finalized and collected");
            }
        }

        [Test]
        public void DisposeFreesTheStatusBlocks()
        {
            var own = new Layer();
            own.WriteBodies(Pair(), BodyDataFields.All);
            var run = new Run(own, IntegratorType.ForestRuth, 0.01, SimulationParameters.Create(1.0));
            run.Steps(1);
            var blocks = new[] { BlockOf(run, typeof(Run), "status"), BlockOf(own, typeof(Layer), "status") };
            run.Dispose();
            own.Dispose();
            foreach (WeakReference block in blocks) Assert.That(((SafeHandle)block.Target).IsClosed, Is.True);
            Assert.Throws<ObjectDisposedException>(() => own.ReadBodies(Pair(), BodyDataFields.Mass));
        }

        // Changes made through the layer, between two runs of Verlet, which
        // takes the acceleration standing in buffer 0: the run must compute
        // it again, as a host following the protocol by hand does.
        [TestCase("WriteBodies")]
        [TestCase("WriteBody")]
        [TestCase("DeleteBody")]
        [TestCase("Clear")]
        public void ChangesThroughTheLayerMakeTheAccelerationStale(string change)
        {
            SimulationParameters parameters = SimulationParameters.Create(1.0);
            BodyData[] three = { Pair()[0], Pair()[1], Pair()[1] };
            three[2].BodyId = 3;
            three[2].Position = new Vector3d(-2.0, 0.0, 0.0);
            three[2].Velocity = new Vector3d(0.0, -0.7, 0.0);
            Action<Layer> apply = target =>
            {
                BodyData moved = three[1];
                moved.Position = new Vector3d(1.5, 0.25, 0.0);
                if (change == "WriteBodies") target.WriteBodies(new[] { moved }, BodyDataFields.Position);
                if (change == "WriteBody") target.WriteBody(ref moved, BodyDataFields.Position);
                if (change == "DeleteBody") target.DeleteBody(3);
                if (change == "Clear")
                {
                    target.Clear();
                    target.WriteBodies(new[] { three[0], moved }, BodyDataFields.All);
                }
            };
            layer.WriteBodies(three, BodyDataFields.All);
            using (var byHand = new Layer())
            using (var run = new Run(layer, IntegratorType.VelocityVerlet, 0.01, parameters))
            {
                byHand.WriteBodies(three, BodyDataFields.All);
                byHand.CalculateAcceleration(0, ref parameters);
                for (int k = 0; k < 20; ++k)
                {
                    if (k == 10)
                    {
                        apply(byHand);
                        byHand.CalculateAcceleration(0, ref parameters);
                    }
                    byHand.Integrate(IntegratorType.VelocityVerlet, 0.01, 0, 1, ref parameters);
                    byHand.SwapIntegrationBuffers(0, 1);
                }
                run.Steps(10);
                apply(layer);
                run.Steps(10);
                AssertSameBodies(byHand, layer);
            }
        }

        [Test]
        public void ARecordingTakesWhatTheLayerHolds()
        {
            layer.WriteBodies(Pair(), BodyDataFields.All);
            using (var recording = new Recording(new[] { 2, 1, 7 }, 11, every: 10, energyIds: new[] { 1, 2 }))
            using (var run = new Run(layer, IntegratorType.ForestRuth, 0.01, SimulationParameters.Create(1.0)))
            {
                run.Recording = recording;
                run.Sample();
                run.Steps(100);
                Assert.AreEqual(11, recording.Count);
                Assert.AreEqual(0.0, recording.Time[0]);
                Assert.AreEqual(Fixtures.Bits(run.Time), Fixtures.Bits(recording.Time[10]));
                BodyData[] now = { Fixtures.Blank(2), Fixtures.Blank(1) };
                layer.ReadBodies(now, BodyDataFields.Position | BodyDataFields.Velocity);
                for (int k = 0; k < 2; ++k)
                {
                    Assert.AreEqual(Fixtures.Bits(now[k].Position.y), Fixtures.Bits(recording.Position(10, k).y));
                    Assert.AreEqual(Fixtures.Bits(now[k].Velocity.x), Fixtures.Bits(recording.Velocity(10, k).x));
                }
                Assert.AreEqual(1.0, recording.Position(0, 0).x);  // the planet at the start
                Assert.That(double.IsNaN(recording.Position(5, 2).z), "body 7 is not in the layer");
                // Kinetic plus potential energy, -G m1 m2 / r at the start, and
                // kept by a fourth-order method over 1/6 of an orbit.
                Assert.AreEqual(0.5e-3 - 1e-3, recording.Energy[0], 1e-15);
                Assert.Less(Math.Abs(recording.Energy[10] / recording.Energy[0] - 1.0), 1e-9);
            }
        }

        [Test]
        public void AFullOrDisposedRecordingIsRefusedBeforeTheFirstStep()
        {
            layer.WriteBodies(Pair(), BodyDataFields.All);
            var recording = new Recording(new[] { 1 }, 3, every: 1, velocities: false);
            using (var run = new Run(layer, IntegratorType.ForestRuth, 0.01, SimulationParameters.Create(1.0)))
            {
                run.Recording = recording;
                run.Steps(3);
                var error = Assert.Throws<OrreryRunException>(() => run.Steps(1));
                Assert.AreEqual("The recording has room for 0 samples, the run takes up to 1", error.LibraryMessage);
                Assert.AreEqual(3, run.StepsTaken);
                Assert.Throws<InvalidOperationException>(() => recording.Velocity(0, 0));
                recording.Clear();
                run.Steps(2);
                Assert.AreEqual(2, recording.Count);
                recording.Dispose();
                Assert.Throws<ObjectDisposedException>(() => run.Steps(1));
                Assert.AreEqual(5, run.StepsTaken);
                run.Recording = null;
                run.Steps(1);
                Assert.AreEqual(6, run.StepsTaken);
            }
        }

        [Test]
        public void TheRecordingsOffsetsAreTheHeaders()
        {
            // OrreryRunRecording in include/orrery/run.h, each field with its
            // offset in a comment, against the offsets the binding writes at.
            string header = File.ReadAllText(Path.Combine(Path.GetDirectoryName(Environment.GetEnvironmentVariable(
                "ORRERY_HEADER")), "run.h"));
            Match body = Regex.Match(header, @"typedef struct OrreryRunRecording \{(.*?)\} OrreryRunRecording;",
                                     RegexOptions.Singleline);
            Assert.That(body.Success, "run.h declares OrreryRunRecording");
            int fields = 0;
            foreach (Match field in Regex.Matches(body.Groups[1].Value, @"(\w+)(\[\d+\])?;\s*/\*\s*(\d+)"))
            {
                string name = field.Groups[1].Value;
                if (name == "Reserved0") continue;
                string constant = char.ToUpperInvariant(name[0]) + name.Substring(1) + "At";
                FieldInfo info = typeof(Recording).GetField(constant, BindingFlags.NonPublic | BindingFlags.Static);
                Assert.That(info, Is.Not.Null, constant);
                Assert.AreEqual(int.Parse(field.Groups[3].Value), (int)info.GetRawConstantValue(), name);
                ++fields;
            }
            Assert.AreEqual(11, fields);
            Match size = Regex.Match(header, @"sizeof\(OrreryRunRecording\) == (\d+)");
            Assert.AreEqual(int.Parse(size.Groups[1].Value),
                            (int)typeof(Recording).GetField("Size", BindingFlags.NonPublic | BindingFlags.Static)
                                                  .GetRawConstantValue());
        }
    }
}
