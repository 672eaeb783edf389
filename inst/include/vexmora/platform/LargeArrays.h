// Storage for the large arrays a solver reads at random on every event.
//
// LargeArrayAllocator is a standard allocator that places an array of at
// least 2 MB on 2 MB boundaries and, on Linux, asks the kernel to back it
// with transparent huge pages (madvise MADV_HUGEPAGE).  On a network of
// 100 000 reactions the per-reaction data spans several megabytes: with 4 KB
// pages nearly every scattered read also misses the address translation
// caches, with 2 MB pages a handful of entries cover it all.  Where huge
// pages are not available (another system, a kernel that has them switched
// off, a failed madvise) the memory is ordinary memory: the request is only
// a hint, and nothing about the values stored depends on it.  Smaller arrays
// are allocated as usual.
#ifndef VEXMORA_PLATFORM_LARGEARRAYS_H
#define VEXMORA_PLATFORM_LARGEARRAYS_H

#include <cstddef>
#include <cstdlib>
#include <new>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace vexmora {

namespace detail {
constexpr std::size_t hugePageSize = std::size_t(2) << 20;

inline void* allocateLarge(std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (bytes >= hugePageSize) {
        const std::size_t rounded = (bytes + hugePageSize - 1) / hugePageSize * hugePageSize;
        void* p = std::aligned_alloc(hugePageSize, rounded);
        if (p != nullptr) {
            madvise(p, rounded, MADV_HUGEPAGE);  // a hint: its failure changes nothing
            return p;
        }
    }
#endif
    void* p = std::malloc(bytes == 0 ? 1 : bytes);
    if (p == nullptr) throw std::bad_alloc();
    return p;
}
}  // namespace detail

template <typename T>
class LargeArrayAllocator {
public:
    typedef T value_type;

    LargeArrayAllocator() noexcept {}
    template <typename U>
    LargeArrayAllocator(const LargeArrayAllocator<U>&) noexcept {}

    T* allocate(std::size_t n) {
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_alloc();
        return static_cast<T*>(detail::allocateLarge(n * sizeof(T)));
    }
    // both kinds of block are released by free()
    void deallocate(T* p, std::size_t) noexcept { std::free(p); }

    template <typename U>
    bool operator==(const LargeArrayAllocator<U>&) const noexcept { return true; }
    template <typename U>
    bool operator!=(const LargeArrayAllocator<U>&) const noexcept { return false; }
};

template <typename T>
using LargeArray = std::vector<T, LargeArrayAllocator<T> >;

}  // namespace vexmora

#endif
