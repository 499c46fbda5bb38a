using System;

namespace Orrery
{
    /// <summary>A failed export: its name and the library's own message (extern_GetLastError's text).</summary>
    public sealed class OrreryException : Exception
    {
        public OrreryException(string export, string libraryMessage)
            : base(export + " failed: " + libraryMessage)
        {
            Export = export;
            LibraryMessage = libraryMessage;
        }

        /// <summary>The export that returned 0 (or null), e.g. "extern_Integrate".</summary>
        public string Export { get; private set; }

        /// <summary>The text of extern_GetLastError() right after the failure, copied.</summary>
        public string LibraryMessage { get; private set; }
    }
}
