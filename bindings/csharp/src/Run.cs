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
        private Recording recording;
        private RunSettings settings;
        private PaddedRunState padded;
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
            get { return padded.State.Time; }
            set { padded.State.Time = value; }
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
            get { return padded.State.Steps; }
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
                padded.State.AccelerationCurrent = 0;
            }
        }

        /// <summary>
        /// Where the run takes its samples (every <see cref="Orrery.Recording.Every"/>-th
        /// step, and after the last step of <see cref="Until"/>), or null for
        /// none. A run that would take more samples than the recording has
        /// room for is refused before its first step.
        /// </summary>
        public Recording Recording
        {
            get { return recording; }
            set
            {
                settings.Recording = value == null ? IntPtr.Zero : value.Address;
                recording = value;
            }
        }

        /// <summary>One sample of the recording now, at <see cref="Time"/> (the start of a run, say).</summary>
        public void Sample()
        {
            IntPtr block = Prepare();
            if (NativeRun.orrery_run_sample(ref table, layer.Handle, ref settings, ref padded.State, block) != 1)
            {
                throw NativeRun.Failure(block);
            }
        }

        /// <summary>
        /// Marks buffer 0's acceleration as stale. Writes and deletions through
        /// the <see cref="Layer"/>'s methods are noticed without it; a host
        /// that changes the layer through <see cref="Native"/> calls this.
        /// </summary>
        public void BodiesChanged()
        {
            padded.State.AccelerationCurrent = 0;
        }

        /// <summary>count steps of Dt. Throws OrreryRunException (with the steps done) on failure.</summary>
        public void Steps(long count)
        {
            IntPtr block = Prepare();
            if (NativeRun.orrery_run_steps(ref table, layer.Handle, ref settings, ref padded.State, count, block) != 1)
            {
                throw NativeRun.Failure(block);
            }
        }

        /// <summary>From Time to exactly tEnd, the last step shortened.</summary>
        public void Until(double tEnd)
        {
            IntPtr block = Prepare();
            if (NativeRun.orrery_run_until(ref table, layer.Handle, ref settings, ref padded.State, tEnd, block) != 1)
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
            // The driver writes into the recording's arrays: they must still be pinned.
            if (recording != null) settings.Recording = recording.Address;
            long changes = layer.Changes;
            if (changes != layerChanges)
            {
                padded.State.AccelerationCurrent = 0;
                layerChanges = changes;
            }
            return status.Address;
        }
    }

    /// <summary>
    /// Samples of a run in arrays of the host's: the time, the positions and
    /// velocities of the bodies <see cref="Ids"/> and the energy of the bodies
    /// <see cref="EnergyIds"/>, up to <see cref="Capacity"/> samples. The
    /// driver writes them during the run's call, so the arrays are pinned from
    /// construction to Dispose (or to the finalizer, for a recording never
    /// disposed): nothing is copied or allocated per sample.
    /// </summary>
    public sealed class Recording : IDisposable
    {
        // OrreryRunRecording's offsets (include/orrery/run.h).
        private const int EveryAt = 0, IdsAt = 8, IdCountAt = 16, EnergyCountAt = 20, EnergyIdsAt = 24,
                          CapacityAt = 32, CountAt = 40, TimeAt = 48, PositionAt = 56, VelocityAt = 64,
                          EnergyAt = 72, Size = 104;

        private readonly UnmanagedBlock block = new UnmanagedBlock(Size);
        private GCHandle[] pins;

        /// <param name="ids">The bodies whose state is taken; one missing from the layer reads NaN.</param>
        /// <param name="capacity">The most samples the arrays hold.</param>
        /// <param name="every">A sample after every k-th step.</param>
        /// <param name="positions">Take positions.</param>
        /// <param name="velocities">Take velocities.</param>
        /// <param name="energyIds">The bodies whose kinetic plus potential energy is summed (normally every
        /// body in the layer), or null for no energy.</param>
        public Recording(int[] ids, long capacity, long every = 1, bool positions = true, bool velocities = true,
                         int[] energyIds = null)
        {
            if (ids == null) throw new ArgumentNullException("ids");
            if (capacity < 1) throw new ArgumentOutOfRangeException("capacity", "a recording holds at least one sample");
            if (every < 1) throw new ArgumentOutOfRangeException("every", "every must be at least 1");
            long values = checked(capacity * ids.Length * 3);
            Ids = (int[])ids.Clone();
            EnergyIds = energyIds == null ? null : (int[])energyIds.Clone();
            Capacity = capacity;
            Every = every;
            Time = new double[capacity];
            Positions = positions ? new double[values] : null;
            Velocities = velocities ? new double[values] : null;
            Energy = energyIds != null ? new double[capacity] : null;

            pins = new GCHandle[6];
            IntPtr at = block.Address;
            Marshal.WriteInt64(at, EveryAt, every);
            Marshal.WriteIntPtr(at, IdsAt, Pin(0, Ids));
            Marshal.WriteInt32(at, IdCountAt, Ids.Length);
            Marshal.WriteInt32(at, EnergyCountAt, EnergyIds == null ? 0 : EnergyIds.Length);
            Marshal.WriteIntPtr(at, EnergyIdsAt, Pin(1, EnergyIds));
            Marshal.WriteInt64(at, CapacityAt, capacity);
            Marshal.WriteInt64(at, CountAt, 0);
            Marshal.WriteIntPtr(at, TimeAt, Pin(2, Time));
            Marshal.WriteIntPtr(at, PositionAt, Pin(3, Positions));
            Marshal.WriteIntPtr(at, VelocityAt, Pin(4, Velocities));
            Marshal.WriteIntPtr(at, EnergyAt, Pin(5, Energy));
        }

        ~Recording()
        {
            Unpin();
        }

        public int[] Ids { get; private set; }
        public int[] EnergyIds { get; private set; }
        public long Capacity { get; private set; }
        public long Every { get; private set; }

        /// <summary>[Capacity]: the run's time at each sample.</summary>
        public double[] Time { get; private set; }

        /// <summary>[Capacity * Ids.Length * 3]: sample s, body k at (s * Ids.Length + k) * 3; null if not taken.</summary>
        public double[] Positions { get; private set; }

        /// <summary>Laid out as <see cref="Positions"/>; null if not taken.</summary>
        public double[] Velocities { get; private set; }

        /// <summary>[Capacity]: kinetic plus potential energy; null without energy ids.</summary>
        public double[] Energy { get; private set; }

        /// <summary>Samples taken so far; the next goes at this index.</summary>
        public long Count
        {
            get { return Marshal.ReadInt64(block.Address, CountAt); }
        }

        /// <summary>The position of body Ids[k] at sample s.</summary>
        public Vector3d Position(long s, int k)
        {
            return At(Positions, s, k);
        }

        /// <summary>The velocity of body Ids[k] at sample s.</summary>
        public Vector3d Velocity(long s, int k)
        {
            return At(Velocities, s, k);
        }

        /// <summary>Forgets every sample: the next goes at index 0.</summary>
        public void Clear()
        {
            Marshal.WriteInt64(block.Address, CountAt, 0);
        }

        /// <summary>Unpins the arrays (they stay readable) and frees the record; a run given it then refuses to step.</summary>
        public void Dispose()
        {
            block.Dispose();
            Unpin();
            GC.SuppressFinalize(this);
        }

        internal IntPtr Address
        {
            get
            {
                if (block.IsClosed) throw new ObjectDisposedException("Recording");
                return block.Address;
            }
        }

        private Vector3d At(double[] values, long s, int k)
        {
            if (values == null) throw new InvalidOperationException("this recording does not take that quantity");
            if (s < 0 || s >= Count || k < 0 || k >= Ids.Length) throw new ArgumentOutOfRangeException("s");
            long i = (s * Ids.Length + k) * 3;
            return new Vector3d(values[i], values[i + 1], values[i + 2]);
        }

        private IntPtr Pin(int slot, Array array)
        {
            if (array == null || array.Length == 0) return IntPtr.Zero;
            pins[slot] = GCHandle.Alloc(array, GCHandleType.Pinned);
            return pins[slot].AddrOfPinnedObject();
        }

        private void Unpin()
        {
            GCHandle[] held = pins;
            pins = null;
            if (held == null) return;
            foreach (GCHandle pin in held)
            {
                if (pin.IsAllocated) pin.Free();
            }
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
