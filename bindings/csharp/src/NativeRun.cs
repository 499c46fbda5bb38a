// The driver, liborrery-run (orrery-run.dll), declared with the exact widths
// of include/orrery/run.h. Its table of the library's exports is filled once
// by orrery_run_open_library from the module that DllImport("orrery") has
// already loaded, so the driver and the binding call the same library.
using System;
using System.Runtime.InteropServices;

namespace Orrery
{
    /// <summary>OrreryRunLibrary: the fifteen exports, filled by the driver.</summary>
    [StructLayout(LayoutKind.Sequential)]
    public struct RunLibrary
    {
        public IntPtr Ping, BuildTime, CreateComputationLayer, DeleteComputationLayer, WriteBodyDataToArrays,
                      ReadBodyDataFromArrays, DeleteBodyFromArrays, Clear, DetectCollisions, Integrate,
                      CalculateAcceleration, ResolveTidalEffects, EstimateError, SwapIntegrationBuffers, GetLastError;
    }

    /// <summary>
    /// A block of unmanaged memory, zeroed, freed once: by Dispose or, for a
    /// block its owner forgot, by the finalizer.
    /// </summary>
    internal sealed class UnmanagedBlock : SafeHandle
    {
        public UnmanagedBlock(int size)
            : base(IntPtr.Zero, true)
        {
            SetHandle(Marshal.AllocHGlobal(size));
            for (int k = 0; k < size; ++k) Marshal.WriteByte(handle, k, 0);
        }

        public override bool IsInvalid
        {
            get { return handle == IntPtr.Zero; }
        }

        /// <summary>The block's address; ObjectDisposedException once it is freed.</summary>
        public IntPtr Address
        {
            get
            {
                if (IsClosed) throw new ObjectDisposedException("UnmanagedBlock");
                return handle;
            }
        }

        protected override bool ReleaseHandle()
        {
            Marshal.FreeHGlobal(handle);
            return true;
        }
    }

    /// <summary>
    /// OrreryRunStatus, 536 bytes: what a driver call did. Each layer and
    /// each run keeps one block of unmanaged memory for it (a layer and its
    /// run belong to one thread at a time), so a call allocates nothing, and
    /// the block is freed with its owner.
    /// </summary>
    public static class RunStatus
    {
        public const int Size = 536;

        internal static UnmanagedBlock NewBlock()
        {
            return new UnmanagedBlock(Size);
        }

        public static long Done(IntPtr status) { return Marshal.ReadInt64(status, 8); }
        public static double Time(IntPtr status) { return BitConverter.Int64BitsToDouble(Marshal.ReadInt64(status, 16)); }
        public static string Where(IntPtr status) { return Marshal.PtrToStringAnsi(status + 24); }
        public static string Message(IntPtr status) { return Marshal.PtrToStringAnsi(status + 72); }
    }

    /// <summary>OrreryRunState, 32 bytes: what the driver remembers of a layer between runs.</summary>
    [StructLayout(LayoutKind.Sequential)]
    public struct RunState
    {
        public double Time;
        public double LastDt;
        public long Steps;
        public int AccelerationCurrent;
        public uint MostContacts;
    }

    /// <summary>OrreryRunSettings, 72 bytes.</summary>
    [StructLayout(LayoutKind.Sequential)]
    public struct RunSettings
    {
        public IntPtr Parameters;
        public IntegratorType Integrator;
        public uint Options;
        public double Dt;
        public IntPtr OnCollisions;
        public IntPtr Recording;
        public IntPtr Callback;
        public long CallbackEvery;
        public IntPtr User;
        public long Collisions;
    }

    /// <summary>OrreryRunOptions.</summary>
    [Flags]
    public enum RunOptions : uint
    {
        None = 0,
        Collisions = 1,
        KeepStepStart = 2,
        Tides = 4
    }

    /// <summary>The driver's functions that the binding uses.</summary>
    public static class NativeRun
    {
        /// <summary>liborrery-run.so on Linux, orrery-run.dll on Windows.</summary>
        public const string LibraryName = "orrery-run";

