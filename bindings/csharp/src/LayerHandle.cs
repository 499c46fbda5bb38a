using System;
using System.Runtime.InteropServices;

namespace Orrery
{
    /// <summary>
    /// The handle of one computation layer. Disposing it (or its finalizer,
    /// if the host forgets) deletes the layer once; the marshaller keeps it
    /// alive for the length of every call that it is passed to, so a layer is
    /// never deleted under a running export.
    /// </summary>
    public sealed class LayerHandle : SafeHandle
    {
        // The marshaller creates the handle returned by
        // extern_CreateComputationLayer through this constructor.
        private LayerHandle()
            : base(IntPtr.Zero, true)
        {
        }

        public override bool IsInvalid
        {
            get { return handle == IntPtr.Zero; }
        }

        protected override bool ReleaseHandle()
        {
            return Native.extern_DeleteComputationLayer(handle) == 1;
        }
    }
}
