// Rounds fitted to facets are only nearly tangent to the planes and rounds
// they blend with. Within a window of 2 tol, a cylinder's axis point is moved
// so that the round touches its side planes and its partner rounds at exactly
// its radius; then every partner pair records its common tangent plane as a
// side plane of both links, so that the faces built later meet on one plane.
#include "qel/facet/chains/snap_axes.hpp"

#include <cmath>

#include "qel/core/fault.hpp"

namespace qel::facet {

namespace {

constexpr int kPasses = 8;               // rounds of plane and partner moves
constexpr double kCylinderTaperMax = 1e-6;  // at most this taper counts as a cylinder
constexpr double kUntiltedTaper = 1e-9;      // below this the tangent plane is not tilted

bool cylindrical(const Link& link) { return std::abs(link.taper) <= kCylinderTaperMax; }

void snap_to_side_planes(Link& link, double window) {
    step::Vec3 p = link.centre;
    for (const auto& side : link.sides) {
        if (side.kind != 1 || link.tangent.contains(side.face)) continue;
        const double m = step::dot(step::sub(p, side.point), side.normal);
        if (std::abs(std::abs(m) - link.r) > window) continue;
        const double s = m > 0 ? 1 : -1;
        p = step::add(p, step::scale(side.normal, s * link.r - m));
    }
    if (p != link.centre) link.centre = p;
}

// The partner's axis height seen along the other link's axis, signed so that
// both axes count the same way.
double height_along(const Link& from, const Link& to) {
    const double l = step::dot(step::sub(from.centre, to.centre), to.axis);
    return step::dot(from.axis, to.axis) < 0 ? -l : l;
}

void snap_pair(std::vector<Link>& links, const LinkPair& pair, double tol, double window) {
    Link& first = qel::at(links, pair.first);
    Link& second = qel::at(links, pair.second);
    Link& s = first.r < second.r ? first : second;
    const Link& o = &s == &first ? second : first;
    if (!cylindrical(s)) return;
    const step::Vec3 d = step::sub(s.centre, o.centre);
    const step::Vec3 across = step::sub(d, step::scale(o.axis, step::dot(d, o.axis)));
    const double e = step::norm(across);
    // A partner centre on the other axis line gives no direction to move along.
    if (e == 0) return;
    const double f = s.r + s.taper * height_along(o, s);
    double target;
    if (std::abs(e - (o.r + f)) <= window)
        target = o.r + s.r;
    else if (e > tol && std::abs(e - std::abs(o.r - f)) <= window)
        target = std::abs(o.r - s.r);
    else
        return;
    s.centre = step::add(s.centre, step::scale(across, (target - e) / e));
}

void record_plane(Link& link, Id partner, const step::Vec3& normal, const step::Vec3& point) {
    for (const auto& [face, owner] : link.tangent) {
        if (owner != partner) continue;
        bool found = false;
        for (auto& side : link.sides)
            if (side.face == face) {
                side.kind = 1;
                side.normal = normal;
                side.point = point;
                found = true;
            }
        if (!found) link.sides.push_back({face, 1, normal, point});
    }
}

void tangent_plane(std::vector<Link>& links, const LinkPair& pair, double window) {
    Link& li = qel::at(links, pair.first);
    Link& lj = qel::at(links, pair.second);
    const step::Vec3 d = step::sub(lj.centre, li.centre);
    const step::Vec3 across = step::sub(d, step::scale(li.axis, step::dot(d, li.axis)));
    const double w = step::norm(across);
    // A partner centre on the other axis line gives no plane to record.
    if (w == 0) return;
    const double e = lj.r + lj.taper * height_along(li, lj);
    const bool outside = std::abs(w - (li.r + e)) <= window;
    step::Vec3 n = step::divide(across, w);
    if (!(li.r > e || outside)) n = step::scale(n, -1);
    const step::Vec3 point = step::add(li.centre, step::scale(n, li.r));
    const step::Vec3 normal =
        std::abs(li.taper) <= kUntiltedTaper ? n : step::unit_or_zero(step::sub(n, step::scale(li.axis, li.taper)));
    record_plane(li, pair.second, normal, point);
    record_plane(lj, pair.first, normal, point);
}

}  // namespace

void snap_axes(std::vector<Link>& links, const std::vector<LinkPair>& pairs, double tol) {
    const double window = 2 * tol;
    for (const auto& [i, j] : pairs)
        if (i >= links.size() || j >= links.size()) fault("index out of range");
    for (int pass = 0; pass < kPasses; ++pass) {
        for (auto& link : links)
            if (cylindrical(link)) snap_to_side_planes(link, window);
        for (const auto& pair : pairs) snap_pair(links, pair, tol, window);
    }
    for (const auto& pair : pairs) tangent_plane(links, pair, window);
}

}  // namespace qel::facet
