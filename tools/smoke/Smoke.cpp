// A minimal host: loads liborrery.so with dlopen, writes a few bodies, swaps
// buffers, reads them back and prints them.
#include <orrery/orrery.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    std::string library = "liborrery.so";
    // Stops one short of the end so that argv[i + 1] is a real argument; a trailing --library is
    // ignored, and of several the last wins.
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::strcmp(argv[i], "--library") == 0) library = argv[i + 1];
    }
    // RTLD_NOW resolves the library's undefined functions at load, so a missing one is reported
    // here and not at some later call.
    void* handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        std::fprintf(stderr, "orrery-smoke: cannot load %s: %s\n", library.c_str(), dlerror());
        return 1;
    }
    // decltype takes only the type from the header and makes no reference to the function, so the
    // program need not link to the library. dlsym checks names, not signatures: the header must
    // match the library loaded.
    auto build = reinterpret_cast<decltype(&extern_BuildTime)>(dlsym(handle, "extern_BuildTime"));
    auto create = reinterpret_cast<decltype(&extern_CreateComputationLayer)>(dlsym(handle, "extern_CreateComputationLayer"));
    auto destroy = reinterpret_cast<decltype(&extern_DeleteComputationLayer)>(dlsym(handle, "extern_DeleteComputationLayer"));
    auto write = reinterpret_cast<decltype(&extern_WriteBodyDataToArrays)>(dlsym(handle, "extern_WriteBodyDataToArrays"));
    auto read = reinterpret_cast<decltype(&extern_ReadBodyDataFromArrays)>(dlsym(handle, "extern_ReadBodyDataFromArrays"));
    auto swap = reinterpret_cast<decltype(&extern_SwapIntegrationBuffers)>(dlsym(handle, "extern_SwapIntegrationBuffers"));
    if (!build || !create || !destroy || !write || !read || !swap) {
        std::fprintf(stderr, "orrery-smoke: %s lacks an export\n", library.c_str());
        return 1;
    }
    std::printf("liborrery built %s\n", build());
    OrreryLayer layer = create(0);
    for (int id = 1; id <= 3; ++id) {
        BodyData body{};
        body.BodyId = id * 10;
        body.Position = {double(id), 0.0, 0.0};
        body.Mass = id;
        body.Orientation = {0, 0, 0, 1};
        body.Flags = BodyFlags_Attractor;
        write(layer, &body, BodyDataFields_All);
    }
    // Exchanging the same two buffers twice restores them, so the bodies read below should be at x
    // = 1, 2 and 3 with masses to match.
    swap(layer, 0, 1);
    swap(layer, 1, 0);
    for (int id = 1; id <= 3; ++id) {
        BodyData body{};
        body.BodyId = id * 10;
        read(layer, &body, BodyDataFields_All);
        std::printf("body %d: position (%g, %g, %g) mass %g flags %u\n", body.BodyId, body.Position.x,
                    body.Position.y, body.Position.z, body.Mass, body.Flags);
    }
    // Must come before dlclose, after which the function pointers may no longer be called.
    destroy(layer);
    dlclose(handle);
    return 0;
}
