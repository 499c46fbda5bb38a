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
        private readonly IntPtr parameters;
        private RunSettings settings;
        private PaddedRunState block;
        private RunLibrary table;

        public Run(Layer layer, IntegratorType integrator, double dt, SimulationParameters parameters,
                   RunOptions options = RunOptions.KeepStepStart)
        {
            if (layer == null) throw new ArgumentNullException("layer");
            this.layer = layer;
            table = NativeRun.Table;
            // The parameters live in unmanaged memory for the run's lifetime:
            // the driver keeps their address in the settings.
            this.parameters = Marshal.AllocHGlobal(Marshal.SizeOf(typeof(SimulationParameters)));
            Marshal.StructureToPtr(parameters, this.parameters, false);
            settings.Parameters = this.parameters;
            settings.Integrator = integrator;
            settings.Dt = dt;
            settings.Options = (uint)options;
        }

        /// <summary>The run's time: advanced by every step.</summary>
        public double Time
        {
            get { return block.State.Time; }
            set { block.State.Time = value; }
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
            get { return block.State.Steps; }
        }

        /// <summary>Contacts found by collision detection so far.</summary>
        public long Collisions
        {
            get { return settings.Collisions; }
        }

        /// <summary>The settings that every force evaluation receives.</summary>
        public SimulationParameters Parameters
        {
            get { return (SimulationParameters)Marshal.PtrToStructure(parameters, typeof(SimulationParameters)); }
            set
            {
                Marshal.StructureToPtr(value, parameters, false);
                block.State.AccelerationCurrent = 0;
            }
        }

        /// <summary>
        /// Marks buffer 0's acceleration as stale: after the host wrote or
        /// deleted bodies through the layer itself.
        /// </summary>
        public void BodiesChanged()
        {
            block.State.AccelerationCurrent = 0;
        }

        /// <summary>count steps of Dt. Throws OrreryRunException (with the steps done) on failure.</summary>
        public void Steps(long count)
        {
            IntPtr status = RunStatus.Current;
            if (NativeRun.orrery_run_steps(ref table, layer.Handle, ref settings, ref block.State, count, status) != 1)
            {
                throw NativeRun.Failure(status);
            }
        }

        /// <summary>From Time to exactly tEnd, the last step shortened.</summary>
        public void Until(double tEnd)
        {
            IntPtr status = RunStatus.Current;
            if (NativeRun.orrery_run_until(ref table, layer.Handle, ref settings, ref block.State, tEnd, status) != 1)
            {
                throw NativeRun.Failure(status);
            }
        }

        public void Dispose()
        {
            Marshal.FreeHGlobal(parameters);
            GC.SuppressFinalize(this);
        }
    }

    /// <summary>
    /// The run state with 176 bytes of nothing on either side: the driver
    /// writes it before callbacks and samples and when a run ends, and no
    /// other object's data (another Run's state, stepped on another thread)
    /// may share its cache line or the line beside it, which some CPUs fetch
    /// as a pair.
    /// </summary>
    [StructLayout(LayoutKind.Explicit, Size = 384)]
    internal struct PaddedRunState
    {
        [FieldOffset(176)] public RunState State;
    }
}
