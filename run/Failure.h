// How the driver's functions fail: a Failure names what failed (an export
// of the library, or the driver function whose check refused the call) and
// carries the message, copied at once. The export frame (Exports.cpp) turns
// it into an OrreryRunStatus; nothing escapes into the host.
#pragma once

#include <orrery/run.h>

#include <stdexcept>
#include <string>

namespace orrery::run {

class Failure : public std::runtime_error {
public:
    Failure(std::string where, const std::string& message) : std::runtime_error(message), where_(std::move(where)) {}
    const std::string& Where() const { return where_; }

private:
    std::string where_;
};

// A callback asked to stop: not a failure, but it ends the run the same way.
struct Stopped {};

// A result 0 from an export becomes a Failure with the library's own text.
// The text is shared by all layers (docs/api.md, "Threads"): it is copied
// here, straight after the call that failed.
inline void Check(const OrreryRunLibrary& library, std::int32_t result, const char* exportName) {
    if (result != 0) return;
    const char* text = library.GetLastError();
    throw Failure(exportName, text != nullptr ? text : "");
}

// Every entry of the table, or a Failure naming the first one missing.
void RequireComplete(const OrreryRunLibrary* library, const char* where);

}  // namespace orrery::run
