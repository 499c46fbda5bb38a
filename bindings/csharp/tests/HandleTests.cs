// The layer handle: deleted once, on Dispose or by the finalizer, and never
// passed to the library after that.
using System;
using System.Runtime.CompilerServices;
using NUnit.Framework;

namespace Orrery.Tests
{
    [TestFixture]
    public class HandleTests
    {
        [Test]
        public void DisposeClosesTheHandleAndLaterCallsThrow()
        {
            var layer = new Layer();
            BodyData body = BodyData.Create(1, 1.0, BodyFlags.Attractor);
            layer.WriteBody(ref body, BodyDataFields.All);
            Assert.That(layer.Handle.IsInvalid, Is.False);
            layer.Dispose();
            Assert.That(layer.Handle.IsClosed, Is.True);
            layer.Dispose();  // a second Dispose deletes nothing twice
            SimulationParameters parameters = SimulationParameters.Create(1.0);
            Assert.Throws<ObjectDisposedException>(() => layer.WriteBody(ref body, BodyDataFields.All));
            Assert.Throws<ObjectDisposedException>(() => layer.CalculateAcceleration(0, ref parameters));
            Assert.Throws<ObjectDisposedException>(() => layer.DetectCollisions(1.0, new CollisionRecord[1]));
            Assert.Throws<ObjectDisposedException>(() => Native.extern_Clear(layer.Handle));
        }

        [Test]
        public void UsingDeletesTheLayer()
        {
            LayerHandle handle;
            using (var layer = new Layer())
            {
                handle = layer.Handle;
                layer.Clear();
            }
            Assert.That(handle.IsClosed, Is.True);
        }

        [MethodImpl(MethodImplOptions.NoInlining)]
        private static WeakReference Abandon()
        {
            var layer = new Layer();
            BodyData body = BodyData.Create(1, 1.0, BodyFlags.Attractor);
            layer.WriteBody(ref body, BodyDataFields.All);
            return new WeakReference(layer.Handle);
        }

        [Test]
        public void TheFinalizerDeletesAnAbandonedLayer()
        {
            WeakReference handle = Abandon();
            for (int k = 0; k < 3 && handle.IsAlive; ++k)
            {
                GC.Collect();
                GC.WaitForPendingFinalizers();
            }
            Assert.That(handle.IsAlive, Is.False, "the handle was finalized and collected");
        }

        [Test]
        public void ManyLayersLiveSideBySide()
        {
            var layers = new Layer[16];
            for (int k = 0; k < layers.Length; ++k)
            {
                layers[k] = new Layer();
                BodyData body = BodyData.Create(k, k + 1.0, BodyFlags.None);
                layers[k].WriteBody(ref body, BodyDataFields.All);
            }
            for (int k = 0; k < layers.Length; ++k)
            {
                BodyData read = BodyData.Create(k, 0.0, BodyFlags.None);
                layers[k].ReadBody(ref read, BodyDataFields.Mass);
                Assert.That(read.Mass, Is.EqualTo(k + 1.0));
                layers[k].Dispose();
            }
        }
    }
}
