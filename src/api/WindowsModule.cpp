// Windows only, part of orrery.dll alone: what the DLL does when the loader
// attaches it to a process and detaches it again.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {

// The OpenMP runtime's worker threads outlive any call into the library and
// run code inside this DLL (libgomp is linked into it); if a host's
// FreeLibrary unloaded the DLL they would run on in unmapped code. Pinning
// the module when it is loaded keeps it resident until the process ends, as
// -z nodelete does for liborrery.so: FreeLibrary then succeeds without
// unloading anything.
void PinThisModule() {
    HMODULE self = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                       reinterpret_cast<LPCWSTR>(&PinThisModule), &self);
}

}  // namespace

// Runs under the loader lock: GetModuleHandleExW only takes a reference on a
// module that is already loaded, which is allowed there.
extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID) {
    if (reason == DLL_PROCESS_ATTACH) PinThisModule();
    return TRUE;
}

#if defined(__MINGW32__)
// MinGW's entry point: the C runtime's set-up, then DllMain, then on detach
// the runtime's tear-down (the atexit table of the DLL and of the static
// runtimes linked into it).
extern "C" BOOL WINAPI DllMainCRTStartup(HANDLE module, DWORD reason, LPVOID reserved);

// The DLL's entry point (the linker's --entry; see CMakeLists.txt). Pinned,
// the DLL is detached only when the process ends, and then (reserved non-null)
// ExitProcess has already stopped every other thread wherever it was. An
// OpenMP worker released when its host thread ended may have been stopped
// halfway through its own exit, holding the thread library's key lock; the
// tear-down's first step, libgomp deleting its thread key, waits for that
// lock, and the process never ends (seen under wine64 in most runs of the
// eight-host-thread driver test). Windows' own rule for a terminating
// process is not to clean up at all, since other threads' locks and heaps may
// be left in any state; the system reclaims the memory. So the tear-down is
// skipped then, and every other notification goes to the runtime as before.
extern "C" BOOL WINAPI OrreryDllEntry(HANDLE module, DWORD reason, LPVOID reserved) {
    if (reason == DLL_PROCESS_DETACH && reserved != nullptr) return TRUE;
    return DllMainCRTStartup(module, reason, reserved);
}
#endif
