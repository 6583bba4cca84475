/*
 * Scales vectors to length one; the three variants differ only for zero or NaN input.
 */
#include <cmath>

#include "qel/step/geometry.hpp"

namespace qel::step {

double norm(const Vec3& a) { return std::sqrt(dot(a, a)); }

Vec3 normalized(const Vec3& a) {
    const double n = norm(a);
    return n > 0 ? divide(a, n) : Vec3{0, 0, 0};
}

Vec3 unit_or_same(const Vec3& v) {
    const double len2 = dot(v, v);
    return len2 > 0 ? divide(v, std::sqrt(len2)) : v;
}

Vec3 unit_or_zero(const Vec3& v) {
    const double len2 = dot(v, v);
    // A NaN length is not zero, so NaN passes through here, while normalized gives zeros.
    return len2 == 0 ? Vec3{0, 0, 0} : divide(v, std::sqrt(len2));
}

}  // namespace qel::step
