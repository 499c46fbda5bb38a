using System;

namespace Orrery
{
    /// <summary>
    /// One computation layer. Every method is one export (or, for arrays of
    /// records, one call of the driver's loop over it) and throws an <see cref="OrreryException"/>
    /// carrying the library's message when the export fails. Nothing here
    /// allocates on the managed heap except the exception and the one growth
    /// of <see cref="DetectAllCollisions"/>: records are passed by reference
    /// and pinned for the call.
    /// </summary>
    public sealed class Layer : IDisposable
    {
        private readonly LayerHandle handle;
        private readonly UnmanagedBlock status = RunStatus.NewBlock();  // of the driver's calls
        private long changes;

        /// <summary>Creates an empty CPU layer.</summary>
        public Layer()
        {
            handle = Native.extern_CreateComputationLayer(0);
            if (handle.IsInvalid)
            {
                string message = Library.LastError;
                handle.Dispose();
                status.Dispose();
                throw new OrreryException("extern_CreateComputationLayer", message);
            }
        }

        /// <summary>The handle, for calling <see cref="Native"/> directly.</summary>
        public LayerHandle Handle
        {
            get { return handle; }
        }

        /// <summary>
        /// Counts the calls through this object that may have changed buffer
        /// 0 (writes, deletions, Clear, a step into it, a swap with it): a <see cref="Run"/> compares it
        /// before each step, so buffer 0's acceleration is never taken stale.
        /// </summary>
        public long Changes
        {
            get { return changes; }
        }

        /// <summary>Deletes the layer; later calls throw ObjectDisposedException.</summary>
        public void Dispose()
        {
            handle.Dispose();
            status.Dispose();
        }

        /// <summary>Adds the body (a new BodyId takes every writable field) or updates the selected fields of a known one.</summary>
        public void WriteBody(ref BodyData body, BodyDataFields fields)
        {
            ++changes;
            Library.Check(Native.extern_WriteBodyDataToArrays(handle, ref body, fields), "extern_WriteBodyDataToArrays");
        }

        /// <summary>Fills the selected fields (and always Flags, MinimumPeriapsis, TidalVector, TidalChangeRate) from buffer 0.</summary>
        public void ReadBody(ref BodyData body, BodyDataFields fields)
        {
            Library.Check(Native.extern_ReadBodyDataFromArrays(handle, ref body, fields), "extern_ReadBodyDataFromArrays");
        }

        /// <summary>Writes bodies[start] to bodies[start + count - 1] in order.</summary>
        public void WriteBodies(BodyData[] bodies, int start, int count, BodyDataFields fields)
        {
            ForEachBody(true, bodies, start, count, fields);
        }

        /// <summary>Writes every body of the array in order.</summary>
        public void WriteBodies(BodyData[] bodies, BodyDataFields fields)
        {
            WriteBodies(bodies, 0, bodies == null ? 0 : bodies.Length, fields);
        }

        /// <summary>Reads bodies[start] to bodies[start + count - 1], each named by its BodyId (an unknown one is left untouched).</summary>
        public void ReadBodies(BodyData[] bodies, int start, int count, BodyDataFields fields)
        {
            ForEachBody(false, bodies, start, count, fields);
        }

        /// <summary>Reads every body of the array, each named by its BodyId.</summary>
        public void ReadBodies(BodyData[] bodies, BodyDataFields fields)
        {
            ReadBodies(bodies, 0, bodies == null ? 0 : bodies.Length, fields);
        }

        /// <summary>Removes a body; the body with the last dense index takes its place. An unknown id does nothing.</summary>
        public void DeleteBody(int bodyId)
        {
            ++changes;
            Library.Check(Native.extern_DeleteBodyFromArrays(handle, bodyId), "extern_DeleteBodyFromArrays");
        }

        /// <summary>Removes every body.</summary>
        public void Clear()
        {
            ++changes;
            Library.Check(Native.extern_Clear(handle), "extern_Clear");
        }

