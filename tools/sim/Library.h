// liborrery.so as a host sees it: opened with dlopen, its fifteen exports
// looked up by name into the driver's table (liborrery-run, linked), through
// which the program and the driver call them. Nothing of the library is
// linked into the host.
#pragma once

#include <orrery/run.h>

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

    // The fifteen exports, as the driver's calls take them.
    const OrreryRunLibrary& Api() const { return api_; }
    const char* BuildTime() const { return api_.BuildTime(); }

private:
    std::string path_;
    void* handle_ = nullptr;
    OrreryRunLibrary api_{};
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

// Turns a driver call's failure into a RunError: "<what failed> failed: <why>".
void Check(const OrreryRunStatus& status);

}  // namespace orrery::sim
