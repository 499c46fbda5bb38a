// The table of exports: checked before every call, and filled from a loaded
// module for the hosts that load the library by name.
#include "Failure.h"

#if defined(_WIN32)
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>
#endif

#include <array>
#include <cstring>
#include <string>
#include <utility>

namespace orrery::run {

namespace {

// The entries of OrreryRunLibrary by export name, in the table's order.
constexpr std::array<const char*, 15> kExportNames{
    "Ping",
    "extern_BuildTime",
    "extern_CreateComputationLayer",
    "extern_DeleteComputationLayer",
    "extern_WriteBodyDataToArrays",
    "extern_ReadBodyDataFromArrays",
    "extern_DeleteBodyFromArrays",
    "extern_Clear",
    "extern_DetectCollisions",
    "extern_Integrate",
    "extern_CalculateAcceleration",
    "extern_ResolveTidalEffects",
    "extern_EstimateError",
    "extern_SwapIntegrationBuffers",
    "extern_GetLastError",
};

using Entry = void (*)(void);

// The table seen as its fifteen function pointers: every entry has the
// size and representation of a plain function pointer (the header asserts
// the size), so it is copied entry by entry with memcpy.
Entry EntryAt(const OrreryRunLibrary& library, std::size_t k) {
    Entry entry = nullptr;
    std::memcpy(&entry, reinterpret_cast<const unsigned char*>(&library) + k * sizeof(Entry), sizeof entry);
    return entry;
}

void SetEntry(OrreryRunLibrary& library, std::size_t k, Entry entry) {
    std::memcpy(reinterpret_cast<unsigned char*>(&library) + k * sizeof(Entry), &entry, sizeof entry);
}

Entry Lookup(void* module, const char* name) {
#if defined(_WIN32)
    return reinterpret_cast<Entry>(GetProcAddress(static_cast<HMODULE>(module), name));
#else
    // POSIX guarantees that a function's address survives the trip through
    // dlsym's void*.
    void* symbol = dlsym(module, name);
    Entry entry = nullptr;
    std::memcpy(&entry, &symbol, sizeof entry);
    return entry;
#endif
}

#if !defined(_WIN32)
// The folder this driver was loaded from, with its final '/', or "" when
// the loader does not say.
std::string OwnFolder() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<const void*>(&OwnFolder), &info) == 0 || info.dli_fname == nullptr) return {};
    const std::string file = info.dli_fname;
    const std::size_t slash = file.rfind('/');
    return slash == std::string::npos ? std::string() : file.substr(0, slash + 1);
}

// A bare file name is looked for as the host's dlopen would look for it,
// but beside this driver first: installed, the two sit in one folder, which
// is on no search path of the host's unless it was linked with an rpath
// there. A library already loaded under the name stays the one found.
void* OpenByName(const char* path) {
    constexpr int kMode = RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE;
    if (std::strchr(path, '/') != nullptr) return dlopen(path, kMode);
    if (void* loaded = dlopen(path, kMode | RTLD_NOLOAD)) return loaded;
    const std::string folder = OwnFolder();
    if (!folder.empty()) {
        const std::string beside = folder + path;
        if (access(beside.c_str(), F_OK) == 0) return dlopen(beside.c_str(), kMode);
    }
    return dlopen(path, kMode);
}
#endif

}  // namespace

void RequireComplete(const OrreryRunLibrary* library, const char* where) {
    if (library == nullptr) throw Failure(where, "The library table is null");
    for (std::size_t k = 0; k < kExportNames.size(); ++k) {
        if (EntryAt(*library, k) == nullptr) {
            throw Failure(where, std::string("The library table lacks ") + kExportNames[k]);
        }
    }
}

void OpenLibrary(void* module, OrreryRunLibrary& library) {
    if (module == nullptr) throw Failure("orrery_run_open_library", "The module handle is null");
    OrreryRunLibrary found{};
    for (std::size_t k = 0; k < kExportNames.size(); ++k) {
        const Entry entry = Lookup(module, kExportNames[k]);
        if (entry == nullptr) {
            throw Failure("orrery_run_open_library",
                          std::string("The module is not an Orrery library: it lacks the export ") + kExportNames[k]);
        }
        SetEntry(found, k, entry);
    }
    if (found.Ping(20170130) != 20170130) {
        throw Failure("orrery_run_open_library", "The module does not answer Ping");
    }
    library = found;
}

void LoadLibraryByName(const char* path, OrreryRunLibrary& library) {
    if (path == nullptr) throw Failure("orrery_run_load_library", "The library path is null");
#if defined(_WIN32)
    void* module = reinterpret_cast<void*>(LoadLibraryA(path));
    if (module == nullptr) {
        throw Failure("orrery_run_load_library",
                      std::string("Cannot load ") + path + ": error " + std::to_string(::GetLastError()));
    }
#else
    // RTLD_NODELETE: the library's parallel runtime keeps worker threads
    // that must never see its code unmapped.
    void* module = OpenByName(path);
    if (module == nullptr) {
        const char* reason = dlerror();
        throw Failure("orrery_run_load_library", std::string("Cannot load ") + path + ": " + (reason ? reason : ""));
    }
#endif
    try {
        OpenLibrary(module, library);
    } catch (const Failure& failure) {
        throw Failure("orrery_run_load_library", failure.what());
    }
}

}  // namespace orrery::run
