#include "layer/PageMemory.h"

#include <cstring>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace orrery::page_memory {
namespace {

#if defined(__linux__)
// From this size a block is mapped on its own: large enough that rounding to
// whole pages wastes little, small enough to cover every array whose growth
// copies would cost page faults (a 100,000-body layer's arrays are 0.4 to
// 3.2 MB).
constexpr std::size_t kMappedFrom = std::size_t{256} << 10;

bool IsMapped(std::size_t bytes) { return bytes >= kMappedFrom; }

std::size_t WholePages(std::size_t bytes) {
    static const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return (bytes + page - 1) / page * page;
}

void* Map(std::size_t bytes) {
    void* p = mmap(nullptr, WholePages(bytes), PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw std::bad_alloc();
    return p;
}
#endif

}  // namespace

void* Allocate(std::size_t bytes) {
#if defined(__linux__)
    if (IsMapped(bytes)) return Map(bytes);
#endif
    return ::operator new(bytes);
}

void* Grow(void* p, std::size_t oldBytes, std::size_t newBytes, std::size_t keptBytes) {
#if defined(__linux__)
    if (IsMapped(oldBytes)) {
        // The pages move, present or not; the old range is gone on success
        // and untouched on failure.
        void* grown = mremap(p, WholePages(oldBytes), WholePages(newBytes), MREMAP_MAYMOVE);
        if (grown == MAP_FAILED) throw std::bad_alloc();
        return grown;
    }
#endif
    void* grown = Allocate(newBytes);
    if (keptBytes != 0) std::memcpy(grown, p, keptBytes);
    Free(p, oldBytes);
    return grown;
}

void Free(void* p, std::size_t bytes) noexcept {
    if (p == nullptr) return;
#if defined(__linux__)
    if (IsMapped(bytes)) {
        munmap(p, WholePages(bytes));
        return;
    }
#else
    static_cast<void>(bytes);
#endif
    ::operator delete(p);
}

}  // namespace orrery::page_memory
