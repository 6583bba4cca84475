/*
 * Gets memory for large arrays, on Linux laid out so that the kernel can back it with huge pages,
 * and from plain malloc below large_array_bytes. Memory from allocate_large goes back through
 * release_large, and that from allocate_returned through release_returned with the same size. The
 * two remaining functions are hints about memory that already exists.
 */
#include "qel/core/large_arrays.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#if defined(__linux__)
#include <sys/mman.h>
#endif

namespace qel {

void* allocate_large(std::size_t bytes) {
    // malloc(0) may return null, which would be taken for a failure below.
    bytes = std::max<std::size_t>(bytes, 1);
    void* p = nullptr;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    if (bytes >= large_array_bytes) {
        // Keeps the rounding up to whole blocks from wrapping round to a small size.
        if (bytes > static_cast<std::size_t>(-1) - huge_block_bytes) throw std::bad_alloc();
        const std::size_t whole = (bytes + huge_block_bytes - 1) / huge_block_bytes * huge_block_bytes;
        p = std::aligned_alloc(huge_block_bytes, whole);
        if (p) (void)madvise(p, whole, MADV_HUGEPAGE);  // a hint; failure changes nothing
    } else
#endif
    {
        p = std::malloc(bytes);
    }
    if (!p) throw std::bad_alloc();
    return p;
}

void release_large(void* p) noexcept { std::free(p); }

// A large array gets a mapping of its own, so its pages go back to the system on release. Such
// memory starts zeroed, but malloc's does not, so callers can't count on zeros.
void* allocate_returned(std::size_t bytes) {
    bytes = std::max<std::size_t>(bytes, 1);
#if defined(__linux__)
    if (bytes >= large_array_bytes) {
        void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        advise_huge_pages(p, bytes);
        return p;
    }
#endif
    void* p = std::malloc(bytes);
    if (!p) throw std::bad_alloc();
    return p;
}

void release_returned(void* p, std::size_t bytes) noexcept {
    if (!p) return;
#if defined(__linux__)
    // Has to be the same test as in allocate_returned; a different `bytes` could send mapped
    // memory to free, or the reverse.
    if (std::max<std::size_t>(bytes, 1) >= large_array_bytes) {
        (void)munmap(p, bytes);
        return;
    }
#endif
    std::free(p);
}

void advise_huge_pages([[maybe_unused]] const void* data, [[maybe_unused]] std::size_t bytes) noexcept {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    // Start rounded up and end rounded down, which needs a power of two as block size. A range of
    // three blocks that starts half a block past a boundary gets two blocks advised.
    const std::uintptr_t first = (begin + huge_block_bytes - 1) & ~(huge_block_bytes - 1);
    const std::uintptr_t last = (begin + bytes) & ~(huge_block_bytes - 1);
    if (bytes < 2 * huge_block_bytes || last <= first) return;
    (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);  // a hint; failure changes nothing
#endif
}

// Has the pages made present and writable in one call instead of one fault per first touch; their
// contents stay as they are.
void prefault_pages([[maybe_unused]] void* data, [[maybe_unused]] std::size_t bytes) noexcept {
#if defined(__linux__)
    // MADV_POPULATE_WRITE (Linux 5.14); older kernels reject the value, which changes nothing.
    constexpr int populate_write = 23;
    constexpr std::uintptr_t page = 4096;
    const auto begin = reinterpret_cast<std::uintptr_t>(data);
    // Only pages wholly inside the range: the pages at the ends may hold other data.
    const std::uintptr_t first = (begin + page - 1) & ~(page - 1);
    const std::uintptr_t last = (begin + bytes) & ~(page - 1);
    if (bytes < large_array_bytes || last <= first) return;
    (void)madvise(reinterpret_cast<void*>(first), last - first, populate_write);
#endif
}

}  // namespace qel
