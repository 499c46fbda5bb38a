// A hint to start loading the cache line that holds an address, for a load
// to come. It never faults and changes no result, so a stale or wrong
// address only wastes the load.
#pragma once

namespace orrery {

inline void PrefetchLine(const void* address) {
#if defined(__GNUC__)
    __builtin_prefetch(address);
#else
    static_cast<void>(address);
#endif
}

}  // namespace orrery
