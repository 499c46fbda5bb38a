using System;
using System.Runtime.InteropServices;

namespace Orrery
{
    /// <summary>
    /// Runs of a layer through the driver (liborrery-run): N steps, or steps
    /// to a time that end exactly on it, each following the stepping protocol
    /// of docs/stepping.md, with collision counting and tides if asked. One
    /// call per run, whatever its length. One Run per layer; runs of distinct
    /// layers may go on different threads at once (a Unity job each).
    /// </summary>
    public sealed class Run : IDisposable
    {
        private readonly Layer layer;
        private readonly UnmanagedBlock parameters;
        private readonly UnmanagedBlock status = RunStatus.NewBlock();
        private long layerChanges;
        private RunSettings settings;
        private RunState state;
        private RunLibrary table;

        public Run(Layer layer, IntegratorType integrator, double dt, SimulationParameters parameters,
                   RunOptions options = RunOptions.KeepStepStart)
        {
            if (layer == null) throw new ArgumentNullException("layer");
            this.layer = layer;
            table = NativeRun.Table;
            layerChanges = layer.Changes;
            // The parameters live in unmanaged memory for the run's lifetime:
            // the driver keeps their address in the settings. The block is
            // freed by Dispose, or by its finalizer for a run never disposed.
            this.parameters = new UnmanagedBlock(Marshal.SizeOf(typeof(SimulationParameters)));
            Marshal.StructureToPtr(parameters, this.parameters.Address, false);
            settings.Parameters = this.parameters.Address;
            settings.Integrator = integrator;
            settings.Dt = dt;
            settings.Options = (uint)options;
        }

        /// <summary>The run's time: advanced by every step.</summary>
        public double Time
        {
            get { return state.Time; }
            set { state.Time = value; }
        }

        /// <summary>The time step.</summary>
        public double Dt
        {
            get { return settings.Dt; }
            set { settings.Dt = value; }
        }

        /// <summary>Steps taken through this run.</summary>
        public long StepsTaken
        {
            get { return state.Steps; }
        }

        /// <summary>Contacts found by collision detection so far.</summary>
        public long Collisions
        {
            get { return settings.Collisions; }
        }

        /// <summary>The settings that every force evaluation receives.</summary>
        public SimulationParameters Parameters
        {
            get { return (SimulationParameters)Marshal.PtrToStructure(parameters.Address, typeof(SimulationParameters)); }
            set
            {
                Marshal.StructureToPtr(value, parameters.Address, false);
                state.AccelerationCurrent = 0;
            }
        }

        /// <summary>
        /// Marks buffer 0's acceleration as stale. Writes and deletions through
        /// the <see cref="Layer"/>'s methods are noticed without it; a host
        /// that changes the layer through <see cref="Native"/> calls this.
        /// </summary>
        public void BodiesChanged()
        {
            state.AccelerationCurrent = 0;
        }

        /// <summary>count steps of Dt. Throws OrreryRunException (with the steps done) on failure.</summary>
        public void Steps(long count)
        {
            IntPtr block = Prepare();
            if (NativeRun.orrery_run_steps(ref table, layer.Handle, ref settings, ref state, count, block) != 1)
            {
                throw NativeRun.Failure(block);
            }
        }

        /// <summary>From Time to exactly tEnd, the last step shortened.</summary>
        public void Until(double tEnd)
        {
            IntPtr block = Prepare();
            if (NativeRun.orrery_run_until(ref table, layer.Handle, ref settings, ref state, tEnd, block) != 1)
            {
                throw NativeRun.Failure(block);
            }
        }

        /// <summary>Frees the run's unmanaged blocks; a second call does nothing, later runs throw ObjectDisposedException.</summary>
        public void Dispose()
        {
            parameters.Dispose();
            status.Dispose();
        }

        // Before each call of the driver: the run must be alive, and a change
        // of the layer's bodies since the last call makes buffer 0's
        // acceleration stale. Returns the status block for the call.
        private IntPtr Prepare()
        {
            if (parameters.IsClosed) throw new ObjectDisposedException("Run");
            long changes = layer.Changes;
            if (changes != layerChanges)
            {
                state.AccelerationCurrent = 0;
                layerChanges = changes;
            }
            return status.Address;
        }
    }
}
