#include "api/LastError.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>

namespace orrery {
namespace {

std::mutex lastErrorMutex;
std::string lastError;  // empty from load to the first failure

}  // namespace

void SetLastError(const char* message) noexcept {
    const std::lock_guard<std::mutex> lock(lastErrorMutex);
    const std::size_t length = std::strlen(message);
    try {
        lastError.assign(message, length);
    } catch (...) {
        // Out of storage for the copy: keep what fits in the storage the text
        // already has, so a failure never goes without a message.
        lastError.assign(message, std::min(length, lastError.capacity()));
    }
}

const char* LastErrorText() noexcept {
    // The text returned is the calling thread's own copy of the one message:
    // a failure on another thread replaces the shared text, never the copy a
    // thread is reading. The copy lives until this thread asks again.
    thread_local std::string copy;
    const std::lock_guard<std::mutex> lock(lastErrorMutex);
    try {
        copy.assign(lastError);
    } catch (...) {
        copy.assign(lastError, 0, std::min(lastError.size(), copy.capacity()));
    }
    return copy.c_str();
}

}  // namespace orrery
