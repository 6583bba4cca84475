// Private to the fits: two doubles worked on side by side. Every operation is
// the IEEE operation of each lane, rounded as the scalar one is, so a loop
// over points taken two at a time gives the values of a point-by-point loop.
#pragma once

#include <cmath>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace qel::facet {

using Pair = double __attribute__((vector_size(16)));

inline Pair sqrt_of(Pair v) {
#if defined(__SSE2__)
    return Pair(_mm_sqrt_pd(__m128d(v)));
#else
    return Pair{std::sqrt(v[0]), std::sqrt(v[1])};
#endif
}

}  // namespace qel::facet
