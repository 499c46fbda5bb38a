// liborrery.so as a host sees it: opened with dlopen, its fifteen exports
// looked up by name. Nothing of the library is linked into the host.
#pragma once

#include <orrery/orrery.h>

#include <cstdint>
#include <string>

namespace orrery::sim {

class Library {
public:
    // Opens the shared library at path and resolves every export; throws
    // RunError naming the path (and the missing export, if one is missing).
    explicit Library(const std::string& path);
    ~Library();
    Library(const Library&) = delete;
    Library& operator=(const Library&) = delete;

    // Turns a layer export's result 0 into a RunError carrying the library's
    // own message, e.g. "extern_Integrate failed: ...".
    void Check(std::int32_t result, const char* exportName) const;

    const std::string& Path() const { return path_; }

    decltype(&::Ping) Ping = nullptr;
    decltype(&::extern_BuildTime) BuildTime = nullptr;
    decltype(&::extern_CreateComputationLayer) CreateComputationLayer = nullptr;
    decltype(&::extern_DeleteComputationLayer) DeleteComputationLayer = nullptr;
    decltype(&::extern_WriteBodyDataToArrays) WriteBodyDataToArrays = nullptr;
    decltype(&::extern_ReadBodyDataFromArrays) ReadBodyDataFromArrays = nullptr;
    decltype(&::extern_DeleteBodyFromArrays) DeleteBodyFromArrays = nullptr;
    decltype(&::extern_Clear) Clear = nullptr;
    decltype(&::extern_DetectCollisions) DetectCollisions = nullptr;
    decltype(&::extern_Integrate) Integrate = nullptr;
    decltype(&::extern_CalculateAcceleration) CalculateAcceleration = nullptr;
    decltype(&::extern_ResolveTidalEffects) ResolveTidalEffects = nullptr;
    decltype(&::extern_EstimateError) EstimateError = nullptr;
    decltype(&::extern_SwapIntegrationBuffers) SwapIntegrationBuffers = nullptr;
    decltype(&::extern_GetLastError) GetLastError = nullptr;

private:
    std::string path_;
    void* handle_ = nullptr;
};

// A layer owned by the host for the length of a scope.
class Layer {
public:
    explicit Layer(const Library& library);
    ~Layer();
    Layer(const Layer&) = delete;
    Layer& operator=(const Layer&) = delete;

    OrreryLayer Handle() const { return handle_; }

private:
    const Library& library_;
    OrreryLayer handle_ = nullptr;
};

}  // namespace orrery::sim
