// Windows only, part of orrery.dll alone. The OpenMP runtime's worker threads
// outlive any call into the library and run code inside this DLL (libgomp is
// linked into it); if a host's FreeLibrary unloaded the DLL they would run on
// in unmapped code. Pinning the module when it is loaded keeps it resident
// until the process ends, as -z nodelete does for liborrery.so: FreeLibrary
// then succeeds without unloading anything.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

namespace {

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