        /// <summary>One step of the integrator from buffer source into buffer destination.</summary>
        public void Integrate(IntegratorType type, double dt, int source, int destination,
                              ref SimulationParameters parameters)
        {
            if (destination == 0) ++changes;
            Library.Check(Native.extern_Integrate(handle, type, dt, source, destination, ref parameters),
                          "extern_Integrate");
        }

        /// <summary>Accelerations and orbit diagnostics for one buffer.</summary>
        public void CalculateAcceleration(int buffer, ref SimulationParameters parameters)
        {
            Library.Check(Native.extern_CalculateAcceleration(handle, buffer, ref parameters),
                          "extern_CalculateAcceleration");
        }

        /// <summary>Tidal vectors and change rates of the attractors, from buffer 0, over timeStep.</summary>
        public void ResolveTidalEffects(double timeStep, ref SimulationParameters parameters)
        {
            Library.Check(Native.extern_ResolveTidalEffects(handle, timeStep, ref parameters),
                          "extern_ResolveTidalEffects");
        }

        /// <summary>
        /// The largest distance between a body's positions in buffers a and b;
        /// bodyId receives the body where it occurs, or <see cref="Native.NoBody"/>.
        /// </summary>
        public double EstimateError(uint a, uint b, out int bodyId)
        {
            double error;
            Library.Check(Native.extern_EstimateError(handle, a, b, out error, out bodyId), "extern_EstimateError");
            return error;
        }

        /// <summary>Exchanges two integration buffers without copying.</summary>
        public void SwapIntegrationBuffers(uint a, uint b)
        {
            if (a == 0 || b == 0) ++changes;
            Library.Check(Native.extern_SwapIntegrationBuffers(handle, a, b), "extern_SwapIntegrationBuffers");
        }

        /// <summary>
        /// Contacts between buffer 3 (start) and buffer 0 (end) over dt, into
        /// the host's array (reused from step to step); returns how many it
        /// holds. A full array may have dropped records.
        /// </summary>
        public int DetectCollisions(double dt, CollisionRecord[] records)
        {
            if (records == null) throw new ArgumentNullException("records");
            int count;
            Library.Check(Native.extern_DetectCollisions(handle, dt, records, (uint)records.Length, out count),
                          "extern_DetectCollisions");
            return count;
        }

        /// <summary>
        /// Like <see cref="DetectCollisions"/>, but doubles the array and looks
        /// again while it comes back full (detection changes nothing in the
        /// layer), so no record is dropped. The grown array is kept for the
        /// next call.
        /// </summary>
        public int DetectAllCollisions(double dt, ref CollisionRecord[] records)
        {
            if (records == null) throw new ArgumentNullException("records");
            for (;;)
            {
                int count = DetectCollisions(dt, records);
                if (count < records.Length) return count;
                Array.Resize(ref records, Math.Max(16, records.Length * 2));
            }
        }

        // One driver call for the whole range, the array pinned for it.
        private void ForEachBody(bool write, BodyData[] bodies, int start, int count, BodyDataFields fields)
        {
            if (bodies == null) throw new ArgumentNullException("bodies");
            if (start < 0 || count < 0 || start > bodies.Length - count)
            {
                throw new ArgumentOutOfRangeException("count", "start and count lie outside the array");
            }
            if (count == 0) return;
            RunLibrary table = NativeRun.Table;
            if (write) ++changes;  // counted before the call: a failure may have written some
            // A disposed layer throws here, as its handle would in the call.
            if (status.IsClosed) throw new ObjectDisposedException("Layer");
            IntPtr block = status.Address;
            // Unknown BodyIds leave their records untouched, as the export does.
            int ok = write ? NativeRun.orrery_run_write_bodies(ref table, handle, ref bodies[start], (uint)count, fields,
                                                               NativeRun.AddOrUpdate, IntPtr.Zero, block)
                           : NativeRun.orrery_run_read_bodies(ref table, handle, ref bodies[start], (uint)count, fields,
                                                              NativeRun.ReadAny, block);
            if (ok != 1) throw new OrreryException(RunStatus.Where(block), RunStatus.Message(block));
        }
    }
}
