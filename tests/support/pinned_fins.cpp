#include "pinned_fins.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cmath>
#include <numbers>
#include <stdexcept>

namespace qel::test {

using qel::facet::FacetMesh;
using step::Vec2;
using step::Vec3;

namespace {

constexpr double kTwoPi = 2 * std::numbers::pi;

double cross2(const Vec2& o, const Vec2& a, const Vec2& b) {
    return (a[0] - o[0]) * (b[1] - o[1]) - (a[1] - o[1]) * (b[0] - o[0]);
}

// Ear clipping of a simple polygon anticlockwise in (x, y): triangles as
// index triples into `poly`, anticlockwise.
std::vector<std::array<std::size_t, 3>> ears(const std::vector<Vec2>& poly) {
    std::vector<std::size_t> left(poly.size());
    for (std::size_t i = 0; i < left.size(); ++i) left[i] = i;
    std::vector<std::array<std::size_t, 3>> out;
    while (left.size() > 3) {
        bool cut = false;
        for (std::size_t k = 0; k < left.size() && !cut; ++k) {
            const std::size_t a = left[(k + left.size() - 1) % left.size()], b = left[k], c = left[(k + 1) % left.size()];
            if (!(cross2(poly[a], poly[b], poly[c]) > 0)) continue;
            bool empty = true;
            for (const std::size_t q : left) {
                if (q == a || q == b || q == c) continue;
                // Inside the ear or on the side it cuts off: the wall's corners
                // lie in line, and a cut along the wall would pass them.
                if (cross2(poly[a], poly[b], poly[q]) > 0 && cross2(poly[b], poly[c], poly[q]) > 0 &&
                    cross2(poly[c], poly[a], poly[q]) >= 0)
                    empty = false;
            }
            if (!empty) continue;
            out.push_back({a, b, c});
            left.erase(left.begin() + static_cast<std::ptrdiff_t>(k));
            cut = true;
        }
        if (!cut) throw std::invalid_argument("pinned fin: outline is not simple");
    }
    out.push_back({left[0], left[1], left[2]});
    return out;
}

class Builder {
public:
    FacetMesh mesh;
    std::uint32_t point(const Vec3& p) {
        mesh.vertices.push_back(p);
        return static_cast<std::uint32_t>(mesh.vertices.size() - 1);
    }
    void tri(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
        mesh.triangles.push_back({a, b, c});
        mesh.origin.push_back(static_cast<std::uint32_t>(mesh.origin.size()));
    }
    // Quads between two rows of points (`low` below `high`, in the order that
    // runs anticlockwise about the outward normal's axis seen from outside).
    void strip(const std::vector<std::uint32_t>& low, const std::vector<std::uint32_t>& high, bool closed) {
        const std::size_t n = low.size();
        for (std::size_t i = 0; i + (closed ? 0 : 1) < n; ++i) {
            const std::size_t j = (i + 1) % n;
            tri(low[i], low[j], high[j]);
            tri(low[i], high[j], high[i]);
        }
    }
    // A flat polygon at height z, anticlockwise seen from +z; facing up or down.
    void flat(const std::vector<Vec2>& outline, double z, bool up) {
        std::vector<std::uint32_t> ids;
        for (const Vec2& q : outline) ids.push_back(point({q[0], q[1], z}));
        for (const auto& t : ears(outline)) {
            if (up) tri(ids[t[0]], ids[t[1]], ids[t[2]]);
            else tri(ids[t[0]], ids[t[2]], ids[t[1]]);
        }
    }
};

}  // namespace

FacetMesh pinned_fin_mesh(const PinnedFin& fin) {
    if (!(fin.r > fin.inset && fin.inset > 0 && fin.width > fin.r && fin.fillet > 0 && fin.fillet <= fin.r &&
          fin.length > fin.fillet && fin.around >= 8 && fin.tip_rows >= 1))
        throw std::invalid_argument("pinned fin: bad shape");
    std::vector<double> ys = fin.pins;
    std::sort(ys.begin(), ys.end());
    // Where the wall cuts a pin: at angles pi -+ alpha about its axis, y +- s.
    const double alpha = std::acos(fin.inset / fin.r), s = fin.r * std::sin(alpha);
    const double lo = kTwoPi / 2 - alpha, hi = kTwoPi / 2 + alpha;
    // The angles round a pin: even steps, with the wall's crossings in place
    // of the steps nearest them.
    const double step = kTwoPi / fin.around;
    std::vector<double> angles{lo, hi};
    for (unsigned i = 0; i < fin.around; ++i) {
        const double a = step * i;
        if (std::fabs(a - lo) > step / 4 && std::fabs(a - hi) > step / 4) angles.push_back(a);
    }
    std::sort(angles.begin(), angles.end());
    const auto at = [&](double y, double a, double radius) -> Vec2 {
        // The crossings exactly on the wall, so that the wall's corners meet them.
        if (radius == fin.r && a == lo) return {-fin.inset, y + s};
        if (radius == fin.r && a == hi) return {-fin.inset, y - s};
        return {radius * std::cos(a), y + radius * std::sin(a)};
    };
    Builder b;
    const double x0 = -fin.inset, d = fin.half_depth, h = fin.height;
    for (std::size_t j = 0; j + 1 < ys.size(); ++j)
        if (!(ys[j + 1] - ys[j] > 2 * fin.r)) throw std::invalid_argument("pinned fin: pins overlap");
    if (!ys.empty() && !(ys.front() - fin.r > -d && ys.back() + fin.r < d))
        throw std::invalid_argument("pinned fin: pin beyond the fin");

    for (const double y : ys) {
        const auto ring = [&](double radius, double z, bool out_only) {
            std::vector<std::uint32_t> ids;
            for (const double a : angles)
                if (!out_only || (a >= lo && a <= hi)) {
                    const Vec2 q = at(y, a, radius);
                    ids.push_back(b.point({q[0], q[1], z}));
                }
            return ids;
        };
        // Above the fin's foot only the part outside the wall.
        b.strip(ring(fin.r, 0, true), ring(fin.r, h, true), false);
        // The full band, then the fillet row by row to the end disc or pole.
        const double z_tip = -fin.length + fin.fillet;
        std::vector<std::uint32_t> upper = ring(fin.r, 0, false);
        std::vector<std::uint32_t> lower = ring(fin.r, z_tip, false);
        b.strip(lower, upper, true);
        for (unsigned k = 1; k <= fin.tip_rows; ++k) {
            const double phi = std::numbers::pi / 2 * k / fin.tip_rows;
            const double radius = fin.r - fin.fillet + fin.fillet * std::cos(phi);
            const double z = z_tip - fin.fillet * std::sin(phi);
            upper = std::move(lower);
            if (k == fin.tip_rows && fin.fillet == fin.r) {
                const std::uint32_t pole = b.point({0, y, z});
                for (std::size_t i = 0; i < upper.size(); ++i) b.tri(pole, upper[(i + 1) % upper.size()], upper[i]);
                upper.clear();
                break;
            }
            lower = ring(radius, z, false);
            b.strip(lower, upper, true);
        }
        if (!lower.empty() && fin.fillet < fin.r) {
            const std::uint32_t centre = b.point({0, y, -fin.length});
            for (std::size_t i = 0; i < lower.size(); ++i) b.tri(centre, lower[(i + 1) % lower.size()], lower[i]);
        }
    }

    // The fin's top and foot: the rectangle with, along the wall x = x0 (run
    // down in y), each pin's outer arc (top) or its inner arc cut out (foot).
    for (const bool top : {true, false}) {
        std::vector<Vec2> outline{{x0, -d}, {fin.width, -d}, {fin.width, d}, {x0, d}};
        for (auto y = ys.rbegin(); y != ys.rend(); ++y) {
            if (top) {
                for (const double a : angles)
                    if (a >= lo && a <= hi) outline.push_back(at(*y, a, fin.r));
            } else {
                // From pi - alpha down through 0 to pi + alpha - 2 pi.
                outline.push_back(at(*y, lo, fin.r));
                for (auto a = angles.rbegin(); a != angles.rend(); ++a)
                    if (*a < lo) outline.push_back(at(*y, *a, fin.r));
                for (auto a = angles.rbegin(); a != angles.rend(); ++a)
                    if (*a > hi) outline.push_back(at(*y, *a, fin.r));
                outline.push_back(at(*y, hi, fin.r));
            }
        }
        b.flat(outline, top ? h : 0, top);
    }
    // The wall x = x0 between the pins, and the other three sides.
    const auto quad = [&](const Vec3& p, const Vec3& q, const Vec3& r, const Vec3& t) {
        const std::uint32_t a = b.point(p), c = b.point(q), e = b.point(r), g = b.point(t);
        b.tri(a, c, e);
        b.tri(a, e, g);
    };
    std::vector<double> cuts{-d};
    for (const double y : ys) cuts.insert(cuts.end(), {y - s, y + s});
    cuts.push_back(d);
    for (std::size_t k = 0; k + 1 < cuts.size(); k += 2)
        quad({x0, cuts[k], 0}, {x0, cuts[k], h}, {x0, cuts[k + 1], h}, {x0, cuts[k + 1], 0});
    quad({fin.width, -d, 0}, {fin.width, d, 0}, {fin.width, d, h}, {fin.width, -d, h});
    quad({x0, -d, 0}, {fin.width, -d, 0}, {fin.width, -d, h}, {x0, -d, h});
    quad({x0, d, 0}, {x0, d, h}, {fin.width, d, h}, {fin.width, d, 0});
    return b.mesh;
}

}  // namespace qel::test
