// The library-wide text of the last failure, shared by all layers. Replacing
// and reading it are guarded, so two threads that fail at once never tear it,
// and each reader gets a copy of its own that no other thread's failure
// changes under it.
#pragma once

namespace orrery {

void SetLastError(const char* message) noexcept;
const char* LastErrorText() noexcept;

}  // namespace orrery