        public const uint AddOrUpdate = 0, AddOnly = 1, UpdateOnly = 2;
        public const uint ReadKnown = 0, ReadAny = 1;

        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl)]
        public static extern int orrery_run_load_library([MarshalAs(UnmanagedType.LPStr)] string path,
                                                         out RunLibrary library, IntPtr status);

        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl)]
        public static extern int orrery_run_open_library(IntPtr module, out RunLibrary library, IntPtr status);

        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl)]
        public static extern int orrery_run_steps(ref RunLibrary library, LayerHandle layer, ref RunSettings settings,
                                                  ref RunState state, long steps, IntPtr status);

        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl)]
        public static extern int orrery_run_sample(ref RunLibrary library, LayerHandle layer, ref RunSettings settings,
                                                   ref RunState state, IntPtr status);

        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl)]
        public static extern int orrery_run_until(ref RunLibrary library, LayerHandle layer, ref RunSettings settings,
                                                  ref RunState state, double tEnd, IntPtr status);

        // The records are blittable: a reference to the first of the range
        // pins the array for the call, and the driver reads on from it.
        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl)]
        public static extern int orrery_run_write_bodies(ref RunLibrary library, LayerHandle layer, ref BodyData first,
                                                         uint count, BodyDataFields fields, uint mode, IntPtr state,
                                                         IntPtr status);

        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl)]
        public static extern int orrery_run_read_bodies(ref RunLibrary library, LayerHandle layer, ref BodyData first,
                                                        uint count, BodyDataFields fields, uint mode, IntPtr status);

        private static readonly object gate = new object();
        private static RunLibrary table;
        private static bool loaded;

        /// <summary>The library's table, filled on first use.</summary>
        public static RunLibrary Table
        {
            get
            {
                lock (gate)
                {
                    if (!loaded)
                    {
                        // The module that DllImport("orrery") loaded, whatever name it
                        // was found by (a dllmap, a resolver, a full path), so the
                        // driver and the binding call the same library.
                        using (UnmanagedBlock status = RunStatus.NewBlock())
                        {
                            if (orrery_run_open_library(LoadedModule.Find(), out table, status.Address) != 1)
                            {
                                throw Failure(status.Address);
                            }
                        }
                        loaded = true;
                    }
                    return table;
                }
            }
        }

        internal static OrreryRunException Failure(IntPtr status)
        {
            return new OrreryRunException(RunStatus.Where(status), RunStatus.Message(status), RunStatus.Done(status),
                                          RunStatus.Time(status));
        }
    }

    /// <summary>
    /// The handle of the module that DllImport("orrery") loaded. The binding
    /// never learns the file the runtime chose, so it asks the platform which
    /// module holds an address inside the library: the build stamp's text.
    /// </summary>
    internal static class LoadedModule
    {
        [StructLayout(LayoutKind.Sequential)]
        private struct DlInfo
        {
            public IntPtr FileName, FileBase, SymbolName, SymbolAddress;
        }

        private const int RtldNow = 2, RtldNoLoad = 4;
        private const uint FromAddress = 4;

        [DllImport("libdl.so.2", EntryPoint = "dladdr")]
        private static extern int dladdr(IntPtr address, out DlInfo info);

        [DllImport("libdl.so.2", EntryPoint = "dlopen")]
        private static extern IntPtr dlopen(IntPtr fileName, int flags);

        [DllImport("kernel32.dll", EntryPoint = "GetModuleHandleExW")]
        private static extern bool GetModuleHandleEx(uint flags, IntPtr address, out IntPtr module);

        public static IntPtr Find()
        {
            IntPtr inside = Native.extern_BuildTime();  // loads the library, if it is not yet
            if (Environment.OSVersion.Platform == PlatformID.Win32NT)
            {
                // Takes a reference: the module stays loaded for the driver's table.
                IntPtr module;
                if (!GetModuleHandleEx(FromAddress, inside, out module)) module = IntPtr.Zero;
                return module;
            }
            DlInfo info;
            if (dladdr(inside, out info) == 0 || info.FileName == IntPtr.Zero) return IntPtr.Zero;
            // RTLD_NOLOAD: the module already loaded under that file name, with
            // one more reference, which is never given back.
            return dlopen(info.FileName, RtldNow | RtldNoLoad);
        }
    }

    /// <summary>A driver call that failed: what failed, the message, and how far the run got.</summary>
    public sealed class OrreryRunException : Exception
    {
        public OrreryRunException(string where, string message, long done, double time)
            : base(where + " failed: " + message)
        {
            Where = where;
            LibraryMessage = message;
            Done = done;
            Time = time;
        }

        /// <summary>The export that failed, or the driver function that refused the call.</summary>
        public string Where { get; private set; }

        /// <summary>The library's (or the driver's) message, copied.</summary>
        public string LibraryMessage { get; private set; }

        /// <summary>Steps completed (or records written or read) before the failure.</summary>
        public long Done { get; private set; }

        /// <summary>The run's time after the last completed step.</summary>
        public double Time { get; private set; }
    }
}
