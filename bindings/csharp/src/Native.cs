// The fifteen exports of liborrery, declared with the header's exact widths:
// int32_t is int, uint32_t is uint, uint8_t is byte, double is double, the
// layer handle is pointer-sized. The two text-returning exports are declared
// as IntPtr: the texts belong to the library, so the host copies them at once
// and never frees them (a string return would make the marshaller free them).
using System;
using System.Runtime.InteropServices;

namespace Orrery
{
    /// <summary>The raw exports and the header's sentinel values.</summary>
    public static class Native
    {
        /// <summary>
        /// The library's name for DllImport: mono and .NET look for
        /// liborrery.so on Linux, liborrery.dylib on macOS and orrery.dll on Windows.
        /// </summary>
        public const string LibraryName = "orrery";

        /// <summary>ORRERY_VERSION_MAJOR, _MINOR and _PATCH of the header this binding follows.</summary>
        public const int VersionMajor = 1;
        public const int VersionMinor = 0;
        public const int VersionPatch = 0;

        /// <summary>ORRERY_NONE: "no body" and "no group" in the uint fields.</summary>
        public const uint None = 0xFFFFFFFFu;

        /// <summary>The BodyId that stands for no body (-1, the same bits as <see cref="None"/>).</summary>
        public const int NoBody = -1;

        /// <summary>The Roche radius and minimum periapsis of a body that no partner gave one: the largest double.</summary>
        public const double NoMinimum = double.MaxValue;

        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl)]
        public static extern int Ping(int value);

        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl)]
        public static extern IntPtr extern_BuildTime();

        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl)]
        public static extern LayerHandle extern_CreateComputationLayer(byte nonCpuLayer);

        // Takes the raw pointer: only LayerHandle.ReleaseHandle calls it.
        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl)]
        public static extern int extern_DeleteComputationLayer(IntPtr layer);

        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl)]
        public static extern int extern_WriteBodyDataToArrays(LayerHandle layer, ref BodyData body, BodyDataFields fields);

        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl)]
        public static extern int extern_ReadBodyDataFromArrays(LayerHandle layer, ref BodyData body, BodyDataFields fields);

        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl)]
        public static extern int extern_DeleteBodyFromArrays(LayerHandle layer, int bodyId);

        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl)]
        public static extern int extern_Clear(LayerHandle layer);

        // The array is blittable: pinned and passed as the address of its
        // first record, nothing copied either way.
        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl)]
        public static extern int extern_DetectCollisions(LayerHandle layer, double dt, [In, Out] CollisionRecord[] records,
                                                         uint capacity, out int count);

        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl)]
        public static extern int extern_Integrate(LayerHandle layer, IntegratorType type, double dt, int source,
                                                  int destination, ref SimulationParameters parameters);

        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl)]
        public static extern int extern_CalculateAcceleration(LayerHandle layer, int bufferIndex,
                                                              ref SimulationParameters parameters);

        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl)]
        public static extern int extern_ResolveTidalEffects(LayerHandle layer, double timeStep,
                                                            ref SimulationParameters parameters);

        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl)]
        public static extern int extern_EstimateError(LayerHandle layer, uint a, uint b, out double error, out int bodyId);

        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl)]
        public static extern int extern_SwapIntegrationBuffers(LayerHandle layer, uint a, uint b);

        [DllImport(LibraryName, CallingConvention = CallingConvention.Cdecl)]
        public static extern IntPtr extern_GetLastError();
    }
}
