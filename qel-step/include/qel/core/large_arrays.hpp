// Large working arrays. Touching fresh memory costs one page fault per 4 KiB page,
// which dominates linear passes over meshes of millions of triangles, so large
// arrays are offered to the kernel as huge pages (2 MiB) before they are first
// written. One rule decides it: an array of a quarter huge page or more takes whole
// 2 MiB blocks, aligned to them and advised (Linux); a smaller one comes from the
// ordinary heap. Blocks never written are never claimed. Purely a hint: contents
// never change, and a system that declines it just takes the small pages.
//
// `allocate_large` applies the rule to raw or typed storage, `large_allocator` to a
// vector and `large_buffer` to uninitialised working storage. A plain std::vector's
// storage comes from the ordinary heap: `reserve_large` and `large_vector` advise the
// whole blocks inside it, which is all that can be done without owning the allocation.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

namespace qel {

// The huge page of x86-64 and arm64, and the size from which the rule applies.
inline constexpr std::size_t huge_block_bytes = std::size_t{2} << 20;
inline constexpr std::size_t large_array_bytes = huge_block_bytes / 4;

// Storage for `bytes` bytes (at least one), aligned for any object: whole aligned
// huge-page blocks for a large array, ordinary heap memory otherwise. Throws
// std::bad_alloc when memory runs out. Free it with release_large.
void* allocate_large(std::size_t bytes);
void release_large(void* p) noexcept;

// Storage for n elements of T under the same rule, not constructed. Throws
// std::bad_array_new_length when n elements do not fit in the address space.
template <class T>
T* allocate_large(std::size_t n) {
    static_assert(alignof(T) <= alignof(std::max_align_t));
    if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
    return static_cast<T*>(allocate_large(n * sizeof(T)));
}

// Advises the whole huge-page blocks inside [data, data + bytes); a no-op for small
// ranges and on systems without the hint. For storage allocated elsewhere.
void advise_huge_pages(const void* data, std::size_t bytes) noexcept;

// Makes the pages of [data, data + bytes) present in one call, for storage the
// caller is about to write whole: where each page fault is a trap of its own this
// costs far less than faulting the pages one by one. A no-op for small ranges and
// where the kernel lacks it (then the writes fault the pages as usual).
void prefault_pages(void* data, std::size_t bytes) noexcept;

// Storage that goes back to the system as soon as it is freed, whichever thread
// frees it: a large array gets mapped pages of its own (Linux) where heap memory
// would stay with the malloc arena of the thread that made it. For large
// short-lived arrays made on many threads at once. Freeing needs the size again.
void* allocate_returned(std::size_t bytes);
void release_returned(void* p, std::size_t bytes) noexcept;

// A standard allocator over allocate_returned; all instances are interchangeable.
template <class T>
struct returned_allocator {
    using value_type = T;
    returned_allocator() noexcept = default;
    template <class U>
    returned_allocator(const returned_allocator<U>&) noexcept {}
    T* allocate(std::size_t n) {
        static_assert(alignof(T) <= alignof(std::max_align_t));
        if (n > static_cast<std::size_t>(-1) / sizeof(T)) throw std::bad_array_new_length();
        return static_cast<T*>(allocate_returned(n * sizeof(T)));
    }
    void deallocate(T* p, std::size_t n) noexcept { release_returned(p, n * sizeof(T)); }
    template <class U>
    bool operator==(const returned_allocator<U>&) const noexcept {
        return true;
    }
};

template <class T>
using returned_array = std::vector<T, returned_allocator<T>>;

// A standard allocator that applies the rule; all instances are interchangeable.
template <class T>
struct large_allocator {
    using value_type = T;
    large_allocator() noexcept = default;
    template <class U>
    large_allocator(const large_allocator<U>&) noexcept {}
    T* allocate(std::size_t n) { return allocate_large<T>(n); }
    void deallocate(T* p, std::size_t) noexcept { release_large(p); }
    template <class U>
    bool operator==(const large_allocator<U>&) const noexcept {
        return true;
    }
};

// A vector whose storage follows the rule.
template <class T>
using large_array = std::vector<T, large_allocator<T>>;

// Uninitialised working storage of trivially copyable elements, freed on destruction.
struct large_release {
    void operator()(void* p) const noexcept { release_large(p); }
};
template <class T>
using large_buffer = std::unique_ptr<T[], large_release>;

template <class T>
large_buffer<T> make_large_buffer(std::size_t n) {
    static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);
    return large_buffer<T>(allocate_large<T>(n));
}

// Reserves room for n elements; a plain vector's new storage is advised before
// anything is written.
template <class T, class A>
void reserve_large(std::vector<T, A>& v, std::size_t n) {
    if (n <= v.capacity()) return;
    v.reserve(n);
    if constexpr (!std::is_same_v<A, large_allocator<T>>) advise_huge_pages(v.data(), v.capacity() * sizeof(T));
}

// reserve_large for n elements the caller is about to write: the pages those
// still to come will take are then made present at once (prefault_pages).
template <class T, class A>
void reserve_to_fill(std::vector<T, A>& v, std::size_t n) {
    reserve_large(v, n);
    if (n > v.size()) prefault_pages(v.data() + v.size(), (n - v.size()) * sizeof(T));
}

// A vector of n copies of `value`, its storage advised before it is filled.
template <class T>
std::vector<T> large_vector(std::size_t n, const T& value) {
    std::vector<T> v;
    reserve_large(v, n);
    v.assign(n, value);
    return v;
}

}  // namespace qel
