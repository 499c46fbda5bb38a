// A hint to start loading the cache line that holds an address, for a write
// to come (the line arrives ready to be written, without a second request
// for ownership). It never faults and changes no result, so a stale or wrong
// address only wastes the load.
#pragma once

namespace orrery {

inline void PrefetchForWrite(const void* address) {
#if defined(__GNUC__)
    __builtin_prefetch(address, 1);
#else
    static_cast<void>(address);
#endif
}

}  // namespace orrery
