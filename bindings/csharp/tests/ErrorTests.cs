// Failures: each failing export raises an OrreryException that carries the
// export's name and the library's own message, copied at once.
using System;
using System.Collections.Generic;
using NUnit.Framework;

namespace Orrery.Tests
{
    [TestFixture]
    public class ErrorTests
    {
        private const string Unsupported = "This integrator type is not supported by the managed computation layer";

        private static string IndexMessage(long index)
        {
            return "Integration buffer index " + index + " is outside the range 0 to 4";
        }

        private static IEnumerable<TestCaseData> FailingCalls()
        {
            SimulationParameters parameters = SimulationParameters.Create(1.0);
            yield return new TestCaseData(new Action<Layer>(l => l.Integrate((IntegratorType)5, 0.1, 0, 1, ref parameters)),
                                          "extern_Integrate", Unsupported).SetName("IntegratorType5");
            yield return new TestCaseData(new Action<Layer>(l => l.Integrate((IntegratorType)0, 0.1, 0, 1, ref parameters)),
                                          "extern_Integrate", Unsupported).SetName("IntegratorType0");
            yield return new TestCaseData(new Action<Layer>(l => l.Integrate(IntegratorType.ForestRuth, 0.1, -1, 1, ref parameters)),
                                          "extern_Integrate", IndexMessage(-1)).SetName("IntegrateSourceMinus1");
            yield return new TestCaseData(new Action<Layer>(l => l.CalculateAcceleration(5, ref parameters)),
                                          "extern_CalculateAcceleration", IndexMessage(5)).SetName("AccelerationBuffer5");
            yield return new TestCaseData(new Action<Layer>(l => l.SwapIntegrationBuffers(0, 7)),
                                          "extern_SwapIntegrationBuffers", IndexMessage(7)).SetName("SwapBuffer7");
            yield return new TestCaseData(new Action<Layer>(l => { int id; l.EstimateError(uint.MaxValue, 0, out id); }),
                                          "extern_EstimateError", IndexMessage(uint.MaxValue)).SetName("ErrorBufferLargest");
        }

        [TestCaseSource("FailingCalls")]
        public void AFailureRaisesWithTheLibrarysMessage(Action<Layer> call, string export, string message)
        {
            using (var layer = new Layer())
            {
                var body = BodyData.Create(1, 1.0, BodyFlags.Attractor);
                layer.WriteBody(ref body, BodyDataFields.All);
                var failure = Assert.Throws<OrreryException>(() => call(layer));
                Assert.That(failure.Export, Is.EqualTo(export));
                Assert.That(failure.LibraryMessage, Is.EqualTo(message));
                Assert.That(failure.Message, Is.EqualTo(export + " failed: " + message));
                Assert.That(Library.LastError, Is.EqualTo(message));

                // A later success leaves the text; the exception kept its own copy.
                layer.ReadBody(ref body, BodyDataFields.All);
                Assert.That(Library.LastError, Is.EqualTo(message));
            }
        }

        [Test]
        public void TheMessageIsCopiedBeforeTheNextFailureReplacesIt()
        {
            using (var layer = new Layer())
            {
                var first = Assert.Throws<OrreryException>(() => layer.SwapIntegrationBuffers(9, 0));
                var second = Assert.Throws<OrreryException>(() => layer.SwapIntegrationBuffers(0, 6));
                Assert.That(first.LibraryMessage, Is.EqualTo(IndexMessage(9)));
                Assert.That(second.LibraryMessage, Is.EqualTo(IndexMessage(6)));
                Assert.That(Library.LastError, Is.EqualTo(IndexMessage(6)));
            }
        }

        [Test]
        public void AFailedEstimateLeavesTheBodyIdAlone()
        {
            using (var layer = new Layer())
            {
                int bodyId = 77;
                Assert.That(Native.extern_EstimateError(layer.Handle, 5, 0, out _, out bodyId), Is.EqualTo(0));
                Assert.That(bodyId, Is.EqualTo(77));
            }
        }

        [Test]
        public void AskingForAnotherKindOfLayerGivesNoHandleAndNoMessage()
        {
            using (var layer = new Layer())
            {
                Assert.Throws<OrreryException>(() => layer.SwapIntegrationBuffers(0, 5));
            }
            using (LayerHandle handle = Native.extern_CreateComputationLayer(1))
            {
                Assert.That(handle.IsInvalid, Is.True);
            }
            Assert.That(Library.LastError, Is.EqualTo(IndexMessage(5)));
        }
    }
}
