// Large working arrays. Touching fresh memory costs one page fault per 4 KiB page,
// which dominates linear passes over meshes of millions of triangles; on Linux the
// whole 2 MiB blocks inside a large allocation are therefore offered to the kernel
// as huge pages before they are first written. Purely a hint: the contents and the
// memory claimed never change (no byte outside the allocation is advised), and a
// system that declines it just takes the small pages.
#pragma once

#include <cstddef>
#include <vector>

namespace qel {

// Advises the whole huge-page blocks inside [data, data + bytes); a no-op for small
// ranges and on systems without the hint.
void advise_huge_pages(const void* data, std::size_t bytes) noexcept;

// Reserves room for n elements and advises the new storage before anything is written.
template <class T>
void reserve_large(std::vector<T>& v, std::size_t n) {
    if (n <= v.capacity()) return;
    v.reserve(n);
    advise_huge_pages(v.data(), v.capacity() * sizeof(T));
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
