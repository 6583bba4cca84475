// Profile tools shared by the revolution finder, the profile zones, the round
// circle fits and stage B. Everything here is a pure function of its inputs.
#include "qel/facet/revolve/profile_tools.hpp"

#include <algorithm>
#include <cmath>

#include "qel/core/fault.hpp"
#include "qel/facet/rewrite/provider.hpp"

namespace qel::facet {

using step::Vec2;
using step::Vec3;

namespace {

constexpr double kFlattestSlope = 11.43;  // |dr/dz| beyond this a cone lies within 5 degrees of a plane
constexpr double kRadialNormalMin = 1e-6;  // a line normal with less r-component has no slope

double length2(double x, double y) { return std::sqrt(x * x + y * y); }

struct MeanSpread {
    Vec2 mean{};
    double dev_r = 0;  // max |r - mean r|
    double dev_z = 0;  // max |z - mean z|
};

MeanSpread mean_spread(std::span<const Vec2> points) {
    MeanSpread m;
    for (const Vec2& q : points) {
        m.mean[0] += q[0];
        m.mean[1] += q[1];
    }
    const double n = static_cast<double>(points.size());
    m.mean = {m.mean[0] / n, m.mean[1] / n};
    for (const Vec2& q : points) {
        m.dev_r = std::max(m.dev_r, std::fabs(q[0] - m.mean[0]));
        m.dev_z = std::max(m.dev_z, std::fabs(q[1] - m.mean[1]));
    }
    return m;
}

std::optional<step::Surface> line_surface(const ProfileLine& line, std::span<const Vec2> points, const Vec3& p,
                                          const Vec3& a, double tol, std::uint8_t kinds) {
    const MeanSpread m = mean_spread(points);
    const double nr = line.n[0], nz = line.n[1];
    const bool cylinders = (kinds & kind_cylinder) != 0;
    if (std::fabs(nz) >= std::fabs(nr)) {
        // Across the axis: a plane, unless the points hug a cylinder more closely.
        const bool closer_cylinder = cylinders && m.dev_r <= tol && m.dev_r < m.dev_z;
        if (m.dev_z <= tol && !closer_cylinder) return step::Plane{step::add(p, step::scale(a, m.mean[1])), a};
    } else if (m.dev_r <= tol) {
        if (!cylinders) return std::nullopt;
        return step::Cylinder{p, a, m.mean[0]};
    }
    if ((kinds & kind_cone) == 0 || std::fabs(nr) < kRadialNormalMin) return std::nullopt;
    const double k = -nz / nr;
    if (std::fabs(k) > kFlattestSlope) return std::nullopt;
    const double r0 = line.p[0], z0 = line.p[1];
    for (const Vec2& q : points)
        if (!(r0 + k * (q[1] - z0) > tol)) return std::nullopt;  // the apex falls among the points
    return step::Cone{step::add(p, step::scale(a, m.mean[1])), a, r0 + k * (m.mean[1] - z0), k};
}

std::optional<step::Surface> circle_surface(const ProfileCircle& circle, std::span<const Vec2> points,
                                            const Vec3& p, const Vec3& a, double tol, std::uint8_t kinds) {
    const double rc = circle.c[0], zc = circle.c[1];
    const Vec3 centre = step::add(p, step::scale(a, zc));
    if (std::fabs(rc) <= tol) {
        double sum = 0;
        for (const Vec2& q : points) sum += length2(q[0], q[1] - zc);
        const double mean = sum / static_cast<double>(points.size());
        const bool on_sphere = std::all_of(points.begin(), points.end(), [&](const Vec2& q) {
            return std::fabs(length2(q[0], q[1] - zc) - mean) <= tol;
        });
        if (on_sphere) {
            if ((kinds & kind_sphere) == 0) return std::nullopt;
            return step::Sphere{centre, mean};
        }
    }
    if ((kinds & kind_torus) == 0 || !(rc > tol)) return std::nullopt;
    // A tube that crosses the axis gives the torus a second sheet: the tube's
    // part beyond the axis turned round, which meets the first sheet at the
    // poles and runs within 2 rc |cos v| of it (2 rc |r| / minor near them). A
    // piece whose points come within tol of that sheet is not told apart from
    // it: the curves its sides make on the torus land on either sheet, and the
    // loop crosses itself there.
    if (rc < circle.r)
        for (const Vec2& q : points)
            if (!(std::fabs(length2(q[0] + rc, q[1] - zc) - circle.r) > tol)) return std::nullopt;
    return step::Torus{centre, a, rc, circle.r};
}

}  // namespace

Vec2 profile_point(const Vec3& p, const Vec3& a, const Vec3& x) {
    const Vec3 d = step::sub(x, p);
    const double z = step::dot(a, d);
    return {step::norm(step::sub(d, step::scale(a, z))), z};
}

std::optional<ProfileLine> point_stats_2d(std::span<const Vec2> points) {
    if (points.empty()) return std::nullopt;
    const double n = static_cast<double>(points.size());
    double mx = 0, my = 0;
    for (const Vec2& q : points) {
        mx += q[0];
        my += q[1];
    }
    mx /= n;
    my /= n;
    double sxx = 0, syy = 0, sxy = 0;
    for (const Vec2& q : points) {
        const double dx = q[0] - mx, dy = q[1] - my;
        sxx += dx * dx;
        syy += dy * dy;
        sxy += dx * dy;
    }
    if (!(sxx + syy > 0)) return std::nullopt;
    const double t = std::atan2(2 * sxy, sxx - syy);
    return ProfileLine{{-std::sin(t / 2), std::cos(t / 2)}, {mx, my}};
}

bool face_fits_element(const ElementFitContext& ctx, const ProfileElement& element, Id face) {
    const ProviderFace& pf = provider_face(ctx.provider, face);
    const auto normal = ctx.normals.find(face);
    if (normal == ctx.normals.end()) fault("no entry found for key");
    const Vec2 m = normal->second;

    Vec2 u{};
    if (const auto* line = std::get_if<ProfileLine>(&element)) {
        u = line->n;
    } else {
        const auto& circle = std::get<ProfileCircle>(element);
        const Vec2 q = profile_point(ctx.p, ctx.a, pf.centroid);
        const Vec2 d{q[0] - circle.c[0], q[1] - circle.c[1]};
        const double len = std::max(length2(d[0], d[1]), 1e-300);
        u = {d[0] / len, d[1] / len};
    }
    if (!(std::fabs(m[0] * u[0] + m[1] * u[1]) >= ctx.min_cos)) return false;

    for (const Vec3& v : pf.vertices) {
        const Vec2 q = profile_point(ctx.p, ctx.a, v);
        double off = 0;
        if (const auto* line = std::get_if<ProfileLine>(&element))
            off = std::fabs((q[0] - line->p[0]) * line->n[0] + (q[1] - line->p[1]) * line->n[1]);
        else {
            const auto& circle = std::get<ProfileCircle>(element);
            off = std::fabs(length2(q[0] - circle.c[0], q[1] - circle.c[1]) - circle.r);
        }
        if (!(off <= ctx.tol)) return false;
    }
    return true;
}

std::optional<step::Surface> element_surface(const ProfileElement& element, std::span<const Vec2> points,
                                             const Vec3& p, const Vec3& a, double tol, std::uint8_t kinds) {
    if (const auto* line = std::get_if<ProfileLine>(&element)) return line_surface(*line, points, p, a, tol, kinds);
    return circle_surface(std::get<ProfileCircle>(element), points, p, a, tol, kinds);
}

std::vector<Line2d> lines_near_point(std::span<const Vec2> points, const Vec2& c, double r,
                                     std::span<const Line2d> lines) {
    const double d = 0.25 * r;
    std::vector<Line2d> out;
    for (const Line2d& line : lines) {
        const Vec2 cp{c[0] - line.p[0], c[1] - line.p[1]};
        const double dist = std::fabs(line.d[1] * cp[0] - line.d[0] * cp[1]);
        if (!(std::fabs(dist - r) <= d)) continue;
        const double s = cp[0] * line.d[0] + cp[1] * line.d[1];
        const Vec2 foot{line.p[0] + s * line.d[0], line.p[1] + s * line.d[1]};
        const bool near = std::any_of(points.begin(), points.end(), [&](const Vec2& q) {
            return length2(q[0] - foot[0], q[1] - foot[1]) <= d;
        });
        if (near) out.push_back(line);
    }
    return out;
}

std::unordered_set<Id, IdHash> scattered_torus_pieces(std::span<const TorusPiece> pieces, double tol) {
    std::unordered_set<Id, IdHash> out;
    for (std::size_t i = 0; i < pieces.size(); ++i)
        for (std::size_t j = i + 1; j < pieces.size(); ++j) {
            const TorusPiece& a = pieces[i];
            const TorusPiece& b = pieces[j];
            const double d = step::norm(step::sub(a.centre, b.centre)) + std::fabs(a.major - b.major) +
                             std::fabs(a.minor - b.minor);
            if (d > 2 * tol && d < 0.1 * std::fmin(a.minor, b.minor)) {
                out.insert(a.id);
                out.insert(b.id);
            }
        }
    return out;
}

}  // namespace qel::facet
