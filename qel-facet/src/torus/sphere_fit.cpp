// Sphere fit, candidate deviations, round-set points and radius snapping. The
// deviations take the largest value with NaN skipped, so a point that cannot be
// measured never refuses a fit on its own.
#include "qel/facet/torus/sphere_fit.hpp"

#include <algorithm>
#include <cmath>

#include "geometry/pairs.hpp"
#include "qel/core/fault.hpp"
#include "qel/facet/geometry/linalg.hpp"
#include "qel/facet/geometry/uv_crossings.hpp"
#include "qel/facet/rewrite/provider.hpp"

namespace qel::facet {

using step::Vec3;

namespace {

constexpr double kCoarseGrid = 0.005;  // round radius grid, model units (0.05 mm)

// Keeps the larger value; a NaN value leaves the maximum as it was.
void keep_max(double& m, double v) {
    if (v > m)
        m = v;
}

// Orders point lists by the room they have.
bool less_room(const returned_array<Vec3>& a, const returned_array<Vec3>& b) { return a.capacity() < b.capacity(); }

}  // namespace

std::optional<SphereFit> fit_sphere(std::span<const Vec3> points) {
    Mat4 m{};
    std::array<double, 4> v{};
    for (const Vec3& p : points) {
        const std::array<double, 4> a{2 * p[0], 2 * p[1], 2 * p[2], 1};
        const double b = step::dot(p, p);
        for (std::size_t i = 0; i < 4; ++i) {
            for (std::size_t j = 0; j < 4; ++j)
                m[i][j] += a[i] * a[j];
            v[i] += b * a[i];
        }
    }
    const auto solution = solve4(m, v);
    if (!solution)
        return std::nullopt;
    const Vec3 c{(*solution)[0], (*solution)[1], (*solution)[2]};
    const double r2 = step::dot(c, c) + (*solution)[3];
    if (!(r2 > 0))
        return std::nullopt;
    SphereFit fit{c, std::sqrt(r2), 0};
    for (const Vec3& p : points)
        keep_max(fit.max_dev, std::fabs(step::norm(step::sub(p, c)) - fit.r));
    return fit;
}

double torus_max_deviation(std::span<const Vec3> points, const Vec3& center, const Vec3& axis, double major,
                           double minor) {
    const PlaneFrame f = plane_frame(axis);
    // Two points at a time (geometry/pairs.hpp), each lane keeping its own
    // largest deviation; the largest of a set does not depend on the order it
    // is taken in, and a NaN deviation is passed over in both forms.
    double worst[2] = {0, 0};
    const std::size_t n = points.size();
    for (std::size_t k = 0; k < n; k += 2) {
        const Vec3& p0 = points[k];
        const Vec3& p1 = points[k + 1 < n ? k + 1 : k];
        const Pair dx{p0[0] - center[0], p1[0] - center[0]}, dy{p0[1] - center[1], p1[1] - center[1]},
            dz{p0[2] - center[2], p1[2] - center[2]};
        const Pair h = dx * axis[0] + dy * axis[1] + dz * axis[2];
        const Pair x = dx * f.e1[0] + dy * f.e1[1] + dz * f.e1[2], y = dx * f.e2[0] + dy * f.e2[1] + dz * f.e2[2];
        const Pair q = sqrt_of(x * x + y * y) - major;
        const Pair e = sqrt_of(h * h + q * q) - minor;
        for (int lane = 0; lane < 2; ++lane)
            keep_max(worst[lane], std::fabs(e[lane]));
    }
    double out = 0;
    keep_max(out, worst[0]);
    keep_max(out, worst[1]);
    return out;
}

double max_deviation(const TorusCandidate& candidate, std::span<const Vec3> points) {
    if (const auto* t = std::get_if<TorusForm>(&candidate))
        return torus_max_deviation(points, t->centre, t->axis, t->major, t->minor);
    const auto& s = std::get<SphereForm>(candidate);
    double worst = 0;
    for (const Vec3& p : points)
        keep_max(worst, std::fabs(step::norm(step::sub(p, s.centre)) - s.r));
    return worst;
}

returned_array<Vec3> torus_candidate_step(const Provider& provider, const std::vector<Shape>& rounds,
                                          const RoundKey& key) {
    returned_array<Vec3> points;
    fill_candidate_points(provider, rounds, key, points);
    return points;
}

void fill_candidate_points(const Provider& provider, const std::vector<Shape>& rounds, const RoundKey& key,
                           returned_array<Vec3>& points) {
    // Sized first: a region's list runs to megabytes, and growing it by
    // doubling would copy it and hold up to twice its size.
    std::size_t n = 0;
    for (const Id k : key)
        for (const Id f : qel::at(rounds, k).facets)
            n += provider_face(provider, f).vertices.size();
    points.clear();
    if (n > points.capacity())
        points.reserve(std::max(n, points.capacity() + points.capacity() / 2));
    for (const Id k : key)
        for (const Id f : qel::at(rounds, k).facets) {
            const ProviderFace& face = provider_face(provider, f);
            points.insert(points.end(), face.vertices.begin(), face.vertices.end());
        }
}

returned_array<Vec3> PointLists::take() {
    const std::lock_guard held(lock_);
    if (kept_.empty())
        return {};
    auto roomiest = std::max_element(kept_.begin(), kept_.end(), less_room);
    returned_array<Vec3> list = std::move(*roomiest);
    kept_.erase(roomiest);
    return list;
}

void PointLists::give(returned_array<Vec3> list) {
    list.clear();
    const std::lock_guard held(lock_);
    kept_.push_back(std::move(list));
    if (kept_.size() > keep_)
        kept_.erase(std::min_element(kept_.begin(), kept_.end(), less_room));
}

double snap_fitted_radius(double f, double tol, double radius_step) {
    if (radius_step == 0)
        return f;
    double k = std::rint(f / kCoarseGrid) * kCoarseGrid;
    if (std::fabs(k - f) > 0.2 * tol)
        k = std::rint(f / radius_step) * radius_step;
    return std::fabs(k - f) <= tol ? k : f;
}

}  // namespace qel::facet
