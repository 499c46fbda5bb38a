using System;
using System.Runtime.InteropServices;

namespace Orrery
{
    /// <summary>The exports that need no layer.</summary>
    public static class Library
    {
        /// <summary>Returns value unchanged once the library is loaded and callable.</summary>
        public static int Ping(int value)
        {
            return Native.Ping(value);
        }

        /// <summary>"Mmm dd yyyy hh:mm:ss": when the loaded library was built.</summary>
        public static string BuildTime
        {
            get { return Copy(Native.extern_BuildTime()); }
        }

        /// <summary>The message of the last failure on any layer; "" before the first.</summary>
        public static string LastError
        {
            get { return Copy(Native.extern_GetLastError()); }
        }

        // The library owns the text: copy it now, never free it.
        private static string Copy(IntPtr text)
        {
            return text == IntPtr.Zero ? string.Empty : Marshal.PtrToStringAnsi(text);
        }

        /// <summary>Throws an <see cref="OrreryException"/> with the library's message when an export returned 0.</summary>
        public static void Check(int result, string export)
        {
            if (result == 0) throw new OrreryException(export, LastError);
        }
    }
}
