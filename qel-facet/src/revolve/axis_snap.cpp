#include "qel/facet/revolve/axis_snap.hpp"

#include <cmath>

namespace qel::facet {

namespace {
constexpr double kSnapCos = 0.9993908270190958;  // cos 2 degrees
}  // namespace

std::optional<step::Vec3> snap_to_coordinate_axis(const step::Vec3& a) {
    for (int i = 0; i < 3; ++i)
        if (std::fabs(a[i]) >= kSnapCos) {
            step::Vec3 s{0, 0, 0};
            s[i] = a[i] > 0 ? 1.0 : -1.0;
            return s;
        }
    return std::nullopt;
}

double distance_from_line(const step::Vec3& x, const step::Vec3& p, const step::Vec3& a) {
    const step::Vec3 d = step::sub(x, p);
    return step::norm(step::sub(d, step::scale(a, step::dot(d, a))));
}

}  // namespace qel::facet
