// Storage for the large arrays a solver reads at random on every event.
//
// LargeArrayAllocator is a standard allocator that places every array on a
// cache-line boundary, and on Linux one of at least 2 MB on 2 MB boundaries,
// asking the kernel to back it with transparent huge pages (madvise
// MADV_HUGEPAGE).  On a network of
// 100 000 reactions the per-reaction data spans several megabytes: with 4 KB
// pages nearly every scattered read also misses the address translation
// caches, with 2 MB pages a handful of entries cover it all.  Where huge
// pages are not available (another system, a kernel that has them switched
// off, a failed madvise) the memory is ordinary memory: the request is only
// a hint, and nothing about the values stored depends on it.
#ifndef VEXMORA_PLATFORM_LARGEARRAYS_H
#define VEXMORA_PLATFORM_LARGEARRAYS_H

#include <cstddef>
#include <cstdlib>
#include <new>
#include <vector>

#if defined(__linux__)
#include <sys/mman.h>
#endif
#if defined(_WIN32)
#include <malloc.h>
#endif

namespace vexmora {

namespace detail {
constexpr std::size_t hugePageSize = std::size_t(2) << 20;
constexpr std::size_t cacheLineSize = 64;

// `bytes` (rounded up to a whole number of `alignment`) on an `alignment`
// boundary; released by releaseAligned
inline void* allocateAligned(std::size_t alignment, std::size_t bytes) {
    const std::size_t rounded = (bytes == 0 ? 1 : (bytes + alignment - 1) / alignment) * alignment;
#if defined(_WIN32)
    return _aligned_malloc(rounded, alignment);
#else
    void* p = nullptr;
    return posix_memalign(&p, alignment, rounded) == 0 ? p : nullptr;
#endif
}

inline void releaseAligned(void* p) {
#if defined(_WIN32)
    _aligned_free(p);
#else
    std::free(p);
#endif
}

inline void* allocateLarge(std::size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (bytes >= hugePageSize) {
        void* p = allocateAligned(hugePageSize, bytes);
        if (p != nullptr) {
            // a hint: its failure changes nothing
            madvise(p, (bytes + hugePageSize - 1) / hugePageSize * hugePageSize, MADV_HUGEPAGE);
            return p;
        }
    }
#endif
    // cache-line aligned, so that a record of 32 or 64 bytes never
    // straddles two lines
    void* p = allocateAligned(cacheLineSize, bytes);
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
    void deallocate(T* p, std::size_t) noexcept { detail::releaseAligned(p); }

    template <typename U>
    bool operator==(const LargeArrayAllocator<U>&) const noexcept { return true; }
    template <typename U>
    bool operator!=(const LargeArrayAllocator<U>&) const noexcept { return false; }
};

template <typename T>
using LargeArray = std::vector<T, LargeArrayAllocator<T> >;

}  // namespace vexmora

#endif
