// The frame around every layer export: run the operation, and turn any
// exception into the result 0 and the LastError text. Nothing propagates into
// the host, nothing is printed, nothing aborts.
#pragma once

#include "api/LastError.h"
#include "distributed/Distributed.h"
#include "layer/ComputationLayer.h"

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>

namespace orrery {

template <typename F>
std::int32_t Guarded(F&& operation) noexcept {
    try {
        operation();
        return 1;
    } catch (const std::exception& failure) {
        SetLastError(failure.what());
    } catch (...) {
        SetLastError("Unknown failure in the computation layer");
    }
    return 0;
}

// The frame of the exports whose operations the MPI build splits across the
// ranks (gravity, integration, tides, collisions), calls that every rank
// makes together. After the operation the ranks agree on the outcome
// (distributed/Distributed.h): a call that failed on any rank returns 0 on
// every rank, with the same text. In a single process it is Guarded.
template <typename F>
std::int32_t GuardedTogether(F&& operation) noexcept {
    bool failed = true;
    try {
        operation();
        failed = false;
    } catch (const AgreedFailure& failure) {
        // Another rank failed, and every rank already knows it.
        SetLastError(failure.what());
        return 0;
    } catch (const std::exception& failure) {
        SetLastError(failure.what());
    } catch (...) {
        SetLastError("Unknown failure in the computation layer");
    }
    return AgreeOnOutcome(failed) ? 1 : 0;
}

// The layer behind a host handle; a null handle is a failure, not a crash.
inline ComputationLayer& LayerOf(void* handle) {
    if (handle == nullptr) throw std::invalid_argument("The computation layer handle is null");
    return *static_cast<ComputationLayer*>(handle);
}

// A record address the operation needs; null is a failure naming the argument.
template <typename T>
T& Required(T* address, const char* what) {
    if (address == nullptr) throw std::invalid_argument(std::string("The ") + what + " address is null");
    return *address;
}

}  // namespace orrery
